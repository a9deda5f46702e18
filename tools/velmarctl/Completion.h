// What completion offers, one table for the bash completion script (Reference.cpp) and the
// shell's Tab (Script.cpp): both read the option and positional descriptions of the command
// table, so a value named there (master none|dac|main|both, on|off, wave names) or a file
// argument completes the same way in both.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"

namespace velmarctl {

// As --help tells them apart: a flag has no type name.
bool TakesValue(const CLI::Option* o);
// The named values of an option or positional ("TEXT:{sine,square}", MODE, ON|OFF), or none.
std::vector<std::string> Choices(const CLI::Option* o);
// A value that names a file (FILE, PATH, CODE|FILE).
bool TakesFile(const CLI::Option* o);

// What the shell offers for the word being typed (text) after words, the command's name first
// and every word before the one being typed: an option's named values or file names after an
// option that takes them (nothing after one that takes a free value), else the positionals'
// named values or file names, else the command's options.
struct Offer {
    std::vector<std::string> words;
    bool files = false;
};
Offer OfferFor(const CommandSpec& c, const std::vector<std::string>& words,
               const std::string& text);

} // namespace velmarctl
