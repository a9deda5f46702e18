// The named mutex shared by hosts in PID namespaces of their own (as containers that share
// /dev/shm run), each host pid 1 of its namespace so that their thread ids are the same, 32-bit
// and 64-bit hosts mixed: no update is lost, the owner's recursion holds, and a holder killed in
// one namespace is taken over, as abandoned, by a waiter in another. Needs the superuser and
// unshare(1); Linux only.
#ifndef _WIN32

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "hostkit/Process.h"
#include "peer/LockHost.h"
#include "platform/Platform.h"

using mdac::locktest::LockBoard;
using mdac::testbed::Process;

namespace {

MDAC_CHILD(lock_host) {
    return mdac::locktest::RunLockHost(argc, argv);
}

bool MustRun() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// Why PID namespaces cannot be had here ("" when they can).
std::string NoNamespaces() {
    if (geteuid() != 0)
        return "needs the superuser, to make PID namespaces";
    Process probe =
        Process::Start({"unshare", "-p", "-f", "--mount-proc", "--kill-child", "true"}, [] {
            mdac::testbed::SpawnOptions o;
            o.searchPath = true;
            return o;
        }());
    if (!probe.Valid() || probe.Wait() != 0)
        return "unshare -p -f --mount-proc does not work here";
    return "";
}

enum class Kind { Native, Other };

struct Hosts {
    std::vector<Kind> kinds;
};

class LockAcrossNamespaces : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = NoNamespaces();
        if (!why.empty()) {
            if (MustRun())
                FAIL() << why;
            GTEST_SKIP() << "\n!!!!!!!! SKIPPED: " << why << " !!!!!!!!";
        }
        mutex_ = mdac::test::UniqueName("nslock");
        boardName_ = mutex_ + "_board";
        board_ = mdac::plat::MappingCreate(boardName_.c_str(), sizeof(LockBoard), nullptr);
        ASSERT_TRUE(board_);
        b_ = static_cast<LockBoard*>(mdac::plat::MappingMapView(board_));
        ASSERT_TRUE(b_);
    }
    void TearDown() override {
        hosts_.clear(); // kills what still runs
        if (b_)
            mdac::plat::MappingUnmapView(board_, b_);
        mdac::plat::MappingClose(board_);
    }
    // True when the other word size's helper is there; otherwise skips loudly (fails on CI).
    bool OtherAvailable() {
        if (FileExistsHere(mdac::test::BinPath("mdac_peer_other")))
            return true;
        return false;
    }
    static bool FileExistsHere(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

    // Starts host `index` as pid 1 of a PID namespace of its own.
    void StartHost(Kind kind, int index, const std::string& iterations, long holdUs) {
        std::vector<std::string> argv{"unshare", "-p", "-f", "--mount-proc", "--kill-child"};
        if (kind == Kind::Native) {
            argv.insert(argv.end(), {mdac::testbed::SelfPath(), "--mdac-child", "lock_host"});
        } else {
            argv.insert(argv.end(), {mdac::test::BinPath("mdac_peer_other"), "host"});
        }
        argv.insert(argv.end(), {mutex_, boardName_, std::to_string(index), iterations,
                                 std::to_string(holdUs)});
        mdac::testbed::SpawnOptions options;
        options.searchPath = true;
        hosts_.push_back(Process::Start(argv, options));
        ASSERT_TRUE(hosts_.back().Valid());
    }
    // Waits (bounded) until `n` hosts started.
    bool Started(uint32_t n) {
        for (int i = 0; i < 6000 && b_->started < n; ++i)
            mdac::plat::SleepMs(10);
        return b_->started >= n;
    }
    // Watchdog, not a timing measure: true when host i ends within `seconds` (code in *code).
    bool EndsWithin(size_t i, int seconds, int* code) {
        for (int k = 0; k < seconds * 100 && hosts_[i].Running(); ++k)
            mdac::plat::SleepMs(10);
        if (hosts_[i].Running()) {
            hosts_[i].Kill();
            return false;
        }
        *code = hosts_[i].Wait();
        return true;
    }

    std::string mutex_, boardName_;
    mdac::plat::Mapping* board_ = nullptr;
    LockBoard* b_ = nullptr;
    std::vector<Process> hosts_;
};

struct CountCase {
    const char* name;
    std::vector<Kind> hosts;
    long iterations;
    long holdUs;
};

// Named in test output by their names (their padding bytes are never printed).
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

class LockCount : public LockAcrossNamespaces, public ::testing::WithParamInterface<CountCase> {};

