// A save whose file's lock another process never lets go of (a stuck saver): the save gives up
// after its longest wait and fails naming the holder, and another process's open of the same
// service, which waits for the service mutex the save holds, gets it then. Posix only (on
// Windows the lock is a named mutex whose holder's death frees it).
#ifndef _WIN32

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "Robust.h"

using mdac::robust::Published;
using mdac::robust::ReadFile;
using mdac::test::ChildProcess;
using mdac::testbed::VirtualBoard;

namespace {

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

} // namespace

// argv: lock file, marker. Holds an open-file-description lock on the lock file (as a saver
// stuck in its save would), writes the marker, waits to be killed.
MDAC_CHILD(stuck_saver) {
    const int fd = open(argv[0], O_RDWR | O_CREAT, 0600);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &whole) != 0)
        return 3;
    std::ofstream(argv[1]) << getpid();
    for (;;)
        pause();
}

// argv: service, file, holder pid, marker, result. Publishes the service, writes the marker and
// saves; the result gets "<status> <logged> <ms>", logged 1 when a log line names the holder.
MDAC_CHILD(waiting_saver) {
    mdac::testbed::LogCapture log;
    VirtualBoard board;
    Published m(&board, argv[0]);
    if (m.publishStatus != STATUS_OK)
        return 3;
    std::ofstream(argv[3]) << "saving";
    const auto start = std::chrono::steady_clock::now();
    const StatusWord status = m.Ini(DAC_CMD_WRITE_INI, argv[1], "DAC");
    const long long ms = MsSince(start);
    const bool logged =
        mdac::robust::Logged(log, "held by pid " + std::string(argv[2]), "the longest a save");
    std::ofstream(argv[4]) << status << " " << (logged ? 1 : 0) << " " << ms;
    return 0;
}

// argv: service, result. Opens the service (its publication waits for the service mutex);
// the result gets "<status> <ms>".
MDAC_CHILD(late_opener) {
    VirtualBoard board;
    const auto start = std::chrono::steady_clock::now();
    Published m(&board, argv[0], {}, false);
    std::ofstream(argv[1]) << m.publishStatus << " " << MsSince(start);
    return 0;
}

TEST(SaveLock, AHolderThatNeverLetsGoFailsTheSaveInBoundedTime) {
    const std::string dir = mdac::test::UniqueName("./lk");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    const std::string file = dir + "/s.ini";
    std::ofstream(file) << "[DAC]\r\nChannelMask=3\r\n";
    const std::string held = dir + "/held", saving = dir + "/saving";
    ChildProcess holder = ChildProcess::Start("stuck_saver", {file + ".~mdaclock", held});
    ASSERT_TRUE(mdac::robust::AppearsWithin(held, 20));
    const std::string holderPid = ReadFile(held);
    const std::string service = mdac::robust::ShortName("LK");
    ChildProcess saver =
        ChildProcess::Start("waiting_saver", {service, file, holderPid, saving, dir + "/saved"});
    ASSERT_TRUE(mdac::robust::AppearsWithin(saving, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the save is waiting
    ChildProcess opener = ChildProcess::Start("late_opener", {service, dir + "/opened"});
    int code = -1;
    // Watchdogs well beyond the save's longest wait (20 s), not timing measures.
    ASSERT_TRUE(mdac::robust::EndsWithin(saver, 90, &code)) << "the save hangs";
    EXPECT_EQ(0, code);
    ASSERT_TRUE(mdac::robust::EndsWithin(opener, 90, &code)) << "the service's open hangs";
    EXPECT_EQ(0, code);
    holder.Kill();
    std::istringstream saved(ReadFile(dir + "/saved")), opened(ReadFile(dir + "/opened"));
    uint32_t status = 0, openStatus = 0;
    int logged = 0;
    long long saveMs = -1, openMs = -1;
    saved >> status >> logged >> saveMs;
    opened >> openStatus >> openMs;
    EXPECT_EQ(ERR_FAILED, status);
    EXPECT_EQ(1, logged) << "no log line names the holder, pid " << holderPid;
    EXPECT_EQ(STATUS_OK, openStatus);
    EXPECT_EQ("[DAC]\r\nChannelMask=3\r\n", ReadFile(file));
    std::printf("the save waited %lld ms; the other process's open of the service %lld ms\n",
                saveMs, openMs);
}

#endif
