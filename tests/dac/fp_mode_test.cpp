// The rate divider, the rate obtained and the stored clock values do not depend on the precision
// the host has set for the x87 unit. The same commands and settings load run with the unit at
// 53 and at 64 bits; the expected values are those of double arithmetic (one rounding to double
// per operation), worked out once with exact arithmetic and written here. On x86_64 doubles
// never use the x87 unit, and the same table checks that nothing else differs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "DacTestEnv.h"
#include "platform/Platform.h"

namespace mdac::dactest {
namespace {

enum class Precision { Bits53, Bits64 };

// Sets the precision-control field (bits 8-9) of the x87 control word for one scope.
class X87Precision {
public:
    explicit X87Precision(Precision p) {
#if defined(__i386__) || defined(__x86_64__)
        __asm__ volatile("fnstcw %0" : "=m"(saved_));
        uint16_t cw = static_cast<uint16_t>((saved_ & ~0x0300u) |
                                            (p == Precision::Bits64 ? 0x0300u : 0x0200u));
        __asm__ volatile("fldcw %0" : : "m"(cw));
        uint16_t now = 0;
        __asm__ volatile("fnstcw %0" : "=m"(now));
        EXPECT_EQ(now, cw) << "the precision is in effect";
#else
        (void)p;
#endif
    }
    ~X87Precision() {
#if defined(__i386__) || defined(__x86_64__)
        __asm__ volatile("fldcw %0" : : "m"(saved_));
#endif
    }
    X87Precision(const X87Precision&) = delete;
    X87Precision& operator=(const X87Precision&) = delete;

private:
    uint16_t saved_ = 0;
};

const char* PrecisionName(Precision p) {
    return p == Precision::Bits53 ? "x87_53bit" : "x87_64bit";
}

std::string Hex(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

// One clock and rate. The divider is floor(clock / rate + 0.5) with the quotient rounded to
// double; the rate obtained is clock / divider rounded to double; saved is what a save stores.
struct RateCase {
    const char* label;
    double clock;
    const char* clockText;
    double rate;
    const char* rateText;
    uint32_t divider;
    double obtained;
    const char* saved;
};

const RateCase kRateCases[] = {
    // 26666666.80 is stored as 26666666.800000000745...; the exact quotient is 2.5 - 7e-17,
    // which rounds to 2.5 in double: divider 3. Kept in x87 registers at 64 bits, the quotient
    // stays below 2.5 and gives 2.
    {"HalfAfterRoundingBy7e17", 66666667.0, "66666667", 26666666.80, "26666666.80", 3,
     0x1.53158e5555555p+24, "22222222.33"},
    // Exact quotient 1560.5 - 1.1e-15, 1560.5 in double: divider 1561, not 1560.
    {"HalfAfterRoundingBy1e15", 120000000.0, "120000000", 76898.4299903877, "76898.4299903877",
     1561, 0x1.2c49cc813aep+16, "76873.80"},
    // 120 MHz / 4319 lies next to a midpoint of doubles: rounding it first to 64 bits and then
    // to double gives a result one unit lower.
    {"ObtainedRateNearAMidpoint", 120000000.0, "120000000", 27784.21, "27784.21", 4319,
     0x1.b220d654c2a71p+14, "27784.21"},
    {"ThirtyThreeAndAThird", 100000000.0, "100000000", 3000000.0, "3000000", 33,
     0x1.71e8f83e0f83ep+21, "3030303.03"},
    {"Exact", 100000000.0, "100000000", 1000000.0, "1000000", 100, 1000000.0, "1000000.00"},
};

struct Param {
    Precision precision;
    const RateCase* c;
};

void PrintTo(const Param& p, std::ostream* os) {
    *os << PrecisionName(p.precision) << '_' << p.c->label;
}

std::vector<Param> AllParams() {
    std::vector<Param> out;
    for (Precision p : {Precision::Bits53, Precision::Bits64})
        for (const RateCase& c : kRateCases)
            out.push_back({p, &c});
    return out;
}

// The built driver library, as a host loads it: the same library in hosts with either
// precision.
const testbed::DriverLibrary* Library() {
    static std::unique_ptr<testbed::DriverLibrary> lib = testbed::DriverLibrary::Load();
    return lib.get();
}

class RatePrecision : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        ASSERT_NE(Library(), nullptr) << testbed::DriverLibrary::LastError();
        env_ = std::make_unique<EntryEnv>(Library());
        uint32_t master = 1; // the DacUnit is master
        ASSERT_EQ(STATUS_OK, env_->Send(DAC_CMD_SET_MASTER_MODE, &master));
        env_->board.ClearTrace();
    }
    std::vector<uint32_t> DividerWrites() const {
        std::vector<uint32_t> out;
        for (const testbed::Access& a : testbed::OnRegister(
                 testbed::Writes(env_->board.TraceCopy()), env_->dac, reg::kRateDivider))
            out.push_back(a.val);
        return out;
    }
    std::unique_ptr<EntryEnv> env_;
};

TEST_P(RatePrecision, Commands) {
    const RateCase& c = *GetParam().c;
    X87Precision mode(GetParam().precision);

    // Clock and rate in one record: the device clock is set, then the rate at that clock.
    Bytes clkRate = ClkRate(1, c.clock, c.rate);
    ASSERT_EQ(STATUS_OK, env_->Send(DAC_CMD_SET_CLK_RATE, clkRate.data()));
    EXPECT_EQ(DividerWrites(), std::vector<uint32_t>{c.divider});
    EXPECT_EQ(Hex(Get<double>(clkRate, 12)), Hex(c.obtained));

    Bytes rate = F64(0.0);
    ASSERT_EQ(STATUS_OK, env_->Send(DAC_CMD_GET_RATE, rate.data()));
    EXPECT_EQ(Hex(Get<double>(rate, 0)), Hex(c.obtained));

    // The rate alone, at the device clock just stored.
    env_->board.ClearTrace();
    rate = F64(c.rate);
    ASSERT_EQ(STATUS_OK, env_->Send(DAC_CMD_SET_RATE, rate.data()));
    EXPECT_EQ(DividerWrites(), std::vector<uint32_t>{c.divider});
    EXPECT_EQ(Hex(Get<double>(rate, 0)), Hex(c.obtained));
}

// A settings file as a user saves it: the device reader's rate decides the divider, and a save
// stores the rate obtained with two decimals.
TEST_P(RatePrecision, SettingsLoadAndSave) {
    const RateCase& c = *GetParam().c;
    const std::string file = "./" + test::UniqueName("fpmode") + ".ini";
    std::remove(file.c_str());
    ASSERT_TRUE(plat::ProfileWrite("S", "ExternalClockValue", c.clockText, file.c_str()));
    ASSERT_TRUE(plat::ProfileWrite("S", "SamplingRate", c.rateText, file.c_str()));
    plat::ProfileFlush(file.c_str());

    X87Precision mode(GetParam().precision);
    DacIniParam ini{};
    std::snprintf(ini.fileName, sizeof ini.fileName, "%s", file.c_str());
    std::snprintf(ini.section, sizeof ini.section, "S");
    ASSERT_EQ(STATUS_OK, env_->Send(DAC_CMD_READ_INI, &ini));
    const std::vector<uint32_t> writes = DividerWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), c.divider);

    ASSERT_EQ(STATUS_OK, env_->Send(DAC_CMD_WRITE_INI, &ini));
    char saved[128] = {};
    plat::ProfileRead("S", "SamplingRate", "", saved, sizeof saved, file.c_str());
    EXPECT_STREQ(saved, c.saved);
    std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, RatePrecision, ::testing::ValuesIn(AllParams()),
                         [](const auto& info) {
                             return std::string(PrecisionName(info.param.precision)) + "_" +
                                    info.param.c->label;
                         });

