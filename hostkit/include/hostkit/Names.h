// Names for what the driver and the board exchange: units, registers, control bits, and one
// register access of the trace as a line of text or as named fields.
#pragma once

#include <cstdint>
#include <string>

#include <mdacvelmar/registers.h>
#include <mdacvelmar/types.h>

#include "hostkit/Status.h"

namespace mdac::hostkit {

// Unit role by identification word: 1 is the MainUnit, 12 the DacUnit.
enum class UnitRole { Main, Dac, Other };
UnitRole RoleOfId(uint32_t id);
// "Main", "Dac", "unit".
const char* RoleName(UnitRole role);
// "Main(2)", "Dac(5)", "unit(7)".
std::string UnitLabel(UnitRole role, uint32_t unit);

// Meaning of an indirect (direct == false) or direct register of a unit with the given role;
// empty when the register has no known meaning there.
std::string RegisterName(UnitRole role, uint32_t reg, bool direct);
// Changes of a control register (register 0) as "+master -enable"; empty when no named bit
// changed.
std::string ControlBitChanges(uint32_t before, uint32_t after);
// "0x010 (16)": register number in hexadecimal, decimal beside it when they differ.
std::string RegisterNumber(uint32_t reg);

// One access of the trace with its names: the unit's role comes from the unit's ID on the board.
struct TraceEntry {
    const char* op; // "read", "read-direct", "write", "write-buffer"
    uint32_t slot, unit, reg;
    bool direct;
    UnitRole role;
    std::string name; // register meaning ("" when none)
    uint32_t value;   // read or written value (not for buffer writes)
    uint32_t before;  // writes: the value before
    uint32_t bytes;   // buffer writes: the byte count
};
TraceEntry Describe(const Access& a, uint32_t unitId);
// "write        Dac(1)   0x000      control: 0x00000000 -> 0x00000010 [+master]".
std::string TraceLine(const Access& a, uint32_t unitId);

} // namespace mdac::hostkit
