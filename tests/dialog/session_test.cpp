// One opening of the dialog without a window: Apply checks everything first and then sends a
// block of the kind it was given to the dialog entry; the export refuses what it cannot show.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <mdacvelmar/propdlg.h>

#include "ChildProcess.h"
#include "PackedValue.h"
#include "core/Session.h"
#include "platform/Platform.h"

namespace mdac::dlg {
namespace {

using mdac::test::Val;

// A dialog entry that does what SIDE_propDlg does with a device block as far as the dialog
// can see: it takes the block and stores the rate obtained back into it.
struct EntryRecord {
    int calls = 0;
    void* module = nullptr;
    void* service = nullptr;
    const void* block = nullptr;
    DevPropBlock dev{};
    PropBlock prop{};
    double obtained = 0.0; // written into the block's rate, when not 0
};
EntryRecord g_entry;

StatusWord MDAC_CDECL FakeEntry(SideModule* module, void* service, void* block) {
    g_entry.calls++;
    g_entry.module = module;
    g_entry.service = service;
    g_entry.block = block;
    BlockKind kind = BlockKind::Generic;
    const PropBlock* p = Recognise(block, &kind);
    if (!p)
        return STATUS_OK;
    if (kind == BlockKind::Device)
        std::memcpy(&g_entry.dev, block, sizeof g_entry.dev);
    g_entry.prop = *p;
    if (g_entry.obtained != 0.0)
        const_cast<PropBlock*>(p)->rate = g_entry.obtained;
    return STATUS_OK;
}

PropBlock Block() {
    PropBlock p{};
    p.size = sizeof(PropBlock);
    std::strcpy(p.title, "DACVELMAR (CMODULE_0000)");
    p.chanCnt = 2;
    p.masterBits = kMasterDac;
    p.rate = 1000000.0;
    p.clock = 10000000.0;
    return p;
}

int g_module, g_service; // addresses the dialog only passes back

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { g_entry = EntryRecord{}; }
};

TEST_F(SessionTest, InvalidFormSendsNothing) {
    PropBlock p = Block();
    Session s(&g_module, FakeEntry, &g_service, BlockKind::Generic, &p, p);
    s.Edit().skipSample = "70000";
    s.MarkChanged();
    std::optional<Problem> bad = s.Apply();
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(Field::SkipSample, bad->field);
    EXPECT_EQ(0, g_entry.calls);
    EXPECT_EQ(0u, s.Applies());
    EXPECT_TRUE(s.Changed()) << "the change is still to be applied";
}

// A device block goes back as a device block of the dialog's own, with the bytes the dialog
// does not know kept, pointing at the edited PropBlock; the rate the driver stored back is
// what the form shows afterwards.
TEST_F(SessionTest, DeviceBlockGoesBackWithTheRateObtained) {
    PropBlock p = Block();
    DevPropBlock dev{};
    dev.prop = &p;
    std::memset(dev.reserved1, 0x5A, sizeof dev.reserved1);
    Session s(&g_module, FakeEntry, &g_service, BlockKind::Device, &dev, p);
    EXPECT_EQ("EKODACVelmar settings: DACVELMAR (CMODULE_0000)", s.Title());
    s.Edit().rate = "3000000";
    s.Edit().chanMask = 0x2;
    s.MarkChanged();
    g_entry.obtained = 10000000.0 / 3.0;
    ASSERT_FALSE(s.Apply().has_value());
    ASSERT_EQ(1, g_entry.calls);
    EXPECT_EQ(static_cast<void*>(&g_module), g_entry.module);
    EXPECT_EQ(static_cast<void*>(&g_service), g_entry.service);
    EXPECT_NE(static_cast<const void*>(&dev), g_entry.block) << "the dialog sends its own block";
    EXPECT_NE(&p, Val(g_entry.dev.prop));
    EXPECT_EQ(0, std::memcmp(dev.reserved1, g_entry.dev.reserved1, sizeof dev.reserved1));
    EXPECT_EQ(0x2u, Val(g_entry.prop.chanMask));
    EXPECT_DOUBLE_EQ(3000000.0, Val(g_entry.prop.rate)) << "the rate asked for";
    EXPECT_DOUBLE_EQ(10000000.0 / 3.0, s.Current().rate);
    double shown = 0.0;
    ASSERT_TRUE(ParseReal(s.Edit().rate, &shown));
    EXPECT_DOUBLE_EQ(10000000.0 / 3.0, shown) << "the rate obtained is shown";
    EXPECT_EQ(1u, s.Applies());
    EXPECT_FALSE(s.Changed());
    EXPECT_EQ(1000000.0, Val(p.rate)) << "the driver's block is not written";
}

TEST_F(SessionTest, GenericBlockGoesBackAsAGenericBlock) {
    PropBlock p = Block();
    Session s(&g_module, FakeEntry, &g_service, BlockKind::Generic, &p, p);
    s.Edit().dataFormat = "5";
    ASSERT_FALSE(s.Apply().has_value());
    ASSERT_EQ(1, g_entry.calls);
    EXPECT_NE(static_cast<const void*>(&p), g_entry.block);
    EXPECT_EQ(sizeof(PropBlock), Val(g_entry.prop.size));
    EXPECT_EQ(5, Val(g_entry.prop.dataFormat));
    ASSERT_FALSE(s.Apply().has_value());
    EXPECT_EQ(2u, s.Applies()) << "each Apply counts";
}

// The export, loaded as the driver loads it.
class Export : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = plat::LibraryLoad(test::BinPath(DIALOG_FILE).c_str());
        ASSERT_NE(nullptr, lib_) << DIALOG_FILE;
        init_ = reinterpret_cast<INFO_InitPages_fn>(plat::LibrarySymbol(lib_, "INFO_InitPages"));
        ASSERT_NE(nullptr, init_);
        g_entry = EntryRecord{};
    }
    void TearDown() override { plat::LibraryFree(lib_); }
    void* lib_ = nullptr;
    INFO_InitPages_fn init_ = nullptr;
};