// An external clock value is stored rounded half up: floor(value + 0.5), the sum rounded to
// double.
struct ClockCase {
    const char* label;
    double value;
    uint32_t stored;
};

const ClockCase kClockCases[] = {
    // The largest double below 0.5: the sum 0.99999999999999994449 rounds to 1.0 in double (it
    // needs 54 bits); held at 64 bits it stays below 1 and gives 0.
    {"JustBelowOneHalf", 0.49999999999999994, 1},  {"OneHalf", 0.5, 1},
    {"BelowHalfway", 30000000.4, 30000000},        {"Halfway", 30000000.5, 30000001},
    {"LargestHalfway", 4294967294.5, 4294967295u},
};

struct ClockParam {
    Precision precision;
    const ClockCase* c;
};

void PrintTo(const ClockParam& p, std::ostream* os) {
    *os << PrecisionName(p.precision) << '_' << p.c->label;
}

std::vector<ClockParam> AllClockParams() {
    std::vector<ClockParam> out;
    for (Precision p : {Precision::Bits53, Precision::Bits64})
        for (const ClockCase& c : kClockCases)
            out.push_back({p, &c});
    return out;
}

class ClockPrecision : public ::testing::TestWithParam<ClockParam> {};

TEST_P(ClockPrecision, ExternalClockIsStoredTheSame) {
    GenericEnv env;
    X87Precision mode(GetParam().precision);
    double clock = GetParam().c->value;
    ASSERT_EQ(STATUS_OK, env.Service().SetClkValue(env.Module(), 3, &clock));
    EXPECT_EQ(env.LocalBlock().externalClock, GetParam().c->stored);
    EXPECT_EQ(Hex(clock), Hex(GetParam().c->value)) << "the caller's value is left as it was";
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockPrecision, ::testing::ValuesIn(AllClockParams()),
                         [](const auto& info) {
                             return std::string(PrecisionName(info.param.precision)) + "_" +
                                    info.param.c->label;
                         });

} // namespace
} // namespace mdac::dactest
