// Settings files: the cases run against the Windows functions (under wine) and against the
// posix implementation with the same expectations, except for byte-exact layouts of changed
// files, which each implementation has of its own (at the end).
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PlatformTestUtil.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mdac::plat::test {
namespace {

using namespace std::string_literals;

// Base of the fixtures below. Googletest builds a new fixture object for each test, so every test
// works in its own dir_ on a t.ini that does not exist until the test puts or writes it. Put and
// Bytes go around the profile functions, so a test can set up and check raw bytes without relying
// on the code under test.
class ProfileFileTest : public ::testing::Test {
protected:
    // Gives the path only and creates nothing; tests that skip Put rely on this to start from a
    // missing file.
    std::string Ini() const { return dir_.File("t.ini"); }
    void Put(const std::string& bytes) const { WriteBytes(Ini(), bytes); }
    std::string Bytes() const { return ReadBytes(Ini()); }
    std::string Get(const char* section, const char* key, const char* def = "<none>") const {
        char buf[256];
        ProfileRead(section, key, def, buf, sizeof buf, Ini().c_str());
        return buf;
    }
    // The file's non-blank lines, trimmed: what both implementations keep, in order.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::string text = Bytes(), line;
        // Runs one step past the last character so that a final line without a line end is still
        // collected. A CR LF pair ends two lines, the second of them empty, and the blank check
        // drops that one; LF, CR and CR LF files therefore give the same result.
        for (size_t i = 0; i <= text.size(); i++) {
            if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
                // Only the ends are trimmed: "  x = 1   " becomes "x = 1", with the blanks around
                // the equals sign kept. Expected lines must be spelled accordingly.
                size_t a = line.find_first_not_of(" \t"), b = line.find_last_not_of(" \t");
                // An empty line, or one of blanks only, has no first non-blank character; both
                // positions are npos and nothing is added.
                if (a != std::string::npos)
                    lines.push_back(line.substr(a, b - a + 1));
                line.clear();
            } else {
                line += text[i];
            }
        }
        return lines;
    }
    // The names in the test's folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
            names.push_back(e.path().filename().string());
        // A directory iterator gives names in no specified order, so they are sorted before a
        // comparison with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // What a save leaves in a folder: the file, and on posix its lock file, which stays.
    static std::vector<std::string> SavedFileAndItsLock(const std::string& file) {
#ifdef _WIN32
        return {file};
#else
        // Already in the order Names() returns: "t.ini" is a prefix of the lock's name and sorts
        // before it. Anything else in the folder, such as a leftover copy, makes the comparison
        // fail.
        return {file, file + ".~mdaclock"};
#endif
    }
    TempDir dir_;
};

// ---- Reads ----

struct ReadCase {
    // Becomes the last part of the test's name, so it must be unique within its suite and hold
    // only letters, digits and underscores, or googletest rejects it.
    const char* label;
    std::string file; // contents; "<missing>" for no file
    const char* section;
    const char* key;
    const char* def;
    // The size told to ProfileRead; the test's real buffer is 16 bytes longer.
    uint32_t size;
    // Written with the s suffix because lists hold NULs inside; a plain literal would end at the
    // first one. In every case the result is one less than this length, as the count leaves out
    // the last NUL: "v\0"s is 2 bytes and the result 1.
    std::string expect; // the bytes written to the buffer, terminating NUL included
    uint32_t result;
};

// WithParamInterface is added to the fixture instead of deriving from TestWithParam, which would
// bring in a second ::testing::Test base. The other parameterized fixtures below are built the
// same way.
class ProfileReadTest : public ProfileFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ProfileReadTest, Reads) {
    const ReadCase& c = GetParam();
    if (c.file != "<missing>")
        Put(c.file);
    // The 16 extra bytes take a write past c.size in memory the test owns, where the '#' check
    // finds it.
    std::vector<char> buf(c.size + 16, '#');
    uint32_t n = ProfileRead(c.section, c.key, c.def, buf.data(), c.size, Ini().c_str());
    EXPECT_EQ(n, c.result);
    // Built from pointer and length so that NULs inside a list are compared too, not just the
    // first name.
    EXPECT_EQ(std::string(buf.data(), c.expect.size()), c.expect);
    // Covers the unused part of the declared size as well as the extra bytes. CutToTwo has size 3,
    // so 19 bytes are allocated: the first 3 must be "ab" and its NUL, and bytes 3 to 18 must
    // still be '#'. An implementation that cleared the rest of the buffer would fail here.
    for (size_t i = c.expect.size(); i < buf.size(); i++)
        ASSERT_EQ(buf[i], '#') << "written beyond what was returned, at " << i;
}

const std::string kS = "[s]\r\nk=v\r\n";
// A key list leaves out ";c" and "noeq", though a read of ";c" by name does find its value. The
// line "=e" has an empty name, which is listed as an empty string: a, b, "", d give 2 + 2 + 1 + 2
// = 7 bytes before the closing NUL. A caller who stops at the first double NUL would therefore
// miss d.
const std::string kKeys = "[s]\r\na=1\r\n;c=2\r\nnoeq\r\nb=2\r\n=e\r\nd=3\r\n[t]\r\nx=1\r\n";
// The section list shows s twice, although a read looks only in the first s, and has no entry for
// the lines before the first header, although section "" reads them. The result is 6: three names
// of one letter, each with its NUL.
const std::string kSections = "p=1\r\n[s]\r\n[t]\r\n[s]\r\n";
const std::string k200(200, 'x');

