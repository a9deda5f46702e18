// The person on Linux: xdotool key presses into the dialog's X window, xclip to read what a
// field shows (select it, copy, paste from the clipboard).
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "ChildProcess.h"
#include "user.h"

extern char** environ;

namespace mdac::test {
namespace {

void Pause(int ms = 300) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Runs a program found on PATH (or by path); returns its exit code, its output in out.
int Run(const std::vector<std::string>& argv, std::string* out, bool display = true) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        if (display || std::strncmp(*e, "DISPLAY=", 8) != 0)
            envText.emplace_back(*e);
    std::vector<char*> env;
    for (std::string& e : envText)
        env.push_back(&e[0]);
    env.push_back(nullptr);
    // Close-on-exec: programs started at the same time from another thread must not hold this
    // pipe open (the reader would wait for them).
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return -1;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        if (out)
            out->append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
