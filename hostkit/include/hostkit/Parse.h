// Text the front-ends share: numbers with units, words, flags, init data, unit maps and hex
// bytes, as a session's options and the commands' arguments are written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <mdacvelmar/side.h>

namespace mdac::hostkit {

// Unsigned 32-bit word: decimal or 0x hexadecimal. Nothing else may follow the digits.
std::optional<uint32_t> ParseWord(const std::string& text);
// Real number with an optional scale suffix k, M or G and an optional unit ("1M", "1MHz",
// "2.5e6", "500mV" with unit "mV"), or a 0x hexadecimal word. The unit, and the scale letter
// before it, are matched without regard to case ("1mhz" is 1 MHz); an 'm' alone is refused.
std::optional<double> ParseReal(const std::string& text, const std::string& unit = "");
// 0/1, on/off, true/false, yes/no.
std::optional<bool> ParseBool(const std::string& text);

// One init-data key from "name=value". Error text when the form is wrong or a field too long.
std::string ParseInitKey(const std::string& text, InitDataEntry* out);
// An init-data file: one name=value per line, "#begin" and "#end" lines open and close hidden
// blocks, blank lines and lines starting with ';', "//" or another '#' are skipped. Error text
// names the line.
std::string ParseInitFile(const std::string& content, std::vector<InitDataEntry>* out);

// Unit map "UNIT=ID,UNIT=ID" (for example "2=1,5=12"), or "none" for a carrier without units.
std::string ParseUnitMap(const std::string& text, std::vector<std::pair<uint32_t, uint32_t>>* out);

// Bytes from hexadecimal text; blanks, ':' and ',' between bytes are allowed.
std::string ParseHex(const std::string& text, std::vector<uint8_t>* out);

} // namespace mdac::hostkit
