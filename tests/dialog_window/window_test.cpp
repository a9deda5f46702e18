// The default dialog in a real window, opened through DAC_CMD_PROP_DIALOG on the virtual board
// and driven as a person would: on Windows (wine) by messages to the sheet's controls from a
// second thread, on Linux by key presses through the X server (xdotool) and the clipboard
// (xclip). The program runs inside its own X server (with-xvfb.sh).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <mdacvelmar/dac.h>
#include <mdacvelmar/propdlg.h>
#include <mdacvelmar/side.h>

#include "ChildProcess.h"
#include "PackedValue.h"
#include "TraceMatchers.h"
#include "hostkit/HostLoader.h"
#include "hostkit/IdStream.h"
#include "hostkit/PublishedModule.h"
#include "hostkit/VirtualBoard.h"
#include "user.h"

namespace mdac::test {
namespace {

using mdac::test::Val;

constexpr uint32_t kSlot = 1;
constexpr uint32_t kDac = testbed::VirtualBoard::kDacUnit;
constexpr uint32_t kChanMaskReg = 0x10, kCtrlReg = 0, kRateDividerReg = 4, kSkipReg = 8,
                   kStartModeReg = 5;
constexpr uint32_t kMasterBit = 1u << 4;
constexpr uint32_t kSkipEnableBit = 1u << 10;
// The device clock value the driver starts with; the rate divider is clock / rate, rounded.
constexpr double kDeviceClock = 10000000.0;

uint32_t UniquePid() {
    return static_cast<uint32_t>(std::hash<std::string>{}(UniqueName("dlgwin")) & 0x7FFFFFFFu);
}

class DialogWindow : public ::testing::Test {
protected:
    // The module with no init data at all: the driver loads the dialog library by its default
    // name.
    void SetUp() override {
        lib_ = testbed::DriverLibrary::Load();
        ASSERT_NE(nullptr, lib_) << testbed::DriverLibrary::LastError();
        board_.SetHostId(UniquePid());
        module_ = std::make_unique<testbed::PublishedModule>(lib_->Entries());
        ASSERT_GE(module_->CreateWithKeys({}), 0);
        ASSERT_EQ(STATUS_OK, module_->Connect(board_.InitParams("CMODULE_0000")));
        ASSERT_EQ(STATUS_OK, module_->Publish("DACVELMAR", kSlot));
        ASSERT_EQ(STATUS_OK, module_->BringUp());
        board_.ClearTrace();
    }
    StatusWord Ctrl(uint32_t code, void* params) { return module_->Ctrl(code, params); }

    // Opens the dialog on this thread (it is modal) while script drives it from another;
    // whatever the script leaves open is cancelled so that the command returns.
    PropDlgParams Run(const std::function<void(User&)>& script) {
        PropDlgParams d;
        std::memset(&d, 0, sizeof d);
        d.result = 0x7777;
        std::atomic<bool> returned{false};
        std::unique_ptr<User> user = User::Create(kTitle, &returned);
        std::thread driver([&] {
            if (user->WaitForDialog())
                script(*user);
            user->CloseIfOpen();
        });
        status_ = Ctrl(DAC_CMD_PROP_DIALOG, &d);
        returned = true;
        driver.join();
        for (const std::string& e : user->Errors())
            ADD_FAILURE() << e;
        return d;
    }

