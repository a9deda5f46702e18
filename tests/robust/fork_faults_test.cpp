// A host that forks without exec (as Python's multiprocessing does by default on Linux): the
// child made during a hold of the service mutex, during a save and during the cleanup of a
// service keeps nothing of its parent's held, so that later opens, saves and cleanups of other
// processes never wait for it; and a child uses the driver through modules of its own.
// Linux only: Windows has no fork.
#ifndef _WIN32

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "Robust.h"
#include "platform/Platform.h"

using mdac::robust::AppearsWithin;
using mdac::robust::EndsWithin;
using mdac::robust::FileExists;
using mdac::robust::Published;
using mdac::test::ChildProcess;
using mdac::testbed::VirtualBoard;

namespace {

// Every board here gives its modules this identification number, which names the objects.
constexpr uint32_t kHostId = 0x7151;
// Generous: an open or cleanup that waits for a forked child waits until that child ends.
constexpr int kWatchdogSeconds = 30;

std::string MutexFile(const std::string& service) {
    return "/dev/shm/mdacvelmar.m.mutex_" + service + "_" + std::to_string(kHostId);
}
std::string AreaFile(const std::string& service) {
    return "/dev/shm/mdacvelmar.f.fm_" + service + "_" + std::to_string(kHostId);
}

void Touch(const std::string& path) {
    std::ofstream(path) << "x";
}

// The forked child: tells its process id through `pidFile` and lives on, holding whatever it
// inherited, until killed (or for two minutes at most, should the test die first).
[[noreturn]] void LiveOn(const std::string& pidFile) {
    const std::string staging = pidFile + ".new";
    { std::ofstream(staging) << getpid(); }
    std::rename(staging.c_str(), pidFile.c_str());
    alarm(120);
    for (;;)
        pause();
}

pid_t ReadPid(const std::string& pidFile) {
    std::ifstream in(pidFile);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

// Forks once, at the first register access after Arm, from inside the driver's callback.
struct ForkAtAccess {
    std::string pidFile;
    std::string resume; // a marker the parent waits for before it goes on (empty: none)
    std::atomic<bool> armed{false};
    void Arm(VirtualBoard& board) {
        armed = true;
        board.OnAccess([this](const mdac::testbed::Access&) {
            if (!armed.exchange(false))
                return;
            if (fork() == 0)
                LiveOn(pidFile);
            if (!resume.empty())
                AppearsWithin(resume, kWatchdogSeconds);
        });
    }
};

// argv: service, ready marker, stop marker. Holds the service until the stop marker appears.
MDAC_CHILD(fork_holder) {
    VirtualBoard board;
    board.SetHostId(kHostId);
    {
        Published m(&board, argv[0]);
        if (m.publishStatus != STATUS_OK)
            return 11;
        Touch(argv[1]);
        if (!AppearsWithin(argv[2], 120))
            return 12;
    }
    return 0; // the module is gone: its cleanup ended
}

// argv: service. Opens the service, runs a command and closes it.
MDAC_CHILD(fork_newcomer) {
    VirtualBoard board;
    board.SetHostId(kHostId);
    Published m(&board, argv[0]);
    if (m.publishStatus != STATUS_OK)
        return 11;
    uint32_t mask = 3;
    return m.Ctrl(DAC_CMD_SET_CHAN_MASK, &mask) == STATUS_OK ? 0 : 12;
}

// argv: service, pid file. Forks inside a command, with the service mutex held, then closes.
MDAC_CHILD(fork_in_command) {
    VirtualBoard board;
    board.SetHostId(kHostId);
    Published m(&board, argv[0]);
    if (m.publishStatus != STATUS_OK)
        return 11;
    ForkAtAccess forker;
    forker.pidFile = argv[1];
    forker.Arm(board);
    uint32_t mask = 1;
    return m.Ctrl(DAC_CMD_SET_CHAN_MASK, &mask) == STATUS_OK ? 0 : 12;
}

// argv: service, published marker, go marker, pid file. Closes the service while the test
// holds the object's gate, and forks from another thread meanwhile.
MDAC_CHILD(fork_in_cleanup) {
    VirtualBoard board;
    board.SetHostId(kHostId);
    std::thread forker;
    {
        Published m(&board, argv[0]);
        if (m.publishStatus != STATUS_OK)
            return 11;
        Touch(argv[1]);
        if (!AppearsWithin(argv[2], kWatchdogSeconds))
            return 12;
        const std::string pidFile = argv[3];
        forker = std::thread([pidFile] {
            // Ordering only: the module's cleanup has begun waiting by then.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (fork() == 0)
                LiveOn(pidFile);
        });
    } // the cleanup waits here until the test lets the gate go
    forker.join();
    return 0;
}

// argv: file, pid file, resume marker. Saves the file, forking during the save's register
// reads and waiting there until the resume marker appears (another saver is waiting by then).
MDAC_CHILD(fork_in_save) {
    VirtualBoard board;
    Published m(&board, mdac::robust::ShortName("FS"));
    if (m.publishStatus != STATUS_OK)
        return 11;
    ForkAtAccess forker;
    forker.pidFile = argv[1];
    forker.resume = argv[2];
    forker.Arm(board);
    return m.Ini(DAC_CMD_WRITE_INI, argv[0], "DAC") == STATUS_OK ? 0 : 12;
}

// argv: file, section. One save into its own section.
MDAC_CHILD(fork_saver) {
    VirtualBoard board;
    Published m(&board, mdac::robust::ShortName("FW"));
    if (m.publishStatus != STATUS_OK)
        return 11;
    return m.Ini(DAC_CMD_WRITE_INI, argv[0], argv[1]) == STATUS_OK ? 0 : 12;
}

class ForkedChild : public ::testing::Test {
protected:
    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            // Not our child (its parent has ended): the system reaps it.
        }
        for (const std::string& f : files_)
            std::remove(f.c_str());
    }
    std::string Marker(const std::string& base) {
        files_.push_back(mdac::test::UniqueName("./" + base));
        return files_.back();
    }
    // Waits for the forked child's pid file and keeps the pid for the kill at the end.
    bool ChildForked(const std::string& pidFile) {
        if (!AppearsWithin(pidFile, kWatchdogSeconds))
            return false;
        child_ = ReadPid(pidFile);
        return child_ > 0;
    }
    // The forked child is still alive, holding whatever it kept (the test means nothing else).
    bool ChildAlive() const { return child_ > 0 && kill(child_, 0) == 0; }

