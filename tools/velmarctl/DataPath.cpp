/*
 * Turns the typed results of the host library's Dac calls into what the commands use: a sample
 * format or a reason, and fields of a printed result.
 */
#include "DataPath.h"

#include "CommandKit.h"
#include "Names.h"

namespace velmarctl {

bool ModuleFormat(Session& s, SampleFormat* f, std::string* why) {
    mdac::hostkit::Result<SampleFormat> h = mdac::hostkit::Dac(s).ModuleFormat();
    if (!h.applied) {
        *why = h.hostError;
        // *f is untouched here, so it holds a format only after true.
        return false;
    }
    *f = *h.applied;
    return true;
}

void HandToBoard(Session& s, const std::vector<uint8_t>& bytes, Result& r) {
    mdac::hostkit::Result<mdac::hostkit::PutReport> h = mdac::hostkit::Dac(s).PutData(bytes);
    r.Add("bytes", h.applied->bytes, std::to_string(h.applied->bytes));
    Take(r, h); // after the remarks the command made before (a clipped sample)
}

} // namespace velmarctl
