// A host that runs under a file-size limit (RLIMIT_FSIZE, `ulimit -f`): a publication whose
// shared objects or a save whose new file would pass the limit fails with ERR_FAILED and a log
// line, whatever the host does with SIGXFSZ; the host lives on and the file stays as it was.
// Posix only: Windows has no such limit.
#ifndef _WIN32

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "Robust.h"

using mdac::robust::Published;
using mdac::robust::ReadFile;
using mdac::test::ChildProcess;
using mdac::testbed::VirtualBoard;

namespace {

struct Limited {
    const char* name;
    const char* disposition; // what the host does with SIGXFSZ: default, ignore, block
    const char* step;        // where the limit is met: publish, save
    rlim_t limit;            // bytes
};

// Below 4 KiB the driver's shared objects (a page each) do not fit; at 100 KiB they do, and the
// save of a 150 KiB file does not.
const Limited kLimited[] = {
    {"PublishSignalDefault", "default", "publish", 2048},
    {"PublishSignalIgnored", "ignore", "publish", 2048},
    {"PublishSignalBlocked", "block", "publish", 2048},
    {"PublishOneByte", "default", "publish", 1},
    {"SaveSignalDefault", "default", "save", 100 * 1024},
    {"SaveSignalIgnored", "ignore", "save", 100 * 1024},
    {"SaveSignalBlocked", "block", "save", 100 * 1024},
};

std::string BigFile() {
    return "; " + std::string(150 * 1024, 'x') + "\r\n[DAC]\r\nChannelMask=4660\r\n";
}

std::vector<std::string> Beside(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).find(".~mdacsave.") != std::string::npos)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

} // namespace

// argv: disposition, step, limit, file, result file. Sets the SIGXFSZ disposition and the limit
// (for a save, after the publication), runs the step, then unblocks SIGXFSZ (a signal left
// pending would end the process now), lifts the limit and writes "<status> <logged>" into the
// result file.
MDAC_CHILD(limited_host) {
    const std::string disposition = argv[0], step = argv[1];
    if (disposition == "ignore")
        std::signal(SIGXFSZ, SIG_IGN);
    sigset_t xfsz;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    if (disposition == "block")
        sigprocmask(SIG_BLOCK, &xfsz, nullptr);
    struct rlimit unlimited {};
    if (getrlimit(RLIMIT_FSIZE, &unlimited) != 0)
        return 3;
    const struct rlimit limit { static_cast<rlim_t>(std::atoll(argv[2])), unlimited.rlim_max };
    mdac::testbed::LogCapture log;
    if (step == "publish" && setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 3;
    VirtualBoard board;
    Published m(&board, mdac::robust::ShortName("FZ"));
    StatusWord status = m.publishStatus;
    if (step == "save") {
        if (status != STATUS_OK || setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        board.Set(VirtualBoard::kDacUnit, 0x10, 0x77);
        status = m.Ini(DAC_CMD_WRITE_INI, argv[3], "DAC");
    }
    sigprocmask(SIG_UNBLOCK, &xfsz, nullptr);
    const bool logged = mdac::robust::Logged(log, "RLIMIT_FSIZE", "bytes");
    if (setrlimit(RLIMIT_FSIZE, &unlimited) != 0)
        return 3;
    std::ofstream(argv[4]) << status << " " << (logged ? 1 : 0);
    return 0;
}

class FileSizeLimit : public ::testing::TestWithParam<Limited> {};

TEST_P(FileSizeLimit, FailsTheStepAndKeepsTheHostAlive) {
    const Limited& c = GetParam();
    const std::string dir = mdac::test::UniqueName("./fsize");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    const std::string file = dir + "/s.ini", result = dir + "/result";
    const std::string before = BigFile();
    std::ofstream(file, std::ios::binary) << before;
    ChildProcess host = ChildProcess::Start(
        "limited_host", {c.disposition, c.step, std::to_string(c.limit), file, result});
    int code = -1;
    ASSERT_TRUE(mdac::robust::EndsWithin(host, 60, &code)) << "the host hangs";
    ASSERT_EQ(0, code) << "3: could not set up; " << 128 + SIGXFSZ << ": killed by SIGXFSZ";
    EXPECT_EQ(std::to_string(ERR_FAILED) + " 1", ReadFile(result))
        << "status and whether a log line names the limit";
    EXPECT_EQ(before, ReadFile(file));
    EXPECT_EQ(Beside(dir), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Steps, FileSizeLimit, ::testing::ValuesIn(kLimited),
                         [](const ::testing::TestParamInfo<Limited>& i) {
                             return std::string(i.param.name);
                         });

#endif
