// The subcommands: one table row each, shared by the command line and by scripts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Output.h"
#include "Session.h"

namespace velmarctl {

// Everything any subcommand can take; each row binds and reads only its own fields.
struct Params {
    std::string a, b, c;           // positional arguments
    std::vector<std::string> list; // positional lists (table entries, hex words)
    std::string source, rate, file, text, section, samples, amplitude, offset, periods, flag, size,
        enable, codeType, bits, range, unit;
    std::string startSource, startInvert, startMode, stopSource, stopInvert, flag15;
    bool all = false, direct = false, withRate = false;
};

struct CommandSpec;

struct Invocation {
    const CommandSpec* command = nullptr;
    std::shared_ptr<Params> params;
    std::string line;
    int lineNumber = 0;
};

struct CommandSpec {
    std::string name;
    std::string help;
    std::function<void(CLI::App*, Params&)> setup;
    // Fills the result; returns false when the tool itself could not carry the command out
    // (the reason is in *error); a driver status, good or bad, is in the result.
    std::function<bool(Session&, const Params&, Result&, std::string* error)> run;
    // Checks that need several arguments at once; an error text names the argument. Runs
    // while parsing, so a script with a bad line runs nothing.
    std::function<std::string(const Params&)> validate = nullptr;
};

const std::vector<CommandSpec>& Commands();

// Adds every subcommand to app; a parsed one is appended to *picked.
void AddCommands(CLI::App& app, std::vector<Invocation>* picked);

} // namespace velmarctl
