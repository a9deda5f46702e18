// The parts of velmarctl that turn text into records and samples into codes.
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Names.h"
#include "Parse.h"
#include "Script.h"
#include "Waveform.h"

namespace velmarctl {
namespace {

// One text for ParseWord and the result it must give. An empty optional in want means the text
// must be refused, which keeps a refusal apart from a valid 0. GoogleTest uses name as part of the
// test's name, so it must be unique in the suite and hold just letters, digits and underscores.
struct WordCase {
    const char* name;
    const char* text;
    std::optional<uint32_t> want;
};

class ParseWordTest : public ::testing::TestWithParam<WordCase> {};

// Comparing the optionals as a whole checks both whether the text is accepted and the value it
// gives.
TEST_P(ParseWordTest, Converts) {
    EXPECT_EQ(ParseWord(GetParam().text), GetParam().want);
}

// 4294967295 is the largest 32-bit word; one more must be refused, not wrapped to 0, and
// 0x100000000 likewise. A leading zero does not mean octal: "010" is 10, not 8. The whole text
// must be used up, so "12a" fails instead of giving 12, and "0x" needs at least one digit after
// it.
INSTANTIATE_TEST_SUITE_P(Words, ParseWordTest,
                         ::testing::Values(WordCase{"Zero", "0", 0u},
                                           WordCase{"Largest", "4294967295", 0xFFFFFFFFu},
                                           WordCase{"Hex", "0x10", 16u},
                                           WordCase{"HexUpper", "0XfF", 255u},
                                           WordCase{"LeadingZeroIsDecimal", "010", 10u},
                                           WordCase{"TooLarge", "4294967296", std::nullopt},
                                           WordCase{"HexTooLarge", "0x100000000", std::nullopt},
                                           WordCase{"Negative", "-1", std::nullopt},
                                           WordCase{"TrailingJunk", "12a", std::nullopt},
                                           WordCase{"HexPrefixOnly", "0x", std::nullopt},
                                           WordCase{"Empty", "", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RealCase {
    const char* name;
    const char* text;
    // The unit the text may end with, in upper or lower case; it may also be left out, as in
    // "1000000" for Hz.
    const char* unit;
    std::optional<double> want;
};

class ParseRealTest : public ::testing::TestWithParam<RealCase> {};

// The doubles are compared exactly, so scaling must not leave a rounding error: "2.5mhz" has to
// give 2500000 itself.
TEST_P(ParseRealTest, Converts) {
    EXPECT_EQ(ParseReal(GetParam().text, GetParam().unit), GetParam().want);
}

// A small m is the delicate case. Before hz it counts as mega, alone it is refused, and in
// "-250mV" it belongs to the unit mV, so the value stays -250. A hexadecimal number must be a
// whole 32-bit word, which rules out 0x100000000 and the hex float "0x1p3". "1e400" is beyond the
// range of a double and is refused, not returned as infinity.
INSTANTIATE_TEST_SUITE_P(
    Reals, ParseRealTest,
    ::testing::Values(RealCase{"Plain", "1000000", "Hz", 1e6}, RealCase{"Mega", "1M", "Hz", 1e6},
                      RealCase{"MegaHertz", "1MHz", "Hz", 1e6},
                      RealCase{"LowerCaseMBeforeTheUnitIsMega", "2.5mhz", "Hz", 2.5e6},
                      RealCase{"MixedCaseUnit", "1Mhz", "Hz", 1e6},
                      RealCase{"LowerCaseMAloneIsRefused", "2.5m", "Hz", std::nullopt},
                      RealCase{"HexWord", "0x7F", "", 127.0},
                      RealCase{"HexWordTooLarge", "0x100000000", "", std::nullopt},
                      RealCase{"UnitAnyCase", "5hz", "Hz", 5.0}, RealCase{"Kilo", "10k", "Hz", 1e4},
                      RealCase{"Giga", "0.6G", "Hz", 6e8},
                      RealCase{"Exponent", "2.5e6", "Hz", 2.5e6},
                      RealCase{"Millivolts", "-250mV", "mV", -250.0},
                      RealCase{"Infinite", "1e400", "", std::nullopt},
                      RealCase{"NotANumber", "nan", "", std::nullopt},
                      RealCase{"HexFloat", "0x1p3", "", std::nullopt},
                      RealCase{"SuffixOnly", "M", "Hz", std::nullopt},
                      RealCase{"Empty", "", "Hz", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Seven lines give four entries: the ';' line, the '//' line and the blank one are dropped. A '#'
// does not start a comment here, so #begin and #end are kept in order as entries with an empty
// value. Blanks around name and value go, and so does the '\r' of a Windows line end.
TEST(ParseInit, KeysAndBlocksOfAFile) {
    std::vector<InitDataEntry> keys;
    ASSERT_EQ(ParseInitFile("; comment\n#begin\n daccnt = 0 \n#end\n\n// note\nbits=12\r\n", &keys),
              "");
    // Stops the test on a wrong count, because the lines below index the vector without a check.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_STREQ(keys[0].name, "#begin");
    EXPECT_STREQ(keys[0].value, "");
    EXPECT_STREQ(keys[1].name, "daccnt");
    EXPECT_STREQ(keys[1].value, "0");
    EXPECT_STREQ(keys[2].name, "#end");
    EXPECT_STREQ(keys[3].name, "bits");
    EXPECT_STREQ(keys[3].value, "12");
}

TEST(ParseInit, ErrorsNameTheLineAndTheFault) {
    std::vector<InitDataEntry> keys;
    EXPECT_EQ(ParseInitFile("bits=12\nnovalue\n", &keys),
              "line 2: 'novalue' has no '=' (expected name=value)");
    InitDataEntry e;
    EXPECT_EQ(ParseInitKey(std::string(31, 'k') + "=1", &e), "");
    EXPECT_NE(ParseInitKey(std::string(32, 'k') + "=1", &e), "");
    EXPECT_EQ(ParseInitKey("dlgtype=" + std::string(259, 'v'), &e), "");
    // The longest accepted value still ends in a zero byte: 259 characters fill indexes 0 to 258
    // and the terminator sits at 259.
    EXPECT_EQ(e.value[259], '\0');
    EXPECT_NE(ParseInitKey("dlgtype=" + std::string(260, 'v'), &e), "");
    EXPECT_NE(ParseInitKey("=5", &e), "");
}

// Both sides of a pair take decimal or hexadecimal, so "5=0xC" gives {5, 12}. An empty text is an
// error, so a map without pairs has to be written as "none". Unit 16 is refused, and so is ':' in
// place of '='.
TEST(ParseUnitMap, PairsNoneAndFaults) {
    std::vector<std::pair<uint32_t, uint32_t>> m;
    ASSERT_EQ(ParseUnitMap("2=1,5=0xC", &m), "");
    EXPECT_EQ(m, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}, {5, 12}}));
    // The vector still holds the two pairs from above, so this also checks that old content is
    // cleared.
    ASSERT_EQ(ParseUnitMap("none", &m), "");
    EXPECT_TRUE(m.empty());
    EXPECT_NE(ParseUnitMap("16=1", &m), "");
    EXPECT_NE(ParseUnitMap("2:1", &m), "");
    EXPECT_NE(ParseUnitMap("", &m), "");
}

// A '#' starts a comment at the beginning of a word but is an ordinary character inside one, as in
// "a#b". Single and double quotes both keep blanks within a word, and '' gives an empty word
// instead of vanishing. A quote left open is an error. The same vector serves each call, so
// results must replace the previous words, not follow them.
TEST(SplitLine, QuotesCommentsAndErrors) {
    std::vector<std::string> w;
    ASSERT_EQ(SplitLine("  save 'my file.ini'  --section \"a b\" # saved", &w), "");
    EXPECT_EQ(w, (std::vector<std::string>{"save", "my file.ini", "--section", "a b"}));
    ASSERT_EQ(SplitLine("mask a#b", &w), "");
    EXPECT_EQ(w, (std::vector<std::string>{"mask", "a#b"}));
    ASSERT_EQ(SplitLine("# only a comment", &w), "");
    EXPECT_TRUE(w.empty());
    ASSERT_EQ(SplitLine("save ''", &w), "");
    EXPECT_EQ(w, (std::vector<std::string>{"save", ""}));
    EXPECT_NE(SplitLine("save 'open", &w), "");
}

// Blank, colon and comma may each separate bytes, and digits may be in either case. "123" is
// refused because its last byte would have a single digit.
TEST(ParseHex, BytesWithSeparators) {
    std::vector<uint8_t> b;
    ASSERT_EQ(ParseHex("01 02:fF,A0", &b), "");
    EXPECT_EQ(b, (std::vector<uint8_t>{0x01, 0x02, 0xFF, 0xA0}));
    EXPECT_NE(ParseHex("0g", &b), "");
    EXPECT_NE(ParseHex("123", &b), "");
}

// Codes of one sample for each code type and width.
struct EncodeCase {
    const char* name;
    double mv;
    uint32_t codeType;
    uint32_t bits;
    // The code with its low byte first, as in 0x8001 giving 01 80.
    std::vector<uint8_t> bytes;
    // How many samples lay outside the code range and were set to its nearest end.
    uint32_t clipped;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, Codes) {
    const EncodeCase& c = GetParam();
    // Full scale is 500 mV and maps to the largest positive code, which is 32767 at 16 bits.
    Encoded e = Encode({c.mv}, c.codeType, c.bits, 500.0);
    EXPECT_EQ(e.bytes, c.bytes);
    EXPECT_EQ(e.clipped, c.clipped);
}

// At 16 bits -500 mV becomes -32767, or 0x8001, so the lowest code 0x8000 is reached just by
// clipping, as -900 mV shows. Offset binary adds half the range: 0 mV is 0x8000 and -500 mV is
// 0x0001. Narrow codes are masked to their width without filling the sign upwards: 12 bits give
// -2047 as 0x801, stored as 01 08, and a 24-bit code takes four bytes with a zero on top.
INSTANTIATE_TEST_SUITE_P(
    Samples, EncodeTest,
    ::testing::Values(
        EncodeCase{"TwosZero", 0.0, kCodeTwosComplement, 16, {0x00, 0x00}, 0},
        EncodeCase{"TwosTop", 500.0, kCodeTwosComplement, 16, {0xFF, 0x7F}, 0},
        EncodeCase{"TwosBottom", -500.0, kCodeTwosComplement, 16, {0x01, 0x80}, 0},
        EncodeCase{"TwosClippedLow", -900.0, kCodeTwosComplement, 16, {0x00, 0x80}, 1},
        EncodeCase{"OffsetZero", 0.0, kCodeOffsetBinary, 16, {0x00, 0x80}, 0},
        EncodeCase{"OffsetBottom", -500.0, kCodeOffsetBinary, 16, {0x01, 0x00}, 0},
        EncodeCase{"OffsetClippedHigh", 501.0, kCodeOffsetBinary, 16, {0xFF, 0xFF}, 1},
        EncodeCase{"Twos12BitsMasked", -500.0, kCodeTwosComplement, 12, {0x01, 0x08}, 0},
        EncodeCase{
            "Twos24BitsInFourBytes", -500.0, kCodeTwosComplement, 24, {0x01, 0x00, 0x80, 0x00}, 0},
        EncodeCase{"Offset32Bits", 500.0, kCodeOffsetBinary, 32, {0xFF, 0xFF, 0xFF, 0xFF}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The arguments after the shape are sample count, amplitude, offset and number of periods. The
// ramp rises by 200/4 = 50 a sample from -100 + 10 = -90 and stops at 60, since the end of the
// period belongs to the next one. Two periods in four samples leave two samples a period, so the
// square alternates. The sine needs a tolerance because its values are rounded.
TEST(Generate, ShapesOverOnePeriod) {
    std::vector<double> ramp = Generate(Wave::Ramp, 4, 100, 10, 1);
    EXPECT_EQ(ramp, (std::vector<double>{-90, -40, 10, 60}));
    std::vector<double> square = Generate(Wave::Square, 4, 100, 0, 1);
    EXPECT_EQ(square, (std::vector<double>{100, 100, -100, -100}));
    std::vector<double> sine = Generate(Wave::Sine, 4, 100, 0, 1);
    ASSERT_EQ(sine.size(), 4u);
    EXPECT_NEAR(sine[0], 0, 1e-9);
    EXPECT_NEAR(sine[1], 100, 1e-9);
    EXPECT_NEAR(sine[3], -100, 1e-9);
    std::vector<double> two = Generate(Wave::Square, 4, 1, 0, 2);
    EXPECT_EQ(two, (std::vector<double>{1, -1, 1, -1}));
}

// A word without a name of its own is still sorted by severity, so 0x40001234 reads as an unknown
// warning. StatusText adds the word in hexadecimal to the name.
TEST(Names, StatusWordsBySeverity) {
    EXPECT_EQ(StatusText(STATUS_OK), "STATUS_OK (0x00000000)");
    EXPECT_EQ(StatusName(SIDE_OK), "SIDE_OK");
    EXPECT_EQ(StatusName(WARN_BAD_CHANNEL), "WARN_BAD_CHANNEL");
    EXPECT_EQ(StatusName(ERR_NOT_PERMITTED), "ERR_NOT_PERMITTED");
    EXPECT_EQ(StatusName(ERR_EMPTY_NAME), "ERR_EMPTY_NAME");
    EXPECT_EQ(StatusName(0x00000007u), "UNKNOWN_SUCCESS");
    EXPECT_EQ(StatusName(0x40001234u), "UNKNOWN_WARNING");
    EXPECT_EQ(StatusName(0xC00F0001u), "UNKNOWN_ERROR");
}

// A register's name depends on the unit's role and on the last argument, not just its number: 0x10
// is the channel mask on a Dac and has no name on Main. The name can be empty, or a plain fallback
// such as "register 14".
TEST(Names, RegistersByUnit) {
    EXPECT_EQ(RegisterName(UnitRole::Dac, 0x10, false), "channel mask");
    EXPECT_EQ(RegisterName(UnitRole::Main, 0x10, false), "");
    EXPECT_EQ(RegisterName(UnitRole::Main, 0x0E, false), "control word (target, data)");
    EXPECT_EQ(RegisterName(UnitRole::Dac, 0x0E, false), "register 14");
    EXPECT_EQ(RegisterName(UnitRole::Dac, 0, true), "status");
    EXPECT_EQ(RegisterName(UnitRole::Other, 0x100, false), "unit ID");
    EXPECT_EQ(RegisterName(UnitRole::Other, 0, false), "");
    EXPECT_EQ(RegisterNumber(4), "0x004");
    EXPECT_EQ(RegisterNumber(0x201), "0x201 (513)");
    // 0x10 to 0x30 sets bit 0x20, so just +enable appears; the bit that stays set is left out. In
    // the next check 0x01, 0x10 and 0x20 are cleared and 0x100, 0x200 and 0x400 are set.
    EXPECT_EQ(ControlBitChanges(0x10, 0x30), "+enable");
    EXPECT_EQ(ControlBitChanges(0x31, 0x700), "-reset -master -enable +start-delay-en "
                                              "+output-sample-en +skip-sample-en");
    // Bits 0x4 and 0x8 both change, but they have no name and so add nothing to the text.
    EXPECT_EQ(ControlBitChanges(0x4, 0x8), "");
}

// Large values are written without an exponent and trailing zeros are dropped, so 0.5 has one
// decimal while the long fraction is cut to six.
TEST(Names, RealValues) {
    EXPECT_EQ(Real(1e6), "1000000");
    EXPECT_EQ(Real(3030303.0303030303), "3030303.030303");
    EXPECT_EQ(Real(0.5), "0.5");
    EXPECT_EQ(Real(-250), "-250");
}

// A script line that is a usage error runs nothing and says why: rates and clocks that are not
// a frequency above 0 Hz, words wider than their field, and names that are not known (with the
// nearest one).
struct LineCase {
    const char* line;
    const char* error; // empty: the line parses
};

class LineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTest, UsageErrorsNameTheFault) {
    ParsedLine p = ParseLine(GetParam().line);
    EXPECT_EQ(p.error, GetParam().error) << GetParam().line;
    // Commands must be missing exactly when there is an error. A case with an empty error
    // therefore needs a line that holds a command; a blank line would fail here.
    EXPECT_EQ(p.commands.empty(), *GetParam().error != '\0') << GetParam().line;
}

// Errors begin with the argument's placeholder or the option's name. Limits come from the field
// width: 16 bits accept 0xFFFF and refuse 0x1FFFF. "inf" fails as a number before its range
// matters, while "-5" is a number and fails as a frequency. A suggestion appears when a known name
// is close, so "frobnicate" gets none. Without a name function the cases are numbered by position.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineTest,
    ::testing::Values(
        LineCase{"rate -5", "HZ: '-5' is not a frequency above 0 Hz"},
        LineCase{"rate 0", "HZ: '0' is not a frequency above 0 Hz"},
        LineCase{"rate 0Hz", "HZ: '0Hz' is not a frequency above 0 Hz"},
        LineCase{"rate inf", "HZ: 'inf' is not a number (digits, 0x for hexadecimal, a scale k, M "
                             "or G, then Hz if you like)"},
        LineCase{"rate nan", "HZ: 'nan' is not a number (digits, 0x for hexadecimal, a scale k, M "
                             "or G, then Hz if you like)"},
        LineCase{"rate 2.5M", ""}, LineCase{"rate 1e-3", ""},
        LineCase{"clock 0", "HZ: '0' is not a frequency above 0 Hz"},
        LineCase{"clock 10MHz --rate -1k", "--rate: '-1k' is not a frequency above 0 Hz"},
        LineCase{"mask 0x1FFFF", "MASK: '0x1FFFF' does not fit the field's 16 bits (0 to 65535)"},
        LineCase{"mask 0xFFFF", ""},
        LineCase{"format 256", "N: '256' does not fit the field's 8 bits (0 to 255)"},
        LineCase{"code-type 16", "N: '16' does not fit the field's 4 bits (0 to 15)"},
        LineCase{"delay 65536", "VALUE: '65536' does not fit the field's 16 bits (0 to 65535)"},
        LineCase{"output 65535", ""},
        LineCase{"start-mode --start-source 32",
                 "--start-source: '32' does not fit the field's 5 bits (0 to 31)"},
        LineCase{"start-mode --mode 2", "--mode: '2' does not fit the field's 1 bit (0 to 1)"},
        LineCase{"set-reg9-fields 1 1 4", "F34: '4' does not fit the field's 2 bits (0 to 3)"},
        LineCase{"rat 1MHz", "unknown command 'rat' (did you mean rate?)"},
        LineCase{"clokc 1M", "unknown command 'clokc' (did you mean clock?)"},
        LineCase{"frobnicate", "unknown command 'frobnicate'"},
        LineCase{"clock 1M --sourc 2", "clock: unknown option '--sourc' (did you mean --source?)"},
        LineCase{"load x.ini --defaults-if-mising",
                 "load: unknown option '--defaults-if-mising' (did you mean "
                 "--defaults-if-missing?)"}));

// Walks the whole table, so a command added without a group or help text fails here under its own
// name.
TEST(CommandTable, EveryCommandHasAGroupAndHelp) {
    std::vector<std::string> groups = CommandGroups();
    EXPECT_GE(groups.size(), 5u);
    for (const CommandSpec& c : Commands()) {
        EXPECT_FALSE(c.group.empty()) << c.name;
        EXPECT_FALSE(c.help.empty()) << c.name;
    }
    // FindCommand's result is dereferenced unchecked, so this line relies on the table having a
    // clock command.
    EXPECT_EQ(NearestName("--sour", OptionNames(*FindCommand("clock"))), "--source");
}

} // namespace
} // namespace velmarctl
