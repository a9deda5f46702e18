#include "hostkit/Status.h"

#include <cmath>
#include <cstdio>

namespace mdac::hostkit {

std::string StatusName(StatusWord s) {
    if (const MdacStatusInfo* row = MdacStatusFind(s))
        return row->name;
    switch (MDAC_STATUS_SEVERITY(s)) {
    case 0:
        return "UNKNOWN_SUCCESS";
    case 1:
        return "UNKNOWN_WARNING";
    default:
        return "UNKNOWN_ERROR";
    }
}

std::string StatusMeaning(StatusWord s) {
    if (const MdacStatusInfo* row = MdacStatusFind(s))
        return row->meaning;
    return MDAC_STATUS_IS_ERROR(s) ? "an error the tool does not know"
                                   : "a status the tool does not know";
}

std::string StatusNote(StatusWord s) {
    const MdacStatusInfo* row = MdacStatusFind(s);
    return row ? row->note : "";
}

std::string StatusText(StatusWord s) {
    return StatusName(s) + " (" + Hex32(s) + ")";
}

std::string Hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

std::string Real(double v) {
    char buf[64];
    if (std::isfinite(v) && std::fabs(v) < 1e15 && v == std::floor(v))
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else if (std::isfinite(v) && std::fabs(v) >= 1e-3 && std::fabs(v) < 1e15)
        std::snprintf(buf, sizeof buf, "%.6f", v);
    else
        std::snprintf(buf, sizeof buf, "%g", v);
    std::string s = buf;
    if (s.find('.') != std::string::npos && s.find('e') == std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    return s;
}

Severity SeverityOf(StatusWord s) {
    switch (MDAC_STATUS_SEVERITY(s)) {
    case 0:
        return Severity::Success;
    case 1:
        return Severity::Warning;
    default:
        return Severity::Error;
    }
}

const char* KindName(Note::Kind k) {
    return k == Note::Kind::Warning ? "warning" : "note";
}

std::string Hz(double v) {
    return Real(v) + " Hz";
}

std::string Mv(double v) {
    return Real(v) + " mV";
}

std::string Freq(double hz, int digits) {
    static const struct {
        double scale;
        const char* unit;
    } kUnits[] = {{1e9, "GHz"}, {1e6, "MHz"}, {1e3, "kHz"}, {1.0, "Hz"}};
    for (const auto& u : kUnits)
        if (std::fabs(hz) >= u.scale || u.scale == 1.0) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*g %s", digits, hz / u.scale, u.unit);
            return buf;
        }
    return Hz(hz);
}

std::string Freq(double hz) {
    return Freq(hz, 6);
}

} // namespace mdac::hostkit
