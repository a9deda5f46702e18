#include "hostkit/Names.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

#include <mdacvelmar/registers.h>

namespace mdac::hostkit {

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
#define VELMARCTL_DIRECT_ROW_(cpp, c, number, name) {number, name, "", ""},
constexpr RegisterRow kIndirect[] = {MDAC_INDIRECT_REGISTERS(VELMARCTL_INDIRECT_ROW_)};
constexpr RegisterRow kDirect[] = {MDAC_DIRECT_REGISTERS(VELMARCTL_DIRECT_ROW_)};
#undef VELMARCTL_INDIRECT_ROW_
#undef VELMARCTL_DIRECT_ROW_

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
    if (name.empty() && role == UnitRole::Dac && reg >= MDAC_REG_FIRST_CLEARED &&
        reg <= MDAC_REG_LAST_CLEARED)
        name = "register " + std::to_string(reg);
    return name;
}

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
    if (reg < 10)
        std::snprintf(buf, sizeof buf, "0x%03X", static_cast<unsigned>(reg));
    else
        std::snprintf(buf, sizeof buf, "0x%03X (%u)", static_cast<unsigned>(reg),
                      static_cast<unsigned>(reg));
    return buf;
}

const char* RoleName(UnitRole role) {
    return role == UnitRole::Main ? "Main" : role == UnitRole::Dac ? "Dac" : "unit";
}

namespace {
const char* OpName(uint32_t op) {
    switch (op) {
    case RegReadDir:
        return "read-direct";
    case RegReadInd:
        return "read";
    case RegWriteDirBuf:
        return "write-buffer";
    case RegWriteInd:
        return "write";
    default:
        return "op?";
    }
}
} // namespace

TraceEntry Describe(const Access& a, uint32_t unitId) {
    TraceEntry e{};
    e.op = OpName(a.op);
    e.slot = a.slot;
    e.unit = a.unit;
    e.reg = a.reg;
    e.direct = a.op == RegReadDir || a.op == RegWriteDirBuf;
    e.role = RoleOfId(unitId);
    e.name = RegisterName(e.role, a.reg, e.direct);
    e.value = a.val;
    e.before = a.before;
    e.bytes = a.bytes;
    return e;
}

std::string TraceLine(const Access& a, uint32_t unitId) {
    const TraceEntry e = Describe(a, unitId);
    std::string out = e.op;
    out.resize(13, ' ');
    std::string unit = UnitLabel(e.role, a.unit);
    unit.resize(9, ' ');
    out += unit;
    std::string reg = e.direct ? "direct " + std::to_string(a.reg) : RegisterNumber(a.reg);
    reg.resize(11, ' ');
    out += reg;
    if (!e.name.empty())
        out += " " + e.name;
    switch (a.op) {
    case RegReadDir:
    case RegReadInd:
        out += " = " + Hex32(a.val);
        break;
    case RegWriteInd: {
        out += ": " + Hex32(a.before) + " -> " + Hex32(a.val);
        if (a.reg == 0 && (e.role == UnitRole::Dac || e.role == UnitRole::Main)) {
            std::string bits = ControlBitChanges(a.before, a.val);
            if (!bits.empty())
                out += " [" + bits + "]";
        }
        break;
    }
    case RegWriteDirBuf:
        out += ": " + std::to_string(a.bytes) + " bytes";
        break;
    default:
        break;
    }
    return out;
}

} // namespace mdac::hostkit
