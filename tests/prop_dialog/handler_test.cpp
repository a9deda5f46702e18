// The property-dialog handler on a service object: what it passes to the dialog and what it
// does without a shared block or (through the dispatch) a parameter record.
#include <cstring>

#include "PropDialogFixture.h"
#include "TestPeer.h"

namespace mdac::test {
namespace {

class PropDialogHandler : public ServiceFixture<CDacVelmarSrv> {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        std::memset(block_.dialogLibrary, 0, sizeof block_.dialogLibrary);
        std::string path = TestDialog::Path();
        ASSERT_LT(path.size(), sizeof block_.dialogLibrary);
        std::memcpy(block_.dialogLibrary, path.data(), path.size());
        srv_->SetPropDlgEntry(reinterpret_cast<void*>(&SIDE_propDlg));
    }
};

TEST_F(PropDialogHandler, PassesModuleEntryAndServiceToTheDialog) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Ok()) << TestDialog::Path();
    dialog.Expect(TESTDLG_KIND_DEV);
    PropDlgParams params{};
    uint32_t reply[2] = {7, 8};
    EXPECT_EQ(STATUS_OK, HandlePropDialog(*srv_, &module_, reply, DAC_CMD_PROP_DIALOG, &params));
    EXPECT_EQ(7u, reply[0]);
    EXPECT_EQ(8u, reply[1]);
    TestDlgRecord r = dialog.Record();
    EXPECT_EQ(static_cast<void*>(static_cast<SideModule*>(&module_)), r.module);
    EXPECT_EQ(reinterpret_cast<void*>(&SIDE_propDlg), r.entry);
    EXPECT_EQ(static_cast<void*>(static_cast<CService*>(srv_.get())), r.service);
    EXPECT_EQ(dialog.Handle(), Copy(params.library));
    plat::LibraryFree(params.library);
}

// The library name is read within the 64 bytes of its field: a field without terminator is
// cut there instead of running into the next fields.
TEST_F(PropDialogHandler, ReadsTheLibraryNameWithinItsField) {
    std::memset(block_.dialogLibrary, 'x', sizeof block_.dialogLibrary);
    block_.initialised = 'y';
    PropDlgParams params{};
    EXPECT_EQ(ERR_FAILED, HandlePropDialog(*srv_, &module_, nullptr, DAC_CMD_PROP_DIALOG, &params));
    EXPECT_EQ(nullptr, Copy(params.library));
#ifndef _WIN32
    // A path of exactly 64 characters to the dialog ("./" segments in front) is loaded whole.
    std::error_code ec;
    std::string rel = std::filesystem::relative(BinPath(TESTDLG_FILE), ec).string();
    ASSERT_FALSE(ec);
    ASSERT_LE(rel.size(), sizeof block_.dialogLibrary);
    while (rel.size() + 2 <= sizeof block_.dialogLibrary)
        rel = "./" + rel;
    if (rel.size() < sizeof block_.dialogLibrary)
        rel.insert(rel.find('/'), "/"); // "x/y" -> "x//y"
    ASSERT_EQ(sizeof block_.dialogLibrary, rel.size()) << rel;
    std::memcpy(block_.dialogLibrary, rel.data(), rel.size());
    TestDialog dialog;
    ASSERT_TRUE(dialog.Ok());
    EXPECT_EQ(STATUS_OK, HandlePropDialog(*srv_, &module_, nullptr, DAC_CMD_PROP_DIALOG, &params));
    EXPECT_EQ(dialog.Handle(), Copy(params.library));
    EXPECT_EQ(1, dialog.Record().calls);
    plat::LibraryFree(params.library);
#endif
}

// Without its shared area the service has no library name: nothing is loaded.
TEST_F(PropDialogHandler, WithoutSharedBlockFails) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Ok());
    RefuseSharedArea();
    PropDlgParams params;
    std::memset(&params, 0xA5, sizeof params);
    EXPECT_EQ(ERR_FAILED, HandlePropDialog(*srv_, &module_, nullptr, DAC_CMD_PROP_DIALOG, &params));
    EXPECT_EQ(nullptr, Copy(params.library));
    EXPECT_EQ(0, dialog.Record().calls);
}

// The command's row needs a record: the dispatch refuses it before the handler runs.
TEST_F(PropDialogHandler, WithoutRecordLoadsNothing) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Ok());
    uint32_t reply[2] = {0, 0};
    EXPECT_EQ(ERR_NULL_PTR,
              srv_->DispatchCommand(&module_, DAC_CMD_PROP_DIALOG, 0, nullptr, reply));
    EXPECT_EQ(0, dialog.Record().calls);
}

} // namespace
} // namespace mdac::test
