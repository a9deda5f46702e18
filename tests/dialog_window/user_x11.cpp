// The person on Linux: xdotool key presses into the dialog's X window, xclip to read what a
// field shows (select it, copy, paste from the clipboard).
#ifndef _WIN32
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "hostkit/Process.h"
#include "user.h"

namespace mdac::test {
namespace {

// Plays the user of the settings dialog through external tools, each call a child process, with
// key presses going to whatever window holds the keyboard focus. WaitForDialog() has to come
// first, because it finds the window id that later focus calls use. Entries are reached by page
// and field mnemonics, and a pause follows each key press since nothing reports that the dialog
// has handled it. The stop flag, set elsewhere once the dialog has returned, ends the polling
// loops.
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
    // Drained before Wait(), as a child that fills the pipe would block on its write and not exit.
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

// xdotool matches window names as regular expressions, so special characters are escaped and both
// ends anchored: "A (B)" becomes "^A \(B\)$" and does not match a longer title.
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
        // A message already answered may still be on the screen for a moment: only a new one
        // counts.
        const std::string box = Find(kRefusal, &answered_);
        if (box.empty())
            return false;
        std::string name;
        Run({"xdotool", "getwindowname", box}, &name);
        *text = Chomp(name);
        Run({"xdotool", "windowfocus", box}, nullptr);
        Pause();
        Run({"xdotool", "key", "Return"}, nullptr);
        answered_.push_back(box);
        // The next keys are for the dialog: wait until the message has gone.
        if (!WaitGone(kRefusal, box))
            Fail("the message refusing the entry did not close on Enter");
        Focus();
        return true;
    }
    void CloseIfOpen() override {
        for (int i = 0; i < 20 && !stop_->load(); ++i) {
            // Only a window still on the screen is acted on (a closed one's id is gone).
            if (!window_.empty() && Showing(Quote(title_), window_)) {
                Focus();
                Key("Escape");
            }
            Pause(500);
        }
    }

private:
    static constexpr const char* kRefusal = "^Invalid entry: ";

    // The ids of the windows on the screen whose title matches the pattern.
    static std::vector<std::string> Visible(const std::string& pattern) {
        std::string out;
        Run({"xdotool", "search", "--onlyvisible", "--name", pattern}, &out);
        std::vector<std::string> ids;
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos)
                end = out.size();
            std::string id = Chomp(out.substr(at, end - at));
            if (!id.empty())
                ids.push_back(id);
            at = end + 1;
        }
        return ids;
    }
    static bool Showing(const std::string& pattern, const std::string& id) {
        for (const std::string& v : Visible(pattern))
            if (v == id)
                return true;
        return false;
    }
    // Polls for a window whose title matches the pattern (and whose id is not in skip); its
    // id, or "" after 30 s or once the dialog has returned.
    std::string Find(const std::string& pattern, const std::vector<std::string>* skip = nullptr) {
        for (int i = 0; i < 300 && !stop_->load(); ++i) {
            for (const std::string& id : Visible(pattern)) {
                bool seen = false;
                for (size_t k = 0; skip && k < skip->size() && !seen; ++k)
                    seen = (*skip)[k] == id;
                if (!seen)
                    return id;
            }
            Pause(100);
        }
        return {};
    }
    // Waits (30 s at most, or until the dialog has returned) until the window is off the screen.
    bool WaitGone(const std::string& pattern, const std::string& id) {
        for (int i = 0; i < 300 && !stop_->load(); ++i) {
            if (!Showing(pattern, id))
                return true;
            Pause(100);
        }
        return stop_->load();
    }
    // Gives the dialog the keyboard, once it is on the screen (an id of a window that has
    // closed is not used).
    void Focus() {
        for (int i = 0; i < 100 && !stop_->load(); ++i) {
            if (Showing(Quote(title_), window_)) {
                Run({"xdotool", "windowfocus", window_}, nullptr);
                Pause();
                return;
            }
            Pause(100);
        }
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
    std::vector<std::string> answered_; // the refusal messages closed so far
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
