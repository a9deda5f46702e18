// DAC_CMD_PROP_DIALOG as a host reaches it: the built driver loaded through its exports, the
// dialog library named by the init-data key "dlgtype", the test dialog libraries of
// testbed/dialog. The dialog's call back into the driver goes through the exported
// SIDE_propDlg.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "PropDialogFixture.h"
#include "hostkit/HostLoader.h"
#include "hostkit/IdStream.h"

namespace mdac::test {
namespace {

constexpr uint32_t kServiceSlot = 1;
constexpr int32_t kResultSentinel = 0x0BADF00D;
constexpr uint32_t kWordSentinel = 0xDEADBEEFu;

uint32_t UniquePid() {
    return static_cast<uint32_t>(std::hash<std::string>{}(UniqueName("propdlg")) & 0x7FFFFFFFu);
}

PropDlgParams Sentinels() {
    PropDlgParams p;
    p.result = kResultSentinel;
    std::memset(&p.library, 0xA5, sizeof p.library);
    p.value = kWordSentinel;
    return p;
}

class DialogCommand : public ::testing::Test {
protected:
    // Creates the module with "dlgtype" = dialog, connects it to the board, names the service
    // and brings it up.
    void Open(const std::string& dialog) {
        ASSERT_LT(dialog.size(), kDialogNameRoom) << "dialog name does not fit the block";
        lib_ = testbed::DriverLibrary::Load();
        ASSERT_NE(nullptr, lib_) << testbed::DriverLibrary::LastError();
        pid_ = UniquePid();
        board_.SetHostId(pid_);
        std::vector<InitDataEntry> keys = testbed::InitKeys({{"dlgtype", dialog.c_str()}});
        ASSERT_GE(lib_->initData(&module_, nullptr, keys.data(), static_cast<int32_t>(keys.size())),
                  0);
        SideInitParams init = board_.InitParams("CMODULE_0000");
        ASSERT_EQ(STATUS_OK, lib_->entry(module_, nullptr, SIDECMD_INIT, &init));
        SrvListEntry entry{};
        std::strcpy(entry.name, "DACVELMAR");
        entry.slotNumber = kServiceSlot;
        SrvListParams list{1, 0, &entry};
        ASSERT_EQ(STATUS_OK, lib_->entry(module_, nullptr, SIDECMD_SETSRVLIST, &list));
        uint32_t available[2] = {0, 0};
        ASSERT_EQ(STATUS_OK, Ctrl(SRV_CMD_QUERY_AVAILABLE, available));
        ASSERT_EQ(1u, available[0]);
        board_.ClearTrace();
    }
    void TearDown() override {
        if (module_)
            lib_->entry(module_, nullptr, SIDECMD_CLEANUP, nullptr);
    }

    StatusWord Ctrl(uint32_t code, void* params) {
        SideCtrlParams c{SIDE_HANDLE(kServiceSlot, 0), 0, code, params};
        return lib_->entry(module_, nullptr, SIDECMD_CTRL, &c);
    }
    std::string MutexName() const { return "mutex_DACVELMAR_" + std::to_string(pid_); }

    testbed::VirtualBoard board_;
    std::unique_ptr<testbed::DriverLibrary> lib_;
    SideModule* module_ = nullptr;
    uint32_t pid_ = 0;
};

// The recording dialog: its result, the word it writes and the library handle come back in
// the record; the block it saw is the device's, wrapping a generic block with the title.
TEST_F(DialogCommand, HandsTheDeviceBlockToTheDialog) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Ok()) << TestDialog::Path();
    dialog.Expect(TESTDLG_KIND_DEV);
    ASSERT_NO_FATAL_FAILURE(Open(TestDialog::Path()));
    board_.Set(kDac, reg::kCtrl, 0x10); // DacUnit master: clock source 0 (register 3 cleared)

    PropDlgParams params = Sentinels();
    SideCtrlParams c{SIDE_HANDLE(kServiceSlot, 0), 0, DAC_CMD_PROP_DIALOG, &params};
    ASSERT_EQ(STATUS_OK, lib_->entry(module_, nullptr, SIDECMD_CTRL, &c));
    EXPECT_EQ(DAC_CMD_PROP_DIALOG, c.code) << "the command writes no reply pair";
    EXPECT_EQ(&params, Copy(c.params));

