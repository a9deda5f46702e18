// The subcommands: one table row each, shared by the command line, scripts and the shell. Each
// command family lives in its own file and adds its rows through one function.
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
        enable, codeType, bits, range, unit, phase, preview;
    std::string startSource, startInvert, startMode, stopSource, stopInvert, flag15;
    bool all = false, direct = false, withRate = false, defaultsIfMissing = false;
};

struct CommandSpec;

struct Invocation {
    const CommandSpec* command = nullptr;
    std::shared_ptr<Params> params;
    std::string line;
    int lineNumber = 0;
    std::string where;      // "script.vctl:3: " in scripts, empty on the command line
    bool automatic = false; // run by velmarctl itself (the availability query of a board)
};

struct CommandSpec {
    std::string name;
    std::string help;
    std::function<void(CLI::App*, Params&)> setup;
    // Fills the result; returns false when the tool itself could not carry the command out
    // (the reason is in *error); a driver status, good or bad, is in the result.
    std::function<bool(Session&, const Params&, Result&, std::string* error)> run;
    // Checks that need several arguments at once, or a file's content; an error text names the
    // argument. Runs while parsing, so a script with a bad line runs nothing.
    std::function<std::string(const Params&)> validate = nullptr;
    // False for commands that are not meant to reach a register (info, regs, check, ...).
    bool registers = true;
    // The heading the command stands under in help ("Clock and rate"); each family sets it.
    std::string group = {};
};

using CommandList = std::vector<CommandSpec>;

// The families, one file each.
void AddModuleCommands(CommandList& out);   // module and service: info, avail, unit, raw, ...
void AddClockCommands(CommandList& out);    // clock and rate: rate, clock, master, start-mode
void AddTriggerCommands(CommandList& out);  // trigger and counters: enable, delay, output, ...
void AddDataCommands(CommandList& out);     // data and waveforms: put-data, preview
void AddStreamCommands(CommandList& out);   // stream: samples played in time (CmdStream.cpp)
void AddSettingsCommands(CommandList& out); // settings: mask, gain, ..., save, load, sub-commands
void AddDialogCommands(CommandList& out);   // dialog
void AddBoardCommands(CommandList& out);    // board: regs, board-set, board reset
void AddCheckCommands(CommandList& out);    // settings files without the board: diff
// check FILE: the settings file checked against what a load reads.
bool RunCheckSettings(Session& s, const Params& p, Result& r, std::string* error);

const CommandList& Commands();
const CommandSpec* FindCommand(const std::string& name);
// The help headings in the order the families come.
std::vector<std::string> CommandGroups();
// The known name nearest to word (a few letters apart at most), or empty.
std::string NearestName(const std::string& word, const std::vector<std::string>& names);
// Every command name, for suggestions and completion (run, shell and help included).
std::vector<std::string> CommandNames();
// The option names (--rate, ...) of a command, for suggestions and completion.
std::vector<std::string> OptionNames(const CommandSpec& c);

// The words of a command line with the "--" after a command's name taken out: it ends the
// command's options, so that what follows is its values ("rate -- -5" gives -5 to rate, which
// then says what is wrong with it). The parser used keeps a "--" inside a subcommand as an
// unknown word.
std::vector<std::string> EndOfOptions(const std::vector<std::string>& words);

// Adds every subcommand to app; a parsed one is appended to *picked.
void AddCommands(CLI::App& app, std::vector<Invocation>* picked);

} // namespace velmarctl
