#include "Script.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#ifdef VELMARCTL_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

#include "Board.h"
#include "CommandKit.h"
#include "Parse.h"

namespace velmarctl {

void UsageError(const std::string& text, bool json) {
    if (json)
        std::cerr << nlohmann::json{{"error", {{"kind", "usage"}, {"message", text}}}}.dump()
                  << '\n';
    else
        std::cerr << "velmarctl: " << text << '\n';
}

ParsedLine ParseLine(const std::string& line) {
    ParsedLine out;
    std::vector<std::string> words;
    out.error = SplitLine(line, &words);
    if (!out.error.empty() || words.empty())
        return out;
    CLI::App lineApp("script line", words[0]);
    lineApp.allow_windows_style_options(false);
    lineApp.require_subcommand(1);
    AddCommands(lineApp, &out.commands);
    std::vector<std::string> args(words.rbegin(), words.rend());
    try {
        lineApp.parse(args);
    } catch (const CLI::CallForHelp&) {
        CLI::App* sub =
            lineApp.get_subcommands().empty() ? &lineApp : lineApp.get_subcommands().front();
        out.help = sub->help();
        out.commands.clear();
    } catch (const CLI::ParseError& e) {
        if (!lineApp.remaining().empty() && lineApp.get_subcommands().empty())
            out.error = "unknown command '" + lineApp.remaining().front() + "'";
        else
            out.error = e.what();
        out.commands.clear();
    }
    for (Invocation& inv : out.commands)
        inv.line = line;
    return out;
}

void Runner::Run(const Invocation& inv) {
    if (!session_.Options().board.empty())
        TouchBoard(session_.Options().board);
    session_.TakeTrace(); // read-backs of the command before are no part of this one
    Result r;
    r.command = inv.command->name;
    r.line = inv.line;
    r.lineNumber = inv.lineNumber;
    std::string why;
    bool ok = inv.command->run(session_, *inv.params, r, &why);
    Explain(session_, *inv.command, r);
    if (!ok) {
        std::cerr << "velmarctl: " << inv.where << inv.command->name << ": " << why << '\n';
        anyError_ = true;
        if (r.trace.empty())
            return;
        r.hasStatus = MDAC_STATUS_IS_ERROR(r.status);
    }
    if (r.hasStatus && MDAC_STATUS_IS_ERROR(r.status))
        anyError_ = true;
    bool fine = !r.hasStatus || r.status == STATUS_OK;
    if (inv.automatic && fine && !showAutomatic_)
        return;
    if (inv.automatic && r.line.empty())
        r.line = inv.command->name + " (run by velmarctl for the board)";
    printer_.Print(session_, r);
}

namespace {

std::string Where(const std::string& name, int number) {
    return (name == "-" ? std::string("<stdin>") : name) + ":" + std::to_string(number) + ": ";
}

std::string StripCr(std::string line) {
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

int ParseScriptFile(const std::string& name, std::vector<Invocation>* out, bool json) {
    std::ifstream file(name, std::ios::binary);
    if (!file) {
        UsageError("run: FILE: cannot read '" + name + "'", json);
        return 2;
    }
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        line = StripCr(line);
        ParsedLine p = ParseLine(line);
        if (!p.error.empty()) {
            UsageError(Where(name, number) + p.error, json);
            return 2;
        }
        std::cout << p.help;
        for (Invocation& inv : p.commands) {
            inv.lineNumber = number;
            inv.where = Where(name, number);
            out->push_back(inv);
        }
    }
    return 0;
}

int RunStream(std::istream& in, Runner& runner, bool json) {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = StripCr(line);
        ParsedLine p = ParseLine(line);
        if (!p.error.empty()) {
            UsageError(Where("-", number) + p.error, json);
            return 2;
        }
        std::cout << p.help << std::flush;
        for (Invocation& inv : p.commands) {
            inv.lineNumber = number;
            inv.where = Where("-", number);
            runner.Run(inv);
        }
    }
    return 0;
}

namespace {

const char* const kPrompt = "velmarctl> ";

std::string ShellHelp() {
    std::string text = "Commands (the same as in scripts; `help COMMAND` or `COMMAND --help` for "
                       "one; `quit` ends):\n";
    for (const CommandSpec& c : Commands()) {
        std::string name = "  " + c.name;
        name.resize(20, ' ');
        text += name + c.help + "\n";
    }
    return text;
}

#ifdef VELMARCTL_HAVE_READLINE
std::string HistoryFile() {
    if (const char* h = std::getenv("VELMARCTL_HISTORY"))
        return h;
    if (const char* home = std::getenv("HOME"))
        return std::string(home) + "/.velmarctl_history";
    return {};
}
#endif

bool ReadShellLine(std::string* line) {
#ifdef VELMARCTL_HAVE_READLINE
    char* text = readline(kPrompt);
    if (!text)
        return false;
    *line = text;
    if (*text)
        add_history(text);
    std::free(text);
    return true;
#else
    // Built without readline (Windows): a plain line reader, no editing or history.
    std::cout << kPrompt << std::flush;
    return static_cast<bool>(std::getline(std::cin, *line));
#endif
}

} // namespace

int RunShell(Runner& runner) {
#ifdef VELMARCTL_HAVE_READLINE
    const std::string history = HistoryFile();
    if (!history.empty())
        read_history(history.c_str());
#endif
    std::cout << "velmarctl shell: one command a line, as in scripts; `help` lists them, `quit` "
                 "ends.\n"
              << std::flush;
    std::string line;
    int number = 0;
    while (ReadShellLine(&line)) {
        ++number;
        line = StripCr(line);
        std::vector<std::string> words;
        SplitLine(line, &words);
        if (!words.empty() && (words[0] == "quit" || words[0] == "exit"))
            break;
        if (!words.empty() && words[0] == "help") {
            if (words.size() == 1)
                std::cout << ShellHelp();
            else if (!FindCommand(words[1]))
                std::cout << "help: no command '" << words[1] << "'\n";
            else
                std::cout << ParseLine(words[1] + " --help").help;
            std::cout << std::flush;
            continue;
        }
        ParsedLine p = ParseLine(line);
        if (!p.error.empty()) {
            std::cerr << "velmarctl: " << p.error << " (`help` lists the commands)\n";
            continue;
        }
        std::cout << p.help << std::flush;
        for (Invocation& inv : p.commands) {
            inv.lineNumber = number;
            runner.Run(inv);
        }
    }
#ifdef VELMARCTL_HAVE_READLINE
    if (!history.empty())
        write_history(history.c_str());
#endif
    std::cout << '\n';
    return 0;
}

} // namespace velmarctl
