// What the command families share: argument checks, value conversion, and the helpers that
// report what the driver applied next to what was asked.
#pragma once

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "hostkit/Dac.h"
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

// A typed call's result into the command's result: status, remarks, trace and the no-register
// mark (the host library has explained the status: Explain adds nothing more).
void Take(Result& r, const mdac::hostkit::ResultBase& h);

// After the command ran: what a status other than STATUS_OK means, the reason where the host
// library can tell, the next step, and whether the command reached no register
// (mdac::hostkit::Explain); nothing for a result a typed call filled.
void Explain(Session& s, const CommandSpec& c, Result& r);

} // namespace velmarctl

namespace velmarctl {

// A word that one code sets and another gets (a row of the host library's word table). After
// a set, the result shows what the driver's read-back reports, with the request beside it when
// they differ.
CommandSpec WordCommand(mdac::hostkit::WordSetting id);
// A command without a record (a row of the host library's table): only its status.
CommandSpec PlainCommandSpec(const mdac::hostkit::PlainRow& row);
// Master bits by name (none, dac, main, both) or number.
bool ParseMaster(const std::string& s, uint32_t* out);

} // namespace velmarctl
