// Shared service state: the named mutex and mapping, the first opener's block, the header
// words, separate areas per name and pid, a missing area, and other processes.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "Fixtures.h"
#include "TestPeer.h"

namespace mdac::test {
namespace {

// A service of its own module, named and opened as SIDECMD_SETSRVLIST opens it.
struct Opened {
    Opened(const std::string& name, uint32_t pid, const SrvParamBlock& block)
        : module(new TestModule(pid)), service(new CountingService(module)) {
        service->Rename(name);
        TestPeer::SetSlot(*service, 1);
        service->OpenSharedArea(&block, kParamBlockSize);
    }
    ~Opened() {
        service.reset();
        module->Destroy();
    }
    TestModule* module;
    std::unique_ptr<CountingService> service;
};

// Opens a mapping by name from outside the service, as another client would.
bool AreaExists(const std::string& name) {
    bool existed = false;
    plat::Mapping* m = plat::MappingCreate(name.c_str(), kSharedAreaSize, &existed);
    plat::MappingClose(m);
    return m && existed;
}

std::string BlockBytes(const CService& s) {
    return std::string(reinterpret_cast<const char*>(s.Block()), kParamBlockSize);
}
std::string BlockBytes(const SrvParamBlock& b) {
    return std::string(reinterpret_cast<const char*>(&b), kParamBlockSize);
}

TEST(SharedArea, FirstOpenerCopiesItsBlockAndSetsTheHeader) {
    const std::string name = UniqueName("FO");
    const SrvParamBlock block = MarkedBlock("first", 0x3C);
    Opened a(name, 0x99, block);
    ASSERT_NE(a.service->Block(), nullptr);
    EXPECT_EQ(BlockBytes(*a.service), BlockBytes(block));
    ASSERT_EQ(a.service->Header(),
              reinterpret_cast<uint8_t*>(a.service->Block()) + kParamBlockSize);
    for (uint32_t i = 0; i < kSharedHeaderWords; ++i) {
        int32_t word = 0;
        std::memcpy(&word, a.service->Header() + 4 * i, 4);
        EXPECT_EQ(word, -1) << i;
    }
    EXPECT_NE(a.service->MutexHandle(), nullptr);
    EXPECT_NE(a.service->MappingHandle(), nullptr);
    EXPECT_TRUE(AreaExists("fm_" + name + "_153"));
}

TEST(SharedArea, LaterOpenerInTheProcessSeesTheFirstBlock) {
    const std::string name = UniqueName("LO");
    Opened a(name, 7, MarkedBlock("first", 1));
    Opened b(name, 7, MarkedBlock("second", 2));
    EXPECT_STREQ(b.service->Block()->dialogLibrary, "first");
    a.service->Block()->fifoSize = 4242;
    EXPECT_EQ(uint32_t{b.service->Block()->fifoSize}, 4242u);
    // The header is set by the creator only; a later opener does not touch it either.
    std::memset(a.service->Header(), 0x11, 4);
    Opened c(name, 7, MarkedBlock("third", 3));
    EXPECT_EQ(c.service->Header()[0], 0x11);
}

struct SeparateCase {
    const char* name;
    const char* otherSuffix; // appended to the first name
    uint32_t otherPid;
};
void PrintTo(const SeparateCase& c, std::ostream* os) {
    *os << c.name;
}

const SeparateCase kSeparateCases[] = {
    {"OtherName", "X", 7},
    {"OtherPid", "", 8},
};

class SeparateAreas : public ::testing::TestWithParam<SeparateCase> {};

TEST_P(SeparateAreas, AreasAndMutexes) {
    const std::string name = UniqueName("SA");
    Opened a(name, 7, MarkedBlock("first", 1));
    Opened b(name + GetParam().otherSuffix, GetParam().otherPid, MarkedBlock("second", 2));
    EXPECT_STREQ(a.service->Block()->dialogLibrary, "first");
    EXPECT_STREQ(b.service->Block()->dialogLibrary, "second");
    // Holding the first service's mutex does not stop the second one's commands.
    ForeignHolder other("mutex_" + name + "_7");
    ASSERT_TRUE(other.Holding());
    auto r = std::async(std::launch::async, [&] {
        uint32_t reply[2] = {0, 0};
        return b.service->DispatchCommand(b.module, 0x7101, 0, nullptr, reply);
    });
    const bool returned = r.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    other.Release();
    ASSERT_TRUE(returned);
    EXPECT_EQ(r.get(), 0x4000ABCDu);
}

INSTANTIATE_TEST_SUITE_P(Keys, SeparateAreas, ::testing::ValuesIn(kSeparateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pid goes into both names as a signed decimal number.
struct PidNameCase {
    const char* name;
    uint32_t pid;
    const char* suffix;
};
void PrintTo(const PidNameCase& c, std::ostream* os) {
    *os << c.name;
}

const PidNameCase kPidNameCases[] = {
    {"NoPid", 0xFFFFFFFFu, "_-1"},
    {"AboveSignedRange", 0x80000001u, "_-2147483647"},
    {"Zero", 0, "_0"},
    {"Decimal", 0x12AB, "_4779"},
};

class ObjectNames : public ::testing::TestWithParam<PidNameCase> {};

TEST_P(ObjectNames, MutexAndMapping) {
    const std::string name = UniqueName("ON");
    Opened a(name, GetParam().pid, MarkedBlock("x", 0));
    EXPECT_TRUE(AreaExists("fm_" + name + GetParam().suffix));
    ForeignHolder other("mutex_" + name + GetParam().suffix);
    ASSERT_TRUE(other.Holding());
    auto r = std::async(std::launch::async, [&] {
        uint32_t reply[2] = {0, 0};
        return a.service->DispatchCommand(a.module, 0x7101, 0, nullptr, reply);
    });
    EXPECT_EQ(r.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the service's commands do not use mutex_" << name << GetParam().suffix;
    other.Release();
    r.get();
}

INSTANTIATE_TEST_SUITE_P(Pids, ObjectNames, ::testing::ValuesIn(kPidNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SharedArea, SecondOpenKeepsTheObjectsOfTheFirst) {
    const std::string name = UniqueName("SO");
    Opened a(name, 3, MarkedBlock("first", 1));
    SrvParamBlock* block = a.service->Block();
    plat::Mutex* mutex = a.service->MutexHandle();
    a.service->Rename(name + "N");
    const SrvParamBlock other = MarkedBlock("second", 2);
    a.service->OpenSharedArea(&other, kParamBlockSize);
    EXPECT_EQ(a.service->Block(), block);
    EXPECT_EQ(a.service->MutexHandle(), mutex);
    EXPECT_STREQ(a.service->Block()->dialogLibrary, "first");
    EXPECT_FALSE(AreaExists("fm_" + name + "N_3"));
}

// The opener takes the service's mutex before it creates or reads the area: while another
// client holds it (for example while it fills a new area), the open waits.
TEST(SharedArea, OpenerWaitsForTheMutex) {
    const std::string name = UniqueName("OW");
    TestModule* module = new TestModule(4);
    {
        CountingService s(module);
        s.Rename(name);
        ForeignHolder other("mutex_" + name + "_4");
        ASSERT_TRUE(other.Holding());
        const SrvParamBlock block = MarkedBlock("waited", 5);
        auto r = std::async(std::launch::async, [&] { s.OpenSharedArea(&block, kParamBlockSize); });
        EXPECT_EQ(r.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        other.Release();
        r.get();
        ASSERT_NE(s.Block(), nullptr);
        EXPECT_STREQ(s.Block()->dialogLibrary, "waited");
    }
    module->Destroy();
}

TEST(SharedArea, DestructionReleasesEverything) {
    const std::string name = UniqueName("DR");
    {
        Opened a(name, 5, MarkedBlock("gone", 1));
        ASSERT_NE(a.service->Block(), nullptr);
    }
    EXPECT_FALSE(AreaExists("fm_" + name + "_5"));
    // A later opener creates the area afresh from its own block.
    Opened b(name, 5, MarkedBlock("fresh", 2));
    EXPECT_STREQ(b.service->Block()->dialogLibrary, "fresh");
}

// --- no area ---

TEST(MissingArea, NameThatNoObjectCanHave) {
    // A backslash inside a kernel-object name is refused: neither mutex nor mapping exist, and
    // without its mutex the service runs no command at all.
    Opened a("BAD\\NAME", 1, MarkedBlock("x", 0));
    EXPECT_EQ(a.service->MutexHandle(), nullptr);
    EXPECT_TRUE(a.service->LockMissing());
    EXPECT_EQ(a.service->MappingHandle(), nullptr);
    EXPECT_EQ(a.service->Block(), nullptr);
    EXPECT_EQ(a.service->Header(), nullptr);
    uint32_t reply[2] = {0, 0};
    EXPECT_EQ(a.service->DispatchCommand(a.module, 0x7101, 0, nullptr, reply), ERR_FAILED);
}

TEST(MissingArea, MappingFailsMutexStays) {
    const std::string name = UniqueName("MF");
    TestModule* module = new TestModule(6);
    {
        CountingService s(module);
        s.Rename(name);
        s.OpenSharedArea(nullptr, UINT32_MAX - 8); // no area of that size
        EXPECT_EQ(s.Block(), nullptr);
        EXPECT_EQ(s.Header(), nullptr);
        EXPECT_EQ(s.MappingHandle(), nullptr);
        ASSERT_NE(s.MutexHandle(), nullptr);
        // A later call may still open it.
        const SrvParamBlock block = MarkedBlock("later", 1);
        s.OpenSharedArea(&block, kParamBlockSize);
        ASSERT_NE(s.Block(), nullptr);
        EXPECT_STREQ(s.Block()->dialogLibrary, "later");
    }
    module->Destroy();
}

// --- other processes ---

// argv: name pid dialog expectedDialog [fifoToStore]
MDAC_CHILD(open_and_check) {
    if (argc < 4)
        return 2;
    const uint32_t pid = static_cast<uint32_t>(std::stoll(argv[1], nullptr, 0));
    Opened o(argv[0], pid, MarkedBlock(argv[2], 9));
    if (!o.service->Block())
        return 3;
    if (std::strcmp(o.service->Block()->dialogLibrary, argv[3]) != 0)
        return 4;
    if (argc >= 5)
        o.service->Block()->fifoSize = static_cast<uint32_t>(std::stoul(argv[4]));
    return 0;
}

struct ProcessCase {
    const char* name;
    const char* childSuffix;
    const char* childPid;
    const char* childSees;
};
void PrintTo(const ProcessCase& c, std::ostream* os) {
    *os << c.name;
}

const ProcessCase kProcessCases[] = {
    {"SameServiceSeesFirstBlock", "", "0x51", "first"},
    {"OtherPidHasItsOwn", "", "0x52", "second"},
    {"OtherNameHasItsOwn", "Z", "0x51", "second"},
};

class OtherProcess : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(OtherProcess, OpensTheSameOrItsOwnArea) {
    const std::string name = UniqueName("OP");
    Opened a(name, 0x51, MarkedBlock("first", 1));
    auto child =
        ChildProcess::Start("open_and_check", {name + GetParam().childSuffix, GetParam().childPid,
                                               "second", GetParam().childSees, "31337"});
    ASSERT_TRUE(child.Valid());
    EXPECT_EQ(child.Wait(), 0);
    // What the child stored in a shared block stays for this process.
    const bool shared = std::strcmp(GetParam().childSees, "first") == 0;
    EXPECT_EQ(a.service->Block()->fifoSize == 31337u, shared);
    EXPECT_STREQ(a.service->Block()->dialogLibrary, "first");
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherProcess, ::testing::ValuesIn(kProcessCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OtherProcessNoPid, NamesEndInMinusOne) {
    const std::string name = UniqueName("NP");
    Opened a(name, 0xFFFFFFFFu, MarkedBlock("first", 1));
    auto child = ChildProcess::Start("open_and_check", {name, "-1", "second", "first"});
    EXPECT_EQ(child.Wait(), 0);
}

} // namespace
} // namespace mdac::test
