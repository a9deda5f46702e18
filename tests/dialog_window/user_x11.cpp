// The person on Linux: xdotool key presses into the dialog's X window, xclip to read what a
// field shows (select it, copy, paste from the clipboard).
#ifndef _WIN32
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ChildProcess.h"
#include "hostkit/Process.h"
#include "user.h"

namespace mdac::test {
namespace {

void Pause(int ms = 300) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Runs a program found on PATH (or by path); returns its exit code, its output in out.
int Run(const std::vector<std::string>& argv, std::string* out, bool display = true) {
    testbed::SpawnOptions options;
    options.searchPath = true;
    options.pipeOutput = true;
    if (!display)
        options.unsetEnv = {"DISPLAY"};
    testbed::Process child = testbed::Process::Start(argv, options);
    if (!child.Valid())
        return -1;
    std::string text = child.ReadOutput();
    if (out)
        out->append(text);
    int code = child.Wait();
    return code >= 0 && code < 128 ? code : -1;
}

std::string Chomp(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::string Quote(const std::string& title) {
    std::string re = "^";
    for (char c : title) {
        if (std::strchr("()[].*+?^$\\|{}", c))
            re += '\\';
        re += c;
    }
    return re + "$";
}

class XUser : public User {
public:
    XUser(const std::string& title, const std::atomic<bool>* stop) : title_(title), stop_(stop) {}

    bool WaitForDialog() override {
        window_ = Find(Quote(title_));
        if (window_.empty()) {
            Fail("the dialog window '" + title_ + "' did not appear");
            return false;
        }
        Focus();
        return true;
    }
    void SetText(Entry field, const std::string& text) override {
        Select(field);
        Key("ctrl+a");
        Run({"xdotool", "type", "--delay", "30", text}, nullptr);
        Pause();
    }
    std::string Text(Entry field) override {
        Select(field);
        Key("ctrl+a");
        Key("ctrl+c");
        std::string out;
        Run({"xclip", "-selection", "clipboard", "-o"}, &out);
        return Chomp(out);
    }
    void ToggleChannel(unsigned channel) override {
        Key("alt+p");
        Key("alt+" + std::to_string(channel)); // the mnemonic is the channel number, from 0
    }
    void ToggleSkipEnable() override {
        Key("alt+u");
        Key("alt+k");
    }
    void ChooseMaster(Master m) override {
        static const char* keys[] = {"alt+n", "alt+d", "alt+m", "alt+b"};
        Key("alt+l");
        Key(keys[m]);
    }
    void Press(Button b) override {
        static const char* keys[] = {"alt+a", "alt+o", "alt+c"};
        Key(keys[b]);
    }
    void PressEnter(Entry field) override {
        Select(field);
        Key("Return");
    }
    int Width() override {
        std::string out;
        Run({"xdotool", "getwindowgeometry", window_}, &out);
        const size_t at = out.find("Geometry: ");
        return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 10);
    }
    bool WaitForRefusal(std::string* text) override {
        std::string box = Find("^Invalid entry: ");
        if (box.empty())
            return false;
        std::string name;
        Run({"xdotool", "getwindowname", box}, &name);
        *text = Chomp(name);
        Run({"xdotool", "windowfocus", box}, nullptr);
        Pause();
        Run({"xdotool", "key", "Return"}, nullptr);
        Pause(500);
        Focus();
        return true;
    }
    void CloseIfOpen() override {
        for (int i = 0; i < 20 && !stop_->load(); ++i) {
            if (!window_.empty()) {
                Focus();
                Key("Escape");
            }
            Pause(500);
        }
    }

private:
    // Polls for a window whose title matches the pattern; its id, or "" after 30 s or once
    // the dialog has returned.
    std::string Find(const std::string& pattern) {
        for (int i = 0; i < 300 && !stop_->load(); ++i) {
            std::string out;
            Run({"xdotool", "search", "--onlyvisible", "--name", pattern}, &out);
            out = Chomp(out);
            if (!out.empty())
                return out.substr(0, out.find('\n'));
            Pause(100);
        }
        return {};
    }
    void Focus() {
        Run({"xdotool", "windowfocus", window_}, nullptr);
        Pause();
    }
    void Key(const std::string& keys) {
        Run({"xdotool", "key", "--clearmodifiers", keys}, nullptr);
        Pause();
    }
    // The page of the field, then the field itself through its mnemonic.
    void Select(Entry field) {
        if (field == kRate) {
            Key("alt+l");
            Key("alt+r");
        } else if (field == kStartSource) {
            Key("alt+t");
            Key("alt+s");
        } else {
            Key("alt+u");
            Key("alt+n");
        }
    }

    std::string title_;
    const std::atomic<bool>* stop_;
    std::string window_;
};

} // namespace

std::unique_ptr<User> User::Create(const std::string& title, const std::atomic<bool>* stop) {
    return std::make_unique<XUser>(title, stop);
}

int RunTool(const std::vector<std::string>& args, bool display, std::string* out) {
    std::vector<std::string> argv{BinPath("velmarctl")};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, out, display);
}

} // namespace mdac::test
#endif