    std::vector<testbed::Access> Writes() const {
        std::vector<testbed::Access> w;
        for (const testbed::Access& a : board_.TraceCopy())
            if (a.op == RegWriteInd || a.op == RegWriteDirBuf)
                w.push_back(a);
        return w;
    }
    // The value of the last write to the DacUnit register, or -1 when there was none.
    int64_t LastDacWrite(uint32_t reg) const {
        int64_t v = -1;
        for (const testbed::Access& a : Writes())
            if (a.unit == kDac && a.reg == reg)
                v = a.val;
        return v;
    }
    // Waits until the board saw a write to the DacUnit register (the driver works on the
    // dialog's thread).
    bool WaitForDacWrite(uint32_t reg) const {
        for (int i = 0; i < 400; ++i) {
            if (LastDacWrite(reg) >= 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    static constexpr const char* kTitle = "EKODACVelmar settings: DACVELMAR (CMODULE_0000)";
    testbed::VirtualBoard board_;
    std::unique_ptr<testbed::DriverLibrary> lib_;
    std::unique_ptr<testbed::PublishedModule> module_; // destroyed before the library
    StatusWord status_ = 0xFFFFFFFFu;
};

// Rate, a channel and the master unit, then Apply: the registers take them, the window shows
// the rate obtained (10 MHz / 3 for 3 MHz asked), and Cancel afterwards takes nothing back.
TEST_F(DialogWindow, ApplyWritesRateChannelAndMasterAndShowsTheRateObtained) {
    std::string shown;
    int64_t divider = -1, mask = -1, ctrl = -1;
    PropDlgParams d = Run([&](User& u) {
        u.ToggleChannel(1);
        u.ChooseMaster(User::kMasterDac);
        u.SetText(User::kRate, "3000000");
        u.Press(User::kApply);
        if (!WaitForDacWrite(kRateDividerReg)) {
            u.Fail("Apply wrote no rate divider");
            return;
        }
        divider = LastDacWrite(kRateDividerReg);
        mask = LastDacWrite(kChanMaskReg);
        ctrl = LastDacWrite(kCtrlReg);
        shown = u.Text(User::kRate);
        u.Press(User::kCancel);
    });
    EXPECT_EQ(STATUS_OK, status_);
    EXPECT_EQ(DLG_CLOSED_CANCEL, Val(d.result));
    EXPECT_EQ(1u, Val(d.value)) << "one Apply reached the driver";
    EXPECT_NE(nullptr, Val(d.library));
    EXPECT_EQ(3, divider) << "10 MHz / 3 MHz, rounded";
    ASSERT_GE(mask, 0);
    EXPECT_EQ(0x2u, static_cast<uint32_t>(mask) & 0xFFFFu) << "channel 1 on, channel 0 off";
    ASSERT_GE(ctrl, 0);
    EXPECT_NE(0u, static_cast<uint32_t>(ctrl) & kMasterBit) << "DacUnit is master";
    double rate = std::strtod(shown.c_str(), nullptr);
    EXPECT_NEAR(kDeviceClock / 3.0, rate, 1e-3) << "shown: '" << shown << "'";
    EXPECT_EQ(3u, board_.Get(kDac, kRateDividerReg));
}

// The entries of this round through the window: a rate with velmarctl's scale letter, and the
// start source in its spin button, both reach the board with Apply.
TEST_F(DialogWindow, ScaledRateAndStartSourceSpinButtonApply) {
    int64_t divider = -1, start = -1;
    PropDlgParams d = Run([&](User& u) {
        u.ChooseMaster(User::kMasterDac);
        u.SetText(User::kRate, "2.5M");
        u.SetText(User::kStartSource, "5");
        u.Press(User::kApply);
        if (!WaitForDacWrite(kRateDividerReg)) {
            u.Fail("Apply wrote no rate divider");
            return;
        }
        divider = LastDacWrite(kRateDividerReg);
        start = LastDacWrite(kStartModeReg);
        u.Press(User::kCancel);
    });
    EXPECT_EQ(1u, Val(d.value));
    EXPECT_EQ(4, divider) << "10 MHz / 2.5 MHz";
    ASSERT_GE(start, 0) << "no start-mode write";
    EXPECT_EQ(5u, static_cast<uint32_t>(start) & 0x1Fu) << "start source in bits 0-4";
}

// OK applies the change and closes.
TEST_F(DialogWindow, OkAppliesAndCloses) {
    PropDlgParams d = Run([&](User& u) {
        u.SetText(User::kSkipCounter, "1234");
        u.ToggleSkipEnable();
        u.Press(User::kOk);
    });
    EXPECT_EQ(DLG_CLOSED_OK, Val(d.result));
    EXPECT_EQ(1u, Val(d.value));
    EXPECT_EQ(1234, LastDacWrite(kSkipReg));
    EXPECT_NE(0u, board_.Get(kDac, kCtrlReg) & kSkipEnableBit);
}

// Enter in a field ends the entry as OK does: it applies and closes.
TEST_F(DialogWindow, EnterInAFieldPressesOk) {
    PropDlgParams d = Run([&](User& u) {
        u.SetText(User::kSkipCounter, "4321");
        u.PressEnter(User::kSkipCounter);
    });
    EXPECT_EQ(DLG_CLOSED_OK, Val(d.result));
    EXPECT_EQ(1u, Val(d.value));
    EXPECT_EQ(4321, LastDacWrite(kSkipReg));
}

// The line beside the rate changes with every entry; the window keeps its width.
TEST_F(DialogWindow, TheWindowKeepsItsWidthAsTheRateLineChanges) {
    std::vector<int> widths;
    Run([&](User& u) {
        u.ChooseMaster(User::kMasterDac);
        for (const char* rate : {"5000000", "7", "3333333.5", "x"}) {
            u.SetText(User::kRate, rate);
            widths.push_back(u.Width());
        }
        u.ChooseMaster(User::kMasterNone); // "no master unit: no rate is programmed"
        widths.push_back(u.Width());
        u.Press(User::kCancel);
    });
    ASSERT_EQ(5u, widths.size());
    EXPECT_GT(widths[0], 0);
    for (int w : widths)
        EXPECT_EQ(widths[0], w) << ::testing::PrintToString(widths);
}

// Cancel after edits on every kind of control: no register is written.
TEST_F(DialogWindow, CancelWritesNothing) {
    PropDlgParams d = Run([&](User& u) {
        u.ToggleChannel(0);
        u.ChooseMaster(User::kMasterMain);
        u.SetText(User::kRate, "5000000");
        u.SetText(User::kSkipCounter, "77");
        u.Press(User::kCancel);
    });
    EXPECT_EQ(DLG_CLOSED_CANCEL, Val(d.result));
    EXPECT_EQ(0u, Val(d.value));
    EXPECT_TRUE(Writes().empty()) << Writes().size() << " writes, first "
                                  << testbed::FormatAccess(Writes().front());
}

// A counter out of range is refused with a message naming it, on Apply and on OK, and
// nothing at all is written, also not the valid rate entered with it.
TEST_F(DialogWindow, InvalidCounterIsRefusedAndNothingWritten) {
    std::vector<std::string> refusals;
    PropDlgParams d = Run([&](User& u) {
        u.SetText(User::kRate, "2000000");
        u.ChooseMaster(User::kMasterDac);
        u.SetText(User::kSkipCounter, "70000");
        for (User::Button b : {User::kApply, User::kOk}) {
            u.Press(b);
            std::string text;
            if (!u.WaitForRefusal(&text)) {
                u.Fail("no message refused the counter");
                return;
            }
            refusals.push_back(text);
        }
        u.Press(User::kCancel);
    });
    EXPECT_EQ(DLG_CLOSED_CANCEL, Val(d.result));
    EXPECT_EQ(0u, Val(d.value));
    ASSERT_EQ(2u, refusals.size());
    for (const std::string& r : refusals)
        EXPECT_NE(std::string::npos, r.find("Skip-sample counter")) << r;
    EXPECT_TRUE(Writes().empty()) << Writes().size() << " writes";
}

// velmarctl with no options opens the default dialog; without a display the library
// returns at once.
TEST(VelmarctlDialog, OpensTheDefaultDialogAndReportsWhatCameBack) {
    std::atomic<bool> returned{false};
    std::unique_ptr<User> user =
        User::Create("EKODACVelmar settings: DACVELMAR (CMODULE_0000)", &returned);
    std::string pid = std::to_string(UniquePid());
    std::string out;
    int rc = -1;
    std::thread tool([&] {
        rc = RunTool({"--pid", pid, "--name", "DACVELMAR", "dialog"}, true, &out);
        returned = true;
    });
    if (user->WaitForDialog())
        user->Press(User::kCancel);
    user->CloseIfOpen();
    tool.join();
    for (const std::string& e : user->Errors())
        ADD_FAILURE() << e;
    EXPECT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("result=0 library_loaded=yes value=0x00000000")) << out;

#ifndef _WIN32
    // (Under wine a program started from a Windows program keeps the X display whatever its
    // environment says; there the velmarctl case dialog_default covers this.)
    out.clear();
    rc = RunTool({"--pid", pid, "--name", "DACVELMAR", "dialog"}, false, &out);
    EXPECT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("result=-1 library_loaded=yes")) << out;
#endif
}

} // namespace
} // namespace mdac::test
