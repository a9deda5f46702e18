// A client process killed while it holds the service mutex inside a command: the other
// processes on the same service go on, and once the last one has gone no shared object of the
// service is left behind.
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <dirent.h>
#endif

#include "ChildProcess.h"
#include "Robust.h"

using mdac::robust::Published;
using mdac::test::ChildProcess;
using mdac::testbed::VirtualBoard;

namespace {

bool FileExists(const std::string& path) {
    return std::ifstream(path).good();
}

bool WaitFor(const std::string& path, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (FileExists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Ends a child within the time limit or kills it; true when it exited with code 0.
bool Finishes(ChildProcess& child, int seconds) {
    for (int i = 0; i < seconds * 100 && child.Running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (child.Running()) {
        child.Kill();
        return false;
    }
    return child.Wait() == 0;
}

void Touch(const std::string& path) {
    std::ofstream(path) << "1";
}

} // namespace

// argv: service name, board name, marker file. Blocks forever inside DAC_CMD_GET_STATUS, at
// its register read, after creating the marker file.
MDAC_CHILD(crash_holder) {
    auto board = VirtualBoard::OpenShared(argv[1]);
    if (!board)
        return 10;
    Published m(board.get(), argv[0]);
    const std::string marker = argv[2];
    board->OnAccess([marker](const mdac::testbed::Access& a) {
        if (a.op == RegReadDir) {
            Touch(marker);
            std::this_thread::sleep_for(std::chrono::seconds(120));
        }
    });
    uint32_t status = 0;
    m.Ctrl(DAC_CMD_GET_STATUS, &status);
    return 11; // not reached: the test kills this process
}

// argv: service name, board name, marker file (created on arrival, before publishing). Brings the
// service up, runs commands on it and checks their results.
MDAC_CHILD(crash_other) {
    auto board = VirtualBoard::OpenShared(argv[1]);
    if (!board)
        return 10;
    Touch(argv[2]);
    // Publishing may wait for the mutex as well (the first opener fills the shared area under
    // it); either way this process waits for the holder.
    Published m(board.get(), argv[0], {}, false);
    uint32_t avail[2] = {0, 0};
    if (m.Ctrl(SRV_CMD_QUERY_AVAILABLE, avail) != STATUS_OK || avail[0] != 1)
        return 16;
    uint32_t mask = 0x5;
    if (m.Ctrl(DAC_CMD_SET_CHAN_MASK, &mask) != STATUS_OK)
        return 12;
    mask = 0;
    if (m.Ctrl(DAC_CMD_GET_CHAN_MASK, &mask) != STATUS_OK || mask != 0x5)
        return 13;
    uint32_t status = 0;
    if (m.Ctrl(DAC_CMD_GET_STATUS, &status) != STATUS_OK)
        return 14;
    DacConfig config{};
    if (m.Ctrl(DAC_CMD_GET_CONFIG, &config) != STATUS_OK || config.chanCnt != 2)
        return 15;
    return 0;
}

#ifndef _WIN32
static std::vector<std::string> ShmEntries(const std::string& part) {
    std::vector<std::string> found;
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).find(part) != std::string::npos)
                found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}
#endif

TEST(CrashWhileHoldingMutex, OthersGoOnAndNothingIsLeftBehind) {
    const std::string service = mdac::robust::ShortName("CR");
    const std::string boardName = mdac::test::UniqueName("crashboard");
    const std::string inside = mdac::test::UniqueName("./inside");
    const std::string published = mdac::test::UniqueName("./published");

    ChildProcess holder = ChildProcess::Start("crash_holder", {service, boardName, inside});
    ASSERT_TRUE(WaitFor(inside, 30)) << "the holder never reached its register access";

    // A second client arrives while the holder is stuck inside its command; it waits for the
    // mutex until the holder dies.
    ChildProcess other = ChildProcess::Start("crash_other", {service, boardName, published});
    ASSERT_TRUE(WaitFor(published, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(other.Running()) << "the second client did not wait for the held mutex";
    holder.Kill();
    EXPECT_TRUE(Finishes(other, 30)) << "the second client did not get the abandoned mutex";

    // A third client after both: the service works as before.
    ChildProcess late = ChildProcess::Start("crash_other", {service, boardName, published});
    EXPECT_TRUE(Finishes(late, 30));

#ifndef _WIN32
    EXPECT_EQ(ShmEntries(service), std::vector<std::string>())
        << "shared objects of service " << service << " left in /dev/shm";
#endif
    std::remove(inside.c_str());
    std::remove(published.c_str());
}

// The holder is killed while this process has the same service open: this process's commands
// go on, and its own objects disappear with it.
TEST(CrashWhileHoldingMutex, SameProcessClientGoesOn) {
    const std::string service = mdac::robust::ShortName("CS");
    const std::string boardName = mdac::test::UniqueName("crashboard");
    const std::string inside = mdac::test::UniqueName("./inside");
    auto board = VirtualBoard::OpenShared(boardName);
    ASSERT_TRUE(board);
    {
        Published m(board.get(), service);
        ChildProcess holder = ChildProcess::Start("crash_holder", {service, boardName, inside});
        ASSERT_TRUE(WaitFor(inside, 30));
        holder.Kill();
        for (int i = 0; i < 3; ++i) {
            uint32_t status = 0;
            EXPECT_EQ(m.Ctrl(DAC_CMD_GET_STATUS, &status), STATUS_OK);
        }
    }
#ifndef _WIN32
    EXPECT_EQ(ShmEntries(service), std::vector<std::string>());
#endif
    std::remove(inside.c_str());
}