// Takes a std::string so that a value with a NUL inside, as in NulEndsValue, reaches the file
// whole.
std::string Value(const std::string& v) {
    return "[s]\r\nk=" + v + "\r\n";
}

// Some results are easy to break. The quoted value abcdef fits in size 8, but size 7 gives only
// abcde, although six characters and a NUL would fit; size 6 gives abcde too. A list that is cut
// ends after a whole name. A key list with no room for its first name returns the default, as does
// one for a missing section, while a section list of a missing file is empty and ignores the
// default.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileReadTest,
    ::testing::Values(
        // Where the value comes from
        ReadCase{"Value", kS, "s", "k", "D", 128, "v\0"s, 1},
        ReadCase{"MissingKey", kS, "s", "x", "D", 128, "D\0"s, 1},
        ReadCase{"MissingSection", kS, "t", "k", "D", 128, "D\0"s, 1},
        ReadCase{"MissingFile", "<missing>", "s", "k", "D", 128, "D\0"s, 1},
        ReadCase{"NullDefault", kS, "s", "x", nullptr, 128, "\0"s, 0},
        ReadCase{"EmptyValueIsNotTheDefault", Value(""), "s", "k", "D", 128, "\0"s, 0},
        // Names
        ReadCase{"CaseInsensitive", "[Sec]\r\nKey=v\r\n", "sEC", "kEY", "D", 128, "v\0"s, 1},
        ReadCase{"BlanksTrimmed", "[ s ]\r\n  k  =  v v  \r\n", " s ", " k ", "D", 128, "v v\0"s,
                 3},
        ReadCase{"TabsAndCtrlZAreBlanks", "[s]\r\n\tk\t=\x1a v\t\r\n", "s", "k", "D", 128, "v\0"s,
                 1},
        ReadCase{"TextAfterBracketIgnored", "[s] junk\r\nk=v\r\n", "s", "k", "D", 128, "v\0"s, 1},
        ReadCase{"LastBracketEndsName", "[a]b]\r\nk=v\r\n", "a]b", "k", "D", 128, "v\0"s, 1},
        ReadCase{"UnterminatedHeaderIsALine", "[s]\r\n[t\r\nk=v\r\n", "s", "k", "D", 128, "v\0"s,
                 1},
        ReadCase{"SemicolonLineIsAKey", "[s]\r\n;c=1\r\n", "s", ";c", "D", 128, "1\0"s, 1},
        ReadCase{"HashLineIsAKey", "[s]\r\n#h=2\r\n", "s", "#h", "D", 128, "2\0"s, 1},
        ReadCase{"LineWithoutEqualsInvisible", "[s]\r\nnoeq\r\n", "s", "noeq", "D", 128, "D\0"s, 1},
        ReadCase{"EmptyKeyName", "[s]\r\n=e\r\n", "s", "", "D", 128, "e\0"s, 1},
        ReadCase{"OnlyFirstDuplicateSection", "[s]\r\na=1\r\n[s]\r\nb=2\r\n", "s", "b", "D", 128,
                 "D\0"s, 1},
        ReadCase{"FirstDuplicateKeyWins", "[s]\r\nk=1\r\nk=2\r\n", "s", "k", "D", 128, "1\0"s, 1},
        ReadCase{"BeforeFirstHeaderIsSectionEmpty", "p=1\r\n[s]\r\n", "", "p", "D", 128, "1\0"s, 1},
        // Values
        ReadCase{"SplitAtFirstEquals", Value("=b=c"), "s", "k", "D", 128, "=b=c\0"s, 4},
        ReadCase{"DoubleQuotes", Value("\"dq\""), "s", "k", "D", 128, "dq\0"s, 2},
        ReadCase{"SingleQuotes", Value("'sq'"), "s", "k", "D", 128, "sq\0"s, 2},
        ReadCase{"UnbalancedQuote", Value("\"unbal"), "s", "k", "D", 128, "\"unbal\0"s, 6},
        ReadCase{"MixedQuotes", Value("\"x'"), "s", "k", "D", 128, "\"x'\0"s, 3},
        ReadCase{"OuterQuotesOnly", Value("\"x\" y \"z\""), "s", "k", "D", 128, "x\" y \"z\0"s, 7},
        ReadCase{"LoneQuote", Value("\""), "s", "k", "D", 128, "\"\0"s, 1},
        ReadCase{"EmptyQuotes", Value("\"\""), "s", "k", "D", 128, "\0"s, 0},
        ReadCase{"NoInlineComment", Value("x;y"), "s", "k", "D", 128, "x;y\0"s, 3},
        ReadCase{"NoInlineCommentSpaced", Value("x ; y"), "s", "k", "D", 128, "x ; y\0"s, 5},
        ReadCase{"HashInValue", Value("x#y"), "s", "k", "D", 128, "x#y\0"s, 3},
        ReadCase{"NulEndsValue", Value("ab\0cd"s), "s", "k", "D", 128, "ab\0"s, 2},
        // Line ends and encodings
        ReadCase{"LfOnly", "[s]\nk=v\n", "s", "k", "D", 128, "v\0"s, 1},
        ReadCase{"CrOnly", "[s]\rk=v\r", "s", "k", "D", 128, "v\0"s, 1},
        ReadCase{"NoFinalLineEnd", "[s]\r\nk=v", "s", "k", "D", 128, "v\0"s, 1},
        ReadCase{"Utf8Bom", "\xEF\xBB\xBF[s]\r\nk=v\r\n", "s", "k", "D", 128, "v\0"s, 1},
        // The default
        ReadCase{"DefaultTrailingSpacesCut", kS, "s", "x", "d  ", 128, "d\0"s, 1},
        ReadCase{"DefaultTrailingTabKept", kS, "s", "x", "d\t", 128, "d\t\0"s, 2},
        ReadCase{"DefaultLeadingSpacesKept", kS, "s", "x", "  d", 128, "  d\0"s, 3},
        ReadCase{"DefaultQuotesStripped", kS, "s", "x", "'dq'  ", 128, "dq\0"s, 2},
        ReadCase{"DefaultTruncated", kS, "s", "x", "abcdef", 3, "ab\0"s, 2},
        // Truncation
        ReadCase{"LongValueCut", Value(k200), "s", "k", "D", 128, k200.substr(0, 127) + '\0', 127},
        ReadCase{"CutToTwo", Value("abc"), "s", "k", "D", 3, "ab\0"s, 2},
        ReadCase{"RoomForNulOnly", Value("abc"), "s", "k", "D", 1, "\0"s, 0},
        ReadCase{"QuotedFits", Value("\"abcdef\""), "s", "k", "D", 8, "abcdef\0"s, 6},
        ReadCase{"QuotedOneShortLosesTwo", Value("\"abcdef\""), "s", "k", "D", 7, "abcde\0"s, 5},
        ReadCase{"QuotedTwoShort", Value("\"abcdef\""), "s", "k", "D", 6, "abcde\0"s, 5},
        // Lists: a null key lists the section's keys, a null section the sections
        ReadCase{"KeyList", kKeys, "s", nullptr, "D", 128, "a\0b\0\0d\0\0"s, 7},
        ReadCase{"KeyListCut", kKeys, "s", nullptr, "D", 6, "a\0b\0\0"s, 4},
        ReadCase{"KeyListCutShort", kKeys, "s", nullptr, "D", 3, "a\0"s, 1},
        ReadCase{"KeyListNoRoomGivesDefault", kKeys, "s", nullptr, "D", 2, "D\0"s, 1},
        ReadCase{"KeyListMissingSection", kKeys, "u", nullptr, "D", 128, "D\0"s, 1},
        ReadCase{"KeyListOfABlankedName", kKeys, " s\t", nullptr, "D", 128, "a\0b\0\0d\0\0"s, 7},
        ReadCase{"SectionList", kSections, nullptr, nullptr, "D", 128, "s\0t\0s\0\0"s, 6},
        ReadCase{"SectionListIgnoresKey", kSections, nullptr, "p", "D", 128, "s\0t\0s\0\0"s, 6},
        ReadCase{"SectionListCut", kSections, nullptr, nullptr, "D", 5, "s\0t\0"s, 3},
        ReadCase{"SectionListMissingFile", "<missing>", nullptr, nullptr, "D", 128, "\0"s, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// Size 0 and a null buffer both give 0 even though the key exists, and neither may lead to a write
// through the pointer.
TEST_F(ProfileFileTest, ZeroSizeBufferIsLeftAlone) {
    Put(kS);
    char buf[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(ProfileRead("s", "k", "D", buf, 0, Ini().c_str()), 0u);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(ProfileRead("s", "k", "D", nullptr, 4, Ini().c_str()), 0u);
}

// A null file name is treated like a missing file on a read: the default is returned. A write with
// a null name fails instead, see ProfileWriteFailTest.
TEST_F(ProfileFileTest, NullFileNameReadsTheDefault) {
    char buf[8];
    EXPECT_EQ(ProfileRead("s", "k", "D", buf, sizeof buf, nullptr), 1u);
    EXPECT_STREQ(buf, "D");
}

// The file is put in place as raw bytes, not through ProfileWrite, because Windows refuses to
// write a string this long. The test is about reading only and so runs on both.
TEST_F(ProfileFileTest, VeryLongValuesHaveNoLineLimit) {
    const std::string big(100000, 'q');
    Put("[s]\r\nk=" + big + "\r\n");
    // Exactly the value and its NUL; one byte less would cut the value and change the result.
    std::vector<char> buf(big.size() + 1);
    EXPECT_EQ(
        ProfileRead("s", "k", "", buf.data(), static_cast<uint32_t>(buf.size()), Ini().c_str()),
        big.size());
    // Compared inside EXPECT_TRUE, so a failure does not print two strings of 100000 characters.
    EXPECT_TRUE(std::string(buf.data()) == big);
}

// 30000 characters stay below the 32766 that the Windows side accepts, so the same write must
// succeed with both implementations.
TEST_F(ProfileFileTest, LongValueRoundTrips) {
    const std::string big(30000, 'w');
    ASSERT_TRUE(ProfileWrite("s", "k", big.c_str(), Ini().c_str()));
    std::vector<char> buf(big.size() + 1);
    EXPECT_EQ(
        ProfileRead("s", "k", "", buf.data(), static_cast<uint32_t>(buf.size()), Ini().c_str()),
        big.size());
    EXPECT_TRUE(std::string(buf.data()) == big);
}

#ifdef _WIN32
// WritePrivateProfileStringA crashes on a string of more than 32766 characters (wine); the
// platform layer refuses it instead.
TEST_F(ProfileFileTest, WindowsRefusesStringsBeyondItsLimit) {
    const std::string big(40000, 'w');
    EXPECT_FALSE(ProfileWrite("s", "k", big.c_str(), Ini().c_str()));
    EXPECT_FALSE(ProfileWrite("s", big.c_str(), "v", Ini().c_str()));
    char buf[8];
    // A key that is too long cannot be in a file, so the read acts as if it were absent and gives
    // "D", length 1.
    EXPECT_EQ(ProfileRead("s", big.c_str(), "D", buf, sizeof buf, Ini().c_str()), 1u);
    // A default that is too long is shortened, not refused: 8 bytes hold 7 characters and the NUL.
    // Both writes above failed, so there is no entry that could be read instead.
    EXPECT_EQ(ProfileRead("s", "k", big.c_str(), buf, sizeof buf, Ini().c_str()), 7u);
}
#else
// Three times the length Windows accepts; only the length read back is checked, as
// LongValueRoundTrips compares the contents.
TEST_F(ProfileFileTest, PosixWritesValuesOfAnyLength) {
    const std::string big(100000, 'w');
    ASSERT_TRUE(ProfileWrite("s", "k", big.c_str(), Ini().c_str()));
    std::vector<char> buf(big.size() + 1);
    EXPECT_EQ(
        ProfileRead("s", "k", "", buf.data(), static_cast<uint32_t>(buf.size()), Ini().c_str()),
        big.size());
}
#endif

// ---- Writes ----

TEST_F(ProfileFileTest, NewFileSectionsAndKeysInWindowsLayout) {
    // The first write creates the file. Each later one shows a placement rule: k2 goes after the
    // last line of its section, and the new section t goes at the end of the file without a blank
    // line before it.
    ASSERT_TRUE(ProfileWrite("s", "k", "v", Ini().c_str()));
    EXPECT_EQ(Bytes(), "[s]\r\nk=v\r\n");
    ASSERT_TRUE(ProfileWrite("s", "k2", "v2", Ini().c_str()));
    ASSERT_TRUE(ProfileWrite("t", "a", "b", Ini().c_str()));
    EXPECT_EQ(Bytes(), "[s]\r\nk=v\r\nk2=v2\r\n[t]\r\na=b\r\n");
}

struct WriteCase {
    const char* label;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    const char* readBack;           // the entry read back afterwards; null: not there
    // Compared through Lines(), so Windows may normalise spacing and blank lines while posix keeps
    // them, and one expectation serves both. Order, comments and untouched entries must still
    // match.
    std::vector<std::string> lines; // non-blank lines afterwards, trimmed, in order
};

class ProfileWriteTest : public ProfileFileTest, public ::testing::WithParamInterface<WriteCase> {};

// Checks the result in two ways: the file's lines show that nothing else changed, and the read
// shows that the entry now means what was written.
TEST_P(ProfileWriteTest, ChangesOnlyTheEntry) {
    const WriteCase& c = GetParam();
    Put(c.before);
    ASSERT_TRUE(ProfileWrite(c.section, c.key, c.value, Ini().c_str()));
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(Get(c.section, c.key), c.readBack ? c.readBack : "<none>");
}

// Has a comment before the first header, one between two keys and a blank line before the next
// header, the places where a careless edit would lose or move text.
const std::string kTwo = "; top\r\n[a]\r\nx=1\r\n; note\r\ny=2\r\n\r\n[b]\r\nz=3\r\n";

// In two cases the value read differs from the one given: "  v" loses its leading blanks when
// written, while the quotes around q are kept in the file and stripped by the read. With
// duplicates only the first key of the first section changes, the same one a read finds.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWriteTest,
    ::testing::Values(
        WriteCase{"ReplaceKeepsTheRest",
                  kTwo,
                  "a",
                  "x",
                  "9",
                  "9",
                  {"; top", "[a]", "x=9", "; note", "y=2", "[b]", "z=3"}},
        WriteCase{"NewKeyAfterSectionsLastLine",
                  kTwo,
                  "a",
                  "n",
                  "3",
                  "3",
                  {"; top", "[a]", "x=1", "; note", "y=2", "n=3", "[b]", "z=3"}},
        WriteCase{"NewSectionAtTheEnd",
                  kTwo,
                  "c",
                  "k",
                  "v",
                  "v",
                  {"; top", "[a]", "x=1", "; note", "y=2", "[b]", "z=3", "[c]", "k=v"}},
        WriteCase{"ExistingNamesKeepTheirSpelling",
                  "[Sec]\r\nKey=1\r\n",
                  "SEC",
                  "KEY",
                  "2",
                  "2",
                  {"[Sec]", "Key=2"}},
        WriteCase{"FirstOfDuplicatesUpdated",
                  "[s]\r\nk=1\r\nk=2\r\n[s]\r\nk=3\r\n",
                  "s",
                  "k",
                  "9",
                  "9",
                  {"[s]", "k=9", "k=2", "[s]", "k=3"}},
        WriteCase{"LeadingBlanksOfValueCut", "[s]\r\n", "s", "k", "  v", "v", {"[s]", "k=v"}},
        WriteCase{"QuotesWrittenAsGiven", "[s]\r\n", "s", "q", "\"q\"", "q", {"[s]", "q=\"q\""}},
        WriteCase{"DeleteKey",
                  "[s]\r\nk=1\r\nj=2\r\n[t]\r\nk=3\r\n",
                  "s",
                  "k",
                  nullptr,
                  nullptr,
                  {"[s]", "j=2", "[t]", "k=3"}},
        WriteCase{"DeleteSectionWithItsComments",
                  "[s]\r\n; c\r\nk=1\r\n[t]\r\nk=3\r\n",
                  "s",
                  nullptr,
                  nullptr,
                  nullptr,
                  {"[t]", "k=3"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ProfileFileTest, DeletingWhatIsAbsentOrRewritingAValueLeavesTheFileAlone) {
    // The odd blanks and the empty last line make any rewrite visible: Windows would normalise
    // them as soon as it changed the file.
    const std::string before = "[s]\r\n k = 1 \r\n\r\n";
    Put(before);
    EXPECT_TRUE(ProfileWrite("s", "x", nullptr, Ini().c_str()));
    EXPECT_TRUE(ProfileWrite("q", nullptr, nullptr, Ini().c_str()));
    // The stored value, once trimmed, is already "1". The write reports success and must not touch
    // the spacing around it.
    EXPECT_TRUE(ProfileWrite("s", "k", "1", Ini().c_str()));
    EXPECT_EQ(Bytes(), before);
    // Deleting from a missing file is a success as well, and must not create an empty file on the
    // way.
    EXPECT_TRUE(ProfileWrite("s", "x", nullptr, dir_.File("none.ini").c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("none.ini")));
}

// Reads the section list with an empty default, so the result can come only from the file: "t",
// its NUL and the closing NUL, counted as 2.
TEST_F(ProfileFileTest, DeletedSectionIsGoneFromTheList) {
    Put("[s]\r\nk=1\r\n[t]\r\nk=3\r\n");
    ASSERT_TRUE(ProfileWrite("s", nullptr, nullptr, Ini().c_str()));
    char buf[32];
    EXPECT_EQ(ProfileRead(nullptr, nullptr, "", buf, sizeof buf, Ini().c_str()), 2u);
    EXPECT_EQ(std::string(buf, 3), "t\0\0"s);
}

// Removing the last key must leave the header in place; only a write with a null key removes the
// section itself.
TEST_F(ProfileFileTest, DeletedKeyLeavesItsSection) {
    Put("[s]\r\nk=1\r\n");
    ASSERT_TRUE(ProfileWrite("s", "k", nullptr, Ini().c_str()));
    char buf[32];
    EXPECT_EQ(ProfileRead(nullptr, nullptr, "", buf, sizeof buf, Ini().c_str()), 2u);
    EXPECT_EQ(std::string(buf, 3), "s\0\0"s);
}

struct FailCase {
    const char* label;
    const char* section;
    const char* key;
    std::string file; // relative to the test's folder; "" for a null file name
};

class ProfileWriteFailTest : public ProfileFileTest,
                             public ::testing::WithParamInterface<FailCase> {};

// The file plain.txt has two uses: it is the non-folder in the path of FolderIsAFile, and it must
// be the only name left afterwards. A refused write may therefore leave neither the settings file
// nor a copy or lock file.
TEST_P(ProfileWriteFailTest, FailsAndCreatesNothing) {
    const FailCase& c = GetParam();
    WriteBytes(dir_.File("plain.txt"), "x");
    // Kept in a local because c_str() must stay valid during the call. An empty name in the case
    // is passed as a null pointer, not as an empty path.
    std::string file = c.file.empty() ? std::string() : dir_.File(c.file);
    EXPECT_FALSE(ProfileWrite(c.section, c.key, "v", c.file.empty() ? nullptr : file.c_str()));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"plain.txt"});
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileWriteFailTest,
                         ::testing::Values(FailCase{"KeyWithoutSection", nullptr, "k", "t.ini"},
                                           FailCase{"MissingFolder", "s", "k", "nofolder/t.ini"},
                                           FailCase{"FolderIsAFile", "s", "k", "plain.txt/t.ini"},
                                           FailCase{"NullFileName", "s", "k", ""}),
                         [](const auto& info) { return std::string(info.param.label); });

// Five additions and a deletion are six separate saves. The folder must end up as after a single
// one, so copies may not pile up and the lock file is reused.
TEST_F(ProfileFileTest, WritesLeaveNoOtherFileBehind) {
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(ProfileWrite("s", ("k" + std::to_string(i)).c_str(), "v", Ini().c_str()));
    ASSERT_TRUE(ProfileWrite("s", "k0", nullptr, Ini().c_str()));
    ProfileFlush(Ini().c_str());
    EXPECT_EQ(Names(), SavedFileAndItsLock("t.ini"));
    EXPECT_EQ(Get("s", "k4"), "v");
}

// A saver killed during a save leaves its copy beside the file; the next save removes it,
// also when the killed save was the file's first and the file does not exist yet.
TEST_F(ProfileFileTest, ASaveRemovesCopiesThatDeadSaversLeft) {
    for (const bool fileExists : {false, true}) {
        SCOPED_TRACE(fileExists ? "beside an existing file" : "beside a missing file");
        // The first pass leaves a saved t.ini behind, so the second must start without it.
        // Removing a file that is not there is no error, which covers the first pass.
        std::filesystem::remove(Ini());
        if (fileExists)
            WriteBytes(Ini(), "[s]\r\nold=1\r\n");
#ifdef _WIN32
        const std::string stale = Ini() + ".~m"; // the copy's name on Windows
#else
        const std::string stale = Ini() + ".~mdacsave.99999.1";
#endif
        // The leftover holds a well-formed entry, so it cannot be told from a real settings file
        // by its contents, only by its name.
        WriteBytes(stale, "[s]\r\nhalf=1\r\n");
        // The order of a saving session: open, write, commit, then close. The commit does not end
        // the session, so the close is still needed after it.
        ProfileSession* s = ProfileOpen(Ini().c_str(), ProfileOpenMode::Save);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(ProfileSessionWrite(s, "s", "k", "v"));
        EXPECT_TRUE(ProfileSaveCommit(s));
        ProfileClose(s);
        // The exact list shows both that the leftover is gone and that this save's own copy did
        // not stay.
        EXPECT_EQ(Names(), SavedFileAndItsLock("t.ini"));
        EXPECT_EQ(Get("s", "k"), "v");
    }
}

// A flush must accept a missing file and a null name, and must not create the file.
TEST_F(ProfileFileTest, FlushOfNothingIsHarmless) {
    ProfileFlush(dir_.File("none.ini").c_str());
    ProfileFlush(nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("none.ini")));
}

// Each write reads the file, changes it and saves it. If two threads started from the same
// contents, the later save would drop the other's key, so all 40 entries survive only if whole
// writes take turns. The file does not exist at the start, so its creation is contested too.
TEST_F(ProfileFileTest, ThreadsWritingOneFileLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 10; i++) {
                // Key and value are the same text and unique to thread and step, so a lost entry
                // or a mixed-up value both show in the read. The write's result is not checked
                // here; a failed write shows there as well.
                std::string key = "t" + std::to_string(t) + "k" + std::to_string(i);
                ProfileWrite("s", key.c_str(), key.c_str(), Ini().c_str());
            }
        });
    // All threads must have ended before the checks, and a std::thread destroyed without being
    // joined would end the program.
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 4; t++)
        for (int i = 0; i < 10; i++) {
            std::string key = "t" + std::to_string(t) + "k" + std::to_string(i);
            EXPECT_EQ(Get("s", key.c_str()), key);
        }
}

