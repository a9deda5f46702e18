// A host's module when the system refuses what the driver asks of it, on every target: the
// refusals come from the platform fault seam, so they take the path a real refusal takes (the
// same statuses, the same log lines), also under wine, where no planted object can cause them.
// The refusals that real objects cause stay in sharing_faults_test and settings_faults_test.
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "PlatformFaults.h"
#include "Robust.h"

using mdac::plat::Op;
using mdac::robust::AllLines;
using mdac::robust::Logged;
using mdac::robust::Published;
using mdac::robust::ReadFile;
using mdac::test::ScopedPlatformFault;
using mdac::testbed::LogCapture;
using mdac::testbed::VirtualBoard;

namespace {

constexpr uint32_t kDac = VirtualBoard::kDacUnit;

const std::string kDeniedText = mdac::test::SystemErrorText(mdac::test::kErrDenied);
const std::string kDiskFullText = mdac::test::SystemErrorText(mdac::test::kErrDiskFull);

// A folder of its own in the working directory, removed afterwards.
struct Folder {
    Folder() : path("./" + mdac::test::UniqueName("pfault")) {
        std::filesystem::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // What is in it, without the settings lock file a save leaves beside its file.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".~mdaclock") == std::string::npos)
                names.push_back(name);
        }
        return names;
    }
    std::string path;
};

class PlatformFaults : public ::testing::Test {
protected:
    void TearDown() override { mdac::testing::ClearPlatformFaults(); }
};

// ---- the service's mutex ----

// Refused by the system, the mutex is not there: publishing fails, every command is refused
// without reaching the board, and the log names the object and the system's error. A module
// made after the refusal has its mutex.
TEST_F(PlatformFaults, RefusedMutexRefusesPublishingAndEveryCommand) {
    const std::string service = mdac::robust::ShortName("PM");
    LogCapture log;
    VirtualBoard board;
    {
        ScopedPlatformFault refused(Op::MutexCreate, mdac::test::kErrDenied);
        Published m(&board, service, {}, false);
        EXPECT_EQ(ERR_FAILED, m.publishStatus);
        board.ClearTrace();
        uint32_t avail[2] = {7, 7};
        EXPECT_EQ(ERR_FAILED, m.Ctrl(SRV_CMD_QUERY_AVAILABLE, avail));
        uint32_t mask = 3;
        EXPECT_EQ(ERR_FAILED, m.Ctrl(DAC_CMD_SET_CHAN_MASK, &mask));
        EXPECT_EQ(ERR_FAILED, m.Ctrl(DAC_CMD_GET_CHAN_MASK, &mask));
        EXPECT_TRUE(board.Trace().empty()) << mdac::testbed::DumpTrace(board.Trace());
    }
    if (log.Available()) {
        EXPECT_TRUE(Logged(log, "service " + service, "mutex_" + service, kDeniedText))
            << AllLines(log);
        EXPECT_TRUE(Logged(log, "service " + service, "refuses its commands")) << AllLines(log);
    }
    Published later(&board, service);
    EXPECT_EQ(STATUS_OK, later.publishStatus);
    uint32_t mask = 5;
    EXPECT_EQ(STATUS_OK, later.Ctrl(DAC_CMD_SET_CHAN_MASK, &mask));
}

// ---- the shared area ----

class RefusedSharedArea : public PlatformFaults, public ::testing::WithParamInterface<Op> {};

// Without its shared area a service does not offer itself: publishing reports ERR_FAILED and the
// log says why, standard command 1 fails after the unit search and brings nothing up, commands
// that need the block fail with neutral values, register commands work. Publishing again once
// the system gives the memory opens the area.
TEST_P(RefusedSharedArea, TheServiceDoesNotOfferItselfUntilPublishedAgain) {
    const std::string service = mdac::robust::ShortName("PA");
    VirtualBoard board;
    std::unique_ptr<Published> published;
    LogCapture log;
    {
        ScopedPlatformFault refused(GetParam(), mdac::test::kErrNoMemory);
        published = std::make_unique<Published>(
            &board, service, std::vector<std::pair<std::string, std::string>>{}, false);
    }
    Published& m = *published;
    EXPECT_EQ(ERR_FAILED, m.publishStatus);
    if (log.Available()) {
        EXPECT_TRUE(Logged(log, "service " + service, "fm_" + service, "has no shared area"))
            << AllLines(log);
    }
    board.ClearTrace();
    uint32_t avail[2] = {7, 7};
    EXPECT_EQ(ERR_FAILED, m.Ctrl(SRV_CMD_QUERY_AVAILABLE, avail));
    EXPECT_EQ(0u, avail[0]);
    for (const auto& access : board.Trace())
        EXPECT_NE(RegWriteInd, access.op) << "brought up without its block";
    uint8_t config[28];
    std::memset(config, 0xEE, sizeof config);
    EXPECT_EQ(ERR_FAILED, m.Ctrl(DAC_CMD_GET_CONFIG, config));
    EXPECT_EQ(std::vector<uint8_t>(28, 0), std::vector<uint8_t>(config, config + 28));
    uint32_t mask = 6;
    EXPECT_EQ(STATUS_OK, m.Ctrl(DAC_CMD_SET_CHAN_MASK, &mask));

    ASSERT_EQ(STATUS_OK, m.Publish(service, mdac::robust::kSlot));
    EXPECT_EQ(STATUS_OK, m.Ctrl(SRV_CMD_QUERY_AVAILABLE, avail));
    EXPECT_EQ(1u, avail[0]);
    EXPECT_EQ(STATUS_OK, m.Ctrl(DAC_CMD_GET_CONFIG, config));
}

