// Sharing a service when something goes wrong: a mutex that cannot be had (a name the system
// refuses, an object planted under its name, one of an earlier version), a process of the other
// word size on the same service, a bring-up cut
// short by the death of its process, and the log line about an abandoned mutex.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ChildProcess.h"
#include "LogCapture.h"
#include "Robust.h"
#include "hostkit/Process.h"
#include "platform/Platform.h"

using mdac::robust::AllLines;
using mdac::robust::Logged;
using mdac::robust::Published;
using mdac::test::ChildProcess;
using mdac::testbed::LogCapture;
using mdac::testbed::VirtualBoard;

namespace {

constexpr uint32_t kDac = VirtualBoard::kDacUnit;
constexpr uint32_t kMain = VirtualBoard::kMainUnit;
// Every board here gives its modules this identification number, which names the objects.
constexpr uint32_t kHostId = 0x7150;

[[maybe_unused]] bool Exists(const std::string& path) {
    return std::ifstream(path).good();
}

// A service that could not have its mutex: publishing failed, and no command runs or reaches
// the board.
void ExpectRefused(VirtualBoard& board, Published& m) {
    EXPECT_EQ(ERR_FAILED, m.publishStatus) << "publishing reported success without the mutex";
    board.ClearTrace();
    uint32_t avail[2] = {7, 7};
    EXPECT_EQ(ERR_FAILED, m.Ctrl(SRV_CMD_QUERY_AVAILABLE, avail));
    uint32_t mask = 3;
    EXPECT_EQ(ERR_FAILED, m.Ctrl(DAC_CMD_SET_CHAN_MASK, &mask));
    EXPECT_EQ(ERR_FAILED, m.Ctrl(DAC_CMD_GET_CHAN_MASK, &mask));
    EXPECT_TRUE(board.Trace().empty()) << mdac::testbed::DumpTrace(board.Trace());
}

#ifndef _WIN32
// Where the mutex of a service lives (names are kept as they are when they hold only letters,
// digits, '_' and '-').
std::string MutexName(const std::string& service) {
    return "mutex_" + service + "_" + std::to_string(kHostId);
}
std::string MutexFile(const std::string& service) {
    return "/dev/shm/mdacvelmar.m." + MutexName(service);
}

// An object file with the header of a mutex made by an earlier version of the driver (a pthread
// mutex, whose owner is a thread id). Objects are made under a name of their own and then moved
// into place, complete: a half-made object of ours that nobody holds would be reaped by any
// process opening an object meanwhile.
std::string Staging(const std::string& path) {
    return "/dev/shm/staging-" + path.substr(path.find_last_of('/') + 1);
}

void PlantEarlierVersion(const std::string& path) {
    const uint32_t words[2] = {0x4d444d58u, 40u << 8 | 8u};
    const std::string staging = Staging(path);
    int fd = open(staging.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, 4096));
    ASSERT_EQ(ssize_t(sizeof words), pwrite(fd, words, sizeof words, 0));
    // The planting process keeps holding it, as the other process would.
    struct flock fl = {};
    fl.l_type = F_RDLCK;
    fl.l_start = 1;
    fl.l_len = 1;
    ASSERT_EQ(0, fcntl(fd, F_OFD_SETLK, &fl));
    ASSERT_EQ(0, rename(staging.c_str(), path.c_str()));
}
#endif

struct LockFault {
    const char* name;
    const char* reason; // what the log line names
    // Prepares the fault for the service; returns false (and a reason) to skip.
    bool (*plant)(const std::string& service, std::string* skip);
};

bool NothingToPlant(const std::string&, std::string*) {
    return true;
}
#ifndef _WIN32
bool PlantSymlink(const std::string& service, std::string*) {
    return symlink("/tmp", MutexFile(service).c_str()) == 0;
}
bool PlantFifo(const std::string& service, std::string*) {
    return mkfifo(MutexFile(service).c_str(), 0600) == 0;
}
bool PlantOtherUsers(const std::string& service, std::string* skip) {
    if (geteuid() != 0) {
        *skip = "!!! needs the superuser, to make a file that belongs to another user";
        return false;
    }
    const std::string path = MutexFile(service);
    const std::string staging = Staging(path);
    int fd = open(staging.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || ftruncate(fd, 4096) != 0 || fchown(fd, 65534, 65534) != 0)
        return false;
    close(fd);
    return rename(staging.c_str(), path.c_str()) == 0;
}
bool PlantEarlierVersionsMutex(const std::string& service, std::string*) {
    PlantEarlierVersion(MutexFile(service));
    return !::testing::Test::HasFatalFailure();
}
#endif

