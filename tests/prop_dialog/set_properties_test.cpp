// Applying a property block: what the generic and the device SetProperties write, checked
// against the board's trace.
#include <cmath>
#include <cstring>

#include "PropDialogFixture.h"

namespace mdac::test {
namespace {

using testbed::OnRegister;
using testbed::WrInd;
using testbed::Writes;

// Registers before applying: DacUnit master with its reset bit and the output-sample enable
// set, an enabled MainUnit that is not master, start modes with bits 5, 13 and flag15 set.
void LoadRegisters(testbed::VirtualBoard& board, bool flag15 = true) {
    board.Set(kDac, reg::kCtrl, 0x0211);
    board.Set(kMain, reg::kCtrl, 0x0020);
    board.Set(kDac, reg::kChanMask, 0xABCD0000u);
    board.Set(kDac, reg::kFormat, 0x0000F0FFu);
    const uint32_t startMode = 0x2020u | (flag15 ? 0x8000u : 0u);
    board.Set(kDac, reg::kStartMode, startMode);
    board.Set(kMain, reg::kStartMode, startMode);
    board.Set(kMain, reg::kClkSource, 0x55);
    board.Set(kDac, reg::kRateDivider, 9);
}

// An edited block; fields wider than their register bits carry extra bits that must not land.
PropBlock Edited(uint32_t masterBits) {
    PropBlock p;
    std::memset(&p, 0, sizeof p);
    p.size = sizeof p;
    p.chanMask = 0x12345;
    p.masterBits = masterBits;
    p.dataFormat = 0x5A;
    p.codeType = 0x1F;
    p.startBaseSource = 0x33;
    p.startBaseInverting = 1;
    p.stopSource = 0x07;
    p.stopInverting = 0;
    p.startMode = 1;
    p.startDelayEnable = 3;
    p.startDelayCounter = 0x1111;
    p.outputSampleEnable = 0;
    p.outputSampleCounter = 0x2222;
    p.skipSampleEnable = 1;
    p.skipSampleCounter = 0xFFFF;
    p.clockSource = 9;
    p.clock = 120000000.0;
    p.rate = 7000000.0;
    return p;
}

// Start mode of Edited() placed into a register that held 0x2020 | flag15.
constexpr uint32_t kStartModeWritten = 0x13u | 0x40u | 0x80u | (0x07u << 8) | 0x2020u;

using GenericApply = ServiceFixture<CDacSrv>;
using DeviceApply = ServiceFixture<CDacVelmarSrv>;

// Master bits 2: the MainUnit becomes master (bit 4 set, its enable bit 5 cleared), the DacUnit
// loses bits 4 and 0; the start mode then goes to the MainUnit, which runs from source 7.
TEST_F(GenericApply, WritesEveryGenericFieldWithMasterBits2) {
    LoadRegisters(board_);
    PropBlock p = Edited(2);
    board_.ClearTrace();
    EXPECT_EQ(STATUS_OK, srv_->SetProperties(&module_, &p));
    ExpectWrites(board_, {
                             WrInd(kDac, reg::kChanMask, 0xABCD2345u),
                             WrInd(kMain, reg::kCtrl, 0x0010),
                             WrInd(kDac, reg::kCtrl, 0x0200),
                             WrInd(kDac, reg::kFormat, 0xF05A),
                             WrInd(kDac, reg::kFormat, 0xFF5A),
                             WrInd(kMain, reg::kStartMode, kStartModeWritten | 0x8000u),
                             WrInd(kMain, reg::kClkSource, 7),
                             WrInd(kDac, reg::kCtrl, 0x0300),
                             WrInd(kDac, reg::kStartDelay, 0x1111),
                             WrInd(kDac, reg::kCtrl, 0x0100),
                             WrInd(kDac, reg::kOutputSample, 0x2222),
                             WrInd(kDac, reg::kCtrl, 0x0500),
                             WrInd(kDac, reg::kSkipSample, 0xFFFF),
                         });
}

struct MasterCase {
    const char* label;
    uint32_t masterBits;
    bool flag15;
    uint32_t mainCtrl;      // MainUnit register 0 afterwards
    uint32_t dacMasterBit;  // bit 4 of DacUnit register 0 afterwards
    int startModeUnit;      // unit whose register 5 gets the start mode; -1: none
    uint32_t mainClkSource; // MainUnit register 3 afterwards
};

class ApplyMaster : public GenericApply, public ::testing::WithParamInterface<MasterCase> {};

// The block has no room for flag15: bit 15 of the start-mode register keeps what it held.
TEST_P(ApplyMaster, MasterBitsDecideWhereTheStartModeGoes) {
    const MasterCase& c = GetParam();
    LoadRegisters(board_, c.flag15);
    PropBlock p = Edited(c.masterBits);
    EXPECT_EQ(STATUS_OK, srv_->SetProperties(&module_, &p));
    EXPECT_EQ(c.mainCtrl, board_.Get(kMain, reg::kCtrl));
    EXPECT_EQ(c.dacMasterBit, board_.Get(kDac, reg::kCtrl) & 0x11u) << "bit 0 always cleared";
    EXPECT_EQ(c.mainClkSource, board_.Get(kMain, reg::kClkSource));
    const uint32_t before = 0x2020u | (c.flag15 ? 0x8000u : 0u);
    const uint32_t placed = kStartModeWritten | (c.flag15 ? 0x8000u : 0u);
    EXPECT_EQ(c.startModeUnit == static_cast<int>(kDac) ? placed : before,
              board_.Get(kDac, reg::kStartMode));
    EXPECT_EQ(c.startModeUnit == static_cast<int>(kMain) ? placed : before,
              board_.Get(kMain, reg::kStartMode));
    // The counters are applied whatever the master.
    EXPECT_EQ(0x1111u, board_.Get(kDac, reg::kStartDelay));
    EXPECT_EQ(0xFFFFu, board_.Get(kDac, reg::kSkipSample));
}

INSTANTIATE_TEST_SUITE_P(
    PropBlock, ApplyMaster,
    ::testing::Values(MasterCase{"None", 0, true, 0x0020, 0x00, -1, 0x55},
                      MasterCase{"DacUnit", 1, true, 0x0020, 0x10, static_cast<int>(kDac), 0},
                      MasterCase{"MainUnit", 2, true, 0x0010, 0x00, static_cast<int>(kMain), 7},
                      MasterCase{"MainUnitFlag15Clear", 2, false, 0x0010, 0x00,
                                 static_cast<int>(kMain), 7},
                      MasterCase{"Both", 3, false, 0x0010, 0x10, static_cast<int>(kDac), 0}),
    [](const ::testing::TestParamInfo<MasterCase>& info) { return info.param.label; });

// The device applies mask, master, start mode and counters like the generic service, then its
// clock value and the rate; the data format and the code type (register 0x12) stay alone.
TEST_F(DeviceApply, AppliesClockAndRateButNotFormatOrCodeType) {
    LoadRegisters(board_);
    PropBlock p = Edited(1);
    DevPropBlock dev;
    std::memset(&dev, 0, sizeof dev);
    dev.prop = &p;
    board_.ClearTrace();
    EXPECT_EQ(STATUS_OK, srv_->SetProperties(&module_, &dev));
    ExpectWrites(board_, {
                             WrInd(kDac, reg::kChanMask, 0xABCD2345u),
                             WrInd(kMain, reg::kCtrl, 0x0020),
                             WrInd(kDac, reg::kCtrl, 0x0210),
                             WrInd(kDac, reg::kStartMode, kStartModeWritten | 0x8000u),
                             WrInd(kMain, reg::kClkSource, 0),
                             WrInd(kDac, reg::kCtrl, 0x0310),
                             WrInd(kDac, reg::kStartDelay, 0x1111),
                             WrInd(kDac, reg::kCtrl, 0x0110),
                             WrInd(kDac, reg::kOutputSample, 0x2222),
                             WrInd(kDac, reg::kCtrl, 0x0510),
                             WrInd(kDac, reg::kSkipSample, 0xFFFF),
                             // 120 MHz / 7 MHz = 17.14: divider 17.
                             WrInd(kDac, reg::kRateDivider, 17),
                         });
    EXPECT_TRUE(OnRegister(board_.TraceCopy(), kDac, reg::kFormat).empty())
        << testbed::DumpTrace(board_.TraceCopy());
    EXPECT_EQ(0x0000F0FFu, board_.Get(kDac, reg::kFormat));
    EXPECT_EQ(3u, block_.encoding);
    EXPECT_EQ(120000000u, Copy(block_.deviceClock));
    // The rate obtained goes back into the dialog's block.
    EXPECT_DOUBLE_EQ(120000000.0 / 17, Copy(p.rate));
}

// The device clock value is the block's clock truncated to an integer.
TEST_F(DeviceApply, ClockValueIsTruncated) {
    LoadRegisters(board_);
    PropBlock p = Edited(1);
    p.clock = 99999999.9;
    DevPropBlock dev{};
    dev.prop = &p;
    srv_->SetProperties(&module_, &dev);
    EXPECT_EQ(99999999u, Copy(block_.deviceClock));
}

// Without a master the rate cannot be programmed: the block keeps the rate the dialog asked for.
TEST_F(DeviceApply, WithoutMasterRateStaysAsGiven) {
    LoadRegisters(board_);
    PropBlock p = Edited(0);
    DevPropBlock dev{};
    dev.prop = &p;
    EXPECT_EQ(STATUS_OK, srv_->SetProperties(&module_, &dev));
    EXPECT_DOUBLE_EQ(7000000.0, Copy(p.rate));
    EXPECT_EQ(9u, board_.Get(kDac, reg::kRateDivider));
}

// A dialog handing back nothing usable gets STATUS_OK and the hardware is not touched.
TEST_F(DeviceApply, NullBlocksTouchNothing) {
    DevPropBlock empty{};
    EXPECT_EQ(STATUS_OK, srv_->SetProperties(&module_, nullptr));
    EXPECT_EQ(STATUS_OK, srv_->SetProperties(&module_, &empty));
    EXPECT_EQ(STATUS_OK, srv_->CDacSrv::SetProperties(&module_, nullptr));
    EXPECT_TRUE(board_.TraceCopy().empty()) << testbed::DumpTrace(board_.TraceCopy());
}

} // namespace
} // namespace mdac::test