    EXPECT_EQ(TESTDLG_RESULT, params.result);
    EXPECT_EQ(TESTDLG_WORD, params.value);
    EXPECT_EQ(dialog.Handle(), Copy(params.library)) << "word 1: the library's own handle";

    TestDlgRecord r = dialog.Record();
    EXPECT_EQ(1, r.calls);
    EXPECT_EQ(static_cast<void*>(module_), r.module);
    EXPECT_EQ(reinterpret_cast<void*>(lib_->propDlg), r.entry) << "dialog entry: SIDE_propDlg";
    EXPECT_NE(nullptr, r.service);
    EXPECT_NE(nullptr, r.valuePtr);
    ASSERT_EQ(TESTDLG_KIND_DEV, r.kind);
    EXPECT_NE(nullptr, At<void*>(r.dev, 2)) << "DevPropBlock: PropBlock address at offset 2";
    EXPECT_EQ(0xB6, At<uint8_t>(&r.prop, 0));
    EXPECT_EQ(0x00, At<uint8_t>(&r.prop, 1));
    EXPECT_STREQ("DACVELMAR (CMODULE_0000)", r.prop.title);
    EXPECT_EQ(24u, std::strlen(r.prop.title));
    // Offset 97: the device clock value (10 MHz as the block builder sets it); offset 121: the
    // generic clock frequency of source 0 (the system reference generator); 81: 10 MHz / 2.
    EXPECT_DOUBLE_EQ(10000000.0, At<double>(&r.prop, 97));
    EXPECT_DOUBLE_EQ(66666667.0, At<double>(&r.prop, 121));
    EXPECT_DOUBLE_EQ(5000000.0, At<double>(&r.prop, 81));
    EXPECT_EQ(1u, At<uint32_t>(&r.prop, 77));
    EXPECT_EQ(0, r.applied);
    // Showing the dialog changes nothing in the hardware.
    EXPECT_TRUE(testbed::Writes(board_.TraceCopy()).empty());

    // The library stays loaded for the caller, who releases it with the handle.
    plat::LibraryFree(params.library);
}

struct UnusableCase {
    const char* label;
    std::string file;
    bool loads; // the library exists: word 1 holds a handle, released again by the driver
};
void PrintTo(const UnusableCase& c, std::ostream* os) {
    *os << c.label;
}

class UnusableDialog : public DialogCommand, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableDialog, FailsWithHandleInWord1) {
    const UnusableCase& c = GetParam();
    const std::string path = DialogPath(c.file);
    ASSERT_FALSE(LibraryLoaded(path));
    ASSERT_NO_FATAL_FAILURE(Open(path));

    PropDlgParams params = Sentinels();
    EXPECT_EQ(ERR_FAILED, Ctrl(DAC_CMD_PROP_DIALOG, &params));
    if (c.loads)
        EXPECT_GT(reinterpret_cast<uintptr_t>(Copy(params.library)), 32u);
    else
        EXPECT_EQ(nullptr, Copy(params.library));
    EXPECT_FALSE(LibraryLoaded(path)) << "the driver keeps no library it cannot use";
    EXPECT_EQ(kResultSentinel, params.result);
    EXPECT_EQ(kWordSentinel, params.value);
    EXPECT_TRUE(board_.TraceCopy().empty()) << "no block is made";
}

INSTANTIATE_TEST_SUITE_P(
    PropDialog, UnusableDialog,
    ::testing::Values(UnusableCase{"Missing", "mdacnosuchdialog.dll", false},
                      UnusableCase{"WithoutInitPages", TESTDLG_NOENTRY_FILE, true}),
    [](const ::testing::TestParamInfo<UnusableCase>& info) { return info.param.label; });

