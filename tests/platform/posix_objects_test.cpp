// posix only: how object names become files in the shared-memory folder, and that no file is
// left there once the last user of an object is gone, even when it was killed.
#ifndef _WIN32

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PlatformTestUtil.h"
#include "platform/posix/ObjectName.h"
#include "platform/posix/SharedObject.h"

namespace mdac::plat::test {
namespace {

using posix::ObjectFileName;
using posix::ObjectKind;

struct NameCase {
    const char* label;
    ObjectKind kind;
    std::string name;
    std::string file; // "" when refused
};

class ObjectNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ObjectNameTest, MapsToFileName) {
    const NameCase& c = GetParam();
    EXPECT_EQ(ObjectFileName(c.kind, c.name.c_str()), c.file);
}

const std::string k242(242, 'a');
const std::string k243(243, 'a');

INSTANTIATE_TEST_SUITE_P(
    Names, ObjectNameTest,
    ::testing::Values(
        NameCase{"Plain", ObjectKind::Mutex, "mutex_DAC0_7", "mdacvelmar.m.mutex_DAC0_7"},
        NameCase{"NoPid", ObjectKind::Mapping, "fm_DAC0_-1", "mdacvelmar.f.fm_DAC0_-1"},
        NameCase{"Slash", ObjectKind::Mutex, "a/b", "mdacvelmar.m.a.2fb"},
        NameCase{"ParentPath", ObjectKind::Mapping, "../../etc/x",
                 "mdacvelmar.f..2e.2e.2f.2e.2e.2fetc.2fx"},
        NameCase{"Dot", ObjectKind::Mutex, "a.b", "mdacvelmar.m.a.2eb"},
        NameCase{"EscapedDot", ObjectKind::Mutex, "a.2eb", "mdacvelmar.m.a.2e2eb"},
        NameCase{"SpaceAndHighBytes", ObjectKind::Mutex, "x y\xc3\xa9", "mdacvelmar.m.x.20y.c3.a9"},
        NameCase{"LocalPrefix", ObjectKind::Mutex, "Local\\abc", "mdacvelmar.m.abc"},
        NameCase{"GlobalPrefix", ObjectKind::Mapping, "Global\\abc", "mdacvelmar.f.abc"},
        NameCase{"Empty", ObjectKind::Mutex, "", ""},
        NameCase{"Backslash", ObjectKind::Mutex, "a\\b", ""},
        NameCase{"PrefixOnly", ObjectKind::Mutex, "Local\\", ""},
        NameCase{"PrefixTwice", ObjectKind::Mutex, "Local\\Local\\x", ""},
        NameCase{"LongestPlain", ObjectKind::Mutex, k242, "mdacvelmar.m." + k242},
        NameCase{"TooLongForAFile", ObjectKind::Mutex, k243,
                 "mdacvelmar.mx." + posix::Sha256Hex(k243.data(), k243.size())},
        NameCase{"TooLongForWindows", ObjectKind::Mutex, std::string(261, 'a'), ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ObjectNameTest, NullNameIsRefused) {
    EXPECT_EQ(ObjectFileName(ObjectKind::Mutex, nullptr), "");
}

TEST(ObjectNameTest, EveryByteGivesASafeDistinctFileName) {
    std::set<std::string> seen;
    for (int c = 1; c < 256; c++) {
        if (c == '\\')
            continue;
        for (const std::string& name : {std::string(1, char(c)), std::string(200, char(c))}) {
            std::string file = ObjectFileName(ObjectKind::Mapping, name.c_str());
            ASSERT_FALSE(file.empty()) << c;
            EXPECT_LE(file.size(), 255u);
            EXPECT_EQ(file.find('/'), std::string::npos);
            EXPECT_NE(file, ".");
            EXPECT_NE(file, "..");
            EXPECT_TRUE(seen.insert(file).second) << "two names share " << file;
        }
    }
}

struct HashCase {
    std::string input;
    const char* digest;
};

class Sha256Test : public ::testing::TestWithParam<HashCase> {};

TEST_P(Sha256Test, KnownDigest) {
    const HashCase& c = GetParam();
    EXPECT_EQ(posix::Sha256Hex(c.input.data(), c.input.size()), c.digest);
}

// Published test vectors; the 56-byte one needs a second padding block.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Sha256Test,
    ::testing::Values(
        HashCase{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        HashCase{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        HashCase{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        HashCase{std::string(1000, 'a'),
                 "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"}));

// Object files of this layer in the folder, of every process.
int ObjectFilesInFolder() {
    int n = 0;
    if (DIR* dir = opendir(posix::kShmDir)) {
        while (struct dirent* e = readdir(dir))
            n += std::string(e->d_name).rfind(posix::kObjectPrefix, 0) == 0;
        closedir(dir);
    }
    return n;
}

// Object files of this test process (the names of every test carry its pid).
std::vector<std::string> OurObjectFiles() {
    std::vector<std::string> files;
    const std::string tag = "_" + std::to_string(getpid()) + "_";
    if (DIR* dir = opendir(posix::kShmDir)) {
        while (struct dirent* e = readdir(dir)) {
            std::string n = e->d_name;
            if (n.rfind(posix::kObjectPrefix, 0) == 0 && n.find(tag) != std::string::npos)
                files.push_back(n);
        }
        closedir(dir);
    }
    return files;
}

enum : int { kReady = 0 };

MDAC_CHILD(plat_obj_hold) {
    // argv: mutex name, mapping name, mailbox name; holds both (the mutex owned) until killed
    if (argc < 3)
        return 2;
    Mutex* m = MutexCreate(argv[0]);
    Mapping* f = MappingCreate(argv[1], 100, nullptr);
    Mailbox box(argv[2]);
    if (!m || !f || !box.Ok() || MutexWait(m) != WaitResult::Acquired)
        return 3;
    box.words[kReady] = 1;
    for (;;)
        SleepMs(1000);
}

TEST(PosixObjectFilesTest, NoneLeftAfterLastUserClosedOrWasKilled) {
    const std::string mutexName = ObjName("left_m"), mapName = ObjName("left_f");
    {
        Mutex* m = MutexCreate(mutexName.c_str());
        Mapping* f = MappingCreate(mapName.c_str(), 100, nullptr);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(OurObjectFiles().size(), 2u);
        MutexClose(m);
        MappingClose(f);
        EXPECT_TRUE(OurObjectFiles().empty()) << "the last closer removes the files";
    }
    const std::string boxName = ObjName("left_box");
    {
        Mailbox box(boxName);
        ASSERT_TRUE(box.Ok());
        auto child =
            mdac::test::ChildProcess::Start("plat_obj_hold", {mutexName, mapName, boxName});
        ASSERT_TRUE(WaitUntil([&] { return box.words[kReady] == 1; }));
        child.Kill(); // the only holder of both objects dies
    }
    // Creating mutexes sweeps what dead holders left, a few files per creation, wherever the
    // files lie in the folder and however many other objects (of other test processes) it holds.
    const std::string otherName = ObjName("left_other");
    const int bound = 10 * (ObjectFilesInFolder() / posix::kSweepBudget + 2);
    int creations = 0;
    while (!OurObjectFiles().empty() && creations < bound) {
        Mutex* other = MutexCreate(otherName.c_str());
        ASSERT_NE(other, nullptr);
        MutexClose(other);
        creations++;
    }
    EXPECT_TRUE(OurObjectFiles().empty()) << "after " << creations << " mutex creations";
}

// A thread that owns a mutex never sweeps while it holds it, which would lengthen the wait of
// every other process: a service's mutex is created before it is ever held, and the shared area
// opened while it is held creates no mutex.
TEST(PosixObjectFilesTest, NoSweepWhileTheCallerOwnsAMutex) {
    Mutex* held = MutexCreate(ObjName("sweep_held").c_str());
    ASSERT_NE(held, nullptr);
    const std::string otherName = ObjName("sweep_other");
    auto createAndClose = [&] {
        const uint64_t before = posix::SharedSweepSteps();
        Mutex* other = MutexCreate(otherName.c_str());
        EXPECT_NE(other, nullptr);
        MutexClose(other);
        return posix::SharedSweepSteps() - before;
    };
    EXPECT_EQ(createAndClose(), 1u) << "a creation by a thread that owns nothing sweeps";
    ASSERT_EQ(MutexWait(held), WaitResult::Acquired);
    EXPECT_EQ(createAndClose(), 0u) << "the owner of a mutex swept";
    Mapping* area = MappingCreate(ObjName("sweep_area").c_str(), 100, nullptr);
    EXPECT_NE(area, nullptr);
    MappingClose(area);
    EXPECT_TRUE(MutexRelease(held));
    EXPECT_EQ(createAndClose(), 1u);
    MutexClose(held);
}

TEST(PosixObjectFilesTest, NeverFollowsALinkPlantedUnderTheName) {
    // A symbolic link in the folder is never followed.
    const std::string name = ObjName("planted");
    const std::string file =
        std::string(posix::kShmDir) + "/" + ObjectFileName(ObjectKind::Mapping, name.c_str());
    ASSERT_EQ(symlink("/tmp/mdac-nowhere", file.c_str()), 0);
    EXPECT_EQ(MappingCreate(name.c_str(), 100, nullptr), nullptr);
    unlink(file.c_str());
}

TEST(PosixObjectFilesTest, ChildMadeByForkDoesNotEndTheParentsHold) {
    const std::string name = ObjName("fork");
    Mapping* m = MappingCreate(name.c_str(), 100, nullptr);
    ASSERT_NE(m, nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        MappingClose(m); // shares the parent's locks; must not think it is the last holder
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    bool existed = false;
    Mapping* again = MappingCreate(name.c_str(), 100, &existed);
    EXPECT_TRUE(existed);
    MappingClose(again);
    MappingClose(m);
}

// glibc links a robust mutex its thread owns into the thread's robust list through the mutex
// memory; unmapping that memory while owned would make the next lock of any robust mutex
// write to it. Closing every handle of an owned mutex keeps it, as Windows keeps an owned one.
TEST(PosixObjectFilesTest, MutexClosedWhileOwnedStaysUsable) {
    const std::string name = ObjName("ownedclose");
    Mutex* m = MutexCreate(name.c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(MutexWait(m), WaitResult::Acquired);
    MutexClose(m);
    Mutex* other = MutexCreate(ObjName("ownedclose_other").c_str());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(MutexWait(other), WaitResult::Acquired);
    EXPECT_TRUE(MutexRelease(other));
    MutexClose(other);
    Mutex* again = MutexCreate(name.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(MutexWait(again), WaitResult::Acquired) << "still ours: a recursive wait";
    EXPECT_TRUE(MutexRelease(again));
    EXPECT_TRUE(MutexRelease(again));
    EXPECT_FALSE(MutexRelease(again));
    MutexClose(again);
}

// At the end of the run, nothing of this process is left in the folder.
class NoLeftoversAtExit : public ::testing::Environment {
public:
    void TearDown() override {
        posix::SharedReapStale();
        std::vector<std::string> left = OurObjectFiles();
        EXPECT_TRUE(left.empty()) << left.size() << " object files left, first: " << left[0];
    }
};
[[maybe_unused]] const auto* const g_noLeftovers =
    ::testing::AddGlobalTestEnvironment(new NoLeftoversAtExit);

} // namespace
} // namespace mdac::plat::test

#endif // _WIN32
