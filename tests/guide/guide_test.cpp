// docs/HOST-GUIDE.md against the headers and the driver: every command code and side command
// the headers define is in the guide's tables with its record and that record's size in this
// build; the "mode 2" column says what the driver lets through; the annotated identification
// image gives what the guide says it gives.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mdacvelmar/mdacvelmar.h>

#include "ChildProcess.h"
#include "guide_text.h"

#ifdef MDAC_HAVE_VELMARCTL
#include "Session.h"
#endif

namespace {

using namespace mdac::guide;

// Compares three sources with one another: tables and blocks cut out of the guide, names and
// values parsed from the header sources, and the sizes and answers of this build. Guide() reads
// the text on first use and the tests share that copy. RecordSizes() links the first two: one test
// demands that it covers the structs of the headers, and the table test then looks up in it the
// record names the guide uses. Where the driver itself is asked, PublishedModule creates a module,
// publishes it in slot 0 and cleans it up at the end of the scope.
const std::string& Guide() {
    static const std::string text = ReadSourceFile("docs/HOST-GUIDE.md");
    return text;
}

// What a record name in the guide stands for, with its size in this build. Every struct of the
// public headers is here or among the non-records below, so that a record added to a header
// has to be given a size here before the guide may name it.
const std::map<std::string, size_t>& RecordSizes() {
    static const std::map<std::string, size_t> sizes = {
        {"none", 0},
        {"uint32_t", sizeof(uint32_t)},
        {"uint32_t[2]", 2 * sizeof(uint32_t)},
        {"double", sizeof(double)},
        {"DacChanParam", sizeof(DacChanParam)},
        {"DacClkParam", sizeof(DacClkParam)},
        {"DacClkRateParam", sizeof(DacClkRateParam)},
        {"DacCounterParam", sizeof(DacCounterParam)},
        {"DacStartMode", sizeof(DacStartMode)},
        {"DacConfig", sizeof(DacConfig)},
        {"DacIniParam", sizeof(DacIniParam)},
        {"DacAuxParams", sizeof(DacAuxParams)},
        {"DacDataBuf", sizeof(DacDataBuf)},
        {"PropDlgParams", sizeof(PropDlgParams)},
        {"SpecParams", sizeof(SpecParams)},
        {"PropBlock", sizeof(PropBlock)},
        {"DevPropBlock", sizeof(DevPropBlock)},
        {"RegAccess", sizeof(RegAccess)},
        {"SideInitParams", sizeof(SideInitParams)},
        {"SideModuleInfo", sizeof(SideModuleInfo)},
        {"SideInfoParams", sizeof(SideInfoParams)},
        {"SideNameParams", sizeof(SideNameParams)},
        {"SideCountParams", sizeof(SideCountParams)},
        {"SideVersionInfo", sizeof(SideVersionInfo)},
        {"SideVersionParams", sizeof(SideVersionParams)},
        {"SideCtrlParams", sizeof(SideCtrlParams)},
        {"SrvListEntry", sizeof(SrvListEntry)},
        {"SrvListParams", sizeof(SrvListParams)},
        {"SideCheckCmdParams", sizeof(SideCheckCmdParams)},
        {"InitDataEntry", sizeof(InitDataEntry)},
    };
    return sizes;
}
const std::set<std::string> kNotRecords = {"SideModule", "SideModuleVtbl", "MdacStatusInfo"};

TEST(HeaderRecords, EveryStructOfTheHeadersHasAKnownSize) {
    for (const char* header :
         {"include/mdacvelmar/dac.h", "include/mdacvelmar/side.h", "include/mdacvelmar/types.h"}) {
        const std::string text = ReadSourceFile(header);
        // A header that could not be read would give no struct names, and the loop below would
        // pass without checking anything.
        ASSERT_FALSE(text.empty()) << header;
        for (const std::string& name : StructNames(text))
            EXPECT_TRUE(RecordSizes().count(name) || kNotRecords.count(name))
                << header << " declares " << name << ", which the guide test does not know";
    }
}

// One table of the guide: a row per defined name, the record it names and its size.
struct TableCheck {
    const char* marker;
    const char* header;
    std::vector<const char*> prefixes;
    // Positions in a row, counted from 0. bytesColumn has to be the largest of the four, since the
    // test checks only that this one exists before it reads the others.
    size_t codeColumn, nameColumn, recordColumn, bytesColumn;
};

void PrintTo(const TableCheck& t, std::ostream* os) {
    *os << t.marker;
}

class GuideTable : public ::testing::TestWithParam<TableCheck> {};

// Works in both directions: first from the header's names to the guide's rows, then from the rows
// back to the names, so neither side can hold an entry the other lacks.
TEST_P(GuideTable, ListsEveryDefinedCodeWithItsRecordAndSize) {
    const TableCheck& t = GetParam();
    ASSERT_FALSE(Guide().empty()) << "docs/HOST-GUIDE.md not found below " << MDAC_SOURCE_DIR;
    const std::string header = ReadSourceFile(t.header);
    ASSERT_FALSE(header.empty()) << t.header;

    // SIDECMD_COUNT shares the prefix but is the number of indexes, not a command, so it is left
    // out and needs no row.
    std::vector<Define> defines;
    for (const char* prefix : t.prefixes)
        for (const Define& d : DefinesWithPrefix(header, prefix))
            if (d.name != "SIDECMD_COUNT")
                defines.push_back(d);
    ASSERT_FALSE(defines.empty());

    const auto rows = TableAfter(Guide(), t.marker);
    ASSERT_FALSE(rows.empty()) << "no table after <!-- " << t.marker << " -->";
    // Holds pointers into rows, which therefore must outlive this map and stay unchanged.
    std::map<std::string, const std::vector<std::string>*> byName;
    for (const auto& row : rows) {
        ASSERT_GT(row.size(), t.bytesColumn) << "short row in " << t.marker;
        const std::string name = Plain(row[t.nameColumn]);
        if (name.empty())
            continue; // indexes without a name
        // emplace keeps the first row and reports false for a repeated name, so a duplicate is
        // caught instead of hiding one of the rows.
        EXPECT_TRUE(byName.emplace(name, &row).second) << name << " listed twice";
    }

    std::set<std::string> defined;
    for (const Define& d : defines) {
        defined.insert(d.name);
        auto it = byName.find(d.name);
        if (it == byName.end()) {
            // Reports and goes on to the next name, so that one run shows the full list of missing
            // entries.
            ADD_FAILURE() << d.name << " is not in the guide's table " << t.marker;
            continue;
        }
        const auto& row = *it->second;
        // Comparing optionals makes a cell without a readable number fail like a wrong one, with
        // no separate check.
        EXPECT_EQ(NumberCell(row[t.codeColumn]), std::optional<uint32_t>(d.value))
            << d.name << ": the guide gives " << row[t.codeColumn];
        const std::string record = Plain(row[t.recordColumn]);
        auto size = RecordSizes().find(record);
        if (size == RecordSizes().end()) {
            ADD_FAILURE() << d.name << ": unknown record '" << record << "'";
            continue;
        }
        EXPECT_EQ(NumberCell(row[t.bytesColumn], true), std::optional<uint32_t>(size->second))
            << d.name << ": the guide gives " << row[t.bytesColumn] << " bytes for " << record
            << ", this build has " << size->second << " (" << 8 * sizeof(void*) << "-bit)";
    }
    for (const auto& [name, row] : byName)
        EXPECT_TRUE(defined.count(name)) << "the guide lists " << name << ", no header defines it";
}

INSTANTIATE_TEST_SUITE_P(
    Tables, GuideTable,
    ::testing::Values(
        TableCheck{
            "command-table", "include/mdacvelmar/dac.h", {"SRV_CMD_", "DAC_CMD_"}, 0, 1, 2, 3},
        TableCheck{"side-command-table", "include/mdacvelmar/side.h", {"SIDECMD_"}, 0, 1, 2, 3}),
    [](const ::testing::TestParamInfo<TableCheck>& info) {
        // The names go by position in Values() above, so reordering the two tables would swap
        // them.
        return info.index == 0 ? std::string("ServiceCommands") : std::string("SideCommands");
    });

// A module published under a name of its own, so that no other program shares its objects.
class PublishedModule {
public:
    // SIDECMD_INIT is not sent, so these tests run without a host callback. Publication alone is
    // enough for the commands to be routed.
    explicit PublishedModule(const void* idData) {
        created_ = SIDE_initAuto(&module_, idData, report_, nullptr);
        // Leaves published_ at ERR_FAILED, so Ok() is false and the destructor does not touch the
        // module.
        if (created_ < 0)
            return;
        SrvListEntry entry{};
        const std::string name = mdac::test::UniqueName("G");
        std::snprintf(entry.name, sizeof entry.name, "%s", name.c_str());
        // Must be the slot that Send() puts into its handle; with different numbers the commands
        // would answer ERR_NOT_SUPPORTED.
        entry.slotNumber = 0;
        SrvListParams list{1, 0, &entry};
        published_ = SIDE_entry(module_, nullptr, SIDECMD_SETSRVLIST, &list);
    }
    // Depends on creation alone, so a module whose publication was refused is cleaned up too.
    ~PublishedModule() {
        if (created_ >= 0)
            SIDE_entry(module_, nullptr, SIDECMD_CLEANUP, nullptr);
    }
    // A copy would hold the same module pointer, and the second destructor would clean up a module
    // already gone.
    PublishedModule(const PublishedModule&) = delete;
    PublishedModule& operator=(const PublishedModule&) = delete;