const LockFault kLockFaults[] = {
    {"BackslashInName", "mutex_", NothingToPlant},
#ifndef _WIN32
    {"Symlink", "symbolic link", PlantSymlink},
    {"Fifo", "not a regular file", PlantFifo},
    {"OtherUsersObject", "another user", PlantOtherUsers},
    {"EarlierVersionsMutex", "earlier version", PlantEarlierVersionsMutex},
#endif
};

} // namespace

class MutexCannotBeHad : public ::testing::TestWithParam<LockFault> {};

TEST_P(MutexCannotBeHad, PublishingAndEveryCommandFailAndTheLogSaysWhy) {
    const LockFault& c = GetParam();
    std::string service = mdac::robust::ShortName("LF");
    if (std::string(c.name) == "BackslashInName")
        service = "A\\" + service.substr(0, 12);
    std::string skip;
    if (!c.plant(service, &skip)) {
        if (!skip.empty())
            GTEST_SKIP() << skip;
        FAIL() << "could not plant the object";
    }
    LogCapture log;
    VirtualBoard board;
    board.SetHostId(kHostId);
    {
        Published m(&board, service, {}, false);
        ExpectRefused(board, m);
    }
    if (log.Available()) {
        EXPECT_TRUE(Logged(log, "service " + service, c.reason)) << AllLines(log);
    }
#ifndef _WIN32
    // The planted object is not ours to remove; it is still there.
    struct stat st {};
    if (std::string(c.name) != "BackslashInName") {
        EXPECT_EQ(0, lstat(MutexFile(service).c_str(), &st));
        unlink(MutexFile(service).c_str());
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Ways, MutexCannotBeHad, ::testing::ValuesIn(kLockFaults),
                         [](const ::testing::TestParamInfo<LockFault>& i) {
                             return std::string(i.param.name);
                         });

#ifndef _WIN32
// A process of the other word size (a 32-bit one beside a 64-bit one, or the reverse), built
// from the same platform layer as mdac_peer_other. The two share one lock: each opens a service
// whose mutex the other made, and waits while the other holds it.
class OtherWordSize : public ::testing::Test {
protected:
    void SetUp() override {
        helper_ = mdac::test::BinPath("mdac_peer_other");
        if (!Exists(helper_)) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true")
                FAIL() << "no " << helper_ << ": the other word size's helper must be built";
            GTEST_SKIP() << "\n!!!!!!!! SKIPPED: no " << helper_
                         << " (g++ cannot build for the other word size here) !!!!!!!!";
        }
    }
    // Runs the helper with its standard output in a pipe: check NAME prints the outcome and
    // exits 0 (opened) or 3 (refused); hold NAME MARKER holds the mutex until killed.
    mdac::testbed::Process Start(const std::vector<std::string>& args) {
        std::vector<std::string> argv{helper_};
        argv.insert(argv.end(), args.begin(), args.end());
        mdac::testbed::SpawnOptions options;
        options.pipeOutput = true;
        return mdac::testbed::Process::Start(argv, options);
    }
    std::string helper_;
};

TEST_F(OtherWordSize, OpensAServiceThisProcessMade) {
    VirtualBoard board;
    board.SetHostId(kHostId);
    const std::string service = mdac::robust::ShortName("WA");
    Published m(&board, service);
    ASSERT_EQ(STATUS_OK, m.publishStatus);
    mdac::testbed::Process helper = Start({"check", MutexName(service)});
    ASSERT_TRUE(helper.Valid());
    const std::string said = helper.ReadOutput();
    EXPECT_EQ(0, helper.Wait()) << "the other word size refused this mutex: " << said;
    uint32_t mask = 6;
    EXPECT_EQ(STATUS_OK, m.Ctrl(DAC_CMD_SET_CHAN_MASK, &mask));
}

