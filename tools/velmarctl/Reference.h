// The manual page and the bash completion of velmarctl, written from the same command-line
// description that its --help prints (the command table, the global options and their texts),
// so that neither can fall behind the program.
#pragma once

#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

namespace velmarctl {

// The manual page (roff, man(7) macros) for section 1.
void WriteManPage(const CLI::App& app, const std::string& version, std::ostream& out);
// Its EXAMPLES, ENVIRONMENT and FILES sections (ReferenceSections.cpp).
void WriteManSections(std::ostream& out);
// A bash completion script: commands, their options and positional choices, global options,
// file names where an option takes a file.
void WriteBashCompletion(const CLI::App& app, std::ostream& out);

// The hidden options `--man` and `--completion bash` as the only arguments: writes the page
// or the script to standard output and returns the exit code; -1 for any other command line.
int WriteReferenceIfAsked(const CLI::App& app, const std::string& version, int argc, char** argv);

} // namespace velmarctl