    bool Ok() const { return created_ >= 0 && published_ == STATUS_OK; }
    int32_t Created() const { return created_; }
    const char* Report() const { return report_; }
    // The record's length is not passed on, so the caller must supply one large enough for the
    // code it sends.
    StatusWord Send(uint32_t code, void* record, uint32_t mode = 0) {
        SideCtrlParams ctrl{};
        ctrl.handle = SIDE_HANDLE(0, mode);
        ctrl.code = code;
        ctrl.params = record;
        return SIDE_entry(module_, nullptr, SIDECMD_CTRL, &ctrl);
    }

private:
    SideModule* module_ = nullptr;
    // Both results start as failures, so that an early return from the constructor cannot look
    // like success.
    int32_t created_ = -1;
    StatusWord published_ = ERR_FAILED;
    char report_[128] = {};
};

// The "mode 2" column: what a client in access mode 2 may send. Every command is sent in mode
// 2 with a large zeroed record (a settings file of the test's own for the save); the driver
// refuses exactly the ones the guide marks "no".
TEST(GuideCommandTable, Mode2ColumnIsWhatTheDriverLetsThrough) {
    PublishedModule module(nullptr);
    ASSERT_TRUE(module.Ok());
    const std::string iniPath = "./" + mdac::test::UniqueName("guide") + ".ini";
    const auto rows = TableAfter(Guide(), "command-table");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        ASSERT_GT(row.size(), 4u);
        const auto code = NumberCell(row[0]);
        ASSERT_TRUE(code.has_value()) << row[0];
        const std::string mode2 = Plain(row[4]);
        ASSERT_TRUE(mode2 == "yes" || mode2 == "no") << Plain(row[1]) << ": '" << mode2 << "'";
        alignas(8) unsigned char record[1024] = {};
        DacIniParam ini{};
        std::snprintf(ini.fileName, sizeof ini.fileName, "%s", iniPath.c_str());
        std::snprintf(ini.section, sizeof ini.section, "guide");
        std::memcpy(record, &ini, sizeof ini);
        const StatusWord s = module.Send(*code, record, SIDE_ACCESS_READ_ONLY);
        EXPECT_EQ(s == ERR_NOT_PERMITTED, mode2 == "no")
            << Plain(row[1]) << " in mode 2 answered 0x" << std::hex << s;
    }
    std::remove(iniPath.c_str());
}