// The other process holds the service's mutex: this process's publication waits for it, and
// takes it as abandoned (and says so) once the holder is killed.
TEST_F(OtherWordSize, ThisProcessWaitsForAHoldOfTheOtherAndTakesItOverWhenKilled) {
    const std::string service = mdac::robust::ShortName("WB");
    const std::string marker = mdac::test::UniqueName("./peer_holds");
    mdac::testbed::Process helper = Start({"hold", MutexName(service), marker});
    ASSERT_TRUE(helper.Valid());
    for (int i = 0; i < 3000 && !Exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Exists(marker)) << "the helper never held its mutex";
    LogCapture log;
    VirtualBoard board;
    board.SetHostId(kHostId);
    std::atomic<int> stage{0};
    StatusWord published = ERR_FAILED, command = ERR_FAILED;
    std::thread host([&] {
        Published m(&board, service, {}, false);
        published = m.publishStatus;
        stage = 1;
        uint32_t avail[2] = {0, 0};
        command = m.Ctrl(SRV_CMD_QUERY_AVAILABLE, avail);
        stage = 2;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // ordering only
    EXPECT_EQ(0, stage.load()) << "the service was published while the other process held it";
    helper.Kill();
    for (int i = 0; i < 3000 && stage.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool ended = stage.load() == 2;
    if (!ended)
        ADD_FAILURE() << "HANG: the mutex of the killed holder was never taken over";
    host.join(); // bounded: the take-over comes within a poll of the holder's death
    EXPECT_EQ(STATUS_OK, published);
    EXPECT_EQ(STATUS_OK, command);
    if (log.Available()) {
        EXPECT_TRUE(Logged(log, "service " + service, "abandoned")) << AllLines(log);
    }
    std::remove(marker.c_str());
}
#endif

#ifndef _WIN32
// ---- a view that outlives its handle ----

// argv: mapping name. Opens the named mapping and closes it again.
MDAC_CHILD(open_mapping) {
    mdac::plat::Mapping* m = mdac::plat::MappingCreate(argv[0], 4096, nullptr);
    if (!m)
        return 11;
    mdac::plat::MappingClose(m);
    return 0;
}

// A view stays valid after its handle is closed, as on Windows, and keeps nothing locked: the
// next opener of the name (here in another process, while the view is still mapped) does not
// wait for it. A view made from the descriptor that carries the object's locks kept them.
TEST(MappingView, KeptAfterItsHandleIsClosedBlocksNoOpener) {
    const std::string name = mdac::test::UniqueName("viewkept");
    mdac::plat::Mapping* keeper = mdac::plat::MappingCreate(name.c_str(), 4096, nullptr);
    ASSERT_TRUE(keeper);
    mdac::plat::Mapping* m = mdac::plat::MappingCreate(name.c_str(), 4096, nullptr);
    ASSERT_TRUE(m);
    auto* view = static_cast<volatile uint32_t*>(mdac::plat::MappingMapView(m));
    ASSERT_TRUE(view);
    mdac::plat::MappingClose(m); // the view stays
    view[0] = 7;
    ChildProcess opener = ChildProcess::Start("open_mapping", {name});
    int code = -1;
    EXPECT_TRUE(mdac::robust::EndsWithin(opener, 30, &code))
        << "HANG: an open of the name waited 30 s for a view whose handle was closed";
    EXPECT_EQ(0, code);
    EXPECT_EQ(7u, view[0]);
    mdac::plat::MappingUnmapView(nullptr, const_cast<uint32_t*>(view));
    mdac::plat::MappingClose(keeper);
}
#endif

#ifndef _WIN32
// ---- a full /dev/shm ----

enum FullShmExit { kNoNamespace = 20, kNoMount = 21, kNoTmpfs = 22, kNotFilled = 23 };

// argv: free pages ("0" or "1"). In a mount namespace of its own, with a 16 KiB tmpfs over
// /dev/shm filled up to that many free pages, publishes a service and runs commands on it;
// then frees the room and publishes again. Exits 0 when each step answered as it must.
MDAC_CHILD(full_shm) {
    if (unshare(CLONE_NEWNS) != 0)
        return kNoNamespace;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return kNoMount;
    if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,mode=1777") != 0)
        return kNoTmpfs;
    const long page = sysconf(_SC_PAGESIZE);
    const std::string filler = "/dev/shm/filler";
    int fd = open(filler.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    std::vector<char> chunk(static_cast<size_t>(page), 'x');
    off_t filled = 0;
    while (fd >= 0 && pwrite(fd, chunk.data(), chunk.size(), filled) == ssize_t(chunk.size()))
        filled += page;
    if (fd < 0 || filled == 0)
        return kNotFilled;
    const long freePages = std::atol(argv[0]);
    if (ftruncate(fd, filled - freePages * page) != 0)
        return kNotFilled;
    close(fd);

    int result = 0;
    LogCapture log;
    VirtualBoard board;
    board.SetHostId(kHostId);
    const std::string service = mdac::robust::ShortName("SH");
    {
        Published m(&board, service, {}, false);
        if (m.publishStatus != ERR_FAILED) {
            std::fprintf(stderr, "publishing answered %d, not ERR_FAILED\n", m.publishStatus);
            result |= 1;
        }
        uint32_t avail[2] = {0, 0};
        uint32_t mask = 3;
        const StatusWord query = m.Ctrl(SRV_CMD_QUERY_AVAILABLE, avail);
        const StatusWord set = m.Ctrl(DAC_CMD_SET_CHAN_MASK, &mask);
        // Without the mutex nothing runs; with the mutex and no area, what needs the area
        // (the bring-up's shared flag) fails, and a register command may still run locked.
        if (query != ERR_FAILED || (freePages == 0 && set != ERR_FAILED)) {
            std::fprintf(stderr, "commands answered %#x and %#x\n", unsigned(query), unsigned(set));
            result |= 2;
        }
    }
    // The object that found no room, and why.
    const std::string object = freePages == 0 ? "/dev/shm/mdacvelmar.m." : "/dev/shm/mdacvelmar.f.";
    if (log.Available() && !Logged(log, object, std::strerror(ENOSPC))) {
        std::fprintf(stderr, "no log line names %s and the lack of room:\n%s", object.c_str(),
                     AllLines(log).c_str());
        result |= 4;
    }
    // Once there is room again, the service is published and works.
    unlink(filler.c_str());
    {
        Published m(&board, service);
        uint32_t mask = 3;
        if (m.publishStatus != STATUS_OK || m.Ctrl(DAC_CMD_SET_CHAN_MASK, &mask) != STATUS_OK) {
            std::fprintf(stderr, "with room again the service did not work\n");
            result |= 8;
        }
    }
    return result;
}

class FullShm : public ::testing::TestWithParam<int> {};

// With no page or one page free in /dev/shm (no room for the mutex, or for the area after it),
// publishing fails with ERR_FAILED, the commands that need what is missing fail, the log names
// the object that found no room, nothing ends with SIGBUS, and with room again all works.
TEST_P(FullShm, PublishingFailsWithALogLineNeverASignal) {
    const char* ci = std::getenv("CI");
    const bool mustRun = ci && std::string(ci) == "true";
    if (geteuid() != 0) {
        if (mustRun)
            FAIL() << "needs the superuser (a tmpfs mounted over /dev/shm in a namespace)";
        GTEST_SKIP() << "\n!!!!!!!! SKIPPED: needs the superuser, to mount a small tmpfs over "
                        "/dev/shm in a mount namespace of its own !!!!!!!!";
    }
    ChildProcess child = ChildProcess::Start("full_shm", {std::to_string(GetParam())});
    int code = -1;
    ASSERT_TRUE(mdac::robust::EndsWithin(child, 60, &code)) << "HANG with a full /dev/shm";
    if (code == kNoNamespace || code == kNoMount || code == kNoTmpfs) {
        if (mustRun)
            FAIL() << "cannot make a mount namespace with a tmpfs (step " << code << ")";
        GTEST_SKIP() << "\n!!!!!!!! SKIPPED: cannot make a mount namespace with a tmpfs here "
                        "(step "
                     << code << ") !!!!!!!!";
    }
    EXPECT_NE(128 + SIGBUS, code) << "the process ended with SIGBUS";
    EXPECT_EQ(0, code) << "(1: publishing did not fail, 2: a command did not fail, 4: no log "
                          "line, 8: no recovery once there is room, 23: /dev/shm not filled)";
}

INSTANTIATE_TEST_SUITE_P(FreePages, FullShm, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return i.param == 0 ? std::string("NoPageFree")
                                                 : std::string("OnePageFree");
                         });
#endif

// ---- waiters beside a busy process ----

constexpr int kTurnWaiters = 3;

// What the waiters and the busy holder tell each other, in a shared area.
struct TurnBoard {
    volatile int32_t round;                 // the holder's current round
    volatile int32_t waiting[kTurnWaiters]; // the waiter is about to wait
    volatile int32_t gotAt[kTurnWaiters];   // the holder's round when it had the mutex (0: not yet)
};

// argv: mutex name, area name, waiter number. Waits for the mutex once and notes the holder's
// round then.
MDAC_CHILD(turn_waiter) {
    mdac::plat::Mutex* m = mdac::plat::MutexCreate(argv[0]);
    mdac::plat::Mapping* area = mdac::plat::MappingCreate(argv[1], sizeof(TurnBoard), nullptr);
    auto* board = area ? static_cast<TurnBoard*>(mdac::plat::MappingMapView(area)) : nullptr;
    const int i = std::atoi(argv[2]);
    if (!m || !board || i < 0 || i >= kTurnWaiters)
        return 11;
    board->waiting[i] = 1;
    if (mdac::plat::MutexWait(m) == mdac::plat::WaitResult::Failed)
        return 12;
    board->gotAt[i] = board->round;
    mdac::plat::MutexRelease(m);
    mdac::plat::MappingUnmapView(area, board);
    mdac::plat::MappingClose(area);
    mdac::plat::MutexClose(m);
    return 0;
}

// A process that takes the mutex again as soon as it has released it, over and over (a round
// holds it for a millisecond), does not keep the waiters of other processes out for as long as
// it goes on: each has its turn within a few dozen of its rounds. The posix mutex alone goes
// to whoever takes it first at a release, most often the busy process, and a waiter has its
// turn at a random round (after hundreds of them, often).
TEST(MutexTurns, WaitersHaveTheirTurnsWhileAnotherProcessKeepsRetakingIt) {
    const std::string name = mdac::test::UniqueName("turns");
    const std::string areaName = name + "_area";
    mdac::plat::Mutex* m = mdac::plat::MutexCreate(name.c_str());
    mdac::plat::Mapping* area =
        mdac::plat::MappingCreate(areaName.c_str(), sizeof(TurnBoard), nullptr);
    ASSERT_TRUE(m && area);
    auto* board = static_cast<TurnBoard*>(mdac::plat::MappingMapView(area));
    ASSERT_TRUE(board);
    ASSERT_NE(mdac::plat::WaitResult::Failed, mdac::plat::MutexWait(m));
    std::vector<ChildProcess> waiters;
    for (int i = 0; i < kTurnWaiters; ++i)
        waiters.push_back(ChildProcess::Start("turn_waiter", {name, areaName, std::to_string(i)}));
    auto all = [&](const volatile int32_t* flags) {
        for (int i = 0; i < kTurnWaiters; ++i)
            if (!flags[i])
                return false;
        return true;
    };
    for (int i = 0; i < 3000 && !all(board->waiting); ++i)
        mdac::plat::SleepMs(10);
    ASSERT_TRUE(all(board->waiting)) << "the waiters never started";
    mdac::plat::SleepMs(20); // they wait by now
    constexpr int kRounds = 1000;
    for (int round = 1; round <= kRounds && !all(board->gotAt); ++round) {
        board->round = round;
        mdac::plat::SleepMs(1);
        mdac::plat::MutexRelease(m);
        ASSERT_NE(mdac::plat::WaitResult::Failed, mdac::plat::MutexWait(m));
    }
    mdac::plat::MutexRelease(m);
    std::string turns;
    for (int i = 0; i < kTurnWaiters; ++i) {
        int code = -1;
        EXPECT_TRUE(mdac::robust::EndsWithin(waiters[i], 60, &code));
        EXPECT_EQ(0, code);
        turns += " " + std::to_string(board->gotAt[i]);
    }
    for (int i = 0; i < kTurnWaiters; ++i) {
        EXPECT_NE(0, board->gotAt[i]) << "a waiter waited through all " << kRounds
                                      << " rounds of the busy process; turns at rounds" << turns;
        EXPECT_LT(board->gotAt[i], 100) << "a waiter had its turn late; turns at rounds" << turns;
    }
    mdac::plat::MappingUnmapView(area, board);
    mdac::plat::MappingClose(area);
    mdac::plat::MutexClose(m);
}

// ---- a bring-up cut short ----

[[noreturn]] static void DieNow() {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 9);
#else
    raise(SIGKILL);
#endif
    std::abort();
}

// argv: board, service, kill point. Standard command 1 on a service that is not brought up yet;
// the process dies at the register access numbered by the kill point, or exits 0 at the end.
MDAC_CHILD(killed_bringup) {
    auto board = VirtualBoard::OpenShared(argv[0]);
    if (!board)
        return 10;
    Published m(board.get(), argv[1], {}, false);
    if (m.publishStatus != STATUS_OK)
        return 11;
    const long killAt = std::atol(argv[2]);
    std::atomic<long> seen{0};
    board->OnAccess([&](const mdac::testbed::Access&) {
        if (++seen == killAt)
            DieNow();
    });
    uint32_t avail[2] = {0, 0};
    return m.Ctrl(SRV_CMD_QUERY_AVAILABLE, avail) == STATUS_OK && avail[0] == 1 ? 0 : 12;
}

static size_t WriteCount(const std::vector<mdac::testbed::Access>& trace) {
    size_t n = 0;
    for (const auto& a : trace)
        n += (a.op == RegWriteInd || a.op == RegWriteDirBuf) ? 1 : 0;
    return n;
}

// Killed at any access of its bring-up, a process leaves the bring-up to the next standard
// command 1, which does it whole: the DAC out of reset, registers 1 to 31 cleared, both rate
// dividers at 2; it logs that the mutex was abandoned. A finished bring-up is never repeated.
TEST(KilledBringUp, IsRedoneByTheNextProcessAndNeverRepeatedOnceDone) {
    const std::string boardName = mdac::test::UniqueName("kbboard");
    auto board = VirtualBoard::OpenShared(boardName);
    ASSERT_TRUE(board);
    LogCapture log;
    int halfDone = 0, completed = 0, unlogged = 0;
    for (int point = 1; point < 150 && completed == 0; ++point) {
        for (uint32_t r = 1; r <= 31; ++r)
            board->Set(kDac, r, 0xEE);
        board->Set(kDac, 0, 0);
        board->Set(kMain, 4, 0);
        const std::string service = mdac::robust::ShortName("KB");
        // Keeps the shared area (and its bring-up flag) alive across the kill.
        Published keeper(board.get(), service, {}, false);
        ASSERT_EQ(STATUS_OK, keeper.publishStatus);
        ChildProcess child =
            ChildProcess::Start("killed_bringup", {boardName, service, std::to_string(point)});
        const int code = child.Wait();
        if (code == 0) {
            ++completed; // the bring-up ended before the kill point
            continue;
        }
        log.Clear();
        uint32_t avail[2] = {0, 0};
        ASSERT_EQ(STATUS_OK, keeper.Ctrl(SRV_CMD_QUERY_AVAILABLE, avail)) << point;
        EXPECT_EQ(1u, avail[0]);
        bool whole =
            board->Get(kDac, 0) == 0 && board->Get(kDac, 4) == 2 && board->Get(kMain, 4) == 2;
        for (uint32_t r = 1; r <= 31; ++r)
            whole = whole && (r == 4 || board->Get(kDac, r) == 0);
        if (!whole) {
            ++halfDone;
            ADD_FAILURE() << "killed at access " << point << ": the bring-up was not redone";
        }
        if (log.Available() && !Logged(log, "service " + service, "abandoned"))
            ++unlogged;
        // Done now: a further process (here: another module object) does not repeat it.
        board->ClearTrace();
        Published later(board.get(), service, {}, false);
        ASSERT_EQ(STATUS_OK, later.Ctrl(SRV_CMD_QUERY_AVAILABLE, avail));
        EXPECT_EQ(0u, WriteCount(board->Trace())) << "a finished bring-up was repeated";
    }
    EXPECT_EQ(1, completed) << "no bring-up ran to its end within 150 accesses";
    EXPECT_EQ(0, halfDone) << "half-done bring-ups left in place";
    EXPECT_EQ(0, unlogged) << "abandoned mutexes nobody was told about";
}