INSTANTIATE_TEST_SUITE_P(Steps, RefusedSharedArea,
                         ::testing::Values(Op::MappingCreate, Op::MapView),
                         [](const ::testing::TestParamInfo<Op>& i) {
                             return std::string(mdac::testing::OpName(i.param));
                         });

// ---- settings files ----

const std::string kOldFile = "[DAC]\r\nMasterMode=1\r\nChannelMask=4660\r\n";

struct FileFault {
    const char* name;
    Op op;
    const char* reason;       // what the log line says besides the file, the error and the outcome
    bool saveLoggedOnWindows; // Windows refuses a change at once, without a line
};

// Named in test output (the bytes of the case would show its padding).
void PrintTo(const FileFault& c, std::ostream* os) {
    *os << c.name;
}

const FileFault kSaveFaults[] = {
    {"Lock", Op::ProfileOpen, "cannot be locked", true},
    {"Read", Op::ProfileRead, "cannot be opened", true},
    {"Copy", Op::SaveCopy, "cannot be replaced", false},
    {"Write", Op::ProfileWrite, "cannot be written", false},
    {"Replace", Op::FileReplace, "cannot be replaced", true},
};

class RefusedSave : public PlatformFaults, public ::testing::WithParamInterface<FileFault> {};

// Whichever step the system refuses, the save reports ERR_FAILED, the file is left byte for
// byte as it was with nothing beside it, the log says why, and the next save works.
TEST_P(RefusedSave, FailsAndLeavesTheFileAsItWas) {
    const FileFault& c = GetParam();
    Folder dir;
    const std::string file = dir.path + "/s.ini";
    std::ofstream(file, std::ios::binary) << kOldFile;
    VirtualBoard board;
    const std::string service = mdac::robust::ShortName("PS");
    Published m(&board, service);
    ASSERT_EQ(STATUS_OK, m.publishStatus);
    uint32_t mask = 0x77;
    ASSERT_EQ(STATUS_OK, m.Ctrl(DAC_CMD_SET_CHAN_MASK, &mask));
    LogCapture log;
    {
        ScopedPlatformFault refused(c.op, mdac::test::kErrDiskFull);
        EXPECT_EQ(ERR_FAILED, m.Ini(DAC_CMD_WRITE_INI, file, "DAC"));
    }
    EXPECT_EQ(kOldFile, ReadFile(file));
    EXPECT_EQ(std::vector<std::string>{"s.ini"}, dir.Names());
#ifdef _WIN32
    const bool logged = c.saveLoggedOnWindows;
#else
    const bool logged = true;
#endif
    if (log.Available() && logged) {
        EXPECT_TRUE(Logged(log, "service " + service, file, c.reason)) << AllLines(log);
        EXPECT_TRUE(Logged(log, "service " + service, kDiskFullText, "the save fails"))
            << AllLines(log);
    }
    EXPECT_EQ(STATUS_OK, m.Ini(DAC_CMD_WRITE_INI, file, "DAC"));
    EXPECT_NE(std::string::npos, ReadFile(file).find("ChannelMask=119"));
}

INSTANTIATE_TEST_SUITE_P(Steps, RefusedSave, ::testing::ValuesIn(kSaveFaults),
                         [](const ::testing::TestParamInfo<FileFault>& i) {
                             return std::string(i.param.name);
                         });

class RefusedLoad : public PlatformFaults, public ::testing::WithParamInterface<FileFault> {};

// A load whose file the system will not read applies nothing and says why.
TEST_P(RefusedLoad, AppliesNothing) {
    const FileFault& c = GetParam();
    Folder dir;
    const std::string file = dir.path + "/l.ini";
    std::ofstream(file, std::ios::binary) << kOldFile;
    VirtualBoard board;
    const std::string service = mdac::robust::ShortName("PL");
    Published m(&board, service);
    ASSERT_EQ(STATUS_OK, m.publishStatus);
    board.ClearTrace();
    LogCapture log;
    {
        ScopedPlatformFault refused(c.op, mdac::test::kErrDenied);
        EXPECT_EQ(ERR_FAILED, m.Ini(DAC_CMD_READ_INI, file, "DAC"));
    }
    for (const auto& access : board.Trace())
        EXPECT_NE(RegWriteInd, access.op) << "a refused load changed a register";
    if (log.Available()) {
        EXPECT_TRUE(Logged(log, "service " + service, file, c.reason)) << AllLines(log);
        EXPECT_TRUE(Logged(log, "service " + service, kDeniedText, "the load fails"))
            << AllLines(log);
    }
    EXPECT_EQ(STATUS_OK, m.Ini(DAC_CMD_READ_INI, file, "DAC"));
    EXPECT_EQ(4660u, board.Get(kDac, 0x10) & 0xFFFF) << "the load after the refusal applies";
}

INSTANTIATE_TEST_SUITE_P(Steps, RefusedLoad, ::testing::Values(kSaveFaults[1]),
                         [](const ::testing::TestParamInfo<FileFault>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
