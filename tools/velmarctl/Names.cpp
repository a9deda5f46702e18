/*
 * Turns the driver's numbers into text for messages and traces: status words, units, registers,
 * control bits and plain values. The tables are expanded from the macro lists in the register
 * header, so a new entry there appears here without further edits. Look-ups scan a table and take
 * the first match, and unknown numbers get a generic text or an empty name.
 */
#include "Names.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

#include <mdacvelmar/registers.h>

namespace velmarctl {

namespace {
// Every status word the driver returns, with its name and meaning, from the one list.
struct StatusRow {
    StatusWord value;
    const char* name;
    const char* meaning;
};
#define VELMARCTL_STATUS_ROW_(name, meaning) {name, #name, meaning},
constexpr StatusRow kStatuses[] = {MDAC_STATUSES(VELMARCTL_STATUS_ROW_)};
#undef VELMARCTL_STATUS_ROW_

const StatusRow* FindStatus(StatusWord s) {
    for (const StatusRow& row : kStatuses)
        if (row.value == s)
            return &row;
    return nullptr;
}
} // namespace

std::string StatusName(StatusWord s) {
    if (const StatusRow* row = FindStatus(s))
        return row->name;
    // A status outside the list still shows its severity: 0 is success, 1 a warning, and the rest
    // are treated as errors.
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
    if (const StatusRow* row = FindStatus(s))
        return row->meaning;
    return MDAC_STATUS_IS_ERROR(s) ? "an error the tool does not know"
                                   : "a status the tool does not know";
}

std::string StatusText(StatusWord s) {
    return StatusName(s) + " (" + Hex32(s) + ")";
}

UnitRole RoleOfId(uint32_t id) {
    if (id == MDAC_MAIN_UNIT_ID)
        return UnitRole::Main;
    if (id == MDAC_DAC_UNIT_ID)
        return UnitRole::Dac;
    return UnitRole::Other;
}

std::string UnitLabel(UnitRole role, uint32_t unit) {
    const char* n = role == UnitRole::Main ? "Main" : role == UnitRole::Dac ? "Dac" : "unit";
    return std::string(n) + "(" + std::to_string(unit) + ")";
}

namespace {
// The register map's rows: number and the name on each kind of unit ("" where it has none).
struct RegisterRow {
    uint32_t number;
    const char* onDac;
    const char* onMain;
    const char* onOther;
};
#define VELMARCTL_INDIRECT_ROW_(cpp, c, number, dac, main, other) {number, dac, main, other},
// Direct registers have a name only in the first column, so for units other than the Dac they come
// back nameless.
#define VELMARCTL_DIRECT_ROW_(cpp, c, number, name) {number, name, "", ""},
constexpr RegisterRow kIndirect[] = {MDAC_INDIRECT_REGISTERS(VELMARCTL_INDIRECT_ROW_)};
constexpr RegisterRow kDirect[] = {MDAC_DIRECT_REGISTERS(VELMARCTL_DIRECT_ROW_)};
#undef VELMARCTL_INDIRECT_ROW_
#undef VELMARCTL_DIRECT_ROW_

// The role selects the column. An empty result can mean an unknown number or a register without a
// name on that kind of unit; callers cannot tell the two apart.
template <size_t N>
std::string NameIn(const RegisterRow (&rows)[N], UnitRole role, uint32_t reg) {
    for (const RegisterRow& row : rows)
        if (row.number == reg)
            return role == UnitRole::Dac    ? row.onDac
                   : role == UnitRole::Main ? row.onMain
                                            : row.onOther;
    return {};
}
} // namespace

std::string RegisterName(UnitRole role, uint32_t reg, bool direct) {
    if (direct)
        return NameIn(kDirect, role, reg);
    std::string name = NameIn(kIndirect, role, reg);
    // Numbers in the cleared range get a generic name on the Dac unit, so they do not look
    // unknown. A name from the table takes precedence.
    if (name.empty() && role == UnitRole::Dac && reg >= MDAC_REG_FIRST_CLEARED &&
        reg <= MDAC_REG_LAST_CLEARED)
        name = "register " + std::to_string(reg);
    return name;
}

// Lists the named bits that differ, in table order and separated by blanks, with + for set and -
// for cleared. Equal words give an empty string, and a change in a bit without a name is not
// shown.
std::string ControlBitChanges(uint32_t before, uint32_t after) {
    struct Bit {
        unsigned n;
        const char* name;
    };
#define VELMARCTL_BIT_ROW_(cpp, c, bit, name) {bit, name},
    static const Bit kBits[] = {MDAC_CONTROL_BITS(VELMARCTL_BIT_ROW_)};
#undef VELMARCTL_BIT_ROW_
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
    // Below 10 the hexadecimal and decimal digits are the same, so the decimal is left out: 7 is
    // "0x007", 16 is "0x010 (16)".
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
    // Whole numbers below 1e15 print without decimals and other values from 0.001 up with six.
    // Very small, very large and non-finite values go to %g, where fixed decimals would lose
    // digits or run long.
    if (std::isfinite(v) && std::fabs(v) < 1e15 && v == std::floor(v))
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else if (std::isfinite(v) && std::fabs(v) >= 1e-3 && std::fabs(v) < 1e15)
        std::snprintf(buf, sizeof buf, "%.6f", v);
    else
        std::snprintf(buf, sizeof buf, "%g", v);
    std::string s = buf;
    // Only text with a point and no exponent is trimmed: "0.250000" becomes "0.25", while "100"
    // keeps its zeros and "1e-10" its exponent.
    if (s.find('.') != std::string::npos && s.find('e') == std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        // The point stops the loop above. It is removed as well when rounding left only zeros
        // behind it, as with 2.0000001, which ends as "2".
        if (s.back() == '.')
            s.pop_back();
    }
    return s;
}

} // namespace velmarctl