// The dialog applies an edited block from inside INFO_InitPages, on the command's thread, while
// the dispatcher holds the service's mutex: SIDE_propDlg takes no lock, so nothing waits.
TEST_F(DialogCommand, AppliesSettingsFromInsideInitPages) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Ok()) << TestDialog::Path();
    dialog.Expect(TESTDLG_KIND_DEV);
    ASSERT_NO_FATAL_FAILURE(Open(TestDialog::Path()));

    PropBlock edited;
    std::memset(&edited, 0, sizeof edited);
    edited.size = sizeof edited;
    edited.chanMask = 0x0003;
    edited.masterBits = 1;
    edited.startBaseSource = 5;
    edited.startMode = 1;
    edited.startDelayEnable = 1;
    edited.startDelayCounter = 0x0100;
    edited.clock = 80000000.0;
    edited.rate = 1000000.0;
    dialog.SetApply(&edited);

    PropDlgParams params = Sentinels();
    const std::thread::id commandThread = std::this_thread::get_id();
    std::atomic<bool> otherThread{false};
    // A second user of the service, started while the dialog applies: it must not get the
    // mutex before the command is over.
    std::thread contender;
    std::atomic<bool> contenderStarted{false};
    std::atomic<bool> acquired{false};
    std::atomic<bool> acquiredDuringApply{false};
    std::atomic<int32_t> seenResult{0};
    board_.OnAccess([&](const testbed::Access& a) {
        if (std::this_thread::get_id() != commandThread)
            otherThread = true;
        if (a.op != RegWriteInd || contender.joinable())
            return;
        contender = std::thread([&] {
            plat::Mutex* m = plat::MutexCreate(MutexName().c_str());
            contenderStarted = true;
            if (!m)
                return;
            if (plat::MutexWait(m) != plat::WaitResult::Failed) {
                acquired = true;
                seenResult = params.result;
                plat::MutexRelease(m);
            }
            plat::MutexClose(m);
        });
        while (!contenderStarted)
            std::this_thread::yield();
        // Give a contender that could take the mutex the time to do so.
        for (int i = 0; i < 50 && !acquired; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        acquiredDuringApply = acquired.load();
    });

    EXPECT_EQ(STATUS_OK, Ctrl(DAC_CMD_PROP_DIALOG, &params));
    board_.OnAccess(nullptr);
    ASSERT_TRUE(contender.joinable()) << "the dialog applied nothing";
    contender.join();

    TestDlgRecord r = dialog.Record();
    EXPECT_EQ(1, r.applied);
    EXPECT_EQ(STATUS_OK, r.applyStatus);
    EXPECT_FALSE(otherThread);
    EXPECT_FALSE(acquiredDuringApply) << "the mutex was free while the dialog ran";
    EXPECT_TRUE(acquired);
    EXPECT_EQ(TESTDLG_RESULT, seenResult.load()) << "the mutex was free while the dialog ran";
    EXPECT_EQ(TESTDLG_RESULT, params.result);

    EXPECT_EQ(0x0003u, board_.Get(kDac, reg::kChanMask) & 0xFFFFu);
    EXPECT_EQ(0x10u, board_.Get(kDac, reg::kCtrl) & 0x11u);
    EXPECT_EQ(0x0100u, board_.Get(kDac, reg::kStartDelay));
    EXPECT_EQ(5u | 0x80u, board_.Get(kDac, reg::kStartMode) & 0xFFu);
    EXPECT_EQ(80u, board_.Get(kDac, reg::kRateDivider));
    EXPECT_DOUBLE_EQ(1000000.0, Copy(r.appliedProp.rate)) << "the rate obtained, back in the block";

    // The next dialog sees the applied settings: the device clock value is now 80 MHz.
    dialog.SetApply(nullptr);
    PropDlgParams again = Sentinels();
    EXPECT_EQ(STATUS_OK, Ctrl(DAC_CMD_PROP_DIALOG, &again));
    r = dialog.Record();
    EXPECT_DOUBLE_EQ(80000000.0, At<double>(&r.prop, 97));
    EXPECT_DOUBLE_EQ(1000000.0, At<double>(&r.prop, 81));
    EXPECT_EQ(0x0003u, Copy(r.prop.chanMask));

    plat::LibraryFree(params.library);
    plat::LibraryFree(again.library);
}

} // namespace
} // namespace mdac::test
