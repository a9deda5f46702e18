// The settings checker (hostkit/SettingsCheck.h) against the driver's load: what it says a load
// applies is what the driver applies, a file the driver saved checks exact, and misspelt keys,
// clamped values, duplicates and encodings are named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "DacTestEnv.h"
#include "hostkit/SettingsCheck.h"

namespace mdac {
namespace {

using hostkit::CheckSettingsFile;
using hostkit::CheckSettingsText;
using hostkit::SettingsCheck;
using Kind = hostkit::SettingsIssue::Kind;

// Binary mode keeps the line ends as the case wrote them, on Windows too. The stream is a
// temporary, so it is flushed and closed at the end of that statement and the file is complete
// when its name is returned. The caller removes it.
std::string WriteFile(const std::string& text) {
    const std::string file = "./" + test::UniqueName("check") + ".ini";
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// "kind key" for each issue that is not a note, in file order.
std::vector<std::string> Faults(const SettingsCheck& c) {
    std::vector<std::string> out;
    // The issues a load reports without harm are left out here, so an empty result means the same
    // as Exact(). An issue with no key keeps the separating space, as in "no-file ".
    for (const auto& i : c.issues)
        if (!i.note)
            out.push_back(std::string(hostkit::SettingsIssueName(i.kind)) + " " + i.key);
    return out;
}

// Takes the first issue whose key matches exactly, notes included. With no match it returns an
// empty text, in which a search for a non-empty message part fails, so a missing issue fails the
// test.
std::string MessageFor(const SettingsCheck& c, const std::string& key) {
    for (const auto& i : c.issues)
        if (i.key == key)
            return i.message;
    return "";
}

// Returns a map of its own, so callers can use [] on the result of a const check. A key that was
// not reported gives an empty string and fails the comparison; a key reported twice would keep its
// last value.
std::map<std::string, std::string> Applied(const SettingsCheck& c) {
    std::map<std::string, std::string> out;
    for (const auto& a : c.applied)
        out[a.key] = a.value;
    return out;
}

// A whole section, so that only the keys a case changes are faults.
std::string Section(const std::string& name, const std::string& extra) {
    // The extra lines come after the complete set, so a key repeated there is the second
    // occurrence: "DataFormat=2" follows DataFormat=0 and becomes the duplicate.
    return "[" + name +
           "]\r\nMasterMode=1\r\nChannelMask=3\r\nClockSource=1\r\n"
           "SamplingRate=60000000.00\r\nDataFormat=0\r\nCodeType=1\r\nStartBaseSource=0\r\n"
           "StartBaseInverting=0\r\nStartMode=1\r\nStopSource=0\r\nStopInverting=0\r\n"
           "StartDelayEnable=0\r\nStartDelayCounter=0\r\nExternalClockValue=120000000.00\r\n" +
           extra;
}

// Changes the first occurrence in its own copy of the text. The searched text must be present:
// otherwise find gives npos and std::string::replace throws std::out_of_range.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

// One row of the table below. The faults are compared whole and in order; a null key means that no
// message is checked, and then the message is null too.
struct FileCase {
    const char* name;
    std::string text;
    std::vector<std::string> faults;
    const char* key;     // a key whose message is checked
    const char* message; // part of that message
};

TEST(SettingsCheck, NamesWhatALoadDoesNotApplyAsWritten) {
    // The expected faults keep the checker's order: unknown keys as they stand in the file, then
    // the missing ones. In the numeric rows, 0x10003 loses its bit 16 and gives 3, and 120000000 /
    // 50000000 = 2.4 gives divider 2, hence 60000000 Hz. The repeated section is written [s] to
    // show that section names match regardless of case.
    const FileCase cases[] = {
        {"complete", Section("S", ""), {}, nullptr, nullptr},
        {"misspelt keys",
         "[S]\nSampleRate=1000000\nChanelMask=3\n",
         {"unknown-key SampleRate", "unknown-key ChanelMask", "missing MasterMode",
          "missing ChannelMask", "missing DataFormat", "missing CodeType",
          "missing StartBaseSource", "missing StartBaseInverting", "missing StartMode",
          "missing StopSource", "missing StopInverting", "missing StartDelayEnable",
          "missing StartDelayCounter", "missing ClockSource", "missing SamplingRate",
          "missing ExternalClockValue"},
         "ChanelMask",
         "did you mean ChannelMask?"},
        {"clamped value",
         Replace(Section("S", ""), "ChannelMask=3", "ChannelMask=0x10003"),
         {"replaced ChannelMask"},
         "ChannelMask",
         "a load applies 3"},
        {"trailing text",
         Replace(Section("S", ""), "DataFormat=0", "DataFormat=2k"),
         {"replaced DataFormat"},
         "DataFormat",
         "reads as 2"},
        {"empty value",
         Replace(Section("S", ""), "StartMode=1", "StartMode="),
         {"replaced StartMode"},
         "StartMode",
         "not the default 1"},
        {"duplicate key",
         Section("S", "DataFormat=2\r\n"),
         {"duplicate-key DataFormat"},
         "DataFormat",
         "a load reads only the first"},
        {"rate that is no divider of the clock",
         Replace(Section("S", ""), "SamplingRate=60000000.00", "SamplingRate=50000000"),
         {"replaced SamplingRate"},
         "SamplingRate",
         "a load applies 60000000.00 Hz (120000000 / 2)"},
        {"fractional device clock",
         Replace(Section("S", ""), "ExternalClockValue=120000000.00",
                 "ExternalClockValue=120000000.5"),
         {"replaced ExternalClockValue"},
         "ExternalClockValue",
         "a load applies 120000000 Hz"},
        {"duplicate section",
         Section("S", "") + "[s]\r\nMasterMode=2\r\n",
         {"duplicate-section s"},
         "s",
         "reads only the first"},
        {"no section", "[Other]\nMasterMode=1\n", {"no-section S"}, nullptr, nullptr},
        {"saved-only keys are notes",
         Section("S", "OutputSampleCounter=5\r\n"),
         {},
         nullptr,
         nullptr},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsCheck check = CheckSettingsText(c.text, "S");
        EXPECT_EQ(Faults(check), c.faults);
        // Notes must not spoil exactness: the row with OutputSampleCounter has no faults and still
        // has to be exact.
        EXPECT_EQ(check.Exact(), c.faults.empty());
        if (c.key) {
            EXPECT_NE(MessageFor(check, c.key).find(c.message), std::string::npos)
                << MessageFor(check, c.key);
        }
    }
    // A key read as a decimal number, written in hexadecimal, loads 0: no unit is master.
    const SettingsCheck hex = CheckSettingsText("[S]\nMasterMode=0x3\n", "S");
    // Decimal reading stops at the x, so 0x3 yields its leading 0 and not 3.
    EXPECT_NE(MessageFor(hex, "MasterMode").find("reads as 0"), std::string::npos);
    EXPECT_EQ(Applied(hex)["MasterMode"], "0");
    // The rate still has an entry when no unit is master, but its value says that it is not
    // applied.
    EXPECT_NE(Applied(hex)["SamplingRate"].find("not applied"), std::string::npos);
    // The misspelt rate's suggestion.
    EXPECT_NE(MessageFor(CheckSettingsText("[S]\nSampleRate=1\n", "S"), "SampleRate")
                  .find("did you mean SamplingRate?"),
              std::string::npos);
    // A word close to no known key gets no suggestion, not a far-fetched one.
    EXPECT_EQ(hostkit::NearestSettingKey("Frobnicate"), "");
}

TEST(SettingsCheck, TellsTheEncodingAndReadsUtf16) {
    const std::string ascii = Section("S", "");
    EXPECT_EQ(CheckSettingsText(ascii, "S").encoding, "ASCII");
    EXPECT_EQ(CheckSettingsText(ascii, "S").lineEnds, "CRLF");
    EXPECT_EQ(CheckSettingsText("\xEF\xBB\xBF" + ascii, "S").encoding,
              "UTF-8 with byte-order mark");
    // The mark FF FE announces little-endian units, so the loop puts the low byte first and a zero
    // high byte after it.
    std::string utf16 = "\xFF\xFE";
    // The literal is split before the e because a hex escape takes every hex digit that follows:
    // \x9Fe would be one escape too large for a char. Each byte becomes a unit of its own, so the
    // key holds non-ASCII characters in UTF-16.
    for (char ch : ascii + "Gr\xC3\xBC\xC3\x9F"
                           "e=1\r\n") {
        utf16.push_back(ch);
        utf16.push_back('\0');
    }
    const SettingsCheck c = CheckSettingsText(utf16, "S");
    EXPECT_EQ(c.encoding, "UTF-16LE with byte-order mark");
    EXPECT_TRUE(c.sectionFound);
    // The mask is reported in hexadecimal though the file says 3, so comparisons need the 0x form.
    EXPECT_EQ(Applied(c)["ChannelMask"], "0x3");
    // E9 starts a multi-byte sequence in UTF-8, and the line feed after it cannot continue one. C3
    // A9 below is a complete two-byte sequence.
    EXPECT_EQ(CheckSettingsText("[S]\nk=\xE9\n", "S").encoding,
              "8-bit text, not UTF-8 (read as bytes)");
    EXPECT_EQ(CheckSettingsText("[S]\nk=\xC3\xA9\n", "S").encoding, "UTF-8");
}

TEST(SettingsCheck, AMissingFileLoadsEveryDefault) {
    const SettingsCheck c = CheckSettingsFile("./" + test::UniqueName("none") + ".ini", "S");
    EXPECT_FALSE(c.fileFound);
    // A missing file is one fault with an empty key; the absent settings are not listed one by one
    // as missing.
    EXPECT_EQ(Faults(c), std::vector<std::string>{"no-file "});
    // The default rate, 100 MHz, at the default 120 MHz device clock: divider 1.
    EXPECT_EQ(Applied(c)["SamplingRate"], "120000000.00 Hz (divider 1)");
    EXPECT_EQ(Applied(c)["ExternalClockValue"], "120000000 Hz");
}

// What the checker says a load applies is what the driver applied: the driver loads a file of
// odd values, saves into another section, and the saved section checks exact with the values
// the checker predicted for the first.
TEST(SettingsCheck, AgreesWithTheDriversLoad) {
    dactest::EntryEnv env;
    // The values are chosen so that reading changes several of them: DataFormat 300 keeps its low
    // 8 bits, 300 - 256 = 44, and the clock loses its fraction.
    const std::string odd = "[In]\nMasterMode=5\nChannelMask=0x10003\nDataFormat=300\n"
                            "StartBaseSource=33\nStartMode=3\nStopSource=2\nStartDelayEnable=3\n"
                            "StartDelayCounter=77\nClockSource=0x1\n"
                            "ExternalClockValue=100000000.7\nSamplingRate=30000000\n"
                            "CodeType=1\nStartBaseInverting=0\nStopInverting=0\n";
    const std::string file = WriteFile(odd);
    DacIniParam ini{};
    std::snprintf(ini.fileName, sizeof ini.fileName, "%s", file.c_str());
    std::snprintf(ini.section, sizeof ini.section, "In");
    ASSERT_EQ(STATUS_OK, env.Send(DAC_CMD_READ_INI, &ini));
    // The load has to come first: the save writes the state the load left in the driver. Another
    // section of the same file keeps the input available for the check.
    std::snprintf(ini.section, sizeof ini.section, "Out");
    ASSERT_EQ(STATUS_OK, env.Send(DAC_CMD_WRITE_INI, &ini));

    const SettingsCheck in = CheckSettingsFile(file, "In");
    const SettingsCheck out = CheckSettingsFile(file, "Out");
    EXPECT_FALSE(in.Exact());
    EXPECT_TRUE(out.Exact()) << ::testing::PrintToString(Faults(out));
    // These literals pin the predictions themselves; the comparison at the end shows that the
    // driver agrees with them.
    EXPECT_EQ(Applied(in)["MasterMode"], "1");
    EXPECT_EQ(Applied(in)["ChannelMask"], "0x3");
    EXPECT_EQ(Applied(in)["DataFormat"], "44");
    EXPECT_EQ(Applied(in)["StartBaseSource"], "1");
    EXPECT_EQ(Applied(in)["ExternalClockValue"], "100000000 Hz");
    // 100000000 / 30000000 = 3.33 gives divider 3, and 100000000 / 3 is the rate shown.
    EXPECT_EQ(Applied(in)["SamplingRate"], "33333333.33 Hz (divider 3)");
    // Differences are gathered as text, so a failure prints the key with both values, the
    // predicted one first.
    std::vector<std::string> differ;
    for (const auto& d : hostkit::DiffSettings(in, out))
        differ.push_back(d.key + ": " + d.a + " / " + d.b);
    EXPECT_EQ(differ, std::vector<std::string>{}) << "the checker and the driver disagree";
    std::remove(file.c_str());
}

} // namespace
} // namespace mdac
