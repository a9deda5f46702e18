// Saving and loading the settings with real files in the test's working directory (on Windows
// through the system's private-profile functions).
#include <cstdio>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DeviceFixture.h"
#include "dac/IniFile.h"
#include "platform/Platform.h"

namespace mdac::test {
namespace {

using testbed::OnRegister;
using testbed::WrInd;
using testbed::Writes;

// Put and Get fall back on this section, so a test that passes another section to the service must
// also name it when it checks a key.
constexpr const char* kSection = "DACVELMAR";

// A settings file of its own per test, removed afterwards.
class TempIni {
public:
    // The "./" matters on Windows, where the private-profile functions look for a bare file name
    // in the Windows directory instead of the working one. Removing the file up front makes a new
    // object stand for a missing file, even if an earlier run was stopped before its destructor
    // ran.
    TempIni() : path_("./" + UniqueName("settings") + ".ini") { std::remove(path_.c_str()); }
    ~TempIni() { std::remove(path_.c_str()); }
    const char* Path() const { return path_.c_str(); }
    // A failed write ends just this helper, because ASSERT_TRUE returns from the function it
    // stands in; the calling test is marked as failed but runs on.
    void Put(const char* key, const char* value, const char* section = kSection) const {
        ASSERT_TRUE(plat::ProfileWrite(section, key, value, Path()));
        // The flush follows each write, before the service gets to open the same file by its path.
        plat::ProfileFlush(Path());
    }
    // The stored value, or "<absent>".
    std::string Get(const char* key, const char* section = kSection) const {
        char buf[IniSection::kValueSize] = {};
        // The default text lets a test tell a key that was not written from one that holds "0" or
        // nothing.
        plat::ProfileRead(section, key, "<absent>", buf, sizeof buf, Path());
        return buf;
    }

private:
    std::string path_;
};

// Adds a settings file and a trace filter to either fixture, so that the device service and the
// generic one are tested with the same helpers. The fixture is a template parameter, so its
// members must be reached through "this->" here; in the tests themselves, whose base is a concrete
// type, the plain names work.
template <class Fixture>
class SettingsBase : public Fixture {
protected:
    // Registers written to one register, in order.
    std::vector<uint32_t> WritesTo(uint32_t unit, uint32_t r) const {
        std::vector<uint32_t> out;
        // The trace holds reads and writes of both units since it was last cleared. Writes drops
        // the reads and OnRegister then keeps one register of one unit, so the values left show
        // the intermediate steps that the final register value hides.
        for (const testbed::Access& a : OnRegister(Writes(this->board_.Trace()), unit, r))
            out.push_back(a.val);
        return out;
    }
    // Built after the fixture part and destroyed before it. As each test gets a fixture object of
    // its own, no test sees keys that another one stored.
    TempIni ini_;
};

using DeviceSettingsTest = SettingsBase<DeviceFixture>;
using GenericSettingsTest = SettingsBase<GenericFixture>;

// ---- loading --------------------------------------------------------------------------------

TEST_F(DeviceSettingsTest, MissingFileAppliesTheDefaultsAndEndsWithDivider1) {
    // The presets give each field a value other than its default and set the neighbouring bits
    // too, so the checks show both what the load replaces and what it leaves alone. Here the low
    // 16 bits become the default mask 1 and the upper 16 stay set: 0xFFFF0001.
    board_.Set(kDac, reg::kChanMask, 0xFFFF0000);
    board_.Set(kDac, reg::kFormat, 0xFFFFFFFF);
    // The start-delay bit is set here because its default is off: the final control value must be
    // the master bit alone.
    board_.Set(kDac, reg::kCtrl, reg::kCtrlStartDelayEn | reg::kCtrlReset);
    board_.Set(kDac, reg::kStartDelay, 99);
    board_.Set(kDac, reg::kStartMode, 0xFFFF7FFF); // every start field set, bit 15 clear
    board_.Set(kMain, reg::kCtrl, reg::kCtrlMaster);
    ASSERT_EQ(srv_->ReadIniSettings(&module_, ini_.Path(), kSection), STATUS_OK);

    // Master bits 1: the DacUnit is master, the MainUnit is not; the reset bit is cleared.
    EXPECT_EQ(board_.Get(kDac, reg::kCtrl), reg::kCtrlMaster);
    EXPECT_EQ(board_.Get(kMain, reg::kCtrl), 0u);
    EXPECT_EQ(board_.Get(kDac, reg::kChanMask), 0xFFFF0001u);
    // Data format 0 in bits 0-7, code type 1 in bits 8-11.
    EXPECT_EQ(board_.Get(kDac, reg::kFormat), 0xFFFFF100u);
    // Start fields 0, 0, 1, 0, 0; bits 5, 13 and 16-31 as they were, bit 15 kept clear.
    EXPECT_EQ(board_.Get(kDac, reg::kStartMode), 0xFFFF20A0u);
    EXPECT_EQ(board_.Get(kDac, reg::kStartDelay), 0u);
    // Clock source 1 in the master, its fixed frequency replaces 100000.0: 60 MHz / 100 kHz.
    EXPECT_EQ(board_.Get(kDac, reg::kClkSource), 1u);
    EXPECT_EQ(ExternalClock(), 30000000u) << "the default clock value is not stored";
    EXPECT_EQ(DeviceClock(), 120000000u);
    // Then the device's SetRate: 120 MHz / 100 MHz + 0.5 rounds down to 1.
    EXPECT_EQ(WritesTo(kDac, reg::kRateDivider), (std::vector<uint32_t>{600, 1}));
    EXPECT_EQ(board_.Get(kDac, reg::kRateDivider), 1u);
    // The rate goes to the master's divider, so the unit that is not master gets no write.
    EXPECT_TRUE(WritesTo(kMain, reg::kRateDivider).empty());
}

// Two sets of keys feed the two parts of the load: ClockSource with BaseExternalClockValue goes to
// the generic part, ExternalClockValue to the device part, and SamplingRate serves both.
// MasterMode 2 has bit 1 set and bit 0 clear, which makes the MainUnit master and the DacUnit not.
TEST_F(DeviceSettingsTest, MainUnitAsMasterFromTheFile) {
    board_.Set(kMain, reg::kCtrl, reg::kCtrlEnable);
    ini_.Put("MasterMode", "2");
    ini_.Put("ClockSource", "13");
    // Source 13 has no fixed frequency, so this value is used and stored in the block as a whole
    // number: 40000000.4 becomes 40000000.
    ini_.Put("BaseExternalClockValue", "40000000.4");
    ini_.Put("ExternalClockValue", "90000000");
    ini_.Put("SamplingRate", "30000000");
    srv_->ReadIniSettings(&module_, ini_.Path(), kSection);
    EXPECT_EQ(board_.Get(kMain, reg::kCtrl), reg::kCtrlMaster) << "a new master starts disabled";
    EXPECT_EQ(board_.Get(kDac, reg::kCtrl), 0u);
    // Start mode in the MainUnit, whose register 3 then holds 7 until the clock source follows.
    EXPECT_EQ(board_.Get(kMain, reg::kStartMode), 0x80u);
    EXPECT_EQ(WritesTo(kMain, reg::kClkSource), (std::vector<uint32_t>{7, 13}));
    EXPECT_EQ(ExternalClock(), 40000000u);
    EXPECT_EQ(DeviceClock(), 90000000u);
    // Generic: 40 MHz / 30 MHz -> 1; device: 90 MHz / 30 MHz -> 3.
    EXPECT_EQ(WritesTo(kMain, reg::kRateDivider), (std::vector<uint32_t>{1, 3}));
}

// One text for one key, and the register bits it must end up in.
struct ParseCase {
    const char* name;
    const char* key;
    const char* text;
    uint32_t unit;
    uint32_t reg;
    // Limits the comparison to the field under test, since the other keys load their defaults into
    // the same registers.
    uint32_t mask;
    uint32_t expected;
    // Needed where the expected result is a cleared bit: starting from 0, a load that ignored the
    // key would pass as well.
    uint32_t before = 0; // the register before the load
};

class DeviceParseTest : public DeviceSettingsTest,
                        public ::testing::WithParamInterface<ParseCase> {};

TEST_P(DeviceParseTest, KeyLoadsAs) {
    const ParseCase& c = GetParam();
    // The file holds this one key, so the rest of the load runs on defaults. MasterMode then
    // defaults to 1, which is why the rate and start cases look at the DacUnit.
    ini_.Put(c.key, c.text);
    board_.Set(c.unit, c.reg, c.before);
    srv_->ReadIniSettings(&module_, ini_.Path(), kSection);
    EXPECT_EQ(board_.Get(c.unit, c.reg) & c.mask, c.expected);
}

constexpr uint32_t kAll = 0xFFFFFFFFu;
// Both units keep the master flag in the same bit of their control register, so one mask serves
// the MasterMode cases of either unit.
constexpr uint32_t kMasterBits = reg::kCtrlMaster;

// The same text can load differently by key: "017" is 15 for ChannelMask, which takes the base
// from the prefix, but 17 for DataFormat, which is read as decimal. Values are then cut to their
// field: 33 is 0x21, and five bits of it leave start source 1. The rate case rests on the default
// device clock: 120 MHz / 12 MHz gives divider 10. The names given to the cases become part of the
// test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Numbers, DeviceParseTest,
    ::testing::Values(
        // Auto base.
        ParseCase{"ChannelMaskHex", "ChannelMask", "0x3", kDac, reg::kChanMask, kAll, 3},
        ParseCase{"ChannelMaskUpperHex", "ChannelMask", "0XfF", kDac, reg::kChanMask, kAll, 0xFF},
        ParseCase{"ChannelMaskOctal", "ChannelMask", "017", kDac, reg::kChanMask, kAll, 15},
        ParseCase{"ChannelMaskLow16Bits", "ChannelMask", "0x12345", kDac, reg::kChanMask, kAll,
                  0x2345},
        ParseCase{"ChannelMaskMinusOne", "ChannelMask", "-1", kDac, reg::kChanMask, kAll, 0xFFFF},
        ParseCase{"ChannelMaskText", "ChannelMask", "mask", kDac, reg::kChanMask, kAll, 0},
        // Decimal: the reading stops at the first non-digit.
        ParseCase{"MasterModeHexIsZero", "MasterMode", "0x3", kDac, reg::kCtrl, kMasterBits, 0},
        ParseCase{"MasterModeHexLeavesMainNoMaster", "MasterMode", "0x3", kMain, reg::kCtrl,
                  kMasterBits, 0},
        ParseCase{"MasterModeThree", "MasterMode", "3", kMain, reg::kCtrl, kMasterBits,
                  kMasterBits},
        ParseCase{"DataFormatTrailingText", "DataFormat", "12abc", kDac, reg::kFormat, 0xFF, 12},
        ParseCase{"DataFormatOctalLooksDecimal", "DataFormat", "017", kDac, reg::kFormat, 0xFF, 17},
        ParseCase{"DataFormatPlus", "DataFormat", "+7", kDac, reg::kFormat, 0xFF, 7},
        ParseCase{"DataFormatNegative", "DataFormat", "-1", kDac, reg::kFormat, 0xFF, 0xFF},
        ParseCase{"CodeTypeText", "CodeType", "x", kDac, reg::kFormat, 0xF00, 0},
        // The whole 32-bit range that "%u" writes comes back, also where long is 32 bits.
        ParseCase{"CounterAbove31Bits", "StartDelayCounter", "4294967295", kDac, reg::kStartDelay,
                  kAll, 0xFFFFFFFFu},
        ParseCase{"CounterNegative", "StartDelayCounter", "-2", kDac, reg::kStartDelay, kAll,
                  0xFFFFFFFEu},
        ParseCase{"StartDelayEnableBit0Only", "StartDelayEnable", "2", kDac, reg::kCtrl,
                  reg::kCtrlStartDelayEn, 0, reg::kCtrlStartDelayEn},
        ParseCase{"StartDelayEnableOdd", "StartDelayEnable", "3", kDac, reg::kCtrl,
                  reg::kCtrlStartDelayEn, reg::kCtrlStartDelayEn},
        ParseCase{"StartSourceFiveBits", "StartBaseSource", "33", kDac, reg::kStartMode, 0x1F, 1},
        // Real: the device clock value and rate.
        ParseCase{"RateExponent", "SamplingRate", "1.2e7", kDac, reg::kRateDivider, kAll, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// The fraction is cut off, not rounded: 75000000.99 gives 75000000. Text without a number counts
// as 0 and does not bring back the default, as the second load shows by replacing the 75 MHz of
// the first.
TEST_F(DeviceSettingsTest, DeviceClockValueFromTheFile) {
    ini_.Put("ExternalClockValue", "75000000.99");
    srv_->ReadIniSettings(&module_, ini_.Path(), kSection);
    EXPECT_EQ(DeviceClock(), 75000000u);
    ini_.Put("ExternalClockValue", "not a number");
    srv_->ReadIniSettings(&module_, ini_.Path(), kSection);
    EXPECT_EQ(DeviceClock(), 0u);
}

// Bit 15 of the start-mode register has no key: loading keeps whatever it holds.
TEST_F(DeviceSettingsTest, LoadKeepsStartModeBit15) {
    // Both states are needed: with one alone, a load that forces the bit to that state would pass.
    // The 0x1F fills the start source, which must go back to 0, while 0x80 is the default start
    // mode 1.
    for (uint32_t bit15 : {0u, 0x8000u}) {
        board_.Set(kDac, reg::kStartMode, bit15 | 0x1F);
        srv_->ReadIniSettings(&module_, ini_.Path(), kSection);
        EXPECT_EQ(board_.Get(kDac, reg::kStartMode), bit15 | 0x80u);
    }
}

TEST_F(DeviceSettingsTest, OutputAndSkipSettingsAreSavedButNotLoaded) {
    board_.Set(kDac, reg::kCtrl, reg::kCtrlMaster | reg::kCtrlOutputSampleEn);
    board_.Set(kDac, reg::kOutputSample, 77);
    // All bits set checks that the counter is saved as an unsigned number, 4294967295 and not -1.
    board_.Set(kDac, reg::kSkipSample, 0xFFFFFFFF);
    srv_->WriteIniSettings(&module_, ini_.Path(), kSection);
    EXPECT_EQ(ini_.Get("OutputSampleEnable"), "1");
    EXPECT_EQ(ini_.Get("OutputSampleCounter"), "77");
    EXPECT_EQ(ini_.Get("SkipSampleEnable"), "0");
    EXPECT_EQ(ini_.Get("SkipSampleCounter"), "4294967295");

    // The registers now hold the opposite of the file: output sampling off and skipping on, with
    // other counters. A load that applied one of these keys would change a value checked below.
    board_.Set(kDac, reg::kCtrl, reg::kCtrlMaster | reg::kCtrlSkipSampleEn);
    board_.Set(kDac, reg::kOutputSample, 1);
    board_.Set(kDac, reg::kSkipSample, 2);
    // Cleared after the presets, so the write checks see what the load alone does.
    board_.ClearTrace();
    srv_->ReadIniSettings(&module_, ini_.Path(), kSection);
    EXPECT_TRUE(WritesTo(kDac, reg::kOutputSample).empty());
    EXPECT_TRUE(WritesTo(kDac, reg::kSkipSample).empty());
    EXPECT_EQ(board_.Get(kDac, reg::kOutputSample), 1u);
    EXPECT_EQ(board_.Get(kDac, reg::kSkipSample), 2u);
    const uint32_t ctrl = board_.Get(kDac, reg::kCtrl);
    EXPECT_EQ(ctrl & (reg::kCtrlOutputSampleEn | reg::kCtrlSkipSampleEn), reg::kCtrlSkipSampleEn);
}

// ---- saving ---------------------------------------------------------------------------------

TEST_F(DeviceSettingsTest, RateIsSavedWithTwoDecimals) {
    board_.Set(kDac, reg::kCtrl, reg::kCtrlMaster);
    // 12345678 / 10000 is 1234.5678, which two decimals round to 1234.57. The master bit above is
    // needed, as no rate is saved without a master.
    Block().deviceClock = 12345678;
    board_.Set(kDac, reg::kRateDivider, 10000);
    srv_->WriteIniSettings(&module_, ini_.Path(), kSection);
    EXPECT_EQ(ini_.Get("SamplingRate"), "1234.57");
    EXPECT_EQ(ini_.Get("ExternalClockValue"), "12345678.00");
}

TEST_F(DeviceSettingsTest, CodeTypeEndsAsTheBlocksEncoding) {
    // The low byte 0xAB is data format 171 and bits 8-11 hold code type 5. The block says 2, so
    // the saved CodeType shows which of the two sources the writer took.
    board_.Set(kDac, reg::kFormat, 0x5AB);
    Block().encoding = 2;
    srv_->WriteIniSettings(&module_, ini_.Path(), kSection);
    EXPECT_EQ(ini_.Get("CodeType"), "2");
    EXPECT_EQ(ini_.Get("DataFormat"), "171");
}

// Same presets as in the device test before it, but here the 5 from the register is saved and the
// block's encoding has no effect.
TEST_F(GenericSettingsTest, GenericWriterSavesTheCodeTypeRegister) {
    board_.Set(kDac, reg::kFormat, 0x5AB);
    Block().encoding = 2;
    srv_->WriteIniSettings(&module_, ini_.Path(), kSection);
    EXPECT_EQ(ini_.Get("CodeType"), "5");
}

// Everything the generic writer stores, with the DacUnit master and an external clock source.
TEST_F(GenericSettingsTest, GenericWriterKeysAndFormats) {
    board_.Set(kDac, reg::kCtrl,
               reg::kCtrlMaster | reg::kCtrlStartDelayEn | reg::kCtrlSkipSampleEn);
    // With both units master, MasterMode is 3 and the clock source, rate and start fields come
    // from the DacUnit, the one whose registers are set up here.
    board_.Set(kMain, reg::kCtrl, reg::kCtrlMaster);
    // The upper half is not part of the mask: 0xFFFF0003 is saved as 3.
    board_.Set(kDac, reg::kChanMask, 0xFFFF0003);
    board_.Set(kDac, reg::kFormat, 0x312);
    board_.Set(kDac, reg::kClkSource, 3);
    // Source 3 takes its frequency from the block, so this value is saved as
    // BaseExternalClockValue and also gives the rate: 40 MHz / 3 = 13333333.33.
    Block().externalClock = 40000000;
    board_.Set(kDac, reg::kRateDivider, 3);
    board_.Set(kDac, reg::kStartMode, 0x5FC5); // sources 5 and 31, both inversions, start mode
    // The top bit checks that the counter is written unsigned, as 2147483648.
    board_.Set(kDac, reg::kStartDelay, 0x80000000u);
    board_.Set(kDac, reg::kOutputSample, 7);
    board_.Set(kDac, reg::kSkipSample, 8);
    srv_->WriteIniSettings(&module_, ini_.Path(), kSection);

    const std::vector<std::pair<const char*, const char*>> expected{
        {"MasterMode", "3"},
        {"ChannelMask", "3"},
        {"ClockSource", "3"},
        {"BaseExternalClockValue", "40000000.00"},
        {"SamplingRate", "13333333.33"},
        {"DataFormat", "18"},
        {"CodeType", "3"},
        {"StartBaseSource", "5"},
        {"StartBaseInverting", "1"},
        {"StartMode", "1"},
        {"StopSource", "31"},
        {"StopInverting", "1"},
        {"StartDelayEnable", "1"},
        {"StartDelayCounter", "2147483648"},
        {"OutputSampleEnable", "0"},
        {"OutputSampleCounter", "7"},
        {"SkipSampleEnable", "1"},
        {"SkipSampleCounter", "8"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(ini_.Get(key), value) << key;
    EXPECT_EQ(ini_.Get("ExternalClockValue"), "<absent>") << "a device key";
}

// Sources 1 and 2 have fixed frequencies: an earlier clock-value entry stays as it was.
TEST_F(GenericSettingsTest, FixedSourceLeavesTheEarlierClockValueEntry) {
    // The entry is put there by hand with a value unlike any clock of this test, so finding it
    // again means that the writer skipped the key.
    ini_.Put("BaseExternalClockValue", "12.50");
    for (uint32_t source : {1u, 2u}) {
        board_.Set(kDac, reg::kCtrl, reg::kCtrlMaster);
        board_.Set(kDac, reg::kClkSource, source);
        board_.Set(kDac, reg::kRateDivider, 2);
        srv_->WriteIniSettings(&module_, ini_.Path(), kSection);
        EXPECT_EQ(ini_.Get("BaseExternalClockValue"), "12.50") << "source " << source;
        EXPECT_EQ(ini_.Get("ClockSource"), std::to_string(source));
    }
}

// The device has no clock-source register: "ClockSource" keeps the master's clock source as
// the generic writer stored it, and the device clock value is saved whatever that source is.
TEST_F(DeviceSettingsTest, DeviceWriterKeepsTheClockSourceAndAlwaysSavesItsClock) {
    for (uint32_t source : {1u, 2u, 13u}) {
        SCOPED_TRACE(source);
        // A new file for each pass, so keys saved for the previous source can't satisfy the checks
        // of this one.
        TempIni ini;
        board_.Set(kDac, reg::kCtrl, reg::kCtrlMaster);
        board_.Set(kDac, reg::kClkSource, source);
        board_.Set(kDac, reg::kRateDivider, 4);
        // 100000001 / 4 = 25000000.25, so the saved rate must come from the device clock and not
        // from the frequency of the clock source under test.
        Block().deviceClock = 100000001;
        srv_->WriteIniSettings(&module_, ini.Path(), kSection);
        EXPECT_EQ(ini.Get("ClockSource"), std::to_string(source));
        EXPECT_EQ(ini.Get("ExternalClockValue"), "100000001.00");
        EXPECT_EQ(ini.Get("SamplingRate"), "25000000.25");
    }
}

// Without a master there is no rate and no start mode to save: those keys keep what an earlier
// save stored (or stay absent).
TEST_F(DeviceSettingsTest, NoMasterLeavesRateAndStartKeysAsTheyWere) {
    ini_.Put("SamplingRate", "555.00");
    ini_.Put("StartMode", "0");
    // With the block's 10 MHz this divider would give a rate of 5 MHz, so the kept 555.00 shows
    // that no rate was worked out. No control register is given the master bit in this test.
    board_.Set(kDac, reg::kRateDivider, 2);
    srv_->WriteIniSettings(&module_, ini_.Path(), kSection);
    EXPECT_EQ(ini_.Get("SamplingRate"), "555.00");
    EXPECT_EQ(ini_.Get("StartMode"), "0");
    EXPECT_EQ(ini_.Get("StartBaseSource"), "<absent>");
    EXPECT_EQ(ini_.Get("MasterMode"), "0");
    EXPECT_EQ(ini_.Get("ClockSource"), "4") << "the generic source without a master";
    EXPECT_EQ(ini_.Get("ExternalClockValue"), "10000000.00");
}

TEST_F(DeviceSettingsTest, SectionsAreIndependent) {
    board_.Set(kDac, reg::kChanMask, 5);
    srv_->WriteIniSettings(&module_, ini_.Path(), "First");
    board_.Set(kDac, reg::kChanMask, 6);
    srv_->WriteIniSettings(&module_, ini_.Path(), "Second");
    EXPECT_EQ(ini_.Get("ChannelMask", "First"), "5");
    EXPECT_EQ(ini_.Get("ChannelMask", "Second"), "6");
    // The register still holds the 6 of the second save, so reading 5 back proves that the load
    // took the value from the named section.
    srv_->ReadIniSettings(&module_, ini_.Path(), "First");
    EXPECT_EQ(board_.Get(kDac, reg::kChanMask), 5u);
}

// ---- round trip -----------------------------------------------------------------------------

struct RoundTripCase {
    const char* name;
    // Bit 0 stands for the DacUnit and bit 1 for the MainUnit, as in the MasterMode key.
    uint32_t master; // the master bits
    // 1 and 2 have fixed frequencies; 3 uses the external clock value in the block, which then has
    // to survive the round trip too.
    uint32_t clockSource;
};

class DeviceRoundTripTest : public DeviceSettingsTest,
                            public ::testing::WithParamInterface<RoundTripCase> {};

// Save, scramble, load, compare. The register values are chosen so that bits without a key are 0,
// or are kept through the scrambling, because the file can't bring those back.
TEST_P(DeviceRoundTripTest, SaveAndLoadRestoreTheRegisters) {
    const RoundTripCase& c = GetParam();
    // The start mode, clock source and divider are kept in the master, so the test sets and
    // compares them in that unit and uses the other one to detect stray writes.
    const uint32_t masterUnit = (c.master & 1u) ? kDac : kMain;
    const uint32_t otherUnit = masterUnit == kDac ? kMain : kDac;
    board_.Set(kDac, reg::kCtrl,
               ((c.master & 1u) ? reg::kCtrlMaster : 0u) | reg::kCtrlStartDelayEn | reg::kCtrlBit7);
    board_.Set(kMain, reg::kCtrl, (c.master & 2u) ? reg::kCtrlMaster : 0u);
    board_.Set(kDac, reg::kChanMask, 0x000000A5);
    board_.Set(kDac, reg::kFormat, 0x333);
    // Start mode, bit 7, is 0 here while its default is 1, so a load that fell back on the default
    // would be noticed.
    board_.Set(masterUnit, reg::kStartMode, 0x4A53); // sources 19 and 10, inversions
    board_.Set(masterUnit, reg::kClkSource, c.clockSource);
    board_.Set(kDac, reg::kStartDelay, 0xFEDCBA98u);
    Block().externalClock = 45000000;
    Block().deviceClock = 100000000;
    Block().encoding = 3; // the device writer saves the code type as the block's encoding
    // A divider that does not divide the clock evenly: 100 MHz / 7 is saved as 14285714.29, and
    // 100 MHz divided by that is just under 7. The load gets 7 back because it adds 0.5 before it
    // cuts off the fraction.
    board_.Set(masterUnit, reg::kRateDivider, 7);
    ASSERT_EQ(srv_->WriteIniSettings(&module_, ini_.Path(), kSection), STATUS_OK);

    // Scramble everything the load restores.
    const uint32_t saved[] = {board_.Get(kDac, reg::kCtrl),
                              board_.Get(kMain, reg::kCtrl),
                              board_.Get(kDac, reg::kChanMask),
                              board_.Get(kDac, reg::kFormat),
                              board_.Get(masterUnit, reg::kStartMode),
                              board_.Get(masterUnit, reg::kClkSource),
                              board_.Get(kDac, reg::kStartDelay),
                              board_.Get(masterUnit, reg::kRateDivider)};
    // Puts the master in the wrong place: for a MainUnit case the DacUnit is master, for a DacUnit
    // case neither is. The load must therefore clear the flag as well as set it. Bit 7 stays set
    // because no key restores it, and the comparison expects the load to leave it alone.
    board_.Set(kDac, reg::kCtrl, reg::kCtrlBit7 | (masterUnit == kMain ? reg::kCtrlMaster : 0u));
    board_.Set(kMain, reg::kCtrl, 0);
    board_.Set(kDac, reg::kChanMask, 0);
    board_.Set(kDac, reg::kFormat, 0);
    board_.Set(masterUnit, reg::kStartMode, 0);
    board_.Set(masterUnit, reg::kClkSource, 0);
    board_.Set(kDac, reg::kStartDelay, 0);
    board_.Set(masterUnit, reg::kRateDivider, 2);
    // The other unit's divider gets a known value as well, which the last check expects to find
    // unchanged.
    board_.Set(otherUnit, reg::kRateDivider, 2);
    Block().externalClock = 1;
    Block().deviceClock = 1;

    ASSERT_EQ(srv_->ReadIniSettings(&module_, ini_.Path(), kSection), STATUS_OK);
    // Same order as the saved values and the names below: the three arrays are matched by index,
    // so a new register has to be added to all of them at the same place.
    const uint32_t loaded[] = {board_.Get(kDac, reg::kCtrl),
                               board_.Get(kMain, reg::kCtrl),
                               board_.Get(kDac, reg::kChanMask),
                               board_.Get(kDac, reg::kFormat),
                               board_.Get(masterUnit, reg::kStartMode),
                               board_.Get(masterUnit, reg::kClkSource),
                               board_.Get(kDac, reg::kStartDelay),
                               board_.Get(masterUnit, reg::kRateDivider)};
    const char* names[] = {"Dac ctrl",   "Main ctrl",    "channel mask", "format",
                           "start mode", "clock source", "start delay",  "rate divider"};
    for (size_t i = 0; i < sizeof saved / sizeof saved[0]; ++i)
        EXPECT_EQ(loaded[i], saved[i]) << names[i];
    EXPECT_EQ(DeviceClock(), 100000000u);
    // The fixed sources save no external clock value, so there is nothing in the file to restore
    // the block's value from in the other cases.
    if (c.clockSource == 3) {
        EXPECT_EQ(ExternalClock(), 45000000u);
    }
    EXPECT_EQ(board_.Get(otherUnit, reg::kRateDivider), 2u);
}

// Each unit is master once with a fixed source and once with the external one, which covers both
// places for the master's registers and both ways to save the clock.
INSTANTIATE_TEST_SUITE_P(Masters, DeviceRoundTripTest,
                         ::testing::Values(RoundTripCase{"DacMasterReference1", 1, 1},
                                           RoundTripCase{"DacMasterExternal3", 1, 3},
                                           RoundTripCase{"MainMasterExternal3", 2, 3},
                                           RoundTripCase{"MainMasterReference2", 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- without the shared block ---------------------------------------------------------------

TEST_F(DeviceSettingsTest, WithoutTheBlockNeitherCrashesNorStoresMadeUpClocks) {
    // Done before the first save, so both the writer and the reader run without the block.
    RefuseSharedArea();
    board_.Set(kDac, reg::kCtrl, reg::kCtrlMaster);
    board_.Set(kDac, reg::kFormat, 0x700);
    board_.Set(kDac, reg::kClkSource, 1);
    EXPECT_EQ(srv_->WriteIniSettings(&module_, ini_.Path(), kSection), STATUS_OK);
    EXPECT_EQ(ini_.Get("CodeType"), "7") << "the register's code type stays";
    EXPECT_EQ(ini_.Get("ExternalClockValue"), "<absent>");
    EXPECT_EQ(ini_.Get("SamplingRate"), "<absent>");
    // Keys that come from registers alone are still saved, so the file is usable for the load that
    // follows.
    EXPECT_EQ(ini_.Get("ChannelMask"), "0");
    EXPECT_EQ(srv_->ReadIniSettings(&module_, ini_.Path(), kSection), STATUS_OK);
    // The file holds code type 7 and data format 0, which is 0x700 again; the default code type 1
    // would have left 0x100.
    EXPECT_EQ(board_.Get(kDac, reg::kFormat), 0x700u);
}

} // namespace
} // namespace mdac::test
