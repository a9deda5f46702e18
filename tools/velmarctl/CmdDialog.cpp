// The property dialog.
#include "CommandKit.h"
#include "Names.h"

namespace velmarctl {
namespace {

bool RunDialog(Session& s, const Params&, Result& r, std::string*) {
    mdac::hostkit::Result<mdac::hostkit::DialogReport> h = mdac::hostkit::Dac(s).PropertyDialog();
    Take(r, h);
    const mdac::hostkit::DialogReport& d = *h.applied;
    r.Add("result", d.result, std::to_string(d.result));
    r.Add("library_loaded", d.libraryLoaded, d.libraryLoaded ? "yes" : "no");
    r.Add("value", d.value, Hex32(d.value));
    if (!d.tried.empty()) {
        r.Add("tried", d.tried, d.tried);
        r.Add("reason", d.reason, d.reason);
    }
    return true;
}

} // namespace

void AddDialogCommands(CommandList& out) {
    out.push_back({"dialog",
                   "DAC_CMD_PROP_DIALOG: open the property dialog library (init key dlgtype "
                   "names it; the default one without it)",
                   [](CLI::App*, Params&) {}, RunDialog, nullptr, false});
}

} // namespace velmarctl
