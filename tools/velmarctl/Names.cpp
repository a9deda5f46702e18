#include "Names.h"

#include <cmath>
#include <cstdio>

namespace velmarctl {

std::string StatusName(StatusWord s) {
    struct Entry {
        StatusWord value;
        const char* name;
    };
    static const Entry kNames[] = {
        {STATUS_OK, "STATUS_OK"},
        {SIDE_OK, "SIDE_OK"},
        {WARN_NOT_APPLICABLE, "WARN_NOT_APPLICABLE"},
        {WARN_BAD_CHANNEL, "WARN_BAD_CHANNEL"},
        {ERR_NOT_PERMITTED, "ERR_NOT_PERMITTED"},
        {ERR_NULL_PTR, "ERR_NULL_PTR"},
        {ERR_BUF_TOO_SMALL, "ERR_BUF_TOO_SMALL"},
        {ERR_CMD_UNSUPPORTED, "ERR_CMD_UNSUPPORTED"},
        {ERR_FAILED, "ERR_FAILED"},
        {ERR_NOT_SUPPORTED, "ERR_NOT_SUPPORTED"},
        {ERR_NO_MEMORY, "ERR_NO_MEMORY"},
        {ERR_EMPTY_NAME, "ERR_EMPTY_NAME"},
    };
    for (const Entry& e : kNames)
        if (e.value == s)
            return e.name;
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
    struct Entry {
        StatusWord value;
        const char* meaning;
    };
    static const Entry kMeanings[] = {
        {STATUS_OK, "success"},
        {SIDE_OK, "success (side-command layer)"},
        {WARN_NOT_APPLICABLE,
         "not applied: the operation needs a master unit, or the service does not apply it"},
        {WARN_BAD_CHANNEL, "the channel index is not below the module's channel count"},
        {ERR_NOT_PERMITTED, "the command is not allowed in this access mode"},
        {ERR_NULL_PTR, "a required parameter record is missing"},
        {ERR_BUF_TOO_SMALL, "the record or array is too small"},
        {ERR_CMD_UNSUPPORTED, "the side command has no handler"},
        {ERR_FAILED, "the operation failed"},
        {ERR_NOT_SUPPORTED, "the service or command is not supported"},
        {ERR_NO_MEMORY, "the module object could not be allocated"},
        {ERR_EMPTY_NAME, "the name is empty"},
    };
    for (const Entry& e : kMeanings)
        if (e.value == s)
            return e.meaning;
    return MDAC_STATUS_IS_ERROR(s) ? "an error the tool does not know"
                                   : "a status the tool does not know";
}

std::string StatusText(StatusWord s) {
    return StatusName(s) + " (" + Hex32(s) + ")";
}

UnitRole RoleOfId(uint32_t id) {
    if (id == 1)
        return UnitRole::Main;
    if (id == 12)
        return UnitRole::Dac;
    return UnitRole::Other;
}

std::string UnitLabel(UnitRole role, uint32_t unit) {
    const char* n = role == UnitRole::Main ? "Main" : role == UnitRole::Dac ? "Dac" : "unit";
    return std::string(n) + "(" + std::to_string(unit) + ")";
}

namespace {
std::string KnownIndirect(bool dac, bool main, uint32_t reg);
}

std::string RegisterName(UnitRole role, uint32_t reg, bool direct) {
    bool dac = role == UnitRole::Dac, main = role == UnitRole::Main;
    if (direct) {
        if (dac && reg == 0)
            return "status";
        if (dac && reg == 1)
            return "output data";
        return {};
    }
    std::string name = KnownIndirect(dac, main, reg);
    if (name.empty() && dac && reg >= 1 && reg <= 31)
        name = "register " + std::to_string(reg);
    return name;
}

namespace {
std::string KnownIndirect(bool dac, bool main, uint32_t reg) {
    switch (reg) {
    case 0x00:
        return (dac || main) ? "control" : "";
    case 0x03:
        return (dac || main) ? "clock source" : "";
    case 0x04:
        return (dac || main) ? "rate divider" : "";
    case 0x05:
        return (dac || main) ? "start mode" : "";
    case 0x06:
        return dac ? "start-delay counter" : "";
    case 0x07:
        return dac ? "output-sample counter" : "";
    case 0x08:
        return dac ? "skip-sample counter" : "";
    case 0x09:
        return dac ? "device fields" : main ? "pulse (bit 4)" : "";
    case 0x0A:
        return dac ? "count-1 bits 0-15" : "";
    case 0x0B:
        return dac ? "count-1 bits 16-23" : "";
    case 0x0E:
        return main ? "control word (target, data)" : "";
    case 0x10:
        return dac ? "channel mask" : "";
    case 0x12:
        return dac ? "data format / code type" : "";
    case 0x100:
        return "unit ID";
    case 0x104:
        return dac ? "FIFO depth (words)" : "";
    case 0x105:
        return dac ? "FIFO width (bits)" : "";
    case 0x201:
        return dac ? "table entry" : "";
    case 0x202:
        return dac ? "table entry upper half" : "";
    default:
        return {};
    }
}
} // namespace

std::string ControlBitChanges(uint32_t before, uint32_t after) {
    struct Bit {
        unsigned n;
        const char* name;
    };
    static const Bit kBits[] = {
        {0, "reset"}, {1, "fifo-reset"},     {4, "master"},           {5, "enable"},
        {7, "bit7"},  {8, "start-delay-en"}, {9, "output-sample-en"}, {10, "skip-sample-en"}};
    std::string out;
    for (const Bit& b : kBits) {
        uint32_t m = 1u << b.n;
        if ((before & m) == (after & m))
            continue;
        if (!out.empty())
            out += ' ';
        out += (after & m) ? '+' : '-';
        out += b.name;
    }
    return out;
}

std::string RegisterNumber(uint32_t reg) {
    char buf[32];
    if (reg < 10)
        std::snprintf(buf, sizeof buf, "0x%03X", static_cast<unsigned>(reg));
    else
        std::snprintf(buf, sizeof buf, "0x%03X (%u)", static_cast<unsigned>(reg),
                      static_cast<unsigned>(reg));
    return buf;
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

} // namespace velmarctl
