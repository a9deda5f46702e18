// Settings files in UTF-16 with a byte-order mark (what Notepad saves as "Unicode"): read and
// updated as UTF-16 by the Windows functions (under wine) and by the posix implementation, with
// the same fixtures and expectations. The narrow strings differ only where the encodings of
// narrow text differ: the Windows code page (1252 here) against UTF-8 on posix.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PlatformTestUtil.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mdac::plat::test {
namespace {

using namespace std::string_literals;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// File contents: the mark (unless left out) and the text's code units.
std::string Utf16(const std::u16string& text, bool bigEndian = false, bool mark = true) {
    std::string out;
    if (mark)
        out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : text) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// The code units of a file that must start with the mark of the given order.
std::u16string Units(const std::string& file, bool bigEndian) {
    EXPECT_EQ(file.substr(0, 2), bigEndian ? "\xFE\xFF" : "\xFF\xFE") << "the mark is kept";
    EXPECT_EQ(file.size() % 2, 0u) << "whole code units";
    std::u16string out;
    for (size_t i = 2; i + 1 < file.size(); i += 2) {
        const auto a = static_cast<unsigned char>(file[i]);
        const auto b = static_cast<unsigned char>(file[i + 1]);
        out += static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    }
    return out;
}

// Non-blank lines, trimmed: what both implementations keep of a changed file.
std::vector<std::u16string> Lines(const std::u16string& text) {
    std::vector<std::u16string> lines;
    std::u16string line;
    for (size_t i = 0; i <= text.size(); i++) {
        if (i == text.size() || text[i] == u'\r' || text[i] == u'\n') {
            size_t a = line.find_first_not_of(u" \t"), b = line.find_last_not_of(u" \t");
            if (a != std::u16string::npos)
                lines.push_back(line.substr(a, b - a + 1));
            line.clear();
        } else {
            line += text[i];
        }
    }
    return lines;
}

class Utf16Test : public ::testing::Test {
protected:
    std::string Ini() const { return dir_.File("u.ini"); }
    // The bytes returned, up to the count (lists keep their inner NULs).
    std::string Get(const char* section, const char* key, const char* def = "D") const {
        char buf[256];
        uint32_t n = ProfileRead(section, key, def, buf, sizeof buf, Ini().c_str());
        return std::string(buf, n);
    }
    TempDir dir_;
};

// ---- Reads ----

struct Utf16ReadCase {
    const char* label;
    std::string file;
    const char* section; // narrow names, in the platform's encoding
    const char* key;
    std::string posix;   // expected on posix (UTF-8)
    std::string windows; // expected from the Windows functions (code page 1252)
};

void PrintTo(const Utf16ReadCase& c, std::ostream* os) {
    *os << c.label;
}

class Utf16ReadTest : public Utf16Test, public ::testing::WithParamInterface<Utf16ReadCase> {};

TEST_P(Utf16ReadTest, Reads) {
    const Utf16ReadCase& c = GetParam();
    WriteBytes(Ini(), c.file);
    const std::string got = Get(c.section, c.key);
    if (kWindows && c.windows.empty() && !c.posix.empty()) {
        // The Windows reader makes a unit of an odd last byte and whatever byte follows it in
        // its own buffer: a second character is there, which one is not fixed.
        ASSERT_EQ(got.size(), c.posix.size());
        EXPECT_EQ(got.substr(0, got.size() - 1), c.posix.substr(0, c.posix.size() - 1));
        return;
    }
    EXPECT_EQ(got, kWindows ? c.windows : c.posix);
}

const std::u16string kText =
    u"; note\r\n[Sec]\r\nKey=Value\r\n  sp  =  \"q v\"  \r\n[t]\r\nx=1\r\n";
#ifdef _WIN32
const char* const kCafe = "Caf\xE9";
#else
const char* const kCafe = "Caf\xC3\xA9";
#endif

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ReadTest,
    ::testing::Values(
        Utf16ReadCase{"Value", Utf16(kText), "sec", "KEY", "Value", "Value"},
        Utf16ReadCase{"BlanksAndQuotes", Utf16(kText), "Sec", "sp", "q v", "q v"},
        Utf16ReadCase{"OtherSection", Utf16(kText), "t", "x", "1", "1"},
        Utf16ReadCase{"MissingKey", Utf16(kText), "Sec", "none", "D", "D"},
        Utf16ReadCase{"SectionList", Utf16(kText), nullptr, nullptr, "Sec\0t\0"s, "Sec\0t\0"s},
        Utf16ReadCase{"KeyList", Utf16(kText), "Sec", nullptr, "Key\0sp\0"s, "Key\0sp\0"s},
        Utf16ReadCase{"LfOnly", Utf16(u"[s]\nk=v\n"), "s", "k", "v", "v"},
        Utf16ReadCase{"BigEndianMark", Utf16(kText, true), "Sec", "Key", "Value", "Value"},
        Utf16ReadCase{"MarkOnly", "\xFF\xFE", "s", "k", "D", "D"},
        Utf16ReadCase{"WithoutMarkIsBytes", Utf16(u"[s]\r\nk=v\r\n", false, false), "s", "k", "D",
                      "D"},
        Utf16ReadCase{"NulEndsValue", Utf16(u"[s]\r\nk=ab"s + u'\0' + u"cd\r\n"), "s", "k", "ab",
                      "ab"},
        Utf16ReadCase{"LastOddByteIsAUnit", Utf16(u"[s]\r\nk=v") + "x", "s", "k", "vx", ""},
        Utf16ReadCase{"NonAsciiValue", Utf16(u"[s]\r\nk=na\u00EFve \u20AC\r\n"), "s", "k",
                      "na\xC3\xAFve \xE2\x82\xAC", "na\xEFve \x80"},
        Utf16ReadCase{"NonAsciiSection", Utf16(u"[Caf\u00E9]\r\nk=1\r\n"), kCafe, "k", "1", "1"},
        Utf16ReadCase{"OutsideTheCodePage", Utf16(u"[s]\r\nk=\u4E2D\r\n"), "s", "k", "\xE4\xB8\xAD",
                      "?"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Writes ----

struct Utf16WriteCase {
    const char* label;
    bool bigEndian;
};

void PrintTo(const Utf16WriteCase& c, std::ostream* os) {
    *os << c.label;
}

class Utf16WriteTest : public Utf16Test, public ::testing::WithParamInterface<Utf16WriteCase> {};

// Changing, adding and deleting keep the file UTF-16 in its byte order; a narrow value is
// stored as the character it stands for.
TEST_P(Utf16WriteTest, UpdatesStayUtf16) {
    const bool be = GetParam().bigEndian;
    WriteBytes(Ini(), Utf16(kText, be));
    const std::string e = kWindows ? "\xE9t\xE9" : "\xC3\xA9t\xC3\xA9";
    ASSERT_TRUE(ProfileWrite("sec", "key", "new", Ini().c_str()));
    ASSERT_TRUE(ProfileWrite("Sec", "n", e.c_str(), Ini().c_str()));
    ASSERT_TRUE(ProfileWrite(kCafe, "k", "3", Ini().c_str()));
    ASSERT_TRUE(ProfileWrite("t", "x", nullptr, Ini().c_str()));
    const std::vector<std::u16string> expected = {
        u"; note",          u"[Sec]", u"Key=new",     u"sp=\"q v\"",
        u"n=\u00E9t\u00E9", u"[t]",   u"[Caf\u00E9]", u"k=3"};
    std::vector<std::u16string> lines = Lines(Units(ReadBytes(Ini()), be));
    // Windows drops the blanks around "="; ours keeps the line as it was.
    for (std::u16string& l : lines)
        if (l.rfind(u"sp", 0) == 0)
            l = u"sp=\"q v\"";
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(Get("Sec", "Key"), "new");
    EXPECT_EQ(Get("sec", "N"), e);
    EXPECT_EQ(Get(kCafe, "k"), "3");
    EXPECT_EQ(Get("t", "x"), "D");
}

TEST_P(Utf16WriteTest, MarkOnlyFileGetsItsFirstEntryInUtf16) {
    const bool be = GetParam().bigEndian;
    WriteBytes(Ini(), be ? "\xFE\xFF" : "\xFF\xFE");
    ASSERT_TRUE(ProfileWrite("s", "k", "v", Ini().c_str()));
    EXPECT_EQ(Units(ReadBytes(Ini()), be), u"[s]\r\nk=v\r\n");
}

INSTANTIATE_TEST_SUITE_P(Orders, Utf16WriteTest,
                         ::testing::Values(Utf16WriteCase{"LittleEndian", false},
                                           Utf16WriteCase{"BigEndian", true}),
                         [](const auto& info) { return std::string(info.param.label); });

#ifndef _WIN32
// Ours changes the one line and keeps the code units of every other, unpaired surrogates and
// odd spacing included.
TEST_F(Utf16Test, PosixKeepsEveryLineItDoesNotChange) {
    const std::u16string before = u"  [a] \n x = 1 \n;\xD800 lone\n[b]\ny=\U0001F600\n";
    WriteBytes(Ini(), Utf16(before));
    ASSERT_TRUE(ProfileWrite("a", "x", "2", Ini().c_str()));
    EXPECT_EQ(Units(ReadBytes(Ini()), false), u"  [a] \n x = 2\n;\xD800 lone\n[b]\ny=\U0001F600\n");
    EXPECT_EQ(Get("b", "y"), "\xF0\x9F\x98\x80");
}

// A narrow string that is not UTF-8 has no UTF-16 form: the write fails and the file stays.
TEST_F(Utf16Test, PosixRefusesTextThatIsNotUtf8) {
    const std::string before = Utf16(u"[s]\r\nk=1\r\n");
    for (const char* value : {"\xE9t\xE9", "\xC3", "\xC0\xAF", "\xF5\x80\x80\x80"}) {
        WriteBytes(Ini(), before);
        EXPECT_FALSE(ProfileWrite("s", "k", value, Ini().c_str())) << value;
        EXPECT_FALSE(ProfileWrite("\xFF", "k", "1", Ini().c_str()));
        EXPECT_EQ(ReadBytes(Ini()), before);
    }
}

// A file without a mark stays bytes, whatever they are.
TEST_F(Utf16Test, PosixFileWithoutMarkIsWrittenAsBytes) {
    WriteBytes(Ini(), "[s]\r\nk=\xE9\r\n");
    ASSERT_TRUE(ProfileWrite("s", "n", "\xFF", Ini().c_str()));
    EXPECT_EQ(ReadBytes(Ini()), "[s]\r\nk=\xE9\r\nn=\xFF\r\n");
}

// Files beyond 64 MiB are not loaded: reads give the defaults, and writes fail and leave the
// file as it was.
TEST_F(Utf16Test, PosixFileOverTheSizeCapIsNotUsed) {
    const std::string head = "[s]\r\nk=v\r\n";
    WriteBytes(Ini(), head);
    ASSERT_EQ(truncate(Ini().c_str(), (64 << 20) + 1), 0); // sparse: costs no disk space
    EXPECT_EQ(Get("s", "k"), "D");
    EXPECT_FALSE(ProfileWrite("s", "k", "w", Ini().c_str()));
    struct stat st {};
    ASSERT_EQ(stat(Ini().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (64 << 20) + 1);
    std::string start(head.size(), '\0');
    FILE* f = std::fopen(Ini().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(&start[0], 1, start.size(), f), start.size());
    std::fclose(f);
    EXPECT_EQ(start, head);
    // At the cap itself the file is still used.
    ASSERT_EQ(truncate(Ini().c_str(), 64 << 20), 0);
    EXPECT_EQ(Get("s", "k"), "v");
}
#endif

} // namespace
} // namespace mdac::plat::test
