// Program data: numbers with units and MIN/MAX/DEF, booleans, choices, strings, non-decimal
// numbers, and what each refuses with which standard code.
#include <gtest/gtest.h>

#include "scpi/Errors.h"
#include "scpi/Values.h"

namespace mdac::scpi {
namespace {

struct NumberCase {
    const char* name;
    const char* text;
    // The unit the parameter accepts. An empty one allows no suffix at all, so "1 V" gives
    // kSuffixNotAllowed there but kInvalidSuffix where HZ is wanted.
    const char* unit;
    double value; // when code is 0
    int code;
};

class Numbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Numbers, ConvertOrRefuse) {
    const NumberCase& c = GetParam();
    Param p;
    Problem pr = ParseParam(c.text, &p);
    double v = -1;
    // A Problem is true when something failed. Either step may refuse the text, and the first
    // refusal is the one compared, so a case need not say which step it comes from.
    if (!pr) {
        // The limits also give MIN, MAX and DEF their values: -1e12, 1e12 and 42. 2e12 lies
        // outside them and is refused.
        pr = ToNumber(p, NumberLimits{-1e12, 1e12, 42, c.unit}, &v);
    }
    EXPECT_EQ(pr.code, c.code) << pr.detail;
    if (c.code == 0) {
        // Scaling by a prefix may round, as in 100 mV to 0.1, so a few units in the last place are
        // allowed.
        EXPECT_DOUBLE_EQ(v, c.value);
    }
}

// Case does not matter in suffixes, so M depends on the unit: 1mhz is mega (1e6), while 100 mV is
// milli (0.1). MAHZ is also mega. An exponent too big for a double, such as 1e400, reports
// kExponentTooLarge and not a range error.
INSTANTIATE_TEST_SUITE_P(
    Values, Numbers,
    ::testing::Values(
        NumberCase{"Plain", "1000000", "HZ", 1e6, 0}, NumberCase{"Exponent", "1e6", "HZ", 1e6, 0},
        NumberCase{"ExponentBlanks", "2.5 E -3", "S", 2.5e-3, 0},
        NumberCase{"LeadingPoint", "-.5", "V", -0.5, 0}, NumberCase{"PlusSign", "+3", "", 3, 0},
        NumberCase{"MegaHertz", "1 MHZ", "HZ", 1e6, 0},
        NumberCase{"MegaHertzLower", "1mhz", "HZ", 1e6, 0},
        NumberCase{"KiloHertz", "10kHz", "HZ", 1e4, 0},
        NumberCase{"MaHertz", "2MAHZ", "HZ", 2e6, 0},
        NumberCase{"GigaHertz", "0.5 GHZ", "HZ", 5e8, 0},
        NumberCase{"MilliVolt", "100 mV", "V", 0.1, 0},
        NumberCase{"MicroSecond", "5us", "S", 5e-6, 0}, NumberCase{"UnitOnly", "3 V", "V", 3, 0},
        NumberCase{"Min", "MIN", "HZ", -1e12, 0}, NumberCase{"MaxLong", "maximum", "HZ", 1e12, 0},
        NumberCase{"Def", "DEF", "HZ", 42, 0}, NumberCase{"Hex", "#H1F", "", 31, 0},
        NumberCase{"Octal", "#q17", "", 15, 0}, NumberCase{"Binary", "#B101", "", 5, 0},
        NumberCase{"WrongUnit", "1 V", "HZ", 0, kInvalidSuffix},
        NumberCase{"UnknownPrefix", "1 QHZ", "HZ", 0, kInvalidSuffix},
        NumberCase{"SuffixWhereNone", "1 V", "", 0, kSuffixNotAllowed},
        NumberCase{"OutOfRange", "2e12", "", 0, kDataOutOfRange},
        NumberCase{"HugeExponent", "1e999999", "", 0, kExponentTooLarge},
        NumberCase{"Overflow", "1e400", "", 0, kExponentTooLarge},
        NumberCase{"NoDigits", "-.", "", 0, kInvalidCharacterInNumber},
        NumberCase{"BadHex", "#HXYZ", "", 0, kInvalidCharacterInNumber},
        NumberCase{"HexTooWide", "#H1FFFFFFFFFFFFFFFF", "", 0, kDataOutOfRange},
        NumberCase{"Garbage", "12abc$", "", 0, kInvalidSuffix},
        NumberCase{"Word", "FAST", "", 0, kCharacterDataNotAllowed},
        NumberCase{"String", "\"1\"", "", 0, kDataTypeError}),
    [](const ::testing::TestParamInfo<NumberCase>& i) { return std::string(i.param.name); });

TEST(Values, TooManyDigitsAndLongWordsAreRefused) {
    Param p;
    // 255 digits are the most a number may have, and the next line checks that side of the bound.
    // The word after it has 13 letters, one of the lengths refused.
    EXPECT_EQ(ParseParam(std::string(256, '1'), &p).code, kTooManyDigits);
    EXPECT_EQ(ParseParam(std::string(255, '1'), &p).code, 0);
    EXPECT_EQ(ParseParam("ABCDEFGHIJKLM", &p).code, kCharacterDataTooLong);
    EXPECT_EQ(ParseParam("AB-C", &p).code, kInvalidCharacterData);
    EXPECT_EQ(ParseParam("", &p).code, kSyntaxError);
    EXPECT_EQ(ParseParam("@", &p).code, kInvalidCharacter);
}

TEST(Values, BooleansAcceptOnOffAndNumbers) {
    // A want of -1 means refused. 0.4 counts as off, so a number is not simply compared with zero,
    // while 2 counts as on.
    const std::pair<const char*, int> cases[] = {{"ON", 1},   {"off", 0},    {"1", 1},
                                                 {"0", 0},    {"0.4", 0},    {"2", 1},
                                                 {"YES", -1}, {"\"ON\"", -1}};
    for (const auto& [text, want] : cases) {
        Param p;
        // Even the refused texts are well-formed data, so parsing must succeed and the refusal
        // must come from ToBool.
        ASSERT_FALSE(ParseParam(text, &p)) << text;
        bool b = false;
        const Problem pr = ToBool(p, &b);
        if (want < 0) {
            EXPECT_NE(pr.code, 0) << text;
        } else {
            EXPECT_FALSE(pr) << text;
            EXPECT_EQ(b, want == 1) << text;
        }
    }
}

TEST(Values, ChoicesMatchShortAndLongFormsOnly) {
    // The capitals mark the short form. INT and INTERNAL match in any case, but INTE, between the
    // two, and EX, shorter than the short form, do not.
    const std::vector<const char*> names = {"INTernal", "EXTernal"};
    const std::pair<const char*, int> cases[] = {{"INT", 0},      {"internal", 0}, {"Ext", 1},
                                                 {"EXTERNAL", 1}, {"INTE", -1},    {"EX", -1}};
    for (const auto& [text, want] : cases) {
        Param p;
        ASSERT_FALSE(ParseParam(text, &p));
        // 9 is not a valid index, so a call that succeeds without setting it fails the comparison.
        std::size_t i = 9;
        const Problem pr = ToChoice(p, names, &i);
        if (want < 0) {
            EXPECT_EQ(pr.code, kIllegalParameterValue) << text;
            // The error detail must list the accepted short forms, so the user can see what to
            // send.
            EXPECT_NE(pr.detail.find("INT|EXT"), std::string::npos) << pr.detail;
        } else {
            EXPECT_EQ(static_cast<int>(i), want) << text;
        }
    }
}

TEST(Values, StringsUndoubleTheirQuotes) {
    const std::pair<const char*, const char*> good[] = {
        {"\"a\"\"b\"", "a\"b"}, {"'it''s'", "it's"}, {"\"x'y\"", "x'y"}, {"\"\"", ""}};
    for (const auto& [text, want] : good) {
        Param p;
        ASSERT_FALSE(ParseParam(text, &p)) << text;
        std::string s;
        EXPECT_FALSE(ToString(p, &s));
        EXPECT_EQ(s, want);
    }
    // A quote never closed, text after the closing quote, and a string closed with the other kind
    // of quote.
    for (const char* bad : {"\"open", "\"a\"b", "'x\""}) {
        Param p;
        EXPECT_EQ(ParseParam(bad, &p).code, kInvalidStringData) << bad;
    }
}

TEST(Values, ListsSplitOutsideStringsAndExpressions) {
    std::vector<Param> ps;
    // Commas inside quotes or parentheses do not split, so this gives four parameters. Blanks
    // around each one are dropped.
    ASSERT_FALSE(ParseParams(" 1 V , \"a,b\" ,(@1,2), ON", &ps));
    ASSERT_EQ(ps.size(), 4u);
    EXPECT_EQ(ps[0].suffix, "V");
    EXPECT_EQ(ps[1].text, "a,b");
    EXPECT_EQ(ps[2].kind, ParamKind::Expression);
    EXPECT_EQ(ps[3].text, "ON");
    EXPECT_EQ(ParseParams("1,,2", &ps).code, kSyntaxError);
    EXPECT_EQ(ParseParams("1,\"a", &ps).code, kInvalidStringData);
}

TEST(Values, NumbersFormatIndependentOfLocaleAndReadBack) {
    for (double v : {0.0, 1e6, 333333.33333333331, -2.5e-9, 1.0 / 3}) {
        Param p;
        ASSERT_FALSE(ParseParam(FormatNumber(v), &p));
        // Exact comparison on purpose: the text must carry enough digits to give back the same
        // double, which 1.0 / 3 would not survive if shortened.
        EXPECT_EQ(p.number, v);
    }
}

TEST(ErrorQueueTest, OverflowReplacesTheNewestAndReadsInOrder) {
    // Room for four and five pushes: the fifth does not fit, so the newest stored entry, the first
    // execution error, turns into -350. The three older ones stay in order.
    ErrorQueue q(4);
    q.Push(kSyntaxError, "one");
    q.Push(kDataOutOfRange, "a \"quoted\"\nline");
    q.Push(kUndefinedHeader);
    q.Push(kExecutionError);
    q.Push(kExecutionError);
    EXPECT_EQ(q.Count(), 4u);
    EXPECT_EQ(q.Next(), "-102,\"Syntax error; one\"");
    // Quotes in the detail are doubled and the newline becomes a question mark, which keeps the
    // reply a valid string on one line.
    EXPECT_EQ(q.Next(), "-222,\"Data out of range; a \"\"quoted\"\"?line\"");
    EXPECT_EQ(q.Next(), "-113,\"Undefined header\"");
    EXPECT_EQ(q.Next(), "-350,\"Queue overflow\"");
    EXPECT_EQ(q.Next(), "0,\"No error\"");
}

} // namespace
} // namespace mdac::scpi