// ---- Byte-exact layouts of each implementation ----

struct LayoutCase {
    const char* label;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

class ProfileLayoutTest : public ProfileFileTest,
                          public ::testing::WithParamInterface<LayoutCase> {};

// Unlike ProfileWriteTest this compares raw bytes, so spacing, blank lines and line ends count.
TEST_P(ProfileLayoutTest, ExactBytes) {
    const LayoutCase& c = GetParam();
    Put(c.before);
    ASSERT_TRUE(ProfileWrite(c.section, c.key, c.value, Ini().c_str()));
    EXPECT_EQ(Bytes(), c.after);
}

#ifdef _WIN32
// Windows (wine) rewrites a changed file in a normalised layout.
INSTANTIATE_TEST_SUITE_P(Windows, ProfileLayoutTest,
                         ::testing::Values(LayoutCase{
                             "Normalised", "; top\n[a]\n  x = 1   \n\n; note\n[b]\ny=2\n", "a", "x",
                             "9", "; top\r\n[a]\r\nx=9\r\n; note\r\n[b]\r\ny=2\r\n"}),
                         [](const auto& info) { return std::string(info.param.label); });
#else
// Ours changes the one line (or adds one) and keeps every other byte.
const std::string kLf = "; top\n[a]\n  x = 1   \n\n; note\n[b]\ny=2\n";

// A replaced value keeps the indent and the blanks around the equals sign but not those after the
// old value: "  x = 1   " becomes "  x = 9". A new key goes after the section's last non-blank
// line, comments included, so n=3 follows "; note". Added lines use the file's own line ends, and
// a last line without one gets it first. Deleting a section removes everything up to the next
// header, blank lines included.
INSTANTIATE_TEST_SUITE_P(
    Posix, ProfileLayoutTest,
    ::testing::Values(LayoutCase{"ReplaceKeepsIndentAndSpacing", kLf, "a", "x", "9",
                                 "; top\n[a]\n  x = 9\n\n; note\n[b]\ny=2\n"},
                      LayoutCase{"NewKeyAfterLastNonBlankLine", kLf, "a", "n", "3",
                                 "; top\n[a]\n  x = 1   \n\n; note\nn=3\n[b]\ny=2\n"},
                      LayoutCase{"NewSectionInTheFilesLineEnds", kLf, "c", "k", "v",
                                 kLf + "[c]\nk=v\n"},
                      LayoutCase{"NewKeyInEmptySectionBeforeBlankLines", "[a]\r\n\r\n[b]\r\n", "a",
                                 "k", "v", "[a]\r\nk=v\r\n\r\n[b]\r\n"},
                      LayoutCase{"NewKeyAfterLastLineWithoutLineEnd", "[a]\r\nx=1", "a", "y", "2",
                                 "[a]\r\nx=1\r\ny=2\r\n"},
                      LayoutCase{"NewSectionAfterLastLineWithoutLineEnd", "[a]\r\nx=1", "b", "k",
                                 "v", "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
                      LayoutCase{"CrOnlyFile", "[a]\rx=1\r", "a", "y", "2", "[a]\rx=1\ry=2\r"},
                      LayoutCase{"BomKept", "\xEF\xBB\xBF[a]\r\nx=1\r\n", "a", "x", "2",
                                 "\xEF\xBB\xBF[a]\r\nx=2\r\n"},
                      LayoutCase{"ValueBlanksTrimmed", "[a]\r\nk = old value  \r\n", "a", "k",
                                 " new ", "[a]\r\nk = new\r\n"},
                      LayoutCase{"SectionBeforeFirstHeader", "p=1\r\n[s]\r\n", "", "q", "2",
                                 "p=1\r\nq=2\r\n[s]\r\n"},
                      LayoutCase{"DeleteKeyLine", "[a]\r\n x = 1 \r\ny=2\r\n", "a", "x", nullptr,
                                 "[a]\r\ny=2\r\n"},
                      LayoutCase{"DeleteSectionUpToNextHeader",
                                 "; top\r\n[a]\r\n; c\r\nx=1\r\n\r\n[b]\r\ny=2\r\n", "a", nullptr,
                                 nullptr, "; top\r\n[b]\r\ny=2\r\n"},
                      LayoutCase{"DeleteLastSection", "[a]\r\nx=1\r\n[b]\r\ny=2", "b", nullptr,
                                 nullptr, "[a]\r\nx=1\r\n"}),
    [](const auto& info) { return std::string(info.param.label); });

#endif

// The Windows functions write these raw, and the file then means something else than what was
// written: a line break starts a line of the caller's choosing, an '=' in a key moves part of it
// into the value, a key "[x]" reads as a header. Every target refuses them, in a one-shot write
// and in a session, and leaves the file alone.
struct InjectCase {
    const char* label;
    const char* section;
    const char* key;
    const char* value;
};

class ProfileInjectTest : public ProfileFileTest,
                          public ::testing::WithParamInterface<InjectCase> {};

// Tries the same entry in a one-shot write and in a session, as both ways must refuse it on their
// own.
TEST_P(ProfileInjectTest, Refused) {
    const InjectCase& c = GetParam();
    const std::string before = "[s]\r\nk=1\r\n";
    Put(before);
    EXPECT_FALSE(ProfileWrite(c.section, c.key, c.value, Ini().c_str()));
    EXPECT_EQ(Bytes(), before);
    ProfileSession* s = ProfileOpen(Ini().c_str(), ProfileOpenMode::Save);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(ProfileSessionWrite(s, c.section, c.key, c.value));
    // A refused entry does not spoil the session: the commit still succeeds, with nothing to
    // change.
    EXPECT_TRUE(ProfileSaveCommit(s));
    ProfileClose(s);
    EXPECT_EQ(Bytes(), before);
}

// What the raw text would do: key "a=b" with value "v" gives the line "a=b=v", which reads back as
// key a with value "b=v", since a line is split at its first equals sign. Section "s]", line
// break, "[t" would close one header and open another, putting the key into t.
INSTANTIATE_TEST_SUITE_P(AllTargets, ProfileInjectTest,
                         ::testing::Values(InjectCase{"CrLfInValue", "s", "k", "a\r\n[x]\r\ny=1"},
                                           InjectCase{"LfInValue", "s", "k", "a\nb=2"},
                                           InjectCase{"CrInValue", "s", "k", "a\rb=2"},
                                           InjectCase{"LineBreakInKey", "s", "k\r\n[x]", "v"},
                                           InjectCase{"LineBreakInSection", "s]\r\n[t", "k", "v"},
                                           InjectCase{"EqualsInKey", "s", "a=b", "v"},
                                           InjectCase{"KeyLikeAHeader", "s", "[x]", "v"}),
                         [](const auto& info) { return std::string(info.param.label); });

#ifndef _WIN32

// A save that puts a new file under the given name would replace the link by a plain file and
// leave real.ini with the old value. The new file would also have a mode of its own.
TEST_F(ProfileFileTest, PosixWriteThroughALinkKeepsTheLinkAndTheMode) {
    const std::string real = dir_.File("real.ini");
    WriteBytes(real, "[s]\nk=1\n");
    // Set with chmod, which the umask does not affect, so the mode compared at the end is exactly
    // this one.
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    // The link's target is relative and is resolved from the link's own folder, where real.ini
    // lies.
    ASSERT_EQ(symlink("real.ini", Ini().c_str()), 0);
    ASSERT_TRUE(ProfileWrite("s", "k", "2", Ini().c_str()));
    struct stat st {};
    // lstat describes the link itself; the stat further down follows it to real.ini. Using stat
    // here would never report a link.
    ASSERT_EQ(lstat(Ini().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadBytes(real), "[s]\nk=2\n");
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}
#endif

// ---- the longest names, at the limit and one past it ----

struct LimitCase {
    const char* label;
    size_t length; // posix: of the file's name; Windows: of its full path
    bool loads;    // a load opens it (else it is refused as a name no file can have)
    bool saves;
};

// Whether a load opens the file (and reads what it holds) and whether a save writes it; the
// refusals say why.
void ExpectLimit(const std::string& file, const LimitCase& c, const char* loadRefusal,
                 const char* saveRefusal) {
    SCOPED_TRACE(std::string(c.label) + ": " + std::to_string(c.length) + " characters");
    Failure why;
    // The file need not exist: the posix test creates none before this, and a load of a name
    // within the limit must still give a session. A null session thus means that the name was
    // refused, not that the file is missing.
    ProfileSession* load = ProfileOpen(file.c_str(), ProfileOpenMode::Load, &why);
    EXPECT_EQ(c.loads, load != nullptr) << why.text;
    if (!c.loads) {
        EXPECT_NE(std::string::npos, std::string(why.text).find(loadRefusal)) << why.text;
    }
    // Also reached with a null session when the load was refused, so ProfileClose has to accept
    // null.
    ProfileClose(load);
    ProfileSession* save = ProfileOpen(file.c_str(), ProfileOpenMode::Save, &why);
    EXPECT_EQ(c.saves, save != nullptr) << why.text;
    // Branches on what really happened and not on c.saves, so a wrong result is reported above
    // without using a null session here.
    if (save) {
        EXPECT_TRUE(ProfileSessionWrite(save, "s", "k", "saved"));
        EXPECT_TRUE(ProfileSaveCommit(save));
        ProfileClose(save);
        char buf[16];
        // The default is empty, so "saved" can come only from the file just written.
        ProfileRead("s", "k", "", buf, sizeof buf, file.c_str());
        EXPECT_STREQ("saved", buf);
    } else {
        EXPECT_NE(std::string::npos, std::string(why.text).find(saveRefusal)) << why.text;
    }
}

#ifndef _WIN32
// Linux: a file's name (each part of its path) holds at most 255 bytes; a load and a save take
// every such name, and refuse one of 256 as a name no file can have, in the file's name or in a
// folder's.
TEST_F(ProfileFileTest, PosixNameLimits) {
    for (const LimitCase& c :
         {LimitCase{"AtTheLimit", 255, true, true}, LimitCase{"OnePast", 256, false, false}}) {
        // The length counts the extension: 251 letters and ".ini" make 255. At that length
        // ".~mdaclock" cannot simply be added to the name, as 265 bytes are past the limit, and
        // the save must still work.
        const std::string name = std::string(c.length - 4, 'n') + ".ini";
        ExpectLimit(dir_.File(name), c, "no file can have", "no file can have");
        const std::string folder = dir_.File(std::string(c.length, 'd'));
        // Only the folder name of 255 bytes can be created; the one of 256 is refused by the
        // system as well, so that case runs without a folder.
        if (c.saves) {
            ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        }
        // The file's own name is short here, so the length of the folder's name alone decides.
        ExpectLimit(folder + "/s.ini", c, "no file can have", "no file can have");
    }
}
#endif

#ifdef _WIN32
// Windows: a path holds 259 characters. A load takes every full path up to that; a save needs
// room beside the file for its copy's mark (".~m"), so it takes full paths up to 256.
TEST_F(ProfileFileTest, WindowsFullPathLimits) {
    char full[MAX_PATH + 1];
    // The limits apply to the full path, so its length is measured on a sample name. On success
    // the result leaves out the NUL; if the buffer is too small it is the size needed, which is so
    // large that the check on prefix below fails.
    const DWORD n = GetFullPathNameA(dir_.File("x").c_str(), sizeof full, full, nullptr);
    ASSERT_GT(n, 0u);
    const size_t prefix = n - 1; // the full path of the folder and its separator
    // Also keeps the subtraction for the file name from wrapping around: prefix is at most 250, so
    // the shortest case, 256, still leaves 256 - 250 - 4 = 2 letters.
    ASSERT_LT(prefix + 5, 256u) << "the test's folder has a full path too long for any save";
    // MAX_PATH is 260 with the NUL, hence 259 characters for a load. The copy's mark takes 3 of
    // them, which leaves 256 for a save.
    for (const LimitCase& c :
         {LimitCase{"SaveAtTheLimit", 256, true, true}, LimitCase{"SaveOnePast", 257, true, false},
          LimitCase{"LoadAtTheLimit", 259, true, false},
          LimitCase{"LoadOnePast", 260, false, false}}) {
        // Pads the name so that the full path has exactly c.length characters: with a prefix of
        // 50, length 256 needs 202 letters and ".ini".
        const std::string file = dir_.File(std::string(c.length - prefix - 4, 'n') + ".ini");
        if (c.loads)
            WriteBytes(file, "[s]\r\nk=1\r\n");
        // Lengths 257 and 259 name a file that can exist, so the save is refused for its own
        // limit; 260 is refused for both with the same reason.
        ExpectLimit(file, c, "no file can have",
                    c.loads ? "a save needs at most 256" : "no file can have");
        // For lengths that load but do not save, the value is still "1": the file can be read and
        // the refused save left it as it was.
        if (c.loads && !c.saves) {
            char buf[16];
            ProfileRead("s", "k", "", buf, sizeof buf, file.c_str());
            EXPECT_STREQ("1", buf);
        }
    }
}
#endif

} // namespace
} // namespace mdac::plat::test