TEST_F(Export, RefusesWhatItCannotShowAtOnce) {
    PropBlock p = Block();
    PropBlock unknown = Block();
    unknown.size = 100;
    DevPropBlock empty{};
    struct {
        const char* name;
        void* entry;
        void* block;
    } cases[] = {{"no block", reinterpret_cast<void*>(FakeEntry), nullptr},
                 {"unknown block", reinterpret_cast<void*>(FakeEntry), &unknown},
                 {"device block without PropBlock", reinterpret_cast<void*>(FakeEntry), &empty},
                 {"no dialog entry", nullptr, &p}};
    for (const auto& c : cases) {
        uint32_t word = 0xDEADBEEFu;
        EXPECT_EQ(DLG_ERR_BAD_ARGUMENT, init_(&g_module, c.entry, &g_service, &word, c.block))
            << c.name;
        EXPECT_EQ(0u, word) << c.name;
    }
    EXPECT_EQ(DLG_ERR_BAD_ARGUMENT, init_(&g_module, nullptr, &g_service, nullptr, &p))
        << "no word to deliver into";
    EXPECT_EQ(0, g_entry.calls);
}

#ifndef _WIN32
// With no display the window cannot be shown: the export returns at once, nothing applied.
TEST_F(Export, WithoutADisplayReturnsAtOnce) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    PropBlock p = Block();
    DevPropBlock dev{};
    dev.prop = &p;
    for (void* block : {static_cast<void*>(&p), static_cast<void*>(&dev)}) {
        uint32_t word = 0xDEADBEEFu;
        EXPECT_EQ(DLG_ERR_NO_DISPLAY,
                  init_(&g_module, reinterpret_cast<void*>(FakeEntry), &g_service, &word, block));
        EXPECT_EQ(0u, word);
    }
    EXPECT_EQ(0, g_entry.calls);
}
#endif

} // namespace
} // namespace mdac::dlg