    // After the forking process is gone: a newcomer opens the service without waiting, the
    // holder's cleanup ends, and with every holder gone the objects are gone too, while the
    // forked child still lives.
    void ExpectNothingKept(const std::string& service, ChildProcess& holder,
                           const std::string& stop) {
        ChildProcess newcomer = ChildProcess::Start("fork_newcomer", {service});
        int code = -1;
        EXPECT_TRUE(EndsWithin(newcomer, kWatchdogSeconds, &code))
            << "HANG: a new open of the service waited " << kWatchdogSeconds
            << " s for the forked child";
        EXPECT_EQ(0, code);
        Touch(stop);
        code = -1;
        EXPECT_TRUE(EndsWithin(holder, kWatchdogSeconds, &code))
            << "HANG: another holder's cleanup waited " << kWatchdogSeconds
            << " s for the forked child";
        EXPECT_EQ(0, code);
        EXPECT_TRUE(ChildAlive());
        EXPECT_FALSE(FileExists(MutexFile(service))) << "the mutex outlived its last holder";
        EXPECT_FALSE(FileExists(AreaFile(service))) << "the area outlived its last holder";
    }

    ChildProcess StartHolder(const std::string& service, std::string* stop) {
        const std::string ready = Marker("ready");
        *stop = Marker("stop");
        ChildProcess holder = ChildProcess::Start("fork_holder", {service, ready, *stop});
        EXPECT_TRUE(AppearsWithin(ready, kWatchdogSeconds)) << "the holder never held";
        return holder;
    }

    pid_t child_ = -1;
    std::vector<std::string> files_;
};

} // namespace