// Every host increments the counter under the mutex, taking it twice each time; the counter
// must come out as the sum of their iterations (lost updates: 0), every host pid 1.
TEST_P(LockCount, NoUpdateIsLostAndEveryHostIsPidOne) {
    const CountCase& c = GetParam();
    bool mixed = false;
    for (Kind k : c.hosts)
        mixed = mixed || k == Kind::Other;
    if (mixed && !OtherAvailable()) {
        if (MustRun())
            FAIL() << "no mdac_peer_other: the other word size's helper must be built";
        GTEST_SKIP() << "\n!!!!!!!! SKIPPED: no mdac_peer_other (g++ cannot build for the other "
                        "word size here) !!!!!!!!";
    }
    for (size_t i = 0; i < c.hosts.size(); ++i)
        StartHost(c.hosts[i], static_cast<int>(i), std::to_string(c.iterations), c.holdUs);
    ASSERT_TRUE(Started(static_cast<uint32_t>(c.hosts.size()))) << "the hosts never started";
    b_->go = 1;
    int hung = 0;
    for (size_t i = 0; i < hosts_.size(); ++i) {
        int code = -1;
        if (!EndsWithin(i, 300, &code)) {
            ++hung;
            ADD_FAILURE() << "HANG: host " << i << " did not end within 300 s";
            continue;
        }
        EXPECT_EQ(0, code) << "host " << i << " (40: no mutex, 41: no board, 42: failed waits)";
        EXPECT_EQ(1u, b_->host[i].pid) << "host " << i << " was not pid 1 of its namespace";
        EXPECT_EQ(0u, b_->host[i].failed) << "host " << i;
        EXPECT_EQ(0u, b_->host[i].abandoned) << "host " << i << " was told of an abandoned mutex";
    }
    const uint32_t expected =
        static_cast<uint32_t>(c.iterations * static_cast<long>(c.hosts.size()));
    const long lost = static_cast<long>(expected) - static_cast<long>(b_->counter);
    std::printf("[ figures  ] %s: %u updates, %ld lost, %d hosts hung\n", c.name, expected, lost,
                hung);
    EXPECT_EQ(0, lost) << "updates lost: the hosts were inside the mutex together";
    EXPECT_EQ(0, hung);
}

const Kind N = Kind::Native;
const Kind O = Kind::Other;

INSTANTIATE_TEST_SUITE_P(
    Hosts, LockCount,
    ::testing::Values(CountCase{"FourOfThisWordSizeShortHolds", {N, N, N, N}, 20000, 0},
                      CountCase{"MixedWordSizesShortHolds", {N, O, N, O}, 20000, 0},
                      CountCase{"FourOfThisWordSize12msHolds", {N, N, N, N}, 12, 12000},
                      CountCase{"MixedWordSizes12msHolds", {N, O, N, O}, 12, 12000},
                      CountCase{"FourOfTheOtherWordSize12msHolds", {O, O, O, O}, 12, 12000}),
    [](const ::testing::TestParamInfo<CountCase>& i) { return std::string(i.param.name); });

