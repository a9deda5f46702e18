// One opening of the dialog: the block the driver handed over (copied; the driver's block is
// read only while INFO_InitPages runs), the form the windows edit, and Apply, which checks the
// whole form and only then sends a block of the same kind to the dialog entry.
#pragma once

#include <optional>
#include <string>

#include <mdacvelmar/side.h>

#include "core/Form.h"

namespace mdac::dlg {

class Session {
public:
    // block must be one Recognise accepts (kind and prop are what it answered).
    Session(void* module, SIDE_propDlg_fn entry, void* service, BlockKind kind, const void* block,
            const PropBlock& prop);

    BlockKind Kind() const { return kind_; }
    const std::string& Title() const { return title_; }
    // The last settings the driver took (at first the block as given).
    const PropBlock& Current() const { return current_; }
    const Facts& FactsShown() const { return facts_; }

    Form& Edit() { return form_; }
    const Form& Edit() const { return form_; }

    // Checks every field; with a problem nothing is sent and the problem is returned. Else the
    // edited block goes to the dialog entry, Current() becomes it and the form's rate shows
    // the rate the driver stored back (the rate obtained).
    std::optional<Problem> Apply();
    unsigned Applies() const { return applies_; }

    // Whether the user changed anything since the dialog opened or since the last Apply. OK
    // applies only then; the windows keep their Apply button in step with it.
    void MarkChanged() { changed_ = true; }
    bool Changed() const { return changed_; }

private:
    void* module_;
    SIDE_propDlg_fn entry_;
    void* service_;
    BlockKind kind_;
    DevPropBlock dev_{}; // the device block as given, for the bytes the dialog does not know
    PropBlock current_{};
    std::string title_;
    Facts facts_;
    Form form_;
    unsigned applies_ = 0;
    bool changed_ = false;
};

} // namespace mdac::dlg