// The status table is MDAC_STATUSES, row for row: name, value, meaning and note.
TEST(GuideStatusTable, IsTheHeadersStatusListRowForRow) {
    const auto rows = TableAfter(Guide(), "status-table");
    uint32_t count = 0;
    const MdacStatusInfo* statuses = MdacStatusTable(&count);
    ASSERT_EQ(rows.size(), count) << "the guide's status table and MDAC_STATUSES differ in length";
    for (uint32_t i = 0; i < count; ++i) {
        const MdacStatusInfo& st = statuses[i];
        ASSERT_EQ(rows[i].size(), 4u) << st.name;
        EXPECT_EQ(Plain(rows[i][0]), st.name);
        EXPECT_EQ(NumberCell(rows[i][1]), std::optional<uint32_t>(st.value)) << st.name;
        EXPECT_EQ(Plain(rows[i][2]), st.meaning) << st.name;
        EXPECT_EQ(Plain(rows[i][3]), st.note) << st.name;
        EXPECT_EQ(MdacStatusFind(st.value), &st) << st.name;
    }
    EXPECT_EQ(MdacStatusFind(0xC00F0001u), nullptr);
}

// The table of entries the driver reads is MDAC_ID_ENTRIES: each entry once, with its tag, name,
// section and length, and no other.
TEST(GuideIdEntries, AreTheHeadersListWithSectionAndLength) {
    struct Entry {
        uint32_t tag;
        const char* name;
        uint32_t section, length;
    };
#define GUIDE_ID_ENTRY_ROW_(cpp, c, tag, section, length, name) {tag, name, section, length},
    const Entry entries[] = {MDAC_ID_ENTRIES(GUIDE_ID_ENTRY_ROW_)};
#undef GUIDE_ID_ENTRY_ROW_
    std::set<uint32_t> listed;
    for (const auto& row : TableAfter(Guide(), "id-entry-table")) {
        ASSERT_GE(row.size(), 3u);
        if (Plain(row[0]).empty())
            continue; // further fields of the entry above
        char name[64] = {};
        unsigned tag = 0;
        ASSERT_EQ(std::sscanf(Plain(row[0]).c_str(), "0x%4x %63[^,]", &tag, name), 2) << row[0];
        const Entry* e = nullptr;
        for (const Entry& candidate : entries)
            if (candidate.tag == tag)
                e = &candidate;
        ASSERT_NE(e, nullptr) << row[0] << ": not in MDAC_ID_ENTRIES";
        EXPECT_EQ(std::string(name), e->name) << row[0];
        EXPECT_EQ(NumberCell(row[1]), std::optional<uint32_t>(e->section)) << row[0];
        EXPECT_EQ(NumberCell(row[2]), std::optional<uint32_t>(e->length)) << row[0];
        EXPECT_TRUE(listed.insert(tag).second) << row[0] << " listed twice";
    }
    EXPECT_EQ(listed.size(), sizeof entries / sizeof entries[0]);
}

