// The dialog's core: which block it was handed, the form made from it and back, the checks
// before anything is applied, and the number formats.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "PackedValue.h"
#include "core/Form.h"

namespace mdac::dlg {
namespace {

using mdac::test::Val;

// A block with a distinct value in every field, so a field read from or written to the wrong
// place shows.
PropBlock Sample() {
    // Value-initialising first leaves every field not set below at zero, so the whole-block memcmp
    // checks in later tests compare defined bytes.
    PropBlock p{};
    p.size = sizeof(PropBlock);
    std::strcpy(p.title, "DACVELMAR (CMODULE_0000)");
    p.bits = 16;
    p.codeType = 2;
    p.fifoSize = 8192;
    p.chanCnt = 4;
    // Channels 0 and 2, both below chanCnt. FormFromBlock drops bits at or above the count, so a
    // mask such as 0x0015 would not survive the unchanged round trip.
    p.chanMask = 0x0005;
    p.masterBits = kMasterMain;
    p.rate = 2500000.0;
    p.minRate = 25000000;
    p.maxRate = 600000000;
    p.clock = 10000000.0;
    p.clockSource = 7;
    p.freqSource0 = 66666667;
    p.freqSource1 = 60000000;
    p.freqSource2 = 50000000;
    p.genericClock = 60000000.0;
    p.dataFormat = 0x21;
    p.startDelayCounter = 11;
    p.outputSampleCounter = 22;
    p.skipSampleCounter = 33;
    p.startDelayEnable = 1;
    p.outputSampleEnable = 0;
    p.skipSampleEnable = 1;
    // Wider than 16 bits, so a source cut down to a half word on its way through the form would
    // show.
    p.startBaseSource = 0x10203;
    p.startBaseInverting = 1;
    p.stopSource = 9;
    p.stopInverting = 0;
    p.startMode = 3;
    return p;
}

TEST(Recognise, TellsTheGenericBlockFromTheDeviceBlock) {
    PropBlock p = Sample();
    // Starts as the opposite of the expected answer, so the check passes only if Recognise really
    // writes the kind.
    BlockKind kind = BlockKind::Device;
    EXPECT_EQ(&p, Recognise(&p, &kind));
    EXPECT_EQ(BlockKind::Generic, kind);

    DevPropBlock dev{};
    dev.prop = &p;
    // The pointer returned is the inner PropBlock, not the device block passed in, so callers read
    // the settings the same way for both kinds.
    EXPECT_EQ(&p, Recognise(&dev, &kind));
    EXPECT_EQ(BlockKind::Device, kind);
}

TEST(Recognise, RefusesWhatIsNeither) {
    BlockKind kind = BlockKind::Generic;
    EXPECT_EQ(nullptr, Recognise(nullptr, &kind));
    PropBlock wrongSize = Sample();
    // Any size other than sizeof(PropBlock) disqualifies the block, even though all its other
    // fields are good.
    wrongSize.size = 181;
    EXPECT_EQ(nullptr, Recognise(&wrongSize, &kind));
    DevPropBlock empty{};
    EXPECT_EQ(nullptr, Recognise(&empty, &kind)) << "device block without its PropBlock";
    PropBlock inner = Sample();
    // The inner block has to pass the size check as well: a non-null prop alone does not make a
    // device block.
    inner.size = 0;
    DevPropBlock bad{};
    bad.prop = &inner;
    EXPECT_EQ(nullptr, Recognise(&bad, &kind)) << "device block pointing at no PropBlock";
}

// The form as made from a block gives the same block back: nothing is lost or moved.
TEST(Form, UnchangedFormGivesTheBlockBack) {
    for (BlockKind kind : {BlockKind::Generic, BlockKind::Device}) {
        PropBlock p = Sample();
        // Validate fills in a block that already exists. Fields it does not apply for the kind
        // keep what is there, so out has to start as a copy of p.
        PropBlock out = p;
        Form f = FormFromBlock(p);
        ASSERT_FALSE(Validate(f, kind, &out).has_value());
        // Rate and clock pass through text on the way, so this also demands that their doubles
        // come back bit for bit.
        EXPECT_EQ(0, std::memcmp(&p, &out, sizeof p)) << "kind " << static_cast<int>(kind);
    }
}

TEST(Form, ShowsChannelsOfTheChannelCountOnly) {
    PropBlock p = Sample();
    p.chanCnt = 2;
    p.chanMask = 0x000E; // channel 2 and 3 set by the hardware; the module has 2
    EXPECT_EQ(2u, ShownChannels(p));
    // Only bits 0 and 1 belong to two channels: 0xE & 0x3 = 0x2. Bits 2 and 3 are dropped from the
    // form.
    EXPECT_EQ(0x2u, FormFromBlock(p).chanMask);
    p.chanCnt = 40;
    EXPECT_EQ(16u, ShownChannels(p)) << "the mask has 16 bits";
}

// Edited fields land in their own block fields.
TEST(Form, EditedFieldsReachTheirPlaces) {
    PropBlock p = Sample();
    Form f = FormFromBlock(p);
    // The exact complement of Sample's 0x5 within four channels, so each channel's bit has to
    // change.
    f.chanMask = 0xA;
    f.master = kMasterDac;
    // Valid text on purpose: the block must ignore it because the device kind does not apply this
    // field, not because it fails to parse.
    f.clockSource = "0x2";
    f.clock = "12000000.5";
    f.rate = "3000000";
    f.startSource = "4294967295";
    // This switch and the four below each take the opposite of Sample's value, so one that is not
    // carried over, or lands in a neighbour's field, is noticed.
    f.startInverting = false;
    f.stopSource = "12";
    f.stopInverting = true;
    f.startMode = "1";
    f.startDelayEnable = false;
    f.startDelay = "65535";
    f.outputSampleEnable = true;
    f.outputSample = "0";
    f.skipSampleEnable = false;
    // Blanks around a number are accepted; the block is expected to hold 44.
    f.skipSample = " 44 ";
    PropBlock out = p;
    ASSERT_FALSE(Validate(f, BlockKind::Device, &out).has_value());
    EXPECT_EQ(0xAu, Val(out.chanMask));
    EXPECT_EQ(kMasterDac, Val(out.masterBits));
    // The device selects no clock source: the block keeps the one it came with.
    EXPECT_EQ(7u, Val(out.clockSource));
    EXPECT_DOUBLE_EQ(12000000.5, Val(out.clock));
    EXPECT_DOUBLE_EQ(3000000.0, Val(out.rate));
    EXPECT_EQ(0xFFFFFFFFu, Val(out.startBaseSource));
    EXPECT_EQ(0, Val(out.startBaseInverting));
    EXPECT_EQ(12u, Val(out.stopSource));
    EXPECT_EQ(1, Val(out.stopInverting));
    EXPECT_EQ(1, Val(out.startMode));
    EXPECT_EQ(0, Val(out.startDelayEnable));
    EXPECT_EQ(65535, Val(out.startDelayCounter));
    EXPECT_EQ(1, Val(out.outputSampleEnable));
    EXPECT_EQ(0, Val(out.outputSampleCounter));
    EXPECT_EQ(0, Val(out.skipSampleEnable));
    EXPECT_EQ(44, Val(out.skipSampleCounter));
    // Shown, not applied from a device block: kept as they were.
    EXPECT_EQ(Val(p.dataFormat), Val(out.dataFormat));
    EXPECT_EQ(Val(p.codeType), Val(out.codeType));
    EXPECT_DOUBLE_EQ(Val(p.genericClock), Val(out.genericClock));
    EXPECT_STREQ(p.title, out.title);
}

TEST(Form, EditabilityFollowsWhatEachServiceApplies) {
    EXPECT_TRUE(Editable(Field::DataFormat, BlockKind::Generic));
    EXPECT_FALSE(Editable(Field::DataFormat, BlockKind::Device));
    EXPECT_TRUE(Editable(Field::CodeType, BlockKind::Generic));
    EXPECT_FALSE(Editable(Field::CodeType, BlockKind::Device));
    // Rate and clock mirror data format and code type: these apply to a device block only, those
    // to a generic one only. Validate follows the same split and skips the text of a field the
    // kind does not apply, as the "junk" cases in the table below show.
    for (Field f : {Field::Rate, Field::Clock}) {
        EXPECT_FALSE(Editable(f, BlockKind::Generic)) << Label(f);
        EXPECT_TRUE(Editable(f, BlockKind::Device)) << Label(f);
    }
    // The device has one clock: its clock-source operations do nothing.
    EXPECT_FALSE(Editable(Field::ClockSource, BlockKind::Generic));
    EXPECT_FALSE(Editable(Field::ClockSource, BlockKind::Device));
}

TEST(Form, AFieldThatCannotBeChangedSaysWhy) {
    for (BlockKind kind : {BlockKind::Generic, BlockKind::Device}) {
        for (int i = 0; i < kFieldCount; ++i) {
            // The cast needs the Field values to run from 0 to kFieldCount - 1 without gaps; a new
            // field inside that range is then checked here automatically.
            const Field f = static_cast<Field>(i);
            // Holds in both directions: an editable field has no reason text, and a fixed field
            // must have one.
            EXPECT_EQ(Editable(f, kind), WhyFixed(f, kind).empty()) << Label(f);
        }
    }
    EXPECT_NE(std::string::npos, WhyFixed(Field::ClockSource, BlockKind::Device).find("one clock"));
    EXPECT_NE(std::string::npos, PageNote(Page::Output, BlockKind::Device).find("data format"));
    EXPECT_EQ("", PageNote(Page::Output, BlockKind::Generic));
    EXPECT_EQ("", PageNote(Page::Counters, BlockKind::Device));
    // The device's clock source: the number the block holds, said to be unused, not the
    // frequency of a source the device does not follow.
    PropBlock p = Sample();
    // Source 0 has a known frequency, so a device list that wrongly looked it up would show
    // 66.666667 MHz, as the generic list does.
    p.clockSource = 0;
    p.freqSource0 = 66666667;
    const std::vector<Choice> device = Choices(Field::ClockSource, p, BlockKind::Device);
    ASSERT_EQ(1u, device.size());
    EXPECT_EQ("0: not used by this device", device[0].text);
    EXPECT_EQ("0: 66.666667 MHz", Choices(Field::ClockSource, p, BlockKind::Generic)[0].text);
    EXPECT_EQ("samples, 0 to 65535", UnitAndRange(Field::SkipSample));
    EXPECT_EQ("", UnitAndRange(Field::Rate));
}

struct Check {
    // Becomes the last part of the generated test name, so it must be unique in the table and use
    // only letters and digits.
    const char* name;
    BlockKind kind;
    Field field;
    const char* text; // into the field's text (or the mask / master, see Apply)
    bool valid;
};

void Put(Form& f, const Check& c) {
    // Text gives the string behind a field, or null for one not kept as text; channels and master
    // are then set as numbers. Their rows must hold text that std::stoul can read, since it throws
    // otherwise. Base 0 lets the mask be written in hex, as in "0x10".
    if (std::string* t = f.Text(c.field))
        *t = c.text;
    else if (c.field == Field::Channels)
        f.chanMask = static_cast<uint32_t>(std::stoul(c.text, nullptr, 0));
    else if (c.field == Field::Master)
        f.master = static_cast<uint32_t>(std::stoul(c.text));
}

// Instantiated below under the prefix Cases, so googletest lists it as Cases/Validation, apart
// from the plain Validation tests that use no fixture.
class Validation : public ::testing::TestWithParam<Check> {};

// A refused entry names its field and leaves the block as it was; an accepted one does not
// stop the others.
TEST_P(Validation, RefusesWhatDoesNotFitAndNamesTheField) {
    const Check& c = GetParam();
    PropBlock p = Sample();
    PropBlock out = p;
    Form f = FormFromBlock(p);
    // Has to come before Put, which may overwrite it. A master unit makes the rate mandatory,
    // which the zero-rate case needs. It also differs from Sample's master, so a block written
    // before a later field is refused would fail the memcmp below.
    f.master = kMasterDac;
    Put(f, c);
    std::optional<Problem> bad = Validate(f, c.kind, &out);
    if (c.valid) {
        EXPECT_FALSE(bad.has_value()) << (bad ? bad->message : "");
        // An accepted row proves only that no problem is reported; the values written are checked
        // in EditedFieldsReachTheirPlaces.
        return;
    }
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(c.field, bad->field);
    // rfind from position 0 tests for a prefix: the message must begin with the field's label.
    EXPECT_EQ(0u, bad->message.rfind(Label(c.field), 0)) << bad->message;
    EXPECT_EQ(0, std::memcmp(&p, &out, sizeof p)) << "nothing may change before all are valid";
}

constexpr BlockKind G = BlockKind::Generic;
constexpr BlockKind D = BlockKind::Device;

// Most rows sit on a limit. Counters take 65535 but not 65536, and the clock stops at 4294967295,
// so "5G" (5000000000) is refused once scaled. With Sample's four channels, mask 0xF fills them
// all while 0x10 sets bit 4, which belongs to a fifth. "1e400" is beyond a double and counts as
// invalid instead of becoming infinity.
INSTANTIATE_TEST_SUITE_P(
    Cases, Validation,
    ::testing::Values(Check{"CounterMax", D, Field::SkipSample, "65535", true},
                      Check{"CounterTooBig", D, Field::SkipSample, "65536", false},
                      Check{"CounterNegative", D, Field::StartDelay, "-1", false},
                      Check{"CounterEmpty", D, Field::OutputSample, "", false},
                      Check{"CounterNotANumber", D, Field::OutputSample, "12a", false},
                      Check{"CounterHex", G, Field::SkipSample, "0xFFFF", true},
                      Check{"CounterHexTooBig", G, Field::SkipSample, "0x10000", false},
                      Check{"CounterHuge", G, Field::SkipSample, "99999999999999999999", false},
                      Check{"CounterFraction", G, Field::StartDelay, "1.5", false},
                      Check{"RateZeroWithMaster", D, Field::Rate, "0", false},
                      Check{"RateNegative", D, Field::Rate, "-5", false},
                      Check{"RateInfinite", D, Field::Rate, "inf", false},
                      Check{"RateOverflows", D, Field::Rate, "1e400", false},
                      Check{"RateNan", D, Field::Rate, "nan", false},
                      Check{"RateComma", D, Field::Rate, "1,5", false},
                      Check{"RateExponent", D, Field::Rate, "2.5e6", true},
                      Check{"RateScaled", D, Field::Rate, "2.5M", true},
                      Check{"RateWithUnit", D, Field::Rate, "1 MHz", true},
                      Check{"RateLowerCaseUnit", D, Field::Rate, "10khz", true},
                      Check{"RateMilliRefused", D, Field::Rate, "1m", false},
                      Check{"ClockScaled", D, Field::Clock, "120M", true},
                      Check{"ClockScaledTooBig", D, Field::Clock, "5G", false},
                      Check{"RateIgnoredByGeneric", G, Field::Rate, "junk", true},
                      Check{"ClockZero", D, Field::Clock, "0", false},
                      Check{"ClockTooBig", D, Field::Clock, "4294967296", false},
                      Check{"ClockMax", D, Field::Clock, "4294967295", true},
                      Check{"FormatByte", G, Field::DataFormat, "255", true},
                      Check{"FormatTooBig", G, Field::DataFormat, "256", false},
                      Check{"FormatIgnoredByDevice", D, Field::DataFormat, "junk", true},
                      Check{"CodeTypeNotANumber", G, Field::CodeType, "x", false},
                      Check{"StartModeTooBig", D, Field::StartMode, "256", false},
                      Check{"StopSourceWord", D, Field::StopSource, "4294967296", false},
                      Check{"MaskBeyondChannels", D, Field::Channels, "0x10", false},
                      Check{"MaskWithinChannels", D, Field::Channels, "0xF", true},
                      Check{"MasterOutOfRange", D, Field::Master, "4", false}),
    [](const ::testing::TestParamInfo<Check>& info) { return std::string(info.param.name); });

// Without a master unit no rate is programmed: the 0 Hz the block then reports may stay.
TEST(Validation, RateZeroWithoutMasterIsAccepted) {
    PropBlock p = Sample();
    p.masterBits = kMasterNone;
    p.rate = 0.0;
    PropBlock out = p;
    Form f = FormFromBlock(p);
    EXPECT_FALSE(Validate(f, D, &out).has_value());
    // Nothing but the master changes; the form still holds the zero rate accepted a moment ago, so
    // the refusal comes from the combination.
    f.master = kMasterDac;
    EXPECT_TRUE(Validate(f, D, &out).has_value()) << "a master unit needs a rate";
}

TEST(Validation, TheFirstInvalidFieldIsReported) {
    PropBlock p = Sample();
    PropBlock out = p;
    Form f = FormFromBlock(p);
    // Both entries are invalid, yet Validate returns a single Problem. The start mode is checked
    // before the skip counter, so that order decides what the user is told.
    f.startMode = "x";
    f.skipSample = "70000";
    std::optional<Problem> bad = Validate(f, D, &out);
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(Field::StartMode, bad->field);
    EXPECT_EQ(Page::Trigger, PageOf(bad->field));
}

TEST(Numbers, FormatGivesTheValueBack) {
    // A null text leaves the spelling open: for those values only the way back through ParseReal
    // is checked.
    struct {
        double value;
        const char* text;
    } cases[] = {{25000000.0, "25000000"},
                 {0.0, "0"},
                 {0.5, "0.5"},
                 {1234.25, "1234.25"},
                 {1e15, nullptr},
                 {10000000.0 / 3.0, nullptr},
                 {120000000.9, "120000000.9"},
                 {4294967295.0, "4294967295"}};
    for (const auto& c : cases) {
        std::string text = FormatReal(c.value);
        if (c.text) {
            EXPECT_EQ(c.text, text);
        }
        // A decimal comma would make the text unreadable on the way back, whatever the locale.
        EXPECT_EQ(std::string::npos, text.find(',')) << text;
        double back = 0.0;
        ASSERT_TRUE(ParseReal(text, &back)) << text;
        // Exact equality, not EXPECT_DOUBLE_EQ: a value such as 10000000.0 / 3.0 needs enough
        // digits in its text to give the identical double, or an untouched form would alter the
        // block.
        EXPECT_EQ(c.value, back) << text;
    }
    EXPECT_EQ("60000000 Hz", FormatHz(60000000));
}

// Frequencies read as velmarctl takes them and shown with their unit; the rate the divider will
// give, as the driver rounds it.
TEST(Numbers, FrequenciesWithUnitsAndTheRateTheDividerGives) {
    struct {
        const char* text;
        double hz;
    } parsed[] = {{"2.5M", 2.5e6}, {"1 MHz", 1e6}, {"1mhz", 1e6},  {"10k", 1e4},
                  {"10 kHz", 1e4}, {"1G", 1e9},    {"500Hz", 500}, {"66666666.67", 66666666.67}};
    for (const auto& c : parsed) {
        double v = 0;
        EXPECT_TRUE(ParseFrequency(c.text, &v)) << c.text;
        EXPECT_DOUBLE_EQ(c.hz, v) << c.text;
    }
    double v = 0;
    // A lone "m" could mean milli and is refused, although "1mhz" is taken above because the unit
    // settles it. A prefix without a number, a doubled prefix and a decimal comma fail too.
    for (const char* bad : {"", "M", "1m", "1 x", "1MM", "fast", "1,5M"})
        EXPECT_FALSE(ParseFrequency(bad, &v)) << bad;
    EXPECT_EQ("25 MHz", FormatFreq(25e6));
    // Six decimals at most, rounded, with trailing zeros dropped: 66666666.67 Hz gives 66.666667,
    // while 25e6 gives plain 25.
    EXPECT_EQ("66.666667 MHz", FormatFreq(200e6 / 3));
    EXPECT_EQ("100 kHz", FormatFreq(1e5));
    EXPECT_EQ("600 MHz", FormatFreq(6e8));
    EXPECT_EQ("1.2 GHz", FormatFreq(1.2e9));
    EXPECT_EQ("0 Hz", FormatFreq(0));

    Form f;
    f.master = kMasterDac;
    f.clock = "10000000";
    f.rate = "1.5M";
    // 10000000 / 1500000 is 6.67, rounded to divider 7, and 10 MHz / 7 is 1.428571 MHz.
    EXPECT_EQ("gives 1.428571 MHz (divider 7)", RateObtained(f));
    f.rate = "1 GHz";
    // 10 MHz / 1 GHz is 0.01, which would round to 0; the divider is never below 1, so the full
    // clock comes out.
    EXPECT_EQ("gives 10 MHz (divider 1)", RateObtained(f));
    // The driver's rule, also where a quotient overflows: a rate so small that clock / rate is
    // infinite gives divider 1 in the driver, so the dialog says so too.
    f.rate = "1e-310";
    EXPECT_EQ("gives 10 MHz (divider 1)", RateObtained(f));
    f.rate = "2.5";
    // The quotient is exactly 4000000, which shows that the divider is not held to 16 bits.
    EXPECT_EQ("gives 2.5 Hz (divider 4000000)", RateObtained(f));
    f.rate = "junk";
    EXPECT_EQ("", RateObtained(f));
    // A good rate again, so the message that follows can only come from the missing master unit.
    f.rate = "1M";
    f.master = kMasterNone;
    EXPECT_EQ("no master unit: no rate is programmed", RateObtained(f));
}

TEST(Form, NamedChoicesAndSpinRanges) {
    PropBlock p = Sample();
    p.freqSource0 = 66666667;
    p.freqSource1 = 60000000;
    p.clockSource = 1;
    // Called without a kind, Choices gives the full list of sources, not the single entry a device
    // block gets.
    std::vector<Choice> clock = Choices(Field::ClockSource, p);
    ASSERT_EQ(7u, clock.size());
    EXPECT_EQ("0: 66.666667 MHz", clock[0].text);
    EXPECT_EQ("1: 60 MHz", clock[1].text);
    EXPECT_EQ("4: external clock", clock[4].text);
    p.clockSource = 7; // a MainUnit master's source: listed as it stands
    clock = Choices(Field::ClockSource, p);
    // A value outside the named choices is added at the end, so the list can still show what the
    // block holds.
    EXPECT_EQ(7u, clock.back().value);
    EXPECT_EQ("7", clock.back().text);
    p.codeType = 1;
    std::vector<Choice> code = Choices(Field::CodeType, p);
    ASSERT_EQ(2u, code.size());
    EXPECT_EQ("1: two's complement", code[1].text);
    // An empty list means the field has no named values and is entered as a number.
    EXPECT_TRUE(Choices(Field::StartSource, p).empty());
    // A limit for the spin button only, not for what may be typed: Validate accepts 4294967295 as
    // a start source. Likewise the start mode spins to 1, though Sample's 3 is valid. For the
    // rate, 0 stands for no spin range.
    EXPECT_EQ(31u, SpinMax(Field::StartSource));
    EXPECT_EQ(31u, SpinMax(Field::StopSource));
    EXPECT_EQ(255u, SpinMax(Field::DataFormat));
    EXPECT_EQ(1u, SpinMax(Field::StartMode));
    EXPECT_EQ(0u, SpinMax(Field::Rate));
}

TEST(Numbers, ParseWordTakesDecimalAndHexWithinTheLimit) {
    uint32_t v = 7;
    EXPECT_TRUE(ParseWord("0", 255, &v));
    EXPECT_EQ(0u, v);
    // The prefix and the digits may mix upper and lower case, and the limit itself is still
    // allowed: 0xFF is 255.
    EXPECT_TRUE(ParseWord("0XfF", 255, &v));
    EXPECT_EQ(255u, v);
    EXPECT_TRUE(ParseWord("4294967295", 0xFFFFFFFFu, &v));
    EXPECT_EQ(0xFFFFFFFFu, v);
    // Put back to a value none of the refused texts spells, so any write during the loop shows at
    // the end.
    v = 7;
    // "0x" has no digits, "1 2" has a blank inside, and 256 and 0x100 are both one above the
    // limit.
    for (const char* bad : {"", "0x", "+1", "1 2", "256", "0x100", "1e3", "12a"})
        EXPECT_FALSE(ParseWord(bad, 255, &v)) << bad;
    EXPECT_EQ(7u, v) << "a refused text writes nothing";
}

} // namespace
} // namespace mdac::dlg
