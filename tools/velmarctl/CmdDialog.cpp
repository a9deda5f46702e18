// The property dialog.
#include <cstring>

#include "CommandKit.h"
#include "Names.h"
#include "hostkit/HostLoader.h"

namespace velmarctl {
namespace {

bool RunDialog(Session& s, const Params&, Result& r, std::string*) {
    if (!s.Available()) {
        // The dialog shows and applies the DAC's settings, which needs the units; the private
        // board of a fresh run is not brought up yet, so the command does that first.
        uint32_t rec[2] = {0, 0};
        if (s.Ctrl(SRV_CMD_QUERY_AVAILABLE, rec) == STATUS_OK && rec[0] == 1) {
            s.SetAvailable(true);
            r.Note("brought the service up first (avail)");
        }
    }
    PropDlgParams d;
    std::memset(&d, 0, sizeof d);
    r.status = s.Ctrl(DAC_CMD_PROP_DIALOG, &d);
    r.Add("result", d.result, std::to_string(d.result));
    r.Add("library_loaded", d.library != nullptr, d.library ? "yes" : "no");
    r.Add("value", d.value, Hex32(d.value));
    // After success the library stays loaded and its handle is the host's to release.
    if (r.status == STATUS_OK && d.library)
        s.KeepLibrary(d.library);
    if (!d.library && s.Available()) {
        // Say what the driver looked for ("dlgtype", else the default name) and why the
        // platform refused it: the same load, made here, gives the loader's own reason.
        std::string name = "dacvelmarsrvdlg";
        for (const InitDataEntry& k : s.Options().keys)
            if (std::strncmp(k.name, "dlgtype", sizeof k.name) == 0)
                name.assign(k.value, strnlen(k.value, sizeof k.value));
        std::string file = name;
#ifndef _WIN32
        if (file.find('/') == std::string::npos &&
            !(file.size() >= 3 && file.compare(file.size() - 3, 3, ".so") == 0))
            file = "lib" + file + ".so";
#endif
        std::string reason;
        if (mdac::testbed::Library::Open(file, false, &reason))
            reason = "loads from here, but not from the driver";
        r.Add("tried", file, file);
        r.Add("reason", reason, reason);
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
