// A person at the dialog: finds its window, switches pages, types, clicks, reads a field.
// Windows: messages to the sheet's controls; Linux: key presses through the X server.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace mdac::test {

class User {
public:
    enum Entry { kRate, kSkipCounter, kStartSource };
    enum Button { kApply, kOk, kCancel };
    enum Master { kMasterNone, kMasterDac, kMasterMain, kMasterBoth };

    // title: the dialog's window title; stop: set when the dialog has returned (waits end).
    static std::unique_ptr<User> Create(const std::string& title, const std::atomic<bool>* stop);
    virtual ~User() = default;

    virtual bool WaitForDialog() = 0; // false (with an error) when it never appeared
    virtual void SetText(Entry field, const std::string& text) = 0;
    virtual std::string Text(Entry field) = 0; // what the field shows now
    virtual void ToggleChannel(unsigned channel) = 0;
    virtual void ToggleSkipEnable() = 0;
    virtual void ChooseMaster(Master m) = 0;
    virtual void Press(Button b) = 0;
    // Enter in the field, as a person ends an entry.
    virtual void PressEnter(Entry field) = 0;
    // The dialog window's width in pixels (0 when it cannot be told).
    virtual int Width() = 0;
    // Waits for the message that refuses an entry; gives its title and text and closes it.
    virtual bool WaitForRefusal(std::string* text) = 0;
    // Cancels the dialog if it is still open, so that the command returns.
    virtual void CloseIfOpen() = 0;

    void Fail(const std::string& what) { errors_.push_back(what); }
    const std::vector<std::string>& Errors() const { return errors_; }

protected:
    std::vector<std::string> errors_;
};

// Runs velmarctl (beside the test program) with args; without display, the tool runs with
// no X display at all. Returns its exit code; its standard output goes to out.
int RunTool(const std::vector<std::string>& args, bool display, std::string* out);

} // namespace mdac::test
