// Clock sources, clock values and the sampling-rate divider of the generic service.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DacTestEnv.h"

namespace mdac::dactest {
namespace {

// Bit 4 of register 0 marks a unit as master. The tests set it on unit 0 or on env.main to choose
// whose register 3 (source) and register 4 (divider) the service uses.
constexpr uint32_t kMasterBit = 0x10;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each test starts with a generic service that has already answered QueryAvailable, an empty trace
// and four known frequencies in the local block. Because the four values differ, reading the wrong
// field gives a wrong number instead of passing by chance.
class Clock : public ::testing::Test {
protected:
    // A constructor cannot use the ASSERT macros, since they return from the enclosing function,
    // so a failed query is recorded and the test still runs.
    Clock() {
        uint32_t w[2];
        EXPECT_EQ(STATUS_OK, env.QueryAvailable(w));
        // Register accesses made by the query must not count in the trace checks of the tests.
        env.board.ClearTrace();
        // Distinct frequencies per field.
        env.LocalBlock().freqSource0 = 11111111;
        env.LocalBlock().freqSource1 = 22222222;
        env.LocalBlock().freqSource2 = 33333333;
        env.LocalBlock().externalClock = 44444444;
    }
    GenericEnv env;
};

// The frequency expected for a source number; 0 stands for a source without a known frequency.
struct SourceCase {
    uint32_t source;
    double hz;
};

class ClockValue : public Clock, public ::testing::WithParamInterface<SourceCase> {};

// The frequency reported for each source, with the DacUnit master programmed to it.
TEST_P(ClockValue, ReportsTheSourcesFrequency) {
    // With the bit set here the MainUnit is never asked: the expected trace holds one read of
    // register 0 and one of register 3, both on the DacUnit.
    env.board.Set(0, 0, kMasterBit);
    env.board.Set(0, 3, GetParam().source);
    // The record starts with a frequency no source can report, so a handler that left it alone
    // would fail even for sources whose answer is 0.
    Bytes clk = Clk(0, -1.0);
    EXPECT_EQ(STATUS_OK, env.Send(DAC_CMD_GET_CLK_MODE, clk.data()));
    EXPECT_EQ(Clk(GetParam().source, GetParam().hz), clk);
    testbed::ExpectTrace(env.board,
                         env.Resolve({Rd(kD, 0, kMasterBit), Rd(kD, 3, GetParam().source)}));
}

// Sources 3, 4, 12 and 13 report the external clock, 0 to 2 their own field. 0xFFFFFFFF checks
// that a source far outside the known numbers gives 0 and not a stray lookup.
INSTANTIATE_TEST_SUITE_P(
    Sources, ClockValue,
    ::testing::Values(SourceCase{0, 11111111}, SourceCase{1, 22222222}, SourceCase{2, 33333333},
                      SourceCase{3, 44444444}, SourceCase{4, 44444444}, SourceCase{5, 0},
                      SourceCase{6, 0},
                      // Source 7 (set by the start mode of a master MainUnit) has no known
                      // frequency.
                      SourceCase{7, 0}, SourceCase{8, 0}, SourceCase{9, 0}, SourceCase{10, 0},
                      SourceCase{11, 0}, SourceCase{12, 44444444}, SourceCase{13, 44444444},
                      SourceCase{14, 0}, SourceCase{15, 0}, SourceCase{0xFFFFFFFF, 0}),
    [](const auto& info) { return "Source" + std::to_string(info.param.source); });

TEST_F(Clock, FrequencyFieldsAreUnsigned) {
    // Read as a signed integer this pattern would come out as -1.0. A double holds 4294967295
    // exactly, so the comparison needs no tolerance.
    env.LocalBlock().externalClock = 0xFFFFFFFF;
    double hz = 0;
    EXPECT_EQ(STATUS_OK, env.Service().GetClkValue(env.Module(), 3, &hz));
    EXPECT_EQ(4294967295.0, hz);
}

// A stored value of 44444444 is the fixture's own external clock, so in those rows it means that
// nothing was stored.
struct SetCase {
    const char* name;
    uint32_t source;
    double in;
    double out;      // the caller's value afterwards
    uint32_t stored; // external clock field afterwards
};

class SetClockValue : public Clock, public ::testing::WithParamInterface<SetCase> {};

// No register is touched; fixed sources tell the caller their frequency, the external ones
// store the value rounded and clamped to 32 bits, the others do nothing.
TEST_P(SetClockValue, StoresOrReportsPerSource) {
    // The service writes through the pointer, so it gets a copy of the parameter.
    double v = GetParam().in;
    EXPECT_EQ(STATUS_OK, env.Service().SetClkValue(env.Module(), GetParam().source, &v));
    // NaN is unequal to itself, so EXPECT_EQ would fail even when the value came back untouched.
    if (std::isnan(GetParam().out))
        EXPECT_TRUE(std::isnan(v));
    else
        EXPECT_EQ(GetParam().out, v);
    EXPECT_EQ(GetParam().stored, env.LocalBlock().externalClock);
    EXPECT_TRUE(env.board.Trace().empty());
    EXPECT_TRUE(env.GuardIntact());
}

// For external sources the caller's number stays unrounded while the field takes the rounded one:
// 30000000.5 remains in v and 30000001 is stored. Rounding half to even would store 30000000
// there, and 4294967294 for the case just below the limit, so these two rows pin down half-up
// rounding.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetClockValue,
    ::testing::Values(SetCase{"Fixed0", 0, 5.0, 11111111, 44444444},
                      SetCase{"Fixed1", 1, 5.0, 22222222, 44444444},
                      SetCase{"Fixed2", 2, 5.0, 33333333, 44444444},
                      SetCase{"Ext3RoundsDown", 3, 30000000.4, 30000000.4, 30000000},
                      SetCase{"Ext4", 4, 7.0, 7.0, 7},
                      SetCase{"Ext12HalfUp", 12, 30000000.5, 30000000.5, 30000001},
                      SetCase{"Ext13", 13, 1.0, 1.0, 1}, SetCase{"Other5", 5, 9.0, 9.0, 44444444},
                      SetCase{"Other7", 7, 9.0, 9.0, 44444444},
                      SetCase{"Other14", 14, 9.0, 9.0, 44444444},
                      // Values outside 0..2^32-1 are clamped; NaN stores 0.
                      SetCase{"NegativeIsZero", 3, -5.0, -5.0, 0},
                      SetCase{"SmallNegativeRoundsToZero", 3, -0.4, -0.4, 0},
                      SetCase{"LargestExact", 3, 4294967295.0, 4294967295.0, 0xFFFFFFFF},
                      SetCase{"BeyondIsLargest", 3, 5e9, 5e9, 0xFFFFFFFF},
                      SetCase{"HalfBelowLimitRoundsUp", 3, 4294967294.5, 4294967294.5, 0xFFFFFFFF},
                      SetCase{"InfinityIsLargest", 3, kInf, kInf, 0xFFFFFFFF},
                      SetCase{"MinusInfinityIsZero", 3, -kInf, -kInf, 0},
                      SetCase{"NaNIsZero", 3, kNaN, kNaN, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// All four external source numbers share one value, seen by the next query of any of them.
TEST_F(Clock, ExternalSourcesShareOneValue) {
    double v = 30000000.5;
    ASSERT_EQ(STATUS_OK, env.Service().SetClkValue(env.Module(), 12, &v));
    for (uint32_t source : {3u, 4u, 12u, 13u}) {
        double got = 0;
        EXPECT_EQ(STATUS_OK, env.Service().GetClkValue(env.Module(), source, &got));
        EXPECT_EQ(30000001.0, got) << source;
    }
}

TEST_F(Clock, SetClkModeStoresTheExternalValueWithoutAMaster) {
    Bytes clk = Clk(3, 30000000.4);
    // SetClkSource called alone without a master answers WARN_NOT_APPLICABLE, yet the command
    // reports STATUS_OK and the external value is kept.
    EXPECT_EQ(STATUS_OK, env.Send(DAC_CMD_SET_CLK_MODE, clk.data()));
    EXPECT_EQ(30000000u, env.LocalBlock().externalClock);
}

TEST_F(Clock, ClockSourceWithoutAMaster) {
    // 99 is a marker: the 4 expected below must have been written by the call. Source 4 is an
    // external one, so without a master the clock value is the external clock.
    uint32_t source = 99;
    EXPECT_EQ(STATUS_OK, env.Service().GetClkSource(env.Module(), &source));
    EXPECT_EQ(4u, source);
    EXPECT_EQ(WARN_NOT_APPLICABLE, env.Service().SetClkSource(env.Module(), 2));
    testbed::ExpectWrites(env.board, {});
}

// The value has bits set far above the known source numbers, which shows that neither the write
// nor the read masks register 3.
TEST_F(Clock, ClockSourceIsTheWholeRegister) {
    env.board.Set(env.main, 0, kMasterBit);
    EXPECT_EQ(STATUS_OK, env.Service().SetClkSource(env.Module(), 0x12345678));
    EXPECT_EQ(0x12345678u, env.board.Get(env.main, 3));
    uint32_t source = 0;
    EXPECT_EQ(STATUS_OK, env.Service().GetClkSource(env.Module(), &source));
    EXPECT_EQ(0x12345678u, source);
}

// ---- the rate divider ----

struct RateCase {
    const char* name;
    uint32_t clock; // external clock, source 3
    double rate;
    uint32_t divider;
    double obtained;
};

class RateDivider : public Clock, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateDivider, IsTheRoundedQuotientWithinOneAnd32Bits) {
    const RateCase& c = GetParam();
    // Written straight into the local block, so that the case does not depend on the rounding in
    // SetClkValue. Source 3 in register 3 then selects this field.
    env.LocalBlock().externalClock = c.clock;
    env.board.Set(0, 0, kMasterBit);
    env.board.Set(0, 3, 3);
    Bytes rate = F64(c.rate);
    EXPECT_EQ(STATUS_OK, env.Send(DAC_CMD_SET_RATE, rate.data()));
    // Register 0 is read twice because the master is looked up once for the clock source and again
    // for the divider write.
    testbed::ExpectTrace(env.board, env.Resolve({Rd(kD, 0, kMasterBit), Rd(kD, 3, 3),
                                                 Rd(kD, 0, kMasterBit), Wr(kD, 4, c.divider)}));
    EXPECT_EQ(F64(c.obtained), rate);
}

// 10 / 4 = 2.5 becomes 3, and 100 / 1000 = 0.1 is raised to 1. A rate of 0 gives divider 1,
// whereas 1e-300 gives the largest divider: its quotient of about 1e308 is still finite and is
// clamped from above. 0 / 0 is NaN and also ends as 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RateDivider,
    ::testing::Values(RateCase{"Clock100MRate3M", 100000000, 3e6, 33, 100e6 / 33},
                      RateCase{"Clock100MRate1M", 100000000, 1e6, 100, 1e6},
                      RateCase{"QuotientBelowOne", 100, 1000, 1, 100},
                      RateCase{"RateZero", 100000000, 0, 1, 100e6},
                      RateCase{"HalfRoundsUp", 10, 4, 3, 10.0 / 3},
                      RateCase{"LargestDivider", 0xFFFFFFFF, 1, 0xFFFFFFFF, 1},
                      // Quotients outside 1..2^32-1 and quotients that are no number are clamped.
                      RateCase{"NegativeRateIsOne", 100000000, -1e6, 1, 100e6},
                      RateCase{"BeyondIsLargest", 0xFFFFFFFF, 0.5, 0xFFFFFFFF, 1},
                      RateCase{"TinyRateIsLargest", 100000000, 1e-300, 0xFFFFFFFF,
                               100e6 / 4294967295.0},
                      RateCase{"NaNRateIsOne", 100000000, kNaN, 1, 100e6},
                      RateCase{"ZeroOverZeroIsOne", 0, 0, 1, 0},
                      RateCase{"InfiniteRateIsOne", 100000000, kInf, 1, 100e6}),
    [](const auto& info) { return std::string(info.param.name); });

// SetRate alone passes host failures on: the MainUnit read that decides the master and the
// divider write. The caller's rate stays as it was.
TEST_F(Clock, SetRatePassesOnTheMainUnitReadFailure) {
    // The DacUnit has no master bit here, so the search goes on to the MainUnit, whose read of
    // register 0 fails.
    env.board.FailWhen([&](const testbed::Access& a) { return a.unit == env.main && a.reg == 0; },
                       0xC0003333u);
    double rate = 1e6;
    EXPECT_EQ(0xC0003333u, env.Service().SetRate(env.Module(), &rate, 3, 100e6));
    EXPECT_EQ(1e6, rate);
    testbed::ExpectWrites(env.board, {});
}

TEST_F(Clock, SetRateIgnoresTheDacUnitReadWhenTheMainUnitAnswers) {
    // The failed DacUnit read does not end the search. The MainUnit then answers as master, so its
    // register 4 gets 100e6 / 1e6 = 100 and the earlier failure does not reach the status.
    env.board.Set(env.main, 0, kMasterBit);
    env.board.FailWhen([](const testbed::Access& a) { return a.unit == 0 && a.reg == 0; },
                       0xC0003333u);
    double rate = 1e6;
    EXPECT_EQ(STATUS_OK, env.Service().SetRate(env.Module(), &rate, 3, 100e6));
    EXPECT_EQ(100u, env.board.Get(env.main, 4));
}

TEST_F(Clock, SetRatePassesOnTheDividerWriteFailure) {
    env.board.Set(0, 0, kMasterBit);
    // Reads still succeed, so the master is found and the failure comes from the divider write.
    env.board.FailWhen([](const testbed::Access& a) { return a.op == RegWriteInd; }, 0xC0004444u);
    double rate = 1e6;
    EXPECT_EQ(0xC0004444u, env.Service().SetRate(env.Module(), &rate, 3, 100e6));
    EXPECT_EQ(1e6, rate);
    Bytes rec = ClkRate(3, 100e6, 1e6);
    EXPECT_EQ(0xC0004444u, env.Send(DAC_CMD_SET_CLK_RATE, rec.data()));
    // The rate lies at offset 12 of the record, behind a 4-byte source and an 8-byte clock value.
    EXPECT_EQ(1e6, Get<double>(rec, 12));
}

// The rate obtained is written back whatever the status.
TEST_F(Clock, SetRateCommandWritesTheRateBackAndReportsSetRate) {
    env.board.Set(0, 0, kMasterBit);
    // Source 1 is 22222222 Hz in the fixture; divided by 7e6 that is 3.17, so the divider is 3 and
    // the rate handed back is about 7407407.3.
    env.board.Set(0, 3, 1);
    Bytes rate = F64(7e6);
    EXPECT_EQ(STATUS_OK, env.Send(DAC_CMD_SET_RATE, rate.data()));
    EXPECT_EQ(3u, env.board.Get(0, 4));
    EXPECT_EQ(F64(22222222.0 / 3), rate);
}

// A divider of 0 counts as 1, so there is no division by zero and no infinite rate.
TEST_F(Clock, GetRateWithAZeroDividerReportsTheClock) {
    env.board.Set(env.main, 0, kMasterBit);
    env.board.Set(env.main, 4, 0);
    double rate = -1;
    EXPECT_EQ(STATUS_OK, env.Service().GetRate(env.Module(), &rate, 44444444.0));
    EXPECT_EQ(44444444.0, rate);
}

// 0x80000000 is 2147483648, and 4294967296 / 2147483648 = 2. A signed divider would give -2.
TEST_F(Clock, GetRateDividerIsUnsigned) {
    env.board.Set(0, 0, kMasterBit);
    env.board.Set(0, 4, 0x80000000);
    double rate = -1;
    EXPECT_EQ(STATUS_OK, env.Service().GetRate(env.Module(), &rate, 4294967296.0));
    EXPECT_EQ(2.0, rate);
}

} // namespace
} // namespace mdac::dactest
