// The device's replacements of the generic DAC operations, checked on the virtual board's trace.
#include <cmath>
#include <limits>
#include <vector>

#include "DeviceFixture.h"
#include "TestPeer.h"

namespace mdac::test {
namespace {

using testbed::ExpectTrace;
using testbed::RdInd;
using testbed::WrInd;

// Checks the device service through two witnesses: the virtual board's trace, which shows the
// exact register accesses and their order, and the fixture's local parameter block, which holds
// the recorded gains and clock. Table-driven cases cover number conversion and the register 9
// sub-commands, while single tests cover unit search, release, bad or unaligned records, failing
// registers and a missing block. Expected words are written out as numbers, so a change in bit
// layout shows up as a trace mismatch. The fixture supplies a fresh board, block and service for
// each test, so no state passes between them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class DeviceOpsTest : public DeviceFixture {};

// ---- gain -----------------------------------------------------------------------------------

struct GainCase {
    // Becomes part of the test's name through the generator below, so it must be unique and hold
    // only letters, digits and underscores.
    const char* name;
    double gain;
    uint32_t channel;
    // The expected word has the channel plus 5 in the bits from 8 up and the low byte of the
    // truncated gain below. For 300.7 on channel 1, 300 is 0x12C, its low byte is 0x2C, and 6 goes
    // above it: 0x062C.
    uint32_t word; // MainUnit register 14
};

class DeviceGainTest : public DeviceFixture, public ::testing::WithParamInterface<GainCase> {};

TEST_P(DeviceGainTest, WritesOneControlWordAndRecordsTheCode) {
    const GainCase& c = GetParam();
    // A recognisable old value: if any of its bits were merged into the new word, the exact
    // comparison below would fail.
    board_.Set(kMain, reg::kCtrlWord, 0xDEADBEEF);
    DacChanParam p{c.gain, c.channel};
    EXPECT_EQ(srv_->SetGain(&module_, &p, c.channel), STATUS_OK);
    // Written without reading first.
    ExpectTrace(board_, {WrInd(kMain, reg::kCtrlWord, c.word).Slot(kSlot)});

    // Starts at a value that no recorded byte can equal, so the check below passes only if GetGain
    // really stores a result.
    DacChanParam q{-5.0, c.channel};
    EXPECT_EQ(srv_->GetGain(&module_, &q, c.channel), STATUS_OK);
    // The query returns the code sent to the hardware, not the gain asked for: 300.7 reads back as
    // 44 and -1.9 as 255. The unary plus makes a temporary, so EXPECT_EQ does not bind a reference
    // to a record field that may be unaligned.
    EXPECT_EQ(+q.value, static_cast<double>(c.word & 0xFFu));
    EXPECT_TRUE(GuardIntact());
}

// The out-of-range cases pin down conversions that a plain C++ cast leaves undefined. A huge gain
// must clamp to a maximum whose low byte is 0xFF, and NaN must become 0.
INSTANTIATE_TEST_SUITE_P(Codes, DeviceGainTest,
                         ::testing::Values(GainCase{"Truncated300_7OnChannel1", 300.7, 1, 0x062C},
                                           GainCase{"ZeroOnChannel0", 0.0, 0, 0x0500},
                                           GainCase{"Fraction0_99IsZero", 0.99, 2, 0x0700},
                                           GainCase{"Exact255", 255.0, 0, 0x05FF},
                                           GainCase{"NegativeTruncatesTowardZero", -1.9, 0, 0x05FF},
                                           GainCase{"HugeClampsInsteadOfOverflowing", 1e300, 1,
                                                    0x06FF},
                                           GainCase{"NaNIsZero", kNaN, 2, 0x0700}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceOpsTest, GainReadsZeroUntilSetAndEachChannelKeepsItsOwn) {
    for (uint32_t ch = 0; ch < 3; ++ch) {
        DacChanParam q{-1.0, ch};
        EXPECT_EQ(srv_->GetGain(&module_, &q, ch), STATUS_OK);
        EXPECT_EQ(+q.value, 0.0) << "channel " << ch;
    }
    // Channel 1 is left unset between two set channels, so a write to a neighbouring field would
    // show in its zero.
    DacChanParam p0{12.0, 0}, p2{200.0, 2};
    srv_->SetGain(&module_, &p0, 0);
    srv_->SetGain(&module_, &p2, 2);
    EXPECT_EQ(Gain(0), 12);
    EXPECT_EQ(Gain(1), 0);
    EXPECT_EQ(Gain(2), 200);
    // Drops the two control word writes made above, so that the trace checked at the end covers
    // the query alone.
    board_.ClearTrace();
    DacChanParam q{0.0, 2};
    srv_->GetGain(&module_, &q, 2);
    EXPECT_EQ(+q.value, 200.0);
    EXPECT_TRUE(board_.Trace().empty()) << "the gain query reads the block, not the hardware";
}

// Channel counts above 3 are possible from the configuration; the block has three gain fields.
TEST_F(DeviceOpsTest, GainAboveChannel2StaysInsideTheThreeFields) {
    // Channel 3 has a control word but no gain field: the hardware write must still happen, with 3
    // + 5 = 8 above 77 = 0x4D, while nothing is recorded in the block.
    DacChanParam p{77.0, 3};
    EXPECT_EQ(srv_->SetGain(&module_, &p, 3), STATUS_OK);
    ExpectTrace(board_, {WrInd(kMain, reg::kCtrlWord, 0x084D)});
    EXPECT_TRUE(GuardIntact());
    // The OR is 0 only when all three fields are 0, so a store redirected to any of them is
    // caught.
    EXPECT_EQ(Gain(0) | Gain(1) | Gain(2), 0);

    // Covers the first index past the fields, the next one and a distant one. The caller's value
    // must be cleared to 0 even though the call reports an error.
    for (uint32_t ch : {3u, 4u, 200u}) {
        DacChanParam q{9.0, ch};
        EXPECT_EQ(srv_->GetGain(&module_, &q, ch), ERR_NOT_SUPPORTED) << "channel " << ch;
        EXPECT_EQ(+q.value, 0.0);
    }
}

// ---- clock ----------------------------------------------------------------------------------

TEST_F(DeviceOpsTest, ClockSourceOperationsDoNotApplyAndTouchNothing) {
    EXPECT_EQ(srv_->SetClkSource(&module_, 1), WARN_NOT_APPLICABLE);
    // An arbitrary value that must survive: the query reports that it does not apply and leaves
    // the output alone, unlike the gain query, which clears it on failure.
    uint32_t source = 7;
    EXPECT_EQ(srv_->GetClkSource(&module_, &source), WARN_NOT_APPLICABLE);
    EXPECT_EQ(source, 7u);
    EXPECT_TRUE(board_.Trace().empty());
}

struct ClockCase {
    const char* name;
    double set;
    // The truncated value's low 32 bits. 4294967301.0 is 2^32 + 5 and leaves 5; -1.5 becomes -1,
    // whose low bits are all ones.
    uint32_t stored;
};

class DeviceClockTest : public DeviceFixture, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(DeviceClockTest, StoresTruncatedLow32BitsInTheBlock) {
    const ClockCase& c = GetParam();
    double value = c.set;
    EXPECT_EQ(srv_->SetClkValue(&module_, 5, &value), STATUS_OK);
    // NaN never compares equal to itself, so an unchanged NaN input needs its own check.
    if (std::isnan(c.set)) {
        EXPECT_TRUE(std::isnan(value));
    } else {
        EXPECT_EQ(value, c.set) << "the caller's value is not replaced";
    }
    EXPECT_EQ(DeviceClock(), c.stored);
    EXPECT_EQ(ExternalClock(), 30000000u) << "the generic external clock is another field";

    double read = -1.0;
    // Set with source 5 and read with source 0: the same field must answer both.
    EXPECT_EQ(srv_->GetClkValue(&module_, 0, &read), STATUS_OK);
    EXPECT_EQ(read, static_cast<double>(c.stored));
    EXPECT_TRUE(board_.Trace().empty());
}

// The two huge cases fit clamping to the signed 64-bit limits before the low half is kept: the
// maximum 0x7FFFFFFFFFFFFFFF leaves 0xFFFFFFFF, and the minimum 0x8000000000000000 leaves 0.
INSTANTIATE_TEST_SUITE_P(
    Values, DeviceClockTest,
    ::testing::Values(ClockCase{"FractionDropped", 120000000.9, 120000000u},
                      ClockCase{"Zero", 0.0, 0u}, ClockCase{"Max32", 4294967295.0, 0xFFFFFFFFu},
                      ClockCase{"Above32KeepsLowBits", 4294967296.0 + 5.0, 5u},
                      ClockCase{"NegativeTruncatesTowardZero", -1.5, 0xFFFFFFFFu},
                      ClockCase{"HugeClamps", 1e300, 0xFFFFFFFFu},
                      ClockCase{"HugeNegativeClamps", -1e300, 0u},
                      ClockCase{"InfinityClamps", std::numeric_limits<double>::infinity(),
                                0xFFFFFFFFu},
                      ClockCase{"NaNIsZero", kNaN, 0u}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceOpsTest, ClockValueIgnoresTheSource) {
    double v = 80000000.0;
    for (uint32_t source : {0u, 1u, 2u, 3u, 12u, 99u}) {
        // A new value each round keeps a result left over from the previous source from passing.
        v += 1.0;
        srv_->SetClkValue(&module_, source, &v);
        double read = 0.0;
        // Reads with a different source than the one just written, for example 3 after 12 and 0
        // after 99, so separate storage for each source would be noticed.
        srv_->GetClkValue(&module_, (source + 1) % 5, &read);
        EXPECT_EQ(read, v) << "source " << source;
    }
}

// ---- release and unit search ----------------------------------------------------------------

TEST_F(DeviceOpsTest, RelinquishClearsOnlyTheChannelMaskAndKeepsTheInitialisedFlag) {
    // Both halves are non-zero, so the trace shows that only the low 16 bits are cleared and the
    // upper half is written back as read.
    board_.Set(kDac, reg::kChanMask, 0xABCD1234);
    Block().initialised = 1;
    // ERR_NOT_SUPPORTED is the expected answer even though the mask has been cleared. The generic
    // service's Relinquish returns the same status but also resets the initialised flag, which
    // must stay 1 here.
    EXPECT_EQ(srv_->Relinquish(&module_, nullptr, SRV_CMD_RELINQUISH, nullptr), ERR_NOT_SUPPORTED);
    ExpectTrace(board_, {RdInd(kDac, reg::kChanMask, 0xABCD1234).Slot(kSlot),
                         WrInd(kDac, reg::kChanMask, 0xABCD0000).Slot(kSlot)});
    EXPECT_EQ(Block().initialised, 1);
}

TEST_F(DeviceOpsTest, FindDacUnitSearchesForId12) {
    // Overwrites the unit that the fixture has preset; otherwise a search that did nothing would
    // pass.
    TestPeer::SetDacUnit(*srv_, 0);
    srv_->FindDacUnit(&module_);
    EXPECT_EQ(srv_->DacUnit(), static_cast<int32_t>(kDac));
    // One identification read for each unit from 0 up to the match, and none after it. This must
    // be an ASSERT because the loop below indexes the trace.
    ASSERT_EQ(board_.Trace().size(), kDac + 1);
    for (uint32_t u = 0; u <= kDac; ++u)
        EXPECT_TRUE(RdInd(u, reg::kUnitId).Matches(board_.Trace()[u])) << "unit " << u;

    board_.SetUnitId(kDac, 0);
    board_.SetUnitId(15, 12);
    srv_->FindDacUnit(&module_);
    EXPECT_EQ(srv_->DacUnit(), 15);

    // With no unit left carrying the id, the result must be -1 and not the unit found by the
    // previous search.
    board_.SetUnitId(15, 0);
    srv_->FindDacUnit(&module_);
    EXPECT_EQ(srv_->DacUnit(), -1);

    // A failing identification read ends the search.
    board_.SetUnitId(kDac, 12);
    // The id is back on its usual unit, so -1 here shows that the failed read stops the search
    // instead of just skipping one unit.
    board_.FailNth(1, ERR_FAILED);
    srv_->FindDacUnit(&module_);
    EXPECT_EQ(srv_->DacUnit(), -1);
}

// ---- sub-commands ---------------------------------------------------------------------------

struct SpecCase {
    const char* name;
    uint32_t code;
    std::vector<uint32_t> args;
    uint32_t reg9; // DacUnit register 9 before
    // Compared as the whole trace, so an empty list means that the sub-command must not touch a
    // register at all.
    std::vector<testbed::Expected> trace;
};

class DeviceSpecificTest : public DeviceFixture, public ::testing::WithParamInterface<SpecCase> {};

TEST_P(DeviceSpecificTest, RegisterSequence) {
    const SpecCase& c = GetParam();
    board_.Set(kDac, reg::kReg9, c.reg9);
    std::vector<uint32_t> args = c.args;
    // An empty argument list is passed as a null pointer, which is how the table-off case shows
    // that it needs no arguments.
    SpecParams p{c.code, args.empty() ? nullptr : args.data()};
    EXPECT_EQ(srv_->SetSpecific(&module_, &p), STATUS_OK);
    ExpectTrace(board_, c.trace);
}

// The register 9 cases start from values with neighbouring bits set, so a lost bit shows. The
// field results fit argument 0 in bit 1, argument 1 in bit 2 and argument 2 in bits 3 and 4: 0, 1,
// 2 turn 0xFFFF into 0xFFF5, and 0xFF, 0xFE, 7 turn 0 into 0x1A. Table off clears bit 5. Bit 8
// follows whether its argument is non-zero, while bit 0 is set by zero and cleared by anything
// else.
std::vector<SpecCase> SpecCases() {
    // A non-zero count sets bit 7 and is written less one, split into 16 low bits and 8 high bits:
    // 0x12345678 gives 0x12345677, so 0x5677 and 0x34. A zero count clears bit 7 and writes no
    // count registers, since less one would wrap.
    const uint32_t r9 = reg::kReg9;
    // The control word cases fit index plus 3 above bit 8 and a value cut to 7 bits: 2 and 0x85
    // give 0x0505. Index 253 gives 256, which must carry into bit 16 instead of being cut to a
    // byte.
    return {
        {"Fields",
         SPEC_SET_REG9_FIELDS,
         {0, 1, 2},
         0xFFFF,
         {RdInd(kDac, r9, 0xFFFF), WrInd(kDac, r9, 0xFFF5)}},
        {"FieldsUseOnlyTheirLowBits",
         SPEC_SET_REG9_FIELDS,
         {0xFF, 0xFE, 0x7},
         0,
         {RdInd(kDac, r9, 0), WrInd(kDac, r9, 0x1A)}},
        {"TableOffNeedsNoArguments",
         SPEC_TABLE_OFF,
         {},
         0x3FF,
         {RdInd(kDac, r9, 0x3FF), WrInd(kDac, r9, 0x3DF)}},
        {"Bit8On",
         SPEC_SET_REG9_BIT8,
         {2},
         0x0FF,
         {RdInd(kDac, r9, 0x0FF), WrInd(kDac, r9, 0x1FF)}},
        {"Bit8Off",
         SPEC_SET_REG9_BIT8,
         {0},
         0x1FF,
         {RdInd(kDac, r9, 0x1FF), WrInd(kDac, r9, 0x0FF)}},
        {"Bit0SetByZero",
         SPEC_SET_REG9_BIT0_INV,
         {0},
         0x10,
         {RdInd(kDac, r9, 0x10), WrInd(kDac, r9, 0x11)}},
        {"Bit0ClearedByNonZero",
         SPEC_SET_REG9_BIT0_INV,
         {5},
         0x11,
         {RdInd(kDac, r9, 0x11), WrInd(kDac, r9, 0x10)}},
        {"CtrlWordIndex2Value0x85",
         SPEC_WRITE_CTRL_WORD,
         {2, 0x85},
         0,
         {WrInd(kMain, reg::kCtrlWord, 0x0505)}},
        {"CtrlWordIndexCarriesIntoBit16",
         SPEC_WRITE_CTRL_WORD,
         {253, 0x7F},
         0,
         {WrInd(kMain, reg::kCtrlWord, 0x1007F)}},
        {"CountOne",
         SPEC_SET_COUNT,
         {1},
         0x301,
         {RdInd(kDac, r9, 0x301), WrInd(kDac, r9, 0x381), WrInd(kDac, reg::kCountLow, 0),
          WrInd(kDac, reg::kCountHigh, 0)}},
        {"Count24Bits",
         SPEC_SET_COUNT,
         {0x1000000},
         0,
         {RdInd(kDac, r9, 0), WrInd(kDac, r9, 0x80), WrInd(kDac, reg::kCountLow, 0xFFFF),
          WrInd(kDac, reg::kCountHigh, 0xFF)}},
        {"CountDropsBits24Up",
         SPEC_SET_COUNT,
         {0x12345678},
         0,
         {RdInd(kDac, r9, 0), WrInd(kDac, r9, 0x80), WrInd(kDac, reg::kCountLow, 0x5677),
          WrInd(kDac, reg::kCountHigh, 0x34)}},
        {"CountZeroOnlyDisables",
         SPEC_SET_COUNT,
         {0},
         0x3FF,
         {RdInd(kDac, r9, 0x3FF), WrInd(kDac, r9, 0x37F)}},
        {"Code63DoesNothing", 63, {1, 2, 3}, 0, {}},
        {"Code71DoesNothing", 71, {1, 2, 3}, 0, {}},
    };
}

INSTANTIATE_TEST_SUITE_P(SubCommands, DeviceSpecificTest, ::testing::ValuesIn(SpecCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// 31 writes: register 9 with bit 9, 14 pairs 0x202 (upper half) / 0x201 (whole entry), then
// register 9 twice, all derived from the one reading.
TEST_F(DeviceOpsTest, TableLoadSequence) {
    for (uint32_t flag : {0u, 1u}) {
        SCOPED_TRACE(flag ? "flag set" : "flag clear");
        board_.ClearTrace();
        // Bits 9 and 6 start set on purpose: the end of the sequence must clear bit 9, and bit 6
        // must follow the flag instead of keeping its old state.
        const uint32_t old = 0x2C0 | 0x13 | 0xF0000000u; // bits 9, 7, 6 and others
        board_.Set(kDac, reg::kReg9, old);
        // The first word is the flag, with 0x10 showing that any bit in it counts, not just bit 0;
        // the table entries follow it.
        uint32_t args[1 + SPEC_TABLE_ENTRIES] = {flag ? 0x10u : 0u};
        for (uint32_t i = 0; i < SPEC_TABLE_ENTRIES; ++i)
            args[1 + i] = 0x11110000u * (i + 1) + 0x100u + i;
        SpecParams p{SPEC_LOAD_TABLE, args};
        EXPECT_EQ(srv_->SetSpecific(&module_, &p), STATUS_OK);

        std::vector<testbed::Expected> expected{RdInd(kDac, reg::kReg9, old),
                                                WrInd(kDac, reg::kReg9, old | 0x200)};
        for (uint32_t i = 0; i < SPEC_TABLE_ENTRIES; ++i) {
            // The upper half goes out before the whole entry: for entry 0, 0x11110100, that is
            // 0x1111 and then 0x11110100. Both halves differ between entries, so swapped or
            // repeated entries fail the comparison.
            expected.push_back(WrInd(kDac, reg::kTableHigh, args[1 + i] >> 16));
            expected.push_back(WrInd(kDac, reg::kTableData, args[1 + i]));
        }
        expected.push_back(WrInd(kDac, reg::kReg9, old & ~0x200u));
        // Starting from 0xF00002D3, bits 9 and 6 are cleared and bit 5 is set, giving 0xF00000B3;
        // with the flag set, bit 6 returns and gives 0xF00000F3.
        const uint32_t last = (old & ~0x240u) | 0x20u | (flag ? 0x40u : 0u);
        expected.push_back(WrInd(kDac, reg::kReg9, last));
        ExpectTrace(board_, expected);
        EXPECT_EQ(testbed::Writes(board_.Trace()).size(), 31u);
        EXPECT_EQ(board_.Get(kDac, reg::kReg9), last);
    }
}

// Register 9 is shared with the generic low-bits and bit-7 operations: neither side disturbs
// the other's bits.
TEST_F(DeviceOpsTest, SubCommandsAndGenericRegister9FieldsKeepEachOther) {
    srv_->SetReg9Low(&module_, 0xA);
    srv_->SetReg9Bit7(&module_, 1);
    uint32_t on = 1;
    SpecParams bit8{SPEC_SET_REG9_BIT8, &on};
    srv_->SetSpecific(&module_, &bit8);
    SpecParams off{SPEC_TABLE_OFF, nullptr};
    srv_->SetSpecific(&module_, &off);
    // 0x0A from the low bits, 0x80 from bit 7 and 0x100 from bit 8. Table off clears only bit 5,
    // which was not set.
    EXPECT_EQ(board_.Get(kDac, reg::kReg9), 0x18Au);
    uint32_t low = 0, b7 = 0;
    srv_->GetReg9Low(&module_, &low);
    srv_->GetReg9Bit7(&module_, &b7);
    EXPECT_EQ(low, 0xAu);
    EXPECT_EQ(b7, 1u);
}

TEST_F(DeviceOpsTest, MissingRecordsTouchNothing) {
    EXPECT_EQ(srv_->SetSpecific(&module_, nullptr), ERR_NULL_PTR);
    // These are the sub-commands that read arguments. Each must reject a null pointer before its
    // first register access, as the empty trace at the end confirms.
    for (uint32_t code : {SPEC_SET_REG9_FIELDS, SPEC_LOAD_TABLE, SPEC_SET_REG9_BIT8,
                          SPEC_SET_REG9_BIT0_INV, SPEC_WRITE_CTRL_WORD, SPEC_SET_COUNT}) {
        SpecParams p{code, nullptr};
        EXPECT_EQ(srv_->SetSpecific(&module_, &p), ERR_NULL_PTR) << "code " << code;
    }
    // An unknown code is accepted without looking at its arguments, so the null pointer does not
    // matter here.
    SpecParams unknown{71, nullptr};
    EXPECT_EQ(srv_->SetSpecific(&module_, &unknown), STATUS_OK);
    EXPECT_TRUE(board_.Trace().empty());
}

// Host records need not be aligned: the record and its argument words at odd addresses.
TEST_F(DeviceOpsTest, UnalignedRecordAndArguments) {
    // The 8-byte alignment guarantees that offsets 1 and 19 really are odd addresses. The words
    // fill bytes 1 to 8, clear of the record at 19.
    alignas(8) uint8_t raw[64] = {};
    uint8_t* argBytes = raw + 1;
    const uint32_t words[2] = {2, 0x85};
    std::memcpy(argBytes, words, sizeof words);
    SpecParams rec{SPEC_WRITE_CTRL_WORD, argBytes};
    uint8_t* recBytes = raw + 19;
    // Copied bytewise, because storing through a misaligned SpecParams pointer would itself be
    // undefined behaviour.
    std::memcpy(recBytes, &rec, sizeof rec);
    EXPECT_EQ(srv_->SetSpecific(&module_, recBytes), STATUS_OK);
    ExpectTrace(board_, {WrInd(kMain, reg::kCtrlWord, 0x0505)});
}

TEST_F(DeviceOpsTest, RegisterFailuresDoNotChangeResults) {
    // With every register access failing, the statuses must match those of working hardware:
    // callers are not told about register errors by these operations.
    board_.FailAll(ERR_FAILED);
    uint32_t n = 5;
    SpecParams p{SPEC_SET_COUNT, &n};
    EXPECT_EQ(srv_->SetSpecific(&module_, &p), STATUS_OK);
    DacChanParam g{3.0, 0};
    EXPECT_EQ(srv_->SetGain(&module_, &g, 0), STATUS_OK);
    EXPECT_EQ(srv_->Relinquish(&module_, nullptr, SRV_CMD_RELINQUISH, nullptr), ERR_NOT_SUPPORTED);
}

// ---- without the shared block ---------------------------------------------------------------

TEST_F(DeviceOpsTest, WithoutTheBlock) {
    // Marks the fixture's own block before the service loses it, so the checks at the end can tell
    // whether the service still wrote there.
    Block().deviceClock = 123;
    Block().gain[0] = 9;
    RefuseSharedArea();
    double v = 5e6;
    EXPECT_EQ(srv_->SetClkValue(&module_, 0, &v), ERR_FAILED);
    // A failed read must still replace the caller's value with 0, so the -1 cannot survive; the
    // gain query below follows the same rule.
    double read = -1.0;
    EXPECT_EQ(srv_->GetClkValue(&module_, 0, &read), ERR_FAILED);
    EXPECT_EQ(read, 0.0);
    DacChanParam q{-1.0, 0};
    EXPECT_EQ(srv_->GetGain(&module_, &q, 0), ERR_FAILED);
    EXPECT_EQ(+q.value, 0.0);
    // The gain itself is hardware: it is still set.
    DacChanParam g{40.0, 1};
    EXPECT_EQ(srv_->SetGain(&module_, &g, 1), STATUS_OK);
    ExpectTrace(board_, {WrInd(kMain, reg::kCtrlWord, 0x0628)});
    // These helpers read the fixture's block directly, not through the service, so they still work
    // after the refusal. Gain(1) staying 0 shows that the gain of 40 reached only the hardware.
    EXPECT_EQ(DeviceClock(), 123u);
    EXPECT_EQ(Gain(0), 9);
    EXPECT_EQ(Gain(1), 0);
}

} // namespace
} // namespace mdac::test
