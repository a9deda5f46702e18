// The service parameter block: every offset, from defaults and from init data, and what
// SIDECMD_SETSRVLIST puts into a fresh shared area.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Fixtures.h"
#include "TestPeer.h"
#include "device/DacVelmarSrv.h"
#include "device/MdacVelmar.h"
#include "hostkit/IdStream.h"

namespace mdac::test {
namespace {

using testbed::InitKeys;

// Byte-wise reads work at offsets such as 90 and 105, where a 4-byte value isn't aligned. The top
// byte is cast to unsigned first, because shifting a promoted int of 0x80 or more by 24 would
// reach the sign bit.
uint32_t Le32(const uint8_t* p, size_t at) {
    return p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
}
uint16_t Le16(const uint8_t* p, size_t at) {
    return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}

// The width is in bytes: 1 and 2 select the narrow reads in Offsets, and any other value is read
// as 4 bytes.
struct Field {
    size_t offset, width;
    uint32_t value;
};

// One row: the init data handed to SIDE_initData, then the dialog name and the fields the
// resulting block must hold.
struct BlockCase {
    const char* name;
    std::vector<InitDataEntry> keys;
    std::string dialog;
    std::vector<Field> fields;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

// The layout is packed: the 4-byte field at 90 directly follows the single bytes at 88 and 89, and
// the last field covers 105 to 108.
std::vector<Field> Defaults() {
    return {{64, 1, 0},        {68, 4, 60000000},  {72, 4, 50000000}, {76, 4, 66666667},
            {80, 4, 30000000}, {84, 4, 2500},      {88, 1, 16},       {89, 1, 1},
            {90, 4, 25000000}, {94, 4, 600000000}, {98, 2, 500},      {100, 4, 8192},
            {104, 1, 2},       {105, 4, 10000000}};
}

// Matches by offset alone and replaces only the value: the width given in a change is ignored, and
// a change whose offset isn't in the list has no effect.
std::vector<Field> With(std::vector<Field> f, std::initializer_list<Field> changes) {
    for (const Field& c : changes)
        for (Field& x : f)
            if (x.offset == c.offset)
                x.value = c.value;
    return f;
}

// Values too wide for their field keep the low bits: 272 is 0x110 and leaves 16 in one byte, 70000
// - 65536 leaves 4464 in two, and 0x103 leaves 3. EveryKey gives each number a different value, so
// two swapped fields would show. A 63-character dialog name plus its terminator fills the 64 bytes
// before the first field.
const BlockCase kCases[] = {
    {"AllDefaults", InitKeys({}), "dacvelmarsrvdlg", Defaults()},
    {"LowBitsOfWideValues",
     InitKeys({{"bits", "272"}, {"outrange", "70000"}, {"encoding", "0x102"}, {"daccnt", "0x103"}}),
     "dacvelmarsrvdlg", With(Defaults(), {{88, 1, 16}, {98, 2, 4464}, {89, 1, 2}, {104, 1, 3}})},
    {"EveryKey",
     InitKeys({{"refgen1", "1"},
               {"refgen2", "2"},
               {"sysrefgen", "3"},
               {"extclk", "4"},
               {"minrate", "5"},
               {"maxrate", "6"},
               {"dacfifosize", "7"},
               {"dlgtype", "mydlg"}}),
     "mydlg",
     With(Defaults(),
          {{68, 4, 1}, {72, 4, 2}, {76, 4, 3}, {80, 4, 4}, {90, 4, 5}, {94, 4, 6}, {100, 4, 7}})},
    {"LongestDialogName", InitKeys({{"dlgtype", std::string(63, 'w').c_str()}}),
     std::string(63, 'w'), Defaults()},
};

class Builder : public ::testing::TestWithParam<BlockCase> {};

TEST_P(Builder, Offsets) {
    SideModule* raw = nullptr;
    ASSERT_GE(SIDE_initData(&raw, nullptr, GetParam().keys.data(),
                            static_cast<int32_t>(GetParam().keys.size())),
              0);
    auto* module = static_cast<CmdacVelmar*>(static_cast<CModule*>(raw));
    const SrvParamBlock block = module->ParamBlock();
    const auto* b = reinterpret_cast<const uint8_t*>(&block);
    EXPECT_EQ(std::string(block.dialogLibrary), GetParam().dialog);
    // Starts at the terminator, so the rest of the name field must be zero as well; for the
    // 63-character name only byte 63 is left to check.
    for (size_t i = GetParam().dialog.size(); i < 64; ++i)
        EXPECT_EQ(b[i], 0) << "byte " << i;
    for (const Field& f : GetParam().fields) {
        const uint32_t v = f.width == 1   ? b[f.offset]
                           : f.width == 2 ? Le16(b, f.offset)
                                          : Le32(b, f.offset);
        EXPECT_EQ(v, f.value) << "offset " << f.offset;
    }
    // Bytes the builder does not set are 0.
    for (size_t i : {65, 66, 67})
        EXPECT_EQ(b[i], 0) << "byte " << i;
    for (size_t i = 109; i < kParamBlockSize; ++i)
        EXPECT_EQ(b[i], 0) << "byte " << i;
    module->Destroy();
}

// The row's name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Configs, Builder, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Builder, ModuleWithoutDacConfigurationGivesDefaults) {
    TestModule* m = new TestModule();
    BaseClockRecord clocks = DefaultClocks();
    clocks.refgen1 = 123;
    TestPeer::SetClocks(*m, clocks);
    const SrvParamBlock b = BuildParamBlock(m->Clocks(), DefaultDacConfig());
    // The braces copy the packed field into a temporary, since EXPECT_EQ binds its arguments by
    // reference.
    EXPECT_EQ(uint32_t{b.freqSource1}, 123u);
    EXPECT_EQ(uint32_t{b.fifoSize}, 8192u);
    EXPECT_STREQ(b.dialogLibrary, "dacvelmarsrvdlg");
    m->Destroy();
}

// What SIDECMD_SETSRVLIST stores: the builder's block, and the service's property-dialog entry.
TEST(Publishing, OpensTheAreaWithTheBuiltBlock) {
    auto keys = InitKeys({{"bits", "272"}, {"outrange", "70000"}});
    SideModule* raw = nullptr;
    ASSERT_GE(SIDE_initData(&raw, nullptr, keys.data(), 2), 0);
    auto* module = static_cast<CmdacVelmar*>(static_cast<CModule*>(raw));
    // An area that already exists under the same name and pid would keep its first opener's block,
    // so the name has to be fresh.
    const std::string name = UniqueName("PO");
    SrvListEntry entry{};
    std::memcpy(entry.name, name.data(), std::min(name.size(), size_t{15}));
    entry.slotNumber = 4;
    SrvListParams list{1, 0, &entry};
    ASSERT_EQ(SIDE_entry(raw, nullptr, SIDECMD_SETSRVLIST, &list), STATUS_OK);
    CService* s = module->Services()[0];
    ASSERT_NE(s->Block(), nullptr);
    const SrvParamBlock expected = module->ParamBlock();
    // Comparing whole blocks also covers the bytes that belong to no field, which the builder
    // leaves at 0.
    EXPECT_EQ(std::memcmp(s->Block(), &expected, kParamBlockSize), 0);
    EXPECT_EQ(int{s->Block()->sampleBits}, 16);
    EXPECT_EQ(int{s->Block()->outRange}, 4464);
    EXPECT_EQ(s->PropDlgEntry(), reinterpret_cast<void*>(&SIDE_propDlg));
    EXPECT_EQ(SIDE_entry(raw, nullptr, SIDECMD_CLEANUP, nullptr), STATUS_OK);
}

// --- SIDE_propDlg applies the properties through the given service ---

class Recording final : public CService {
public:
    using CService::CService;
    StatusWord SetProperties(ModuleLink* m, void* block) override {
        module = m;
        propBlock = block;
        // A failure status on purpose: the test below still expects STATUS_OK, which shows that
        // SIDE_propDlg doesn't pass on the service's result.
        return ERR_FAILED;
    }
    ModuleLink* module = nullptr;
    void* propBlock = nullptr;
};

TEST(PropDialogEntry, CallsSetPropertiesAndReportsOk) {
    TestModule* m = new TestModule();
    Recording s(m);
    int block = 0;
    EXPECT_EQ(SIDE_propDlg(m, &s, &block), STATUS_OK);
    EXPECT_EQ(s.module, m);
    EXPECT_EQ(s.propBlock, &block);
    EXPECT_EQ(SIDE_propDlg(m, nullptr, &block), ERR_NULL_PTR);
    EXPECT_EQ(SIDE_propDlg(nullptr, &s, &block), ERR_NULL_PTR);
    EXPECT_EQ(SIDE_propDlg(m, &s, nullptr), ERR_NULL_PTR);
    m->Destroy();
}

} // namespace
} // namespace mdac::test
