// Names for what the driver and the board exchange: status words, units, registers, bits.
#pragma once

#include <cstdint>
#include <string>

#include <mdacvelmar/registers.h>
#include <mdacvelmar/types.h>

namespace velmarctl {

// "STATUS_OK", "ERR_FAILED", ...; an unknown word gives "UNKNOWN_ERROR", "UNKNOWN_WARNING" or
// "UNKNOWN_SUCCESS" after its severity bits.
std::string StatusName(StatusWord s);
// What a status word means, in one phrase ("success", "no master unit or not applicable").
std::string StatusMeaning(StatusWord s);
// "STATUS_OK (0x00000000)".
std::string StatusText(StatusWord s);

// Unit role by identification word: 1 is the MainUnit, 12 the DacUnit.
enum class UnitRole { Main, Dac, Other };
UnitRole RoleOfId(uint32_t id);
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

// "0x0000ABCD".
std::string Hex32(uint32_t v);
// A frequency or other real value without needless digits: "1000000", "3030303.03".
std::string Real(double v);

} // namespace velmarctl
