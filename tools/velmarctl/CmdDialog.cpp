// The property dialog.
#include <cstring>

#include "CommandKit.h"
#include "Names.h"

namespace velmarctl {
namespace {

bool RunDialog(Session& s, const Params&, Result& r, std::string*) {
    PropDlgParams d;
    std::memset(&d, 0, sizeof d);
    r.status = s.Ctrl(DAC_CMD_PROP_DIALOG, &d);
    r.Add("result", d.result, std::to_string(d.result));
    r.Add("library_loaded", d.library != nullptr, d.library ? "yes" : "no");
    r.Add("value", d.value, Hex32(d.value));
    // After success the library stays loaded and its handle is the host's to release.
    if (r.status == STATUS_OK && d.library)
        s.KeepLibrary(d.library);
    return true;
}

} // namespace

void AddDialogCommands(CommandList& out) {
    out.push_back({"dialog",
                   "DAC_CMD_PROP_DIALOG: open the property dialog library (init key dlgtype "
                   "names it)",
                   [](CLI::App*, Params&) {}, RunDialog, nullptr, false});
}

} // namespace velmarctl
