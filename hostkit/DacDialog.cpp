// The property dialog.
#include <cstring>

#include "DacDetail.h"
#include "hostkit/HostLoader.h"

namespace mdac::hostkit {

Result<DialogReport> Dac::PropertyDialog() {
    Begin();
    Result<DialogReport> r;
    if (!s_.Available()) {
        // The dialog shows and applies the DAC's settings, which needs the units; the private
        // board of a fresh session is not brought up yet, so the call does that first.
        uint32_t rec[2] = {0, 0};
        if (s_.Ctrl(SRV_CMD_QUERY_AVAILABLE, rec) == STATUS_OK && rec[0] == 1) {
            s_.SetAvailable(true);
            r.AddNote("brought the service up first (avail)");
        }
    }
    PropDlgParams d;
    std::memset(&d, 0, sizeof d);
    r.status = s_.Ctrl(DAC_CMD_PROP_DIALOG, &d);
    DialogReport rep;
    rep.result = d.result;
    rep.libraryLoaded = d.library != nullptr;
    rep.value = d.value;
    // After success the library stays loaded and its handle is the host's to release.
    if (r.status == STATUS_OK && d.library)
        s_.KeepLibrary(d.library);
    if (!d.library && s_.Available()) {
        // Say what the driver looked for ("dlgtype", else the default name) and why the
        // platform refused it: the same load, made here, gives the loader's own reason.
        std::string name = "dacvelmarsrvdlg";
        for (const InitDataEntry& k : s_.Options().keys)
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
        rep.tried = file;
        rep.reason = reason;
    }
    r.applied = rep;
    End({"dialog", false}, r);
    return r;
}

} // namespace mdac::hostkit