struct KillCase {
    const char* name;
    Kind holder;
    std::vector<Kind> waiters;
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class LockHolderKilled : public LockAcrossNamespaces,
                         public ::testing::WithParamInterface<KillCase> {};

// A host holding the mutex in its namespace is killed with SIGKILL while hosts in other
// namespaces wait: exactly one of them is told the mutex was abandoned, all of them finish.
TEST_P(LockHolderKilled, AWaiterInAnotherNamespaceTakesItOverAsAbandoned) {
    const KillCase& c = GetParam();
    bool mixed = c.holder == Kind::Other;
    for (Kind k : c.waiters)
        mixed = mixed || k == Kind::Other;
    if (mixed && !OtherAvailable()) {
        if (MustRun())
            FAIL() << "no mdac_peer_other: the other word size's helper must be built";
        GTEST_SKIP() << "\n!!!!!!!! SKIPPED: no mdac_peer_other !!!!!!!!";
    }
    b_->go = 1;
    StartHost(c.holder, 0, "hold", 0);
    for (int i = 0; i < 6000 && !b_->holding; ++i)
        mdac::plat::SleepMs(10);
    ASSERT_TRUE(b_->holding) << "the holder never held the mutex";
    for (size_t i = 0; i < c.waiters.size(); ++i)
        StartHost(c.waiters[i], static_cast<int>(i + 1), "50", 0);
    ASSERT_TRUE(Started(static_cast<uint32_t>(c.waiters.size() + 1)));
    mdac::plat::SleepMs(100); // ordering only: the waiters wait by now
    for (size_t i = 1; i < hosts_.size(); ++i)
        EXPECT_EQ(0u, b_->host[i].done) << "host " << i << " had the mutex while it was held";
    hosts_[0].Kill();
    uint32_t abandoned = 0;
    int hung = 0;
    for (size_t i = 1; i < hosts_.size(); ++i) {
        int code = -1;
        if (!EndsWithin(i, 60, &code)) {
            ++hung;
            ADD_FAILURE() << "HANG: waiter " << i << " never had the mutex of the killed holder";
            continue;
        }
        EXPECT_EQ(0, code) << "waiter " << i;
        EXPECT_EQ(1u, b_->host[i].pid);
        abandoned += b_->host[i].abandoned;
    }
    EXPECT_EQ(1u, b_->host[0].pid);
    std::printf("[ figures  ] %s: %u told of the abandoned mutex, %d hung, %u of %zu updates\n",
                c.name, abandoned, hung, b_->counter, 50 * c.waiters.size());
    EXPECT_EQ(1u, abandoned) << "exactly one waiter takes the abandoned mutex";
    EXPECT_EQ(50u * c.waiters.size(), b_->counter) << "updates lost after the take-over";
}

INSTANTIATE_TEST_SUITE_P(Holders, LockHolderKilled,
                         ::testing::Values(KillCase{"ThisWordSize", N, {N, N}},
                                           KillCase{"HolderOfTheOtherWordSize", O, {N, O}},
                                           KillCase{"WaitersOfTheOtherWordSize", N, {O, O}}),
                         [](const ::testing::TestParamInfo<KillCase>& i) {
                             return std::string(i.param.name);
                         });

// Random bytes written again and again into the lock's shared bookkeeping (its word, its line of
// waiters) while three hosts use it: no host crashes or hangs (updates may be lost while the
// bytes are written), and the mutex works afterwards. Needs no namespace.
TEST(LockHostileBytes, NoHostCrashesOrHangsAndTheMutexWorksAfterwards) {
    const std::string name = mdac::test::UniqueName("hostile");
    const std::string boardName = name + "_board";
    mdac::plat::Mapping* area =
        mdac::plat::MappingCreate(boardName.c_str(), sizeof(LockBoard), nullptr);
    ASSERT_TRUE(area);
    auto* board = static_cast<LockBoard*>(mdac::plat::MappingMapView(area));
    ASSERT_TRUE(board);
    mdac::plat::Mutex* mine = mdac::plat::MutexCreate(name.c_str());
    ASSERT_TRUE(mine);
    const std::string file = "/dev/shm/mdacvelmar.m." + name;
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << file;
    void* mapped = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(MAP_FAILED, mapped);
    auto* words = static_cast<volatile uint32_t*>(mapped);
    std::vector<mdac::test::ChildProcess> hosts;
    constexpr int kHosts = 3;
    for (int i = 0; i < kHosts; ++i)
        hosts.push_back(mdac::test::ChildProcess::Start(
            "lock_host", {name, boardName, std::to_string(i), "50000", "0"}));
    for (int i = 0; i < 6000 && board->started < kHosts; ++i)
        mdac::plat::SleepMs(10);
    ASSERT_EQ(uint32_t(kHosts), board->started);
    board->go = 1;
    uint32_t seed = 0x9E3779B9u ^ static_cast<uint32_t>(getpid());
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    // Words 2 to 263: the lock word, the head's note, the line's numbers and entries (the magic
    // and layout are read only when a process opens the object).
    for (int round = 0; round < 400; ++round) {
        const uint32_t at = next() % 4 == 0 ? 2 : 2 + next() % 262; // the word most often
        const uint32_t r = next();
        // Values of every kind: random, small (plausible tokens and tickets), marks only.
        words[at] = r % 3 == 0 ? next() : r % 3 == 1 ? next() % 8 : (next() & 0xC0000000u);
        mdac::plat::SleepMs(1);
    }
    int hung = 0, crashed = 0;
    for (int i = 0; i < kHosts; ++i) {
        int k = 0;
        for (; k < 12000 && hosts[i].Running(); ++k)
            mdac::plat::SleepMs(10);
        if (hosts[i].Running()) {
            ++hung;
            hosts[i].Kill();
            continue;
        }
        const int code = hosts[i].Wait();
        if (code != mdac::locktest::kHostOk && code != mdac::locktest::kHostFailures)
            ++crashed;
    }
    std::printf("[ figures  ] hostile bytes: %d hosts hung, %d crashed, %u of %d updates kept\n",
                hung, crashed, board->counter, 50000 * kHosts);
    EXPECT_EQ(0, hung) << "HANG: hosts did not end within 120 s";
    EXPECT_EQ(0, crashed) << "hosts ended by a signal or could not run";
    // Afterwards, left as the bytes made it: taken and given back within a bounded time.
    std::atomic<int> got{-1};
    std::thread taker([&] {
        got = static_cast<int>(mdac::plat::MutexWait(mine));
        mdac::plat::MutexRelease(mine);
    });
    for (int i = 0; i < 1000 && got.load() < 0; ++i)
        mdac::plat::SleepMs(10);
    EXPECT_NE(-1, got.load()) << "HANG: the mutex could not be taken after the hostile bytes";
    if (got.load() < 0)
        words[2] = 0; // let the taker go, so that the test ends
    taker.join();
    EXPECT_NE(static_cast<int>(mdac::plat::WaitResult::Failed), got.load());
    munmap(mapped, 4096);
    mdac::plat::MutexClose(mine);
    mdac::plat::MappingUnmapView(area, board);
    mdac::plat::MappingClose(area);
}

} // namespace

#endif // !_WIN32
