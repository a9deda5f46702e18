// Settings files where hosts really run: a folder another user swaps during a root save, one
// file reached through a bind mount or from a mount namespace with its own /dev/shm, a user who
// tries to block a save, a forked child, allocation failure at every step, and a file with a
// 64-bit inode number. Posix only; the cases that need root, mount namespaces or a second user
// say SKIPPED loudly without them, and fail under CI=true.
#ifndef _WIN32

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "PlatformTestUtil.h"

// ---- allocation failure on demand ----
// Every operator new of this program counts down gFailIn while it is set (>= 0) and throws
// std::bad_alloc when it reaches zero; unset, nothing changes.
namespace {
std::atomic<long> gFailIn{-1};
std::atomic<bool> gFailed{false};

void* Allocate(size_t size) {
    long left = gFailIn.load();
    while (left >= 0 && !gFailIn.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
        gFailed = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(size_t size) {
    return Allocate(size);
}
void* operator new[](size_t size) {
    return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace mdac::plat::test {
namespace {

constexpr uid_t kNobody = 65534;

bool IsRoot() {
    return geteuid() == 0;
}

// Whether this process may make mount namespaces (tried in a child, which exits at once).
bool CanMount() {
    if (!IsRoot())
        return false;
    pid_t pid = fork();
    if (pid == 0)
        _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Skips the test loudly without what it needs; under CI=true the missing need fails it.
#define NEED(condition, what)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            const char* ci = std::getenv("CI");                                                    \
            if (ci && std::string(ci) == "true")                                                   \
                FAIL() << "needs " what " (CI=true: a skip is a failure)";                         \
            GTEST_SKIP() << "\n!!!!!!!! SKIPPED: needs " what " !!!!!!!!";                         \
        }                                                                                          \
    } while (0)

// A mount namespace of this process's own, with mounts that do not reach the parent.
bool OwnMountNamespace() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool DropToNobody() {
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

std::string Absolute(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Temporaries(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& n : Entries(dir))
        if (n.find(".~mdacsave.") != std::string::npos)
            found.push_back(n);
    return found;
}

// Saves `keys` keys into `section` of `file` in one session, each holding `value`.
bool SaveKeys(const std::string& file, const std::string& section, int keys,
              const std::string& value) {
    ProfileSession* s = ProfileOpen(file.c_str(), ProfileOpenMode::Save);
    if (!s)
        return false;
    bool ok = true;
    for (int k = 0; k < keys && ok; k++)
        ok = ProfileSessionWrite(s, section.c_str(), ("k" + std::to_string(k)).c_str(),
                                 value.c_str());
    ok = ok && ProfileSaveCommit(s);
    ProfileClose(s);
    return ok;
}

std::string ReadKey(const std::string& file, const std::string& section, const std::string& key) {
    char buf[256];
    ProfileRead(section.c_str(), key.c_str(), "<none>", buf, sizeof buf, file.c_str());
    return buf;
}

bool Finishes(mdac::test::ChildProcess& child, int seconds, int* code) {
    for (int i = 0; i < seconds * 100 && child.Running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (child.Running()) {
        child.Kill();
        return false;
    }
    *code = child.Wait();
    return true;
}

// Runs the child save_once on file and expects it to succeed within 20 s.
void ExpectAnotherProcessSaves(const std::string& file, const std::string& section) {
    auto saver = mdac::test::ChildProcess::Start("save_once", {file, section});
    int code = -1;
    ASSERT_TRUE(Finishes(saver, 20, &code)) << "another process's save of " << file << " hangs";
    EXPECT_EQ(0, code) << "another process's save of " << file << " failed";
}

} // namespace

// argv: file, section. One save of ten keys holding "once".
MDAC_CHILD(save_once) {
    return SaveKeys(argv[0], argv[1], 10, "once") ? 0 : 1;
}

// ---- a folder swapped during a root save ----

// argv: parent folder. As user nobody, swaps parent/d (a folder of root's) with a link to the
// folder parent/att (the user's own) and back, resetting the user's file each time, until
// killed.
MDAC_CHILD(folder_swapper) {
    if (!DropToNobody())
        return 3;
    const std::string p = argv[0];
    const std::string d = p + "/d", real = p + "/d.real", bait = p + "/att/s.ini";
    for (;;) {
        WriteBytes(bait, "[dac]\r\nk=attacker\r\nplanted=1\r\n");
        chmod(bait.c_str(), 0644);
        if (rename(d.c_str(), real.c_str()) == 0) {
            symlink("att", d.c_str());
            sched_yield();
            unlink(d.c_str());
            rename(real.c_str(), d.c_str());
        }
        sched_yield();
    }
}

// Root saves a file in its own folder whose parent another user may write; the user keeps
// turning the folder into a link to a folder of the user's. Whatever the save meets, root's
// file keeps its text, its mode and its owner, and no temporary file is left behind.
TEST(ProfileFaults, FolderSwappedDuringARootSaveLeavesRootsFileAlone) {
    NEED(IsRoot(), "root and user nobody");
    TempDir dir;
    // Relative names: user nobody may not be able to pass the folders above the working one.
    const std::string p = dir.File("pub");
    ASSERT_EQ(0, mkdir(p.c_str(), 0755));
    ASSERT_EQ(0, chown(p.c_str(), kNobody, kNobody));
    chmod(dir.Path().c_str(), 0755);
    const std::string d = p + "/d", att = p + "/att";
    ASSERT_EQ(0, mkdir(d.c_str(), 0700));
    ASSERT_EQ(0, mkdir(att.c_str(), 0777));
    ASSERT_EQ(0, chown(att.c_str(), kNobody, kNobody));
    const std::string victim = d + "/s.ini";
    const std::string text = "; root's own\r\n[dac]\r\nk=1\r\n";
    WriteBytes(victim, text);
    ASSERT_EQ(0, chmod(victim.c_str(), 0600));
    struct stat before {};
    ASSERT_EQ(0, stat(victim.c_str(), &before));

    auto swapper = mdac::test::ChildProcess::Start("folder_swapper", {p});
    // Saves of the value the file holds change nothing in root's folder; in the user's folder
    // they change the user's file.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int saves = 0;
    while (std::chrono::steady_clock::now() < end) {
        ProfileWrite("dac", "k", "1", victim.c_str());
        saves++;
    }
    ASSERT_TRUE(swapper.Running()) << "the swapper stopped (exit " << swapper.Wait() << ")";
    swapper.Kill();
    struct stat st {};
    if (lstat(d.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        unlink(d.c_str());
    if (lstat((p + "/d.real").c_str(), &st) == 0)
        rename((p + "/d.real").c_str(), d.c_str());

    struct stat after {};
    ASSERT_EQ(0, stat(victim.c_str(), &after));
    EXPECT_EQ(text, ReadBytes(victim)) << "root's file was replaced (" << saves << " saves)";
    EXPECT_EQ(0600u, after.st_mode & 07777);
    EXPECT_EQ(0u, after.st_uid);
    EXPECT_EQ(0u, after.st_gid);
    EXPECT_EQ(Temporaries(d), std::vector<std::string>());
    EXPECT_EQ(Temporaries(att), std::vector<std::string>());
}

// ---- one file, several ways to reach it ----

// argv: way, file (as this process names it), section, saves, start marker, [bind source, bind
// target]. way "bind": the file is reached through a bind mount of its folder made in a mount
// namespace of this process's own; "shm": this process has a /dev/shm of its own (an empty
// tmpfs), as in a second container on the same volume. Saves ten keys per save, the save's
// number in each.
MDAC_CHILD(way_saver) {
    const std::string way = argv[0];
    if (way != "plain") {
        if (!OwnMountNamespace())
            return 3;
        if (way == "bind" && mount(argv[5], argv[6], nullptr, MS_BIND, nullptr) != 0)
            return 4;
        if (way == "shm" && mount("mdactest", "/dev/shm", "tmpfs", 0, "size=1m") != 0)
            return 5;
    }
    const int saves = std::atoi(argv[3]);
    WaitUntil([&] { return std::filesystem::exists(argv[4]); });
    for (int i = 1; i <= saves; i++)
        if (!SaveKeys(argv[1], argv[2], 10, std::to_string(i)))
            return 6;
    return 0;
}

struct Way {
    const char* name;
    const char* second; // the way of the second saver
};

class ProfileWays : public ::testing::TestWithParam<Way> {};

// Savers of one file through a plain path and through another way to the same file each write
// their own section many times: every key of both sections holds its saver's last value.
TEST_P(ProfileWays, SaversOfOneFileLoseNoKeys) {
    NEED(CanMount(), "root and mount namespaces");
    TempDir dir;
    const std::string real = Absolute(dir.File("real")), alias = Absolute(dir.File("alias"));
    std::filesystem::create_directories(real);
    std::filesystem::create_directories(alias);
    const std::string go = Absolute(dir.File("go"));
    const std::string second = GetParam().second;
    const std::string secondFile = (second == "bind" ? alias : real) + "/s.ini";
    constexpr int kSaves = 150;
    std::vector<mdac::test::ChildProcess> savers;
    for (int i = 0; i < 2; i++) {
        std::vector<std::string> args = {i == 0 ? "plain" : second,
                                         i == 0 ? real + "/s.ini" : secondFile,
                                         "S" + std::to_string(i), std::to_string(kSaves), go};
        if (i == 1) {
            args.push_back(real);
            args.push_back(alias);
        }
        savers.push_back(mdac::test::ChildProcess::Start("way_saver", args));
    }
    WriteBytes(go, "go");
    for (auto& s : savers) {
        int code = -1;
        ASSERT_TRUE(Finishes(s, 120, &code)) << "a saver hangs";
        EXPECT_EQ(0, code) << "3-5: no namespace or mount; 6: a save failed";
    }
    int lost = 0;
    for (int i = 0; i < 2; i++)
        for (int k = 0; k < 10; k++)
            lost += ReadKey(real + "/s.ini", "S" + std::to_string(i), "k" + std::to_string(k)) ==
                            std::to_string(kSaves)
                        ? 0
                        : 1;
    EXPECT_EQ(0, lost) << ReadBytes(real + "/s.ini");
    EXPECT_EQ(Temporaries(real), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Ways, ProfileWays,
                         ::testing::Values(Way{"BindMount", "bind"}, Way{"OwnDevShm", "shm"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a user who tries to block a save ----

// argv: file, marker. As user nobody, who may read the file but not write it or its folder:
// tries to make the lock file, opens whatever lock file it can and locks it, keeps a load of the
// file open, tries a save, and writes the marker; then waits to be killed.
MDAC_CHILD(save_blocker) {
    if (!DropToNobody())
        return 3;
    const std::string file = argv[0];
    for (const char* mark : {".~mdaclock", ".lock", ".~mdacsave.1.1"}) {
        const std::string name = file + mark;
        int fd = open(name.c_str(), O_RDWR | O_CREAT, 0666);
        if (fd < 0)
            fd = open(name.c_str(), O_RDONLY);
        if (fd >= 0) {
            struct flock whole {};
            whole.l_type = F_RDLCK;
            (void)fcntl(fd, F_OFD_SETLK, &whole); // kept open and locked until killed
        }
    }
    ProfileSession* load = ProfileOpen(file.c_str(), ProfileOpenMode::Load);
    ProfileSession* save = ProfileOpen(file.c_str(), ProfileOpenMode::Save);
    if (save)
        return 4; // a save of a file nobody may write must be refused
    WriteBytes(argv[1], load ? "load" : "none");
    for (;;)
        pause();
}

// A user who may read a settings file but not write it (or its folder) cannot keep its owner
// from saving it: not by making or locking the lock file, nor by keeping a load open.
TEST(ProfileFaults, AUserWhoCannotWriteTheFileCannotBlockItsSave) {
    NEED(IsRoot(), "root and user nobody");
    TempDir dir;
    const std::string folder = dir.File("cfg");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    chmod(dir.Path().c_str(), 0755);
    const std::string file = folder + "/s.ini";
    ASSERT_TRUE(SaveKeys(file, "first", 1, "1")); // the lock file exists as a save leaves it
    ASSERT_EQ(0, chmod(file.c_str(), 0644));
    ASSERT_TRUE(SaveKeys(file, "second", 1, "1"));
    const std::string mail = dir.File("mail"); // where user nobody may write
    ASSERT_EQ(0, mkdir(mail.c_str(), 0777));
    chmod(mail.c_str(), 0777);
    const std::string marker = mail + "/blocking";
    auto blocker = mdac::test::ChildProcess::Start("save_blocker", {file, marker});
    // The marker is made before it is written: wait for its word, not for the name.
    ASSERT_TRUE(WaitUntil([&] { return !ReadBytes(marker).empty() || !blocker.Running(); }));
    ASSERT_TRUE(blocker.Running())
        << "exit " << blocker.Wait() << " (4: nobody's save was allowed)";
    EXPECT_EQ("load", ReadBytes(marker)) << "nobody could not load a file it may read";
    ExpectAnotherProcessSaves(file, "owner");
    EXPECT_EQ("once", ReadKey(file, "owner", "k9"));
    blocker.Kill();
}

// ---- links and lock files of other users in a sticky folder ----

namespace {

bool DropTo(uid_t uid) {
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

// A sticky folder every user may write ("tmp", as /tmp) and a folder only root may enter
// ("root", holding root's secret.ini), side by side in dir.
struct StickySetup {
    std::string tmp, root, secret;
    static constexpr const char* kSecret = "; root's own\r\n[dac]\r\nk0=secret\r\n";
    explicit StickySetup(const TempDir& dir)
        : tmp(dir.File("tmp")), root(dir.File("root")), secret(root + "/secret.ini") {
        chmod(dir.Path().c_str(), 0755);
        mkdir(tmp.c_str(), 0777);
        chmod(tmp.c_str(), 01777);
        mkdir(root.c_str(), 0700);
        WriteBytes(secret, kSecret);
        chmod(secret.c_str(), 0600);
    }
};

// Whether ProfileOpen refuses the file in `mode`, with a reason holding `because`.
::testing::AssertionResult Refused(const std::string& file, ProfileOpenMode mode,
                                   const std::string& because) {
    Failure why;
    ProfileSession* s = ProfileOpen(file.c_str(), mode, &why);
    if (s) {
        ProfileClose(s);
        return ::testing::AssertionFailure() << file << " was opened";
    }
    if (std::string(why.text).find(because) == std::string::npos)
        return ::testing::AssertionFailure() << "refused for another reason: " << why.text;
    return ::testing::AssertionSuccess();
}

struct LinkCase {
    const char* name;
    const char* link;   // made in the sticky folder
    const char* target; // what it points to
    const char* file;   // the settings file root saves and loads, in the sticky folder
};

const LinkCase kLinkCases[] = {
    {"TheFile", "f.ini", "../root/secret.ini", "f.ini"},
    {"AFolderOnTheWay", "d", "../root", "d/secret.ini"},
    {"ALinkToALink", "f.ini", "g.ini", "f.ini"}, // g.ini: root's own link to the secret
};

} // namespace

// argv: uid, link, target. As user uid, makes a symbolic link.
MDAC_CHILD(link_maker) {
    if (!DropTo(static_cast<uid_t>(std::atoi(argv[0]))))
        return 3;
    return symlink(argv[2], argv[1]) == 0 ? 0 : 1;
}

class StickyLinks : public ::testing::TestWithParam<LinkCase> {};

// In a sticky folder every user may write, user nobody makes a link to root's file in a folder
// only root may enter: root's save and load through it are refused with a reason, root's file
// is left alone and no lock file is made beside it. The same link made by root is followed.
TEST_P(StickyLinks, AnotherUsersLinkIsNotFollowed) {
    NEED(IsRoot(), "root and user nobody");
    const LinkCase& c = GetParam();
    TempDir dir;
    StickySetup sticky(dir);
    const std::string link = sticky.tmp + "/" + c.link, file = sticky.tmp + "/" + c.file;
    if (std::string(c.name) == "ALinkToALink") {
        ASSERT_EQ(0, symlink("../root/secret.ini", (sticky.tmp + "/g.ini").c_str()));
    }
    auto maker = mdac::test::ChildProcess::Start("link_maker", {"65534", link, c.target});
    ASSERT_EQ(0, maker.Wait());
    EXPECT_TRUE(Refused(file, ProfileOpenMode::Save, "symbolic link of another user (uid 65534)"));
    EXPECT_TRUE(Refused(file, ProfileOpenMode::Load, "symbolic link of another user (uid 65534)"));
    EXPECT_FALSE(ProfileWrite("dac", "k0", "nobody's", file.c_str()));
    EXPECT_EQ("<none>", ReadKey(file, "dac", "k0")) << "root's file was read through the link";
    EXPECT_EQ(StickySetup::kSecret, ReadBytes(sticky.secret));
    EXPECT_EQ((std::vector<std::string>{"secret.ini"}), Entries(sticky.root));

    // Root's own link is followed.
    ASSERT_EQ(0, unlink(link.c_str()));
    ASSERT_EQ(0, symlink(c.target, link.c_str()));
    EXPECT_TRUE(ProfileWrite("dac", "k0", "root's", file.c_str()));
    EXPECT_EQ("root's", ReadKey(sticky.secret, "dac", "k0"));
}

INSTANTIATE_TEST_SUITE_P(Links, StickyLinks, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// argv: uid, lock file, marker. As user uid, makes the lock file (or opens the one there), lets
// every user open it, holds an open-file-description lock on it, writes the marker and waits to be
// killed.
MDAC_CHILD(lock_holder) {
    if (std::atoi(argv[0]) != 0 && !DropTo(static_cast<uid_t>(std::atoi(argv[0]))))
        return 3;
    const int fd = open(argv[1], O_RDWR | O_CREAT, 0666);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    if (fd < 0 || fchmod(fd, 0666) != 0 || fcntl(fd, F_OFD_SETLK, &whole) != 0)
        return 4;
    WriteBytes(argv[2], "held");
    for (;;)
        pause();
}

// argv: uid, file, marker. As user uid, saves one key into file; writes the refusal's reason
// (or "saved") into the marker; exits 0.
MDAC_CHILD(save_as) {
    if (std::atoi(argv[0]) != 0 && !DropTo(static_cast<uid_t>(std::atoi(argv[0]))))
        return 3;
    Failure why;
    ProfileSession* s = ProfileOpen(argv[1], ProfileOpenMode::Save, &why);
    if (!s) {
        WriteBytes(argv[2], why.text);
        return 0;
    }
    const bool ok = ProfileSessionWrite(s, "dac", "k", "v") && ProfileSaveCommit(s, &why);
    ProfileClose(s);
    WriteBytes(argv[2], ok ? "saved" : why.text);
    return 0;
}

// User nobody makes the lock file of a settings file in the sticky folder before its first
// save and holds a lock on it: the save of root (a file still to be made) and that of uid 4242
// (its own file) are refused at once with a reason, instead of waiting for ever.
TEST(ProfileFaults, AnotherUsersLockFileInAStickyFolderIsNotUsed) {
    NEED(IsRoot(), "root and user nobody");
    TempDir dir;
    StickySetup sticky(dir);
    const std::string own = sticky.tmp + "/own.ini";
    WriteBytes(own, "[dac]\r\nk=4242\r\n");
    ASSERT_EQ(0, chown(own.c_str(), 4242, 4242));
    struct Saver {
        const char* uid;
        std::string file;
    };
    for (const Saver& saver : {Saver{"0", sticky.tmp + "/f.ini"}, Saver{"4242", own}}) {
        SCOPED_TRACE("a save by uid " + std::string(saver.uid));
        const std::string held = sticky.tmp + "/held." + saver.uid;
        const std::string said = sticky.tmp + "/said." + saver.uid;
        auto holder = mdac::test::ChildProcess::Start("lock_holder",
                                                      {"65534", saver.file + ".~mdaclock", held});
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(held) || !holder.Running(); }));
        ASSERT_TRUE(holder.Running()) << "exit " << holder.Wait();
        auto save = mdac::test::ChildProcess::Start("save_as", {saver.uid, saver.file, said});
        int code = -1;
        EXPECT_TRUE(Finishes(save, 60, &code)) << "the save waits for the planted lock";
        EXPECT_EQ(0, code);
        EXPECT_NE(std::string::npos, ReadBytes(said).find("belongs to another user (uid 65534)"))
            << ReadBytes(said);
        holder.Kill();
    }
    EXPECT_EQ("[dac]\r\nk=4242\r\n", ReadBytes(own));
}

// argv: uid, folder, files. As user uid, replaces the lock files of the settings files
// folder/f<n>.ini (n below files) with files of its own, one after the other, again and again,
// until killed.
MDAC_CHILD(lock_replanter) {
    if (!DropTo(static_cast<uid_t>(std::atoi(argv[0]))))
        return 3;
    const int files = std::atoi(argv[2]);
    for (;;) {
        for (int n = 0; n < files; n++) {
            const std::string lock =
                std::string(argv[1]) + "/f" + std::to_string(n) + ".ini.~mdaclock";
            unlink(lock.c_str());
            const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) {
                fchmod(fd, 0666);
                close(fd);
            }
        }
        sched_yield();
    }
}

// argv: folder, section, files, result file, other section. Saves ten keys into the section of
// each of folder/f<n>.ini in turn, each save starting when the saver of the other section is
// ready for the same file; the result file gets one character per file, 1 where the save
// answered success.
MDAC_CHILD(counting_saver) {
    std::string answers;
    const std::string folder = argv[0];
    for (int n = 0; n < std::atoi(argv[2]); n++) {
        WriteBytes(folder + "/" + argv[1] + ".ready" + std::to_string(n), "");
        WaitUntil([&] {
            return std::filesystem::exists(folder + "/" + argv[4] + ".ready" + std::to_string(n));
        });
        answers +=
            SaveKeys(folder + "/f" + std::to_string(n) + ".ini", argv[1], 10, "saved") ? '1' : '0';
    }
    WriteBytes(argv[3], answers);
    return 0;
}

// User nobody keeps replacing the lock files of settings files in the sticky folder while two
// root savers save each of them once, at about the same time: every save that answers success
// keeps its keys (none is lost to a saver that locked another lock file at the same moment).
TEST(ProfileFaults, LockFilesReplacedAgainAndAgainLoseNoKeys) {
    NEED(IsRoot(), "root and user nobody");
    TempDir dir;
    StickySetup sticky(dir);
    constexpr int kFiles = 200;
    auto replanter = mdac::test::ChildProcess::Start("lock_replanter",
                                                     {"65534", sticky.tmp, std::to_string(kFiles)});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<mdac::test::ChildProcess> savers;
    for (int i = 0; i < 2; i++)
        savers.push_back(mdac::test::ChildProcess::Start(
            "counting_saver",
            {sticky.tmp, "S" + std::to_string(i), std::to_string(kFiles),
             dir.File("answers" + std::to_string(i)), "S" + std::to_string(1 - i)}));
    for (auto& saver : savers) {
        int code = -1;
        ASSERT_TRUE(Finishes(saver, 120, &code)) << "a saver hangs";
        EXPECT_EQ(0, code);
    }
    ASSERT_TRUE(replanter.Running()) << "exit " << replanter.Wait();
    replanter.Kill();
    int lost = 0, answeredOk = 0;
    for (int i = 0; i < 2; i++) {
        const std::string answers = ReadBytes(dir.File("answers" + std::to_string(i)));
        ASSERT_EQ(static_cast<size_t>(kFiles), answers.size());
        for (int n = 0; n < kFiles; n++) {
            if (answers[static_cast<size_t>(n)] != '1')
                continue;
            answeredOk++;
            const std::string file = sticky.tmp + "/f" + std::to_string(n) + ".ini";
            for (int k = 0; k < 10; k++)
                lost += ReadKey(file, "S" + std::to_string(i), "k" + std::to_string(k)) == "saved"
                            ? 0
                            : 1;
        }
    }
    EXPECT_EQ(0, lost) << "keys lost";
    std::printf("saves that answered success: %d of %d; keys lost: %d\n", answeredOk, 2 * kFiles,
                lost);
}

// ---- fork ----

// A host that forks while a save is open (a worker pool without exec): once the parent ends
// the save, other processes save at once, although the child still lives.
TEST(ProfileFaults, AForkedChildDoesNotKeepTheSaveLock) {
    TempDir dir;
    const std::string file = Absolute(dir.File("s.ini"));
    ProfileSession* s = ProfileOpen(file.c_str(), ProfileOpenMode::Save);
    ASSERT_NE(nullptr, s);
    ASSERT_TRUE(ProfileSessionWrite(s, "parent", "k", "v"));
    pid_t child = fork();
    if (child == 0) {
        sleep(60);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    EXPECT_TRUE(ProfileSaveCommit(s));
    ProfileClose(s);
    ExpectAnotherProcessSaves(file, "other");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ("v", ReadKey(file, "parent", "k"));
}

// ---- allocation failure at every step ----

// A save and a load that run out of memory at any allocation release what they took: the next
// save, in this process and in another, neither hangs nor fails, and no temporary file stays.
TEST(ProfileFaults, OutOfMemoryAtAnyStepReleasesTheFile) {
    TempDir dir;
    const std::string file = Absolute(dir.File("s.ini"));
    ASSERT_TRUE(SaveKeys(file, "dac", 10, "0"));
    int failures = 0;
    for (long step = 0;; step++) {
        // Each step runs in a thread of its own, so that a hang shows as a failure.
        auto saved = std::make_shared<std::atomic<int>>(0);
        std::thread([saved, file, step] {
            gFailed = false;
            gFailIn = step;
            const bool ok = SaveKeys(file, "dac", 10, std::to_string(step + 1));
            ProfileSession* load = ProfileOpen(file.c_str(), ProfileOpenMode::Load);
            char buf[64];
            if (load)
                ProfileSessionRead(load, "dac", "k0", "", buf, sizeof buf);
            ProfileClose(load);
            gFailIn = -1;
            *saved = ok ? 1 : 2;
        }).detach();
        ASSERT_TRUE(WaitUntil([&] { return *saved != 0; }, 20000))
            << "a save or load with allocation " << step << " failing hangs";
        if (!gFailed) {
            EXPECT_EQ(1, *saved);
            break;
        }
        failures++;
        SCOPED_TRACE("allocation " + std::to_string(step) + " failed");
        auto done = std::make_shared<std::atomic<int>>(0);
        std::thread([done, file] { *done = SaveKeys(file, "again", 1, "1") ? 1 : 2; }).detach();
        ASSERT_TRUE(WaitUntil([&] { return *done != 0; }, 20000)) << "the next save hangs";
        EXPECT_EQ(1, *done);
        ExpectAnotherProcessSaves(file, "other");
        EXPECT_EQ(Temporaries(dir.Path()), std::vector<std::string>());
        if (HasFatalFailure() || step > 100000)
            break;
    }
    EXPECT_GT(failures, 3);
}

// ---- a file with a 64-bit inode number ----

// argv: folder. In a mount namespace of its own, makes an overlay whose lower layer is on
// another file system than its upper one (xino=on), where files of the lower layer get inode
// numbers beyond 32 bits, and loads and saves a file there. Exits 0 when both worked, 2 when the
// file's inode number fits 32 bits (no such overlay here), 1 otherwise.
MDAC_CHILD(overlay_user) {
    if (!OwnMountNamespace())
        return 3;
    const std::string d = argv[0];
    const std::string lower = d + "/lower", upper = d + "/upper", merged = d + "/merged";
    for (const std::string& f : {lower, upper, merged})
        mkdir(f.c_str(), 0755);
    if (mount("mdactest", lower.c_str(), "tmpfs", 0, nullptr) != 0 ||
        mount("mdactest", upper.c_str(), "tmpfs", 0, nullptr) != 0)
        return 4;
    mkdir((upper + "/u").c_str(), 0755);
    mkdir((upper + "/w").c_str(), 0755);
    mkdir((lower + "/cfg").c_str(), 0755);
    WriteBytes(lower + "/cfg/s.ini", "[dac]\r\nkept=7\r\n");
    const std::string options =
        "lowerdir=" + lower + ",upperdir=" + upper + "/u,workdir=" + upper + "/w,xino=on";
    if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0)
        return 5;
    const std::string file = merged + "/cfg/s.ini";
    struct stat st {};
    if (stat(file.c_str(), &st) != 0)
        return 1;
    if (static_cast<unsigned long long>(st.st_ino) <= 0xFFFFFFFFull)
        return 2;
    if (ReadKey(file, "dac", "kept") != "7")
        return 1;
    ProfileSession* load = ProfileOpen(file.c_str(), ProfileOpenMode::Load);
    if (!load)
        return 1;
    char buf[16];
    ProfileSessionRead(load, "dac", "kept", "", buf, sizeof buf);
    ProfileClose(load);
    if (std::string(buf) != "7" || !SaveKeys(file, "dac", 2, "x"))
        return 1;
    return ReadKey(file, "dac", "kept") == "7" && ReadKey(file, "dac", "k1") == "x" ? 0 : 1;
}

// Overlay file systems (containers), XFS and NFS give inode numbers beyond 32 bits; the 32-bit
// library loads and saves such files as the 64-bit one does.
TEST(ProfileFaults, AFileWithA64BitInodeNumberLoadsAndSaves) {
    NEED(CanMount(), "root and mount namespaces");
    TempDir dir;
    auto user = mdac::test::ChildProcess::Start("overlay_user", {Absolute(dir.Path())});
    int code = -1;
    ASSERT_TRUE(Finishes(user, 60, &code));
    NEED(code != 2 && code != 5, "an overlay with xino=on (64-bit inode numbers)");
    EXPECT_EQ(0, code) << "1: the load or save failed; 3-4: no namespace or tmpfs";
}

// ---- names at the system's limits ----

// A file name of any length the system allows saves and loads: the temporary and lock files
// beside it get shortened names, and none is left behind.
TEST(ProfileFaults, EveryLegalFileNameSaves) {
    TempDir dir;
    for (size_t length : {200u, 237u, 250u, 255u}) {
        SCOPED_TRACE("a name of " + std::to_string(length) + " bytes");
        const std::string name = std::string(length - 4, 'n') + ".ini";
        const std::string file = dir.File(name);
        ASSERT_TRUE(SaveKeys(file, "s", 2, "v"));
        EXPECT_EQ("v", ReadKey(file, "s", "k1"));
        ASSERT_TRUE(SaveKeys(file, "s", 2, "w"));
        EXPECT_EQ("w", ReadKey(file, "s", "k1"));
        EXPECT_EQ(Temporaries(dir.Path()), std::vector<std::string>());
    }
}

// A save replaces the file: another name of the same file (a hard link) keeps the old text.
// (Writing in place could leave a half-written file behind a save killed half-way.)
TEST(ProfileFaults, ASaveSplitsAHardLink) {
    TempDir dir;
    const std::string file = dir.File("s.ini"), other = dir.File("other.ini");
    WriteBytes(file, "[s]\r\nk0=old\r\n");
    ASSERT_EQ(0, link(file.c_str(), other.c_str()));
    ASSERT_TRUE(SaveKeys(file, "s", 1, "new"));
    EXPECT_EQ("new", ReadKey(file, "s", "k0"));
    EXPECT_EQ("[s]\r\nk0=old\r\n", ReadBytes(other));
}

} // namespace mdac::plat::test

#endif