// A child forked inside a command, while the parent holds the service mutex.
TEST_F(ForkedChild, MadeDuringAHoldOfTheServiceMutexKeepsNothingHeld) {
    const std::string service = mdac::robust::ShortName("FH");
    std::string stop;
    ChildProcess holder = StartHolder(service, &stop);
    const std::string pidFile = Marker("pid");
    ChildProcess parent = ChildProcess::Start("fork_in_command", {service, pidFile});
    int code = -1;
    ASSERT_TRUE(EndsWithin(parent, kWatchdogSeconds, &code)) << "HANG: the forking process";
    EXPECT_EQ(0, code);
    ASSERT_TRUE(ChildForked(pidFile));
    ExpectNothingKept(service, holder, stop);
}

// A child forked while its parent's cleanup of the service waits for the object's gate (the
// test holds the gate for a moment, as another opener would).
TEST_F(ForkedChild, MadeDuringTheCleanupOfAServiceKeepsNothingHeld) {
    const std::string service = mdac::robust::ShortName("FC");
    std::string stop;
    ChildProcess holder = StartHolder(service, &stop);
    const std::string published = Marker("published"), go = Marker("go");
    const std::string pidFile = Marker("pid");
    ChildProcess parent = ChildProcess::Start("fork_in_cleanup", {service, published, go, pidFile});
    ASSERT_TRUE(AppearsWithin(published, kWatchdogSeconds));
    int gate = open(MutexFile(service).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate, 0);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_start = 0; // the gate byte
    fl.l_len = 1;
    ASSERT_EQ(0, fcntl(gate, F_OFD_SETLKW, &fl));
    Touch(go);
    const bool forked = ChildForked(pidFile);
    close(gate); // the cleanup goes on
    ASSERT_TRUE(forked);
    int code = -1;
    ASSERT_TRUE(EndsWithin(parent, kWatchdogSeconds, &code)) << "HANG: the forking process";
    EXPECT_EQ(0, code);
    ExpectNothingKept(service, holder, stop);
}

// A child forked during a save, while another saver waits for the file: that saver and the
// next one go on once the parent's save is done.
TEST_F(ForkedChild, MadeDuringASaveBlocksNoLaterSaver) {
    const std::string file = Marker("forksave") + ".ini";
    files_.push_back(file);
    const std::string pidFile = Marker("pid"), resume = Marker("resume");
    ChildProcess parent = ChildProcess::Start("fork_in_save", {file, pidFile, resume});
    ASSERT_TRUE(ChildForked(pidFile));
    ChildProcess waiting = ChildProcess::Start("fork_saver", {file, "W1"});
    // Ordering only: the second saver is waiting for the file's lock by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Touch(resume);
    int code = -1;
    ASSERT_TRUE(EndsWithin(parent, kWatchdogSeconds, &code)) << "HANG: the forking saver";
    EXPECT_EQ(0, code);
    code = -1;
    EXPECT_TRUE(EndsWithin(waiting, kWatchdogSeconds, &code))
        << "HANG: a waiting saver waited " << kWatchdogSeconds << " s for the forked child";
    EXPECT_EQ(0, code);
    ChildProcess later = ChildProcess::Start("fork_saver", {file, "W2"});
    code = -1;
    EXPECT_TRUE(EndsWithin(later, kWatchdogSeconds, &code))
        << "HANG: a later saver waited " << kWatchdogSeconds << " s for the forked child";
    EXPECT_EQ(0, code);
    EXPECT_TRUE(ChildAlive());
}

