// The command language of scripts, standard input and the shell: one command a line, words as
// on the command line, '#' starts a comment. And the runner that carries out parsed commands on
// one session and prints their results.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "Commands.h"

namespace velmarctl {

struct ParsedLine {
    std::vector<Invocation> commands; // empty for a blank line, a comment or a help request
    std::string error;                // usage error (names the argument or the command)
    std::string help;                 // text of a --help request
};
ParsedLine ParseLine(const std::string& line);

class Runner {
public:
    Runner(Session& session, Printer& printer, bool showAutomatic)
        : session_(session), printer_(printer), showAutomatic_(showAutomatic) {}
    void Run(const Invocation& inv);
    bool AnyError() const { return anyError_; }
    // Commands that answered a warning status, drew a warning from velmarctl or reached no
    // register they were meant to (what --strict turns into a failure).
    int Doubtful() const { return doubtful_; }

private:
    Session& session_;
    Printer& printer_;
    bool showAutomatic_;
    bool anyError_ = false;
    int doubtful_ = 0;
};

// Parses a whole script file (name "-" is not one) before anything runs; 0 or the usage exit
// code, the reason on standard error.
int ParseScriptFile(const std::string& name, std::vector<Invocation>* out, bool json);
// Runs standard input line by line as the lines arrive; a usage error stops it (exit code 2).
int RunStream(std::istream& in, Runner& runner, bool json);
// The interactive session: line editing and history where readline is built in, `help`, `quit`.
int RunShell(Runner& runner);

// A usage error on standard error (as a JSON object with --json).
void UsageError(const std::string& text, bool json);
// The text of a parse error, with the nearest command or option name where a word was not
// one ("unknown command 'rat' (did you mean rate?)").
std::string ParseErrorText(const CLI::App& app, const CLI::ParseError& e);

} // namespace velmarctl
