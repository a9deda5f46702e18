// The guide's answers to what a host writer asks: the shutdown sequence (what each step writes on
// the board and answers), which service names the driver takes, the sample codes of the two code
// types, and that a module whose image gives a pid never reads the host context.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <mdacvelmar/mdacvelmar.h>

#include "ChildProcess.h"
#include "TraceMatchers.h"
#include "guide_text.h"
#include "hostkit/IdStream.h"
#include "hostkit/VirtualBoard.h"

#ifdef MDAC_HAVE_VELMARCTL
#include "Waveform.h"
#endif

namespace {

using namespace mdac::guide;
using mdac::testbed::VirtualBoard;

const std::string& GuideText() {
    static const std::string text = ReadSourceFile("docs/HOST-GUIDE.md");
    return text;
}

// A cell without its code marks.
std::string Bare(const std::string& cell) {
    std::string out;
    for (char c : cell)
        if (c != '`')
            out += c;
    return out;
}

StatusWord StatusNamed(const std::string& name) {
    static const std::map<std::string, StatusWord> names = {
        {"STATUS_OK", STATUS_OK},
        {"ERR_NOT_SUPPORTED", ERR_NOT_SUPPORTED},
        {"ERR_FAILED", ERR_FAILED},
    };
    auto it = names.find(name);
    EXPECT_NE(it, names.end()) << "status '" << name << "' unknown to the test";
    return it == names.end() ? 0xFFFFFFFFu : it->second;
}

// A pid of this run's own, so that no other program shares the service's objects.
uint32_t RunPid() {
    static const uint32_t pid = [] {
        std::random_device rd;
        return 0x10000000u | (rd() & 0x0FFFFFFFu);
    }();
    return pid;
}

// A module on a virtual board, its image without a pid (the board's host id gives it).
struct Module {
    VirtualBoard board;
    SideModule* module = nullptr;
    bool alive = false;
    Module() {
        board.SetHostId(RunPid());
        alive = SIDE_initAuto(&module, nullptr, nullptr, nullptr) >= 0;
        SideInitParams init = board.InitParams();
        if (alive) {
            EXPECT_EQ(STATUS_OK, SIDE_entry(module, nullptr, SIDECMD_INIT, &init));
        }
    }
    ~Module() {
        if (alive)
            SIDE_entry(module, nullptr, SIDECMD_CLEANUP, nullptr);
    }
    StatusWord Publish(const std::string& name) {
        SrvListEntry entry{};
        std::snprintf(entry.name, sizeof entry.name, "%s", name.c_str());
        SrvListParams list{1, 0, &entry};
        return SIDE_entry(module, nullptr, SIDECMD_SETSRVLIST, &list);
    }
    StatusWord Ctrl(uint32_t code, void* record) {
        SideCtrlParams ctrl{SIDE_HANDLE(0, 0), 0, code, record};
        return SIDE_entry(module, nullptr, SIDECMD_CTRL, &ctrl);
    }
};

// "Dac 0x00, Main 0x00" -> {(DacUnit, 0), (MainUnit, 0)}; "none" -> {}.
std::set<std::pair<uint32_t, uint32_t>> Registers(const std::string& cell) {
    std::set<std::pair<uint32_t, uint32_t>> out;
    if (cell == "none")
        return out;
    size_t at = 0;
    while (at < cell.size()) {
        size_t end = cell.find(',', at);
        if (end == std::string::npos)
            end = cell.size();
        char unit[8] = {};
        unsigned reg = 0;
        const std::string item = cell.substr(at, end - at);
        EXPECT_EQ(2, std::sscanf(item.c_str(), " %7s 0x%x", unit, &reg)) << item;
        const std::string u = unit;
        EXPECT_TRUE(u == "Dac" || u == "Main") << item;
        out.insert({u == "Dac" ? VirtualBoard::kDacUnit : VirtualBoard::kMainUnit, reg});
        at = end + 1;
    }
    return out;
}

// Each step of the shutdown table, in order, on a module whose output runs: it answers the
// status of the table, writes no register the table does not name, and cleanup none at all.
TEST(GuideShutdown, EachStepWritesWhatTheTableSaysAndAnswersItsStatus) {
    auto m = std::make_unique<Module>();
    ASSERT_TRUE(m->alive);
    ASSERT_EQ(STATUS_OK, m->Publish(mdac::test::UniqueName("SD").substr(0, 15)));
    uint32_t avail[2] = {};
    ASSERT_EQ(STATUS_OK, m->Ctrl(SRV_CMD_QUERY_AVAILABLE, avail));
    ASSERT_EQ(1u, avail[0]);
    uint32_t on = 1, mask = 0x3;
    ASSERT_EQ(STATUS_OK, m->Ctrl(DAC_CMD_SET_CHAN_MASK, &mask));
    ASSERT_EQ(STATUS_OK, m->Ctrl(DAC_CMD_ENABLE, &on));
    const uint32_t enableBit = 1u << 5;
    ASSERT_NE(0u, m->board.Get(VirtualBoard::kDacUnit, 0) & enableBit);

    const auto rows = TableAfter(GuideText(), "shutdown-table");
    ASSERT_EQ(3u, rows.size());
    for (const auto& row : rows) {
        ASSERT_EQ(5u, row.size());
        const std::string call = Bare(row[1]);
        m->board.ClearTrace();
        StatusWord s = 0xFFFFFFFFu;
        uint32_t zero = 0;
        if (call == "DAC_CMD_ENABLE") {
            s = m->Ctrl(DAC_CMD_ENABLE, &zero);
            EXPECT_EQ(0u, m->board.Get(VirtualBoard::kDacUnit, 0) & enableBit);
        } else if (call == "SRV_CMD_RELINQUISH") {
            s = m->Ctrl(SRV_CMD_RELINQUISH, nullptr);
            EXPECT_EQ(0u, m->board.Get(VirtualBoard::kDacUnit, 0x10) & 0xFFFFu);
        } else if (call == "SIDECMD_CLEANUP") {
            s = SIDE_entry(m->module, nullptr, SIDECMD_CLEANUP, nullptr);
            m->alive = false;
            EXPECT_TRUE(m->board.Trace().empty()) << "cleanup reached the board";
        } else {
            ADD_FAILURE() << "a step the test does not know: " << call;
            continue;
        }
        EXPECT_EQ(StatusNamed(Bare(row[4])), s) << call;
        const auto allowed = Registers(Bare(row[3]));
        for (const auto& a : m->board.Trace()) {
            if (a.op == RegWriteInd || a.op == RegWriteDirBuf) {
                EXPECT_EQ(1u, allowed.count({a.unit, a.reg}))
                    << call << " wrote unit " << a.unit << " register 0x" << std::hex << a.reg;
            }
        }
    }
    // The enable bit stays as cleanup found it: cleared by step 1, not by cleanup.
    EXPECT_EQ(0u, m->board.Get(VirtualBoard::kDacUnit, 0) & enableBit);
}

// Cleanup alone leaves a running output running.
TEST(GuideShutdown, CleanupLeavesTheOutputAsItWas) {
    auto m = std::make_unique<Module>();
    ASSERT_TRUE(m->alive);
    ASSERT_EQ(STATUS_OK, m->Publish(mdac::test::UniqueName("SC").substr(0, 15)));
    uint32_t avail[2] = {}, on = 1;
    ASSERT_EQ(STATUS_OK, m->Ctrl(SRV_CMD_QUERY_AVAILABLE, avail));
    ASSERT_EQ(STATUS_OK, m->Ctrl(DAC_CMD_ENABLE, &on));
    m->board.ClearTrace();
    EXPECT_EQ(STATUS_OK, SIDE_entry(m->module, nullptr, SIDECMD_CLEANUP, nullptr));
    m->alive = false;
    EXPECT_TRUE(m->board.Trace().empty());
    EXPECT_NE(0u, m->board.Get(VirtualBoard::kDacUnit, 0) & (1u << 5));
}

// Every name of the table is published, or refused, as the table says.
TEST(GuideServiceNames, TheDriverTakesOrRefusesEachNameAsTheTableSays) {
    const auto rows = TableAfter(GuideText(), "service-name-table");
    ASSERT_GE(rows.size(), 5u);
    for (const auto& row : rows) {
        ASSERT_EQ(2u, row.size());
        const std::string name = Bare(row[0]);
        ASSERT_LE(name.size(), 15u) << name;
        Module m;
        ASSERT_TRUE(m.alive);
        EXPECT_EQ(StatusNamed(Bare(row[1])), m.Publish(name)) << name;
    }
}

#ifdef MDAC_HAVE_VELMARCTL
// The codes of the sample table are those velmarctl's encoder writes for -range, 0 and +range.
TEST(GuideSampleCodes, AreTheWordsOfEachCodeType) {
    const auto rows = TableAfter(GuideText(), "sample-code-table");
    ASSERT_EQ(2u, rows.size());
    const double range = 500;
    for (const auto& row : rows) {
        ASSERT_EQ(5u, row.size());
        const uint32_t codeType = static_cast<uint32_t>(std::stoul(row[0]));
        EXPECT_EQ(Bare(row[1]), velmarctl::CodeTypeName(codeType));
        const velmarctl::Encoded e = velmarctl::Encode({-range, 0.0, range}, codeType, 16, range);
        ASSERT_EQ(6u, e.bytes.size());
        for (size_t i = 0; i < 3; ++i) {
            char word[8];
            std::snprintf(word, sizeof word, "0x%02X%02X", e.bytes[2 * i + 1], e.bytes[2 * i]);
            EXPECT_EQ(Bare(row[2 + i]), word) << "code type " << codeType << ", column " << i;
        }
    }
}
#endif

// With a pid in the image the host context is not read: a context of 4 bytes is enough (the
// sanitizer build would report a read past it) and the module keeps the image's pid.
TEST(GuideHostContext, IsNotReadWhenTheImageGivesAPid) {
    const std::vector<uint8_t> image = mdac::testbed::IdStreamBuilder()
                                           .Carrier(60000000, 50000000)
                                           .Fifo(12, 2)
                                           .Identity(RunPid(), 0x0B17, 2)
                                           .DacModule(10000000, 0, 2, 400000000)
                                           .Build();
    SideModule* module = nullptr;
    ASSERT_GE(SIDE_initAuto(&module, image.data(), nullptr, nullptr), 0);
    auto small = std::make_unique<uint32_t>(0xFFFFFFFFu);
    VirtualBoard board;
    SideInitParams init = board.InitParams();
    init.hostContext = small.get();
    EXPECT_EQ(STATUS_OK, SIDE_entry(module, nullptr, SIDECMD_INIT, &init));
    SrvListEntry entry{};
    std::snprintf(entry.name, sizeof entry.name, "%s",
                  mdac::test::UniqueName("HC").substr(0, 15).c_str());
    SrvListParams list{1, 0, &entry};
    EXPECT_EQ(STATUS_OK, SIDE_entry(module, nullptr, SIDECMD_SETSRVLIST, &list));
    EXPECT_EQ(STATUS_OK, SIDE_entry(module, nullptr, SIDECMD_CLEANUP, nullptr));
}

} // namespace
