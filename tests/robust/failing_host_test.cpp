// Hosts whose register accesses fail: every access, or one chosen access. No command may crash,
// and each returns what the failure-handling rules give: handlers and operations ignore access
// statuses, except the unit search (a failed identification read ends it: service unavailable)
// and SetRate (a failed MainUnit register-0 read or divider write is returned as it is).
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Robust.h"

using mdac::robust::Published;
using mdac::robust::ShortName;
using mdac::testbed::Access;
using mdac::testbed::VirtualBoard;

namespace {

constexpr uint32_t kFault = 0xC00F00AAu;

// Parameter record of one command, with the blocks its pointer fields refer to.
struct Record {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(128, 0);
    uint32_t args[15] = {1, 5, 1};
    SpecParams subCmd{};
    std::vector<uint8_t> samples = std::vector<uint8_t>(256, 0x5A);
    DacDataBuf data{};
    DacIniParam ini{};
    PropDlgParams dialog{};
    void* params = bytes.data();
};

struct Case {
    const char* name;
    uint32_t code;
    StatusWord allFail;    // status with every access failing
    bool passesOn = false; // a single failed access may come back as the status
    uint32_t subCmd = 0;
    // A failed read of a register 0 during the master search reads as 0: the command then
    // finds no master and answers WARN_NOT_APPLICABLE.
    bool findsMaster = false;
};

void Prepare(const Case& c, Record& r, const std::string& dir) {
    switch (c.code) {
    case DAC_CMD_SET_RATE:
    case DAC_CMD_GET_RATE: {
        double rate = 1e6;
        std::memcpy(r.bytes.data(), &rate, 8);
        break;
    }
    case DAC_CMD_SET_CLK_RATE: {
        DacClkRateParam p{3, 1e8, 1e6};
        std::memcpy(r.bytes.data(), &p, sizeof p);
        break;
    }
    case DAC_CMD_SET_SPECIFIC:
        r.subCmd = SpecParams{c.subCmd, r.args};
        r.params = &r.subCmd;
        break;
    case DAC_CMD_PUT_DATA:
        r.data = DacDataBuf{r.samples.data(), static_cast<uint32_t>(r.samples.size())};
        r.params = &r.data;
        break;
    case DAC_CMD_WRITE_INI:
    case DAC_CMD_READ_INI:
        std::snprintf(r.ini.fileName, sizeof r.ini.fileName, "%s/failing-host.ini", dir.c_str());
        std::snprintf(r.ini.section, sizeof r.ini.section, "DAC");
        r.params = &r.ini;
        break;
    case DAC_CMD_PROP_DIALOG:
        r.params = &r.dialog;
        break;
    default:
        break;
    }
}

const Case kCases[] = {
    {"QueryAvailable", SRV_CMD_QUERY_AVAILABLE, STATUS_OK},
    {"Acquire", SRV_CMD_ACQUIRE, STATUS_OK},
    {"Relinquish", SRV_CMD_RELINQUISH, ERR_NOT_SUPPORTED},
    {"QueryUnit", SRV_CMD_QUERY_UNIT, STATUS_OK},
    {"SetChanMask", DAC_CMD_SET_CHAN_MASK, STATUS_OK},
    {"GetChanMask", DAC_CMD_GET_CHAN_MASK, STATUS_OK},
    {"SetGain", DAC_CMD_SET_GAIN, STATUS_OK},
    {"GetGain", DAC_CMD_GET_GAIN, STATUS_OK},
    {"SetOutRange", DAC_CMD_SET_OUT_RANGE, ERR_NOT_SUPPORTED},
    {"GetOutRange", DAC_CMD_GET_OUT_RANGE, ERR_NOT_SUPPORTED},
    {"SetBias", DAC_CMD_SET_BIAS, STATUS_OK},
    {"GetBias", DAC_CMD_GET_BIAS, STATUS_OK},
    {"SetFormat", DAC_CMD_SET_FORMAT, STATUS_OK},
    {"GetFormat", DAC_CMD_GET_FORMAT, STATUS_OK},
    // The DacUnit's register 0 reads as 0, so the MainUnit's is asked, and its failure returned.
    {"SetRate", DAC_CMD_SET_RATE, kFault, true, 0, true},
    {"GetRate", DAC_CMD_GET_RATE, WARN_NOT_APPLICABLE, false, 0, true},
    {"SetClkMode", DAC_CMD_SET_CLK_MODE, STATUS_OK},
    {"GetClkMode", DAC_CMD_GET_CLK_MODE, STATUS_OK},
    {"SetClkRate", DAC_CMD_SET_CLK_RATE, kFault, true, 0, true},
    {"GetClkRate", DAC_CMD_GET_CLK_RATE, WARN_NOT_APPLICABLE, false, 0, true},
    {"SetMasterMode", DAC_CMD_SET_MASTER_MODE, STATUS_OK},
    {"GetMasterMode", DAC_CMD_GET_MASTER_MODE, STATUS_OK},
    {"SetStartMode", DAC_CMD_SET_START_MODE, WARN_NOT_APPLICABLE, false, 0, true},
    {"GetStartMode", DAC_CMD_GET_START_MODE, WARN_NOT_APPLICABLE, false, 0, true},
    {"SetStartDelay", DAC_CMD_SET_START_DELAY, STATUS_OK},
    {"GetStartDelay", DAC_CMD_GET_START_DELAY, STATUS_OK},
    {"SetOutputSample", DAC_CMD_SET_OUTPUT_SAMPLE, STATUS_OK},
    {"GetOutputSample", DAC_CMD_GET_OUTPUT_SAMPLE, STATUS_OK},
    {"SetSkipSample", DAC_CMD_SET_SKIP_SAMPLE, STATUS_OK},
    {"GetSkipSample", DAC_CMD_GET_SKIP_SAMPLE, STATUS_OK},
    {"SetCtrlBit7", DAC_CMD_SET_CTRL_BIT7, STATUS_OK},
    {"GetCtrlBit7", DAC_CMD_GET_CTRL_BIT7, STATUS_OK},
    {"SetReg9Low", DAC_CMD_SET_REG9_LOW, STATUS_OK},
    {"GetReg9Low", DAC_CMD_GET_REG9_LOW, STATUS_OK},
    {"AuxAction", DAC_CMD_AUX_ACTION, ERR_NOT_SUPPORTED},
    {"SetCodeType", DAC_CMD_SET_CODE_TYPE, STATUS_OK},
    {"GetCodeType", DAC_CMD_GET_CODE_TYPE, STATUS_OK},
    {"GetConfig", DAC_CMD_GET_CONFIG, STATUS_OK},
    {"WriteIni", DAC_CMD_WRITE_INI, STATUS_OK},
    {"ReadIni", DAC_CMD_READ_INI, STATUS_OK},
    {"SetReg9Bit7", DAC_CMD_SET_REG9_BIT7, STATUS_OK},
    {"GetReg9Bit7", DAC_CMD_GET_REG9_BIT7, STATUS_OK},
    {"SpecReg9Fields", DAC_CMD_SET_SPECIFIC, STATUS_OK, false, SPEC_SET_REG9_FIELDS},
    {"SpecLoadTable", DAC_CMD_SET_SPECIFIC, STATUS_OK, false, SPEC_LOAD_TABLE},
    {"SpecTableOff", DAC_CMD_SET_SPECIFIC, STATUS_OK, false, SPEC_TABLE_OFF},
    {"SpecReg9Bit8", DAC_CMD_SET_SPECIFIC, STATUS_OK, false, SPEC_SET_REG9_BIT8},
    {"SpecReg9Bit0Inv", DAC_CMD_SET_SPECIFIC, STATUS_OK, false, SPEC_SET_REG9_BIT0_INV},
    {"SpecCtrlWord", DAC_CMD_SET_SPECIFIC, STATUS_OK, false, SPEC_WRITE_CTRL_WORD},
    {"SpecSetCount", DAC_CMD_SET_SPECIFIC, STATUS_OK, false, SPEC_SET_COUNT},
    {"GetSpecific", DAC_CMD_GET_SPECIFIC, ERR_NOT_SUPPORTED},
    {"SetAuxParams", DAC_CMD_SET_AUX_PARAMS, STATUS_OK},
    {"GetAuxParams", DAC_CMD_GET_AUX_PARAMS, STATUS_OK},
    {"SetAuxBlock", DAC_CMD_SET_AUX_BLOCK, STATUS_OK},
    {"GetAuxBlock", DAC_CMD_GET_AUX_BLOCK, STATUS_OK},
    {"PropDialogNoLibrary", DAC_CMD_PROP_DIALOG, ERR_FAILED},
    {"FifoReset", DAC_CMD_FIFO_RESET, STATUS_OK},
    {"Enable", DAC_CMD_ENABLE, STATUS_OK},
    {"GetStatus", DAC_CMD_GET_STATUS, STATUS_OK},
    {"PutData", DAC_CMD_PUT_DATA, STATUS_OK},
    {"MainPulse", DAC_CMD_MAIN_PULSE, STATUS_OK},
    {"GetUnit", DAC_CMD_GET_UNIT, STATUS_OK},
};

const std::vector<std::pair<std::string, std::string>> kKeys = {
    {"dlgtype", "./no-such-dialog-library"}};

class FailingHost : public ::testing::TestWithParam<Case> {
protected:
    // A brought-up module with the DacUnit as master, before any fault is set.
    std::unique_ptr<Published> Fresh() {
        board_.ClearFaults();
        auto m = std::make_unique<Published>(&board_, ShortName("FH"), kKeys);
        board_.Set(VirtualBoard::kDacUnit, 0, 0x10);
        board_.ClearTrace();
        return m;
    }
    StatusWord Run(Published& m, const Case& c) {
        Record r;
        Prepare(c, r, ".");
        return m.Ctrl(c.code, r.params);
    }
    VirtualBoard board_;
};

TEST_P(FailingHost, EveryAccessFails) {
    const Case& c = GetParam();
    auto m = Fresh();
    board_.FailAll(kFault);
    EXPECT_EQ(Run(*m, c), c.allFail);
    // The service still answers afterwards, on a board that works again.
    board_.ClearFaults();
    DacConfig config{};
    EXPECT_EQ(m->Ctrl(DAC_CMD_GET_CONFIG, &config), STATUS_OK);
}

TEST_P(FailingHost, EachSingleAccessFails) {
    const Case& c = GetParam();
    StatusWord baseline;
    size_t accesses;
    {
        auto m = Fresh();
        baseline = Run(*m, c);
        accesses = board_.Trace().size();
    }
    for (size_t n = 0; n < accesses; ++n) {
        auto m = Fresh();
        board_.FailNth(n, kFault);
        StatusWord s = Run(*m, c);
        if ((c.passesOn && s == kFault) || (c.findsMaster && s == WARN_NOT_APPLICABLE))
            continue;
        EXPECT_EQ(s, baseline) << "access " << n << " of " << accesses << " failed";
        board_.ClearFaults();
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, FailingHost, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// The unit search ends at the first failed identification read: the service is unavailable,
// no register is written and the bring-up is left for the next QueryAvailable.
TEST(FailingHostUnitSearch, FailedIdReadMakesServiceUnavailable) {
    for (uint32_t unit : {0u, 2u, 4u, 5u}) {
        SCOPED_TRACE("failing the ID read of unit " + std::to_string(unit));
        VirtualBoard board;
        Published m(&board, ShortName("US"), kKeys, false);
        board.ClearTrace();
        board.FailWhen(
            [unit](const Access& a) {
                return a.op == RegReadInd && a.reg == VirtualBoard::kIdRegister && a.unit == unit;
            },
            kFault);
        uint32_t avail[2] = {7, 0};
        EXPECT_EQ(m.Ctrl(SRV_CMD_QUERY_AVAILABLE, avail), STATUS_OK);
        EXPECT_EQ(avail[0], 0u);
        EXPECT_EQ(avail[1], DAC_SRV_ATTRIBUTES);
        EXPECT_TRUE(mdac::testbed::Writes(board.Trace()).empty());

        board.ClearFaults();
        board.ClearTrace();
        EXPECT_EQ(m.Ctrl(SRV_CMD_QUERY_AVAILABLE, avail), STATUS_OK);
        EXPECT_EQ(avail[0], 1u);
        // The reset sequence clears DacUnit registers 1-31: the bring-up ran now.
        EXPECT_EQ(mdac::testbed::OnRegister(mdac::testbed::Writes(board.Trace()),
                                            VirtualBoard::kDacUnit, 31)
                      .size(),
                  1u);
    }
}

// SetRate passes the failure of the MainUnit's register-0 read and of the divider write on,
// writes nothing more and leaves the caller's rate.
TEST(FailingHostSetRate, FailuresComeBackAndRateIsKept) {
    struct SetRateCase {
        const char* what;
        uint32_t dacReg0, mainReg0;
        std::function<bool(const Access&)> fail;
    };
    const SetRateCase cases[] = {
        {"MainUnit register 0 read", 0, 0x10,
         [](const Access& a) {
             return a.op == RegReadInd && a.unit == VirtualBoard::kMainUnit && a.reg == 0;
         }},
        {"divider write, DacUnit master", 0x10, 0,
         [](const Access& a) { return a.op == RegWriteInd && a.reg == 4; }},
        {"divider write, MainUnit master", 0, 0x10,
         [](const Access& a) { return a.op == RegWriteInd && a.reg == 4; }},
    };
    for (const SetRateCase& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualBoard board;
        Published m(&board, ShortName("SR"), kKeys);
        board.Set(VirtualBoard::kDacUnit, 0, c.dacReg0);
        board.Set(VirtualBoard::kMainUnit, 0, c.mainReg0);
        board.Set(VirtualBoard::kDacUnit, 4, 77);
        board.Set(VirtualBoard::kMainUnit, 4, 77);
        board.FailWhen(c.fail, kFault);
        board.ClearTrace();
        double rate = 1234.0;
        EXPECT_EQ(m.Ctrl(DAC_CMD_SET_RATE, &rate), kFault);
        EXPECT_EQ(rate, 1234.0);
        EXPECT_EQ(board.Get(VirtualBoard::kDacUnit, 4), 77u);
        EXPECT_EQ(board.Get(VirtualBoard::kMainUnit, 4), 77u);
    }
}

// Before SIDECMD_INIT there is no callback: commands that reach the hardware must not call
// through an unset address.
TEST(FailingHostNoCallback, CommandsBeforeInitDoNotCrash) {
    SideModule* module = nullptr;
    ASSERT_GE(SIDE_initAuto(&module, nullptr, nullptr, nullptr), 0);
    SrvListEntry e{};
    std::snprintf(e.name, sizeof e.name, "%s", ShortName("NC").c_str());
    e.slotNumber = mdac::robust::kSlot;
    SrvListParams srv{1, 0, &e};
    ASSERT_EQ(SIDE_entry(module, nullptr, SIDECMD_SETSRVLIST, &srv), STATUS_OK);
    for (const Case& c : kCases) {
        Record r;
        Prepare(c, r, ".");
        SideCtrlParams ctrl{SIDE_HANDLE(mdac::robust::kSlot, 0), 0, c.code, r.params};
        SIDE_entry(module, nullptr, SIDECMD_CTRL, &ctrl);
    }
    RegAccess a{};
    module->AccessRegister(RegReadInd, &a); // the host may call it directly, too
    SIDE_entry(module, nullptr, SIDECMD_CLEANUP, nullptr);
}

} // namespace
