// What the command families share: argument checks, value conversion, and the helpers that
// report what the driver applied next to what was asked.
#pragma once

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "hostkit/Status.h"

namespace velmarctl {

// Argument checks (CLI11 puts the option name before the message).
CLI::Validator WordCheck();
// A word that fits a field of `bits` bits (0 to 2^bits - 1).
CLI::Validator WidthCheck(unsigned bits);
// A rate or clock frequency: finite and above 0 Hz.
CLI::Validator FrequencyCheck();
CLI::Validator RealCheck(const std::string& unit);
CLI::Validator UnitCheck();
CLI::Validator BoolCheck();
// An existing file, without CLI11's own type name beside ours in the help.
CLI::Validator FileCheck();

uint32_t Word(const std::string& s);
double RealOf(const std::string& s, const std::string& unit = "");
bool BoolOf(const std::string& s);

// A copy of a packed record field (never bind a reference to one).
template <class T>
T Val(T v) {
    return v;
}

using mdac::hostkit::Freq;
using mdac::hostkit::Hz;
using mdac::hostkit::Mv;
// "mask", "out_range": a command name as a result key.
std::string Key(const std::string& name);

// Ends the command's own trace: register accesses after this call (read-backs) are not shown.
void EndTrace(Session& s, Result& r);

// The module's configuration (sample width, range, rates, channels); false when the driver
// refuses it.
bool ReadConfig(Session& s, DacConfig* cfg);

// "asked 1.5 MHz, nearest 1.4925 MHz" when the driver applied another rate than asked, and a
// warning when the request lies beyond what the clock and the divider reach (naming the
// module's configured rate range when the request lies outside that as well).
void CompareRate(Session& s, Result& r, double asked, double applied, double clock);

// After the command ran: what a status other than STATUS_OK means, the reason where velmarctl
// can tell, the next step, and whether the command reached no register.
void Explain(Session& s, const CommandSpec& c, Result& r);

} // namespace velmarctl

namespace velmarctl {

// A word that one code sets and another gets. After a set, the get reads back what the driver
// applied; that is what the result shows, with the request beside it when they differ.
struct WordRow {
    const char* name;
    uint32_t setCode, getCode;
    const char* help;
    const char* arg;
    enum Kind { Number, Mask, CodeType, Flag, Master } kind;
    // Further remarks on a set (asked, applied); may be null.
    void (*check)(Session& s, Result& r, uint32_t asked, uint32_t applied);
    // Width of the field a Number or Mask sets; a wider value is a usage error.
    unsigned bits = 32;
};
CommandSpec WordCommand(const WordRow& row);
// Master bits by name (none, dac, main, both) or number.
bool ParseMaster(const std::string& s, uint32_t* out);

} // namespace velmarctl