// The annotated identification image.
std::vector<uint8_t> ExampleImage(std::string* error) {
    // An empty result means the dump could not be read; the callers then print the reason left in
    // error.
    return ParseDump(BlockAfter(Guide(), "id-example"), error);
}

TEST(GuideIdExample, DumpIsWholeAndMatchesItsLengthWord) {
    std::string error;
    const std::vector<uint8_t> image = ExampleImage(&error);
    ASSERT_FALSE(image.empty()) << error;
    // Keeps the reads of bytes 4 and 5 inside the image.
    ASSERT_GE(image.size(), 6u);
    // The length is stored low byte first: 0x40 followed by 0x01 would mean 0x140, or 320 bytes.
    EXPECT_EQ(static_cast<size_t>(image[4] | (image[5] << 8)), image.size())
        << "the length word at bytes 4-5 is not the dump's length";
}

TEST(GuideIdExample, GivesTheIdentityAndConfigurationTheGuideStates) {
    std::string error;
    const std::vector<uint8_t> image = ExampleImage(&error);
    ASSERT_FALSE(image.empty()) << error;

    // The identity report as the guide prints it, and the type code it contains.
    std::string report;
    // The last line gets a newline too, so the driver's report has to end with one for the
    // comparison below to hold.
    for (const std::string& line : BlockAfter(Guide(), "id-example-report"))
        report += line + "\n";
    ASSERT_FALSE(report.empty());
    unsigned type = 0;
    // The type code has to open the report, because sscanf matches from the first character.
    ASSERT_EQ(std::sscanf(report.c_str(), "type=0x%X", &type), 1) << report;

    PublishedModule module(image.data());
    ASSERT_TRUE(module.Ok()) << "creation gave 0x" << std::hex << module.Created();
    // Creation returns the image's type code when it succeeds, and a negative value otherwise.
    EXPECT_EQ(module.Created(), static_cast<int32_t>(type));
    EXPECT_EQ(std::string(module.Report()), report);

    DacConfig config{};
    ASSERT_EQ(module.Send(DAC_CMD_GET_CONFIG, &config), STATUS_OK);
    // The keys are the field names as the guide writes them. A field added here must get a row in
    // the guide, or the loop at the end fails.
    const std::map<std::string, uint32_t> actual = {
        {"bits", config.bits},       {"encoding", config.encoding}, {"minRate", config.minRate},
        {"maxRate", config.maxRate}, {"outRange", config.outRange}, {"fifoSize", config.fifoSize},
        {"chanCnt", config.chanCnt},
    };
    const auto rows = TableAfter(Guide(), "id-example-config");
    std::set<std::string> stated;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 2u);
        const std::string field = Plain(row[0]);
        stated.insert(field);
        auto it = actual.find(field);
        if (it == actual.end()) {
            ADD_FAILURE() << "the guide states '" << field << "', which DacConfig has not";
            continue;
        }
        EXPECT_EQ(NumberCell(row[1]), std::optional<uint32_t>(it->second)) << field;
    }
    for (const auto& [field, value] : actual)
        EXPECT_TRUE(stated.count(field)) << "the guide does not state " << field;
}

#ifdef MDAC_HAVE_VELMARCTL
TEST(GuideIdExample, IsTheImageVelmarctlSaves) {
    constexpr uint32_t kGuidePid = 0x2A17; // the --pid the guide's example was saved with
    std::string error;
    // Compares whole images, so a changed default in velmarctl requires a new dump in the guide.
    // If the dump cannot be parsed, the left side is empty and error says why.
    EXPECT_EQ(ExampleImage(&error), velmarctl::DefaultIdImage(kGuidePid)) << error;
}
#endif

} // namespace
