// The person on Windows: messages to the property sheet's controls, sent from the test's own
// thread (or another process) as the controls themselves would receive them from a user.
#ifdef _WIN32
#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "hostkit/Process.h"
#include "resource.h"
#include "user.h"

namespace mdac::test {
namespace {

constexpr int kApplyButton = 0x3021; // the sheet's Apply button
constexpr int kMessageText = 0xFFFF; // the text of a message box

void Pause(int ms = 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string WindowText(HWND w) {
    char buf[512] = {};
    GetWindowTextA(w, buf, sizeof buf);
    return buf;
}

// A visible window of this process whose title begins "Invalid entry: ".
BOOL CALLBACK FindRefusal(HWND w, LPARAM found) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId() && IsWindowVisible(w) &&
        WindowText(w).rfind("Invalid entry: ", 0) == 0) {
        *reinterpret_cast<HWND*>(found) = w;
        return FALSE;
    }
    return TRUE;
}

class SheetUser : public User {
public:
    SheetUser(const std::string& title, const std::atomic<bool>* stop)
        : title_(title), stop_(stop) {}

    bool WaitForDialog() override {
        for (int i = 0; i < 600 && !stop_->load(); ++i) {
            sheet_ = FindWindowA(nullptr, title_.c_str());
            if (sheet_ && IsWindowVisible(sheet_))
                return true;
            Pause(50);
        }
        Fail("the property sheet '" + title_ + "' did not appear");
        return false;
    }
    // The page and the control of a field.
    HWND FieldControl(Entry field) {
        switch (field) {
        case kRate:
            return Control(1, IDC_RATE);
        case kStartSource:
            return Control(2, IDC_STARTSOURCE); // the spin button's number
        default:
            return Control(3, IDC_SKIP);
        }
    }
    void SetText(Entry field, const std::string& text) override {
        if (HWND c = FieldControl(field))
            SendMessageA(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    std::string Text(Entry field) override {
        HWND c = FieldControl(field);
        return c ? WindowText(c) : std::string();
    }
    void ToggleChannel(unsigned channel) override {
        Click(Control(0, IDC_CHANNEL0 + static_cast<int>(channel)));
    }
    void ToggleSkipEnable() override { Click(Control(3, IDC_SKIP_EN)); }
    void ChooseMaster(Master m) override {
        static const int ids[] = {IDC_MASTER_NONE, IDC_MASTER_DAC, IDC_MASTER_MAIN,
                                  IDC_MASTER_BOTH};
        Click(Control(1, ids[m]));
    }
    void Press(Button b) override {
        static const int ids[] = {kApplyButton, IDOK, IDCANCEL};
        HWND button = GetDlgItem(sheet_, ids[b]);
        if (!button) {
            Fail("the sheet has no button " + std::to_string(ids[b]));
            return;
        }
        // What a clicked button tells its sheet, posted: the sheet may open a message box
        // before it answers. (A posted BM_CLICK does not reach a window of another process.)
        PostMessageA(sheet_, WM_COMMAND, MAKEWPARAM(ids[b], BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
        Pause(300);
    }
    void PressEnter(Entry field) override {
        // Through the sheet's message loop, where the dialog manager turns Enter into the
        // default button.
        if (HWND c = FieldControl(field)) {
            PostMessageA(c, WM_KEYDOWN, VK_RETURN, 1);
            PostMessageA(c, WM_KEYUP, VK_RETURN, 0xC0000001);
            Pause(300);
        }
    }
    int Width() override {
        RECT r{};
        return GetWindowRect(sheet_, &r) ? static_cast<int>(r.right - r.left) : 0;
    }
    bool WaitForRefusal(std::string* text) override {
        for (int i = 0; i < 600 && !stop_->load(); ++i) {
            HWND box = nullptr;
            EnumWindows(FindRefusal, reinterpret_cast<LPARAM>(&box));
            if (box) {
                char body[512] = {};
                GetDlgItemTextA(box, kMessageText, body, sizeof body);
                *text = WindowText(box) + "\n" + body;
                PostMessageA(box, WM_COMMAND, IDOK, 0);
                Pause(300);
                return true;
            }
            Pause(50);
        }
        return false;
    }
    void CloseIfOpen() override {
        for (int i = 0; i < 20 && !stop_->load(); ++i) {
            HWND s = FindWindowA(nullptr, title_.c_str());
            if (s)
                PostMessageA(s, WM_COMMAND, IDCANCEL, 0);
            Pause(500);
        }
    }

private:
    // The control on a page, the page brought to the front first as a user would.
    HWND Control(int page, int id) {
        SendMessageA(sheet_, PSM_SETCURSEL, static_cast<WPARAM>(page), 0);
        HWND p = reinterpret_cast<HWND>(SendMessageA(sheet_, PSM_GETCURRENTPAGEHWND, 0, 0));
        HWND c = p ? GetDlgItem(p, id) : nullptr;
        if (!c)
            Fail("no control " + std::to_string(id) + " on page " + std::to_string(page));
        return c;
    }
    static void Click(HWND c) {
        if (c)
            SendMessageA(c, BM_CLICK, 0, 0);
    }

    std::string title_;
    const std::atomic<bool>* stop_;
    HWND sheet_ = nullptr;
};

} // namespace

std::unique_ptr<User> User::Create(const std::string& title, const std::atomic<bool>* stop) {
    return std::make_unique<SheetUser>(title, stop);
}

int RunTool(const std::vector<std::string>& args, bool display, std::string* out) {
    std::vector<std::string> argv{BinPath("velmarctl.exe")};
    argv.insert(argv.end(), args.begin(), args.end());
    // The output goes to a file, not a pipe: helper processes wine starts on the tool's behalf
    // inherit its handles and would keep a pipe open after the tool has ended.
    const std::string file = UniqueName("velmarctl-out") + ".txt";
    testbed::SpawnOptions options;
    options.outputFile = file;
    // Without a display: the child's environment has no DISPLAY, so it finds no X server.
    if (!display)
        options.unsetEnv = {"DISPLAY"};
    testbed::Process child = testbed::Process::Start(argv, options);
    if (!child.Valid()) {
        DeleteFileA(file.c_str());
        return -1;
    }
    int code = child.Wait();
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        *out += text.str();
    }
    DeleteFileA(file.c_str());
    return code;
}

} // namespace mdac::test
#endif
