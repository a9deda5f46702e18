// Init-data key lookup: blocks, case, number forms, clamping and the bounds of the fields.
#include <gtest/gtest.h>

#include <ostream>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "hostkit/IdStream.h"
#include "module/Config.h"

namespace mdac {
namespace {

using testbed::InitKey;
using testbed::InitKeys;
using testbed::RawInitKey;

// Checks how init-data entries become numbers and text. Lookup hands a vector to LookupKey as
// pointer and count; the KeyValue and KeyList suites run it over tables of value spellings and
// list layouts and compare one number per row. DialogType does the same for LookupDialogType,
// which fills a caller's 64-byte buffer, and the last test sends one list through both record
// readers. A result of -1 stands for a key that is absent, hidden or empty, but also for a value
// written as "-1". Each row carries its own input, so the cases do not depend on their order.
int32_t Lookup(const char* key, const std::vector<InitDataEntry>& list) {
    return LookupKey(key, list.data(), static_cast<int32_t>(list.size()));
}

struct ValueCase {
    const char* name;
    const char* value;
    int32_t expected;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of the
// type; failures then show the case name instead of raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.name;
}

// The prefix picks the base: "020" is 2 * 8 = 16, and "08" stops at the 8, which is no octal
// digit, leaving 0. Values outside int32_t go to the nearer limit: 0xFFFFFFFF becomes 0x7FFFFFFF,
// and -0x80000001, one below the minimum, becomes INT32_MIN. An empty value gives -1, but text
// without digits gives 0.
const ValueCase kValueCases[] = {
    {"Hex", "0x10", 16},
    {"HexUpperX", "0X10", 16},
    {"Decimal", "16", 16},
    {"Octal", "020", 16},
    {"MinusOne", "-1", -1},
    {"Empty", "", -1},
    {"NotANumber", "abc", 0},
    {"LeadingDigits", "12abc", 12},
    {"OctalStopsAtEight", "08", 0},
    {"HexPrefixOnly", "0x", 0},
    {"Plus", "+5", 5},
    {"LeadingSpace", "  7", 7},
    {"Negative", "-300", -300},
    {"ClampHigh", "0xFFFFFFFF", 0x7FFFFFFF},
    {"ClampHighHuge", "99999999999999999999999", 0x7FFFFFFF},
    {"ClampLow", "-0x80000001", INT32_MIN},
    {"Lowest", "-2147483648", INT32_MIN},
    {"Highest", "2147483647", 0x7FFFFFFF},
};

class KeyValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(KeyValue, Converts) {
    // The only entry has the name looked for, so the result depends on the conversion of the value
    // alone.
    EXPECT_EQ(Lookup("bits", InitKeys({{"bits", GetParam().value}})), GetParam().expected);
}

// The lambda turns the row name into the test suffix, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, KeyValue, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ListCase {
    const char* name;
    std::vector<InitDataEntry> list;
    int32_t pid;
};
void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

// NestedBlocks needs a depth, not a flag: two "#begin" give depth 2, the first "#end" leaves 1, so
// the entry with 2 stays hidden, and the second leaves 0, so 3 is found. EmptyValueStopsTheWalk
// expects -1 because the first matching name decides, even when a later entry has a number.
const ListCase kListCases[] = {
    {"Missing", InitKeys({{"eko", "1"}}), -1},
    {"CaseInsensitiveName", InitKeys({{"PID", "5"}}), 5},
    {"FirstOccurrenceCounts", InitKeys({{"pid", "1"}, {"pid", "2"}}), 1},
    {"HiddenInBlock", InitKeys({{"#begin", ""}, {"pid", "1"}, {"#end", ""}}), -1},
    {"FoundAfterBlock", InitKeys({{"#begin", ""}, {"pid", "1"}, {"#end", ""}, {"pid", "2"}}), 2},
    {"NestedBlocks",
     InitKeys({{"#begin", ""},
               {"#begin", ""},
               {"pid", "1"},
               {"#end", ""},
               {"pid", "2"},
               {"#end", ""},
               {"pid", "3"}}),
     3},
    {"BlockNamesAnyCase", InitKeys({{"#BEGIN", ""}, {"pid", "1"}, {"#End", ""}, {"pid", "4"}}), 4},
    {"UnclosedBlockHidesRest", InitKeys({{"eko", "1"}, {"#begin", ""}, {"pid", "1"}}), -1},
    {"UnclosedBlockAfterMatch", InitKeys({{"pid", "9"}, {"#begin", ""}}), 9},
    {"EndWithoutBeginIsAnEntry", InitKeys({{"#end", ""}, {"pid", "6"}}), 6},
    {"EmptyValueStopsTheWalk", InitKeys({{"pid", ""}, {"pid", "6"}}), -1},
    {"LongerNameDoesNotMatch", InitKeys({{"pidx", "6"}}), -1},
    {"ShorterNameDoesNotMatch", InitKeys({{"pi", "6"}}), -1},
    // A name filling its field without a terminator is compared within the field only.
    {"UnterminatedNameWithinField",
     {RawInitKey("pid" + std::string(29, 'x'), "6"), InitKey("pid", "7")},
     7},
    // A value filling its field: the lookup reads it within the field; the next entry's name
    // ("9...") would turn the octal 07 into 079... if it read on.
    {"UnterminatedValueWithinField",
     {RawInitKey("pid", std::string(259, '0') + "7"), InitKey("9", "9")},
     7},
};

class KeyList : public ::testing::TestWithParam<ListCase> {};

TEST_P(KeyList, FindsPid) {
    EXPECT_EQ(Lookup("pid", GetParam().list), GetParam().pid);
}

INSTANTIATE_TEST_SUITE_P(Lists, KeyList, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// This plain suite is separate from the table-driven one, which GoogleTest registers as
// Lists/KeyList.
TEST(KeyList, EmptyOrNegativeCountIsEmpty) {
    auto list = InitKeys({{"pid", "5"}});
    // The list does hold a matching entry, so -1 can only come from the count.
    EXPECT_EQ(LookupKey("pid", list.data(), 0), -1);
    EXPECT_EQ(LookupKey("pid", list.data(), -3), -1);
    // Here the count is positive and the pointer null; the lookup must return before it reads an
    // entry.
    EXPECT_EQ(LookupKey("pid", nullptr, 5), -1);
}

// --- "dlgtype": the whole list, blocks not skipped, cut to 63 characters ---

struct DialogTypeCase {
    const char* name;
    std::vector<InitDataEntry> list;
    std::string expected;
};
void PrintTo(const DialogTypeCase& c, std::ostream* os) {
    *os << c.name;
}

// A 63-character value just fits the 64-byte buffer with its terminator, and 70 characters lose
// the last 7. The value is not converted, so leading spaces and digits stay.
const DialogTypeCase kDialogTypeCases[] = {
    {"Missing", InitKeys({{"pid", "1"}}), ""},
    {"Plain", InitKeys({{"dlgtype", "mydialog"}}), "mydialog"},
    {"AnyCase", InitKeys({{"DlgType", "x"}}), "x"},
    {"InsideBlock", InitKeys({{"#begin", ""}, {"dlgtype", "inner"}, {"#end", ""}}), "inner"},
    {"FirstCounts", InitKeys({{"dlgtype", "a"}, {"dlgtype", "b"}}), "a"},
    {"ValueKeptAsText", InitKeys({{"dlgtype", " 0x10 lib"}}), " 0x10 lib"},
    {"Exactly63", InitKeys({{"dlgtype", std::string(63, 'd').c_str()}}), std::string(63, 'd')},
    {"LongerIsCut", InitKeys({{"dlgtype", std::string(70, 'e').c_str()}}), std::string(63, 'e')},
    {"UnterminatedValueIsCut",
     {RawInitKey("dlgtype", std::string(260, 'f'))},
     std::string(63, 'f')},
};

class DialogType : public ::testing::TestWithParam<DialogTypeCase> {};

TEST_P(DialogType, Lookup) {
    char out[64];
    // The filler makes a missing write visible: the Missing case expects an empty string, so the
    // lookup has to store a terminator even when it finds nothing.
    std::memset(out, 'Z', sizeof out);
    LookupDialogType(GetParam().list.data(), static_cast<int32_t>(GetParam().list.size()), out);
    EXPECT_EQ(std::string(out), GetParam().expected);
    // For a short value such as "x" this byte would still be 'Z' if only the text and its
    // terminator were written.
    EXPECT_EQ(out[63], '\0');
}

INSTANTIATE_TEST_SUITE_P(Lists, DialogType, ::testing::ValuesIn(kDialogTypeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each numeric key gets a different number, so two swapped or doubly read fields would show up.
TEST(InitRecords, EveryKeyReachesItsField) {
    auto list = InitKeys({{"eko", "1"},
                          {"ver", "2"},
                          {"pid", "3"},
                          {"sysrefgen", "4"},
                          {"refgen1", "5"},
                          {"refgen2", "6"},
                          {"extclk", "7"},
                          {"pllrefgen", "8"},
                          {"pllfreq", "9"},
                          {"freqtune", "10"},
                          {"daccnt", "11"},
                          {"bits", "12"},
                          {"encoding", "13"},
                          {"minrate", "14"},
                          {"maxrate", "15"},
                          {"outrange", "16"},
                          {"dacfifosize", "17"},
                          {"dlgtype", "lib"}});
    const int32_t n = static_cast<int32_t>(list.size());
    const IdentityRecord id = ReadIdentityKeys(list.data(), n);
    EXPECT_EQ(id.typeCode, 1);
    EXPECT_EQ(id.version, 2);
    EXPECT_EQ(id.pid, 3);
    EXPECT_EQ(id.sysrefgen, 4);
    EXPECT_EQ(id.refgen1, 5);
    EXPECT_EQ(id.refgen2, 6);
    EXPECT_EQ(id.extclk, 7);
    // Both readers get the same full list and have to pass over the keys of the other.
    const DacModuleConfig d = ReadDacKeys(list.data(), n);
    EXPECT_EQ(d.pllRefFreq, 8);
    EXPECT_EQ(d.pllFreq, 9);
    EXPECT_EQ(d.freqTune, 10);
    EXPECT_EQ(d.chanCnt, 11);
    EXPECT_EQ(d.bits, 12);
    EXPECT_EQ(d.encoding, 13);
    EXPECT_EQ(d.minRate, 14);
    EXPECT_EQ(d.maxRate, 15);
    EXPECT_EQ(d.outRange, 16);
    EXPECT_EQ(d.fifoSize, 17);
    // The "extclk" value 7 belongs to the identity record; this similarly named field is expected
    // to stay at -1.
    EXPECT_EQ(d.extClockValue, -1);
    EXPECT_STREQ(d.dialogLibrary, "lib");
}

} // namespace
} // namespace mdac