// What a child may do: the modules it inherited refuse their commands (their locks are the
// parent's), and closing them disturbs nothing of the parent's; a module the child creates
// itself works beside the parent's.
TEST(ForkedChildModules, InheritedOnesRefuseAndOwnOnesWork) {
    VirtualBoard board;
    board.SetHostId(kHostId);
    const std::string service = mdac::robust::ShortName("FM");
    auto parent = std::make_unique<Published>(&board, service);
    ASSERT_EQ(STATUS_OK, parent->publishStatus);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(60);
        uint32_t mask = 2;
        int result = parent->Ctrl(DAC_CMD_SET_CHAN_MASK, &mask) == ERR_FAILED ? 0 : 1;
        parent.reset(); // as a child's exit would
        Published own(&board, service);
        mask = 2;
        if (own.publishStatus != STATUS_OK || own.Ctrl(DAC_CMD_SET_CHAN_MASK, &mask) != STATUS_OK)
            result |= 2;
        _exit(result);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status) & 1) << "an inherited module ran a command";
    EXPECT_EQ(0, WEXITSTATUS(status) & 2) << "the child's own module did not work";
    uint32_t mask = 1;
    EXPECT_EQ(STATUS_OK, parent->Ctrl(DAC_CMD_SET_CHAN_MASK, &mask));
    EXPECT_TRUE(FileExists(MutexFile(service)));
    parent.reset();
    EXPECT_FALSE(FileExists(MutexFile(service))) << "the last holder left its mutex";
    EXPECT_FALSE(FileExists(AreaFile(service))) << "the last holder left its area";
}

// A child made by fork at any moment while other threads open and close modules, save and load,
// and open and close mutexes and mappings: each child opens a module of its own, runs a command,
// cleans up and ends. A child that has not ended after a bounded wait hung (a lock it inherited
// held, such as the registry of open mutexes) and is killed.
TEST(ForkDuringOpens, EveryChildOpensItsOwnModuleAndEnds) {
    std::atomic<bool> stop{false};
    const std::string file = mdac::test::UniqueName("./forkreg") + ".ini";
    const std::string names = mdac::test::UniqueName("forkreg");
    std::thread modules([&] {
        VirtualBoard board;
        board.SetHostId(kHostId);
        for (unsigned i = 0; !stop; ++i) {
            char service[16];
            std::snprintf(service, sizeof service, "FR%X", i % 64);
            Published m(&board, service);
            uint32_t mask = 3;
            m.Ctrl(DAC_CMD_SET_CHAN_MASK, &mask);
            if (i % 4 == 0)
                m.Ini(DAC_CMD_WRITE_INI, file, "S");
            else if (i % 4 == 1)
                m.Ini(DAC_CMD_READ_INI, file, "S");
        }
    });
    std::thread objects([&] {
        for (unsigned i = 0; !stop; ++i) {
            const std::string name = names + std::to_string(i % 8);
            mdac::plat::Mutex* mutex = mdac::plat::MutexCreate(name.c_str());
            mdac::plat::Mapping* map = mdac::plat::MappingCreate(name.c_str(), 4096, nullptr);
            void* view = map ? mdac::plat::MappingMapView(map) : nullptr;
            if (mutex && mdac::plat::MutexWait(mutex) != mdac::plat::WaitResult::Failed)
                mdac::plat::MutexRelease(mutex);
            mdac::plat::MappingUnmapView(map, view);
            mdac::plat::MappingClose(map);
            mdac::plat::MutexClose(mutex);
        }
    });
    constexpr int kForks = 150;
    constexpr int kChildSeconds = 20;
    int hung = 0, failed = 0;
    for (int k = 0; k < kForks; ++k) {
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 97 * (k % 13)));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(120); // should the test itself die first
            VirtualBoard board;
            board.SetHostId(kHostId);
            char service[16];
            std::snprintf(service, sizeof service, "FK%X", k);
            int result = 0;
            {
                Published own(&board, service);
                uint32_t mask = 2;
                if (own.publishStatus != STATUS_OK ||
                    own.Ctrl(DAC_CMD_SET_CHAN_MASK, &mask) != STATUS_OK)
                    result = 1;
            }
            _exit(result);
        }
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < kChildSeconds * 1000 && ended == 0; ++i) {
            ended = waitpid(pid, &status, WNOHANG);
            if (ended == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (ended == 0) {
            ++hung;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    stop = true;
    modules.join();
    objects.join();
    std::remove(file.c_str());
    std::printf("[ figures  ] %d forks: %d children hung, %d failed\n", kForks, hung, failed);
    EXPECT_EQ(0, hung) << "children hung (killed after " << kChildSeconds << " s)";
    EXPECT_EQ(0, failed) << "children whose own module did not work";
}

#endif // !_WIN32
