/*
 * Turns lines of text into commands and carries them out on one session. ParseLine is the common
 * path: a script file is parsed to its end before the caller gets anything to run, while standard
 * input and the shell hand each line's commands to Runner::Run at once. A usage error ends a file
 * or a stream with code 2, but the shell reports it and reads on. A command that fails when run
 * stops none of them; the Runner remembers it, and the caller has to ask for it afterwards.
 */
#include "Script.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#ifdef VELMARCTL_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

#include "Board.h"
#include "CommandKit.h"
#include "Completion.h"
#include "Parse.h"

namespace velmarctl {

// With JSON the message is one object on one line, {"error":{"kind":"usage","message":"..."}}, so
// a reader can take standard error line by line; dump() escapes quotes and newlines in the text.
void UsageError(const std::string& text, bool json) {
    if (json)
        std::cerr << nlohmann::json{{"error", {{"kind", "usage"}, {"message", text}}}}.dump()
                  << '\n';
    else
        std::cerr << "velmarctl: " << text << '\n';
}

// Tries three answers in turn: an unknown command, an unknown long option, and else the parser's
// own message. It reads the words the parser left over, so it has to be called with the same app
// that threw, before another parse.
std::string ParseErrorText(const CLI::App& app, const CLI::ParseError& e) {
    std::vector<std::string> left = app.remaining();
    std::vector<const CLI::App*> parsed;
    for (const CLI::App* sub : app.get_subcommands())
        parsed.push_back(sub);
    // Only when no command was recognised can the first left-over word be a mistyped command;
    // after a recognised one it would be a stray argument. A leading '-' means an option, handled
    // below.
    if (parsed.empty() && !left.empty() && left.front().rfind("-", 0) != 0) {
        std::string text = "unknown command '" + left.front() + "'";
        std::string near = NearestName(left.front(), CommandNames());
        return text + (near.empty() ? "" : " (did you mean " + near + "?)");
    }
    // An option that neither the command nor the program knows: the nearest of their own.
    std::string word, owner;
    std::vector<std::string> names;
    // The first left-over word with `--` wins, and those of the command come before those of the
    // program. `owner` is set only here, so the message names the command just when the word stood
    // behind it.
    for (const CLI::App* sub : parsed) {
        for (const std::string& w : sub->remaining())
            if (word.empty() && w.rfind("--", 0) == 0) {
                word = w;
                owner = sub->get_name() + ": ";
            }
        if (const CommandSpec* c = FindCommand(sub->get_name()))
            names = OptionNames(*c);
    }
    for (const std::string& w : left)
        if (word.empty() && w.rfind("--", 0) == 0)
            word = w;
    // The program's long options join the command's as candidates. CLI11 returns these names
    // without dashes, so they are added to match the form of the word typed.
    for (const CLI::Option* o : app.get_options())
        for (const std::string& n : o->get_lnames())
            names.push_back("--" + n);
    if (!word.empty()) {
        // Only the part before '=' is compared: `--bord=x` is looked up as `--bord`, though the
        // message quotes the whole word. Without a '=', find gives npos and substr keeps
        // everything.
        std::string near = NearestName(word.substr(0, word.find('=')), names);
        return owner + "unknown option '" + word + "'" +
               (near.empty() ? "" : " (did you mean " + near + "?)");
    }
    return e.what();
}

// Exactly one outcome is filled in: an error, a help text or commands. A line without words leaves
// all three empty, which callers treat as nothing to do.
ParsedLine ParseLine(const std::string& line) {
    ParsedLine out;
    std::vector<std::string> words;
    out.error = SplitLine(line, &words);
    if (!out.error.empty() || words.empty())
        return out;
    // A new parser for each line, so that no option value given on one line can carry over to the
    // next.
    CLI::App lineApp("script line", words[0]);
    // CLI11 accepts `/name` as an option by default on Windows; switched off, a word starting with
    // '/' means the same on every platform.
    lineApp.allow_windows_style_options(false);
    lineApp.require_subcommand(1);
    AddCommands(lineApp, &out.commands);
    words = EndOfOptions(words);
    // This overload of parse() takes its words last first: `rate 1MHz` has to be passed as
    // {"1MHz", "rate"}.
    std::vector<std::string> args(words.rbegin(), words.rend());
    try {
        lineApp.parse(args);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so its handler must stay first. The command's own
        // help is chosen if one was named, and the list is emptied so that a line asking for help
        // runs nothing.
        CLI::App* sub =
            lineApp.get_subcommands().empty() ? &lineApp : lineApp.get_subcommands().front();
        out.help = sub->help();
        out.commands.clear();
    } catch (const CLI::ParseError& e) {
        out.error = ParseErrorText(lineApp, e);
        out.commands.clear();
    }
    for (Invocation& inv : out.commands)
        inv.line = line;
    return out;
}

// Runs one command, prints its result and updates the error and warning counts. It returns
// nothing: the caller reads AnyError() and Doubtful() when it is done.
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
    // The reason goes to standard error at once. A failed command that touched no register has
    // nothing more to show; one with a trace goes on to be printed, and its status is shown only
    // if it is an error, so that a failure never appears beside a good status.
    if (!ok) {
        std::cerr << "velmarctl: " << inv.where << inv.command->name << ": " << why << '\n';
        anyError_ = true;
        if (r.trace.empty())
            return;
        r.hasStatus = MDAC_STATUS_IS_ERROR(r.status);
    }
    // anyError_ is never reset, so one failure marks the whole run even if later commands succeed.
    if ((r.hasStatus && MDAC_STATUS_IS_ERROR(r.status)) || r.failed)
        anyError_ = true;
    const bool warned = std::any_of(r.remarks.begin(), r.remarks.end(),
                                    [](const Remark& m) { return m.kind == "warning"; }) ||
                        (r.hasStatus && MDAC_STATUS_SEVERITY(r.status) == 1);
    // Counts commands, not remarks: one with three warnings adds 1. Commands velmarctl ran by
    // itself are left out, so they cannot make a strict run fail.
    if (!inv.automatic && (warned || r.noRegister))
        ++doubtful_;
    // An automatic command stays silent unless its status is other than STATUS_OK or
    // showAutomatic_ is set. A warning status is not STATUS_OK, so it is shown.
    bool fine = !r.hasStatus || r.status == STATUS_OK;
    if (inv.automatic && fine && !showAutomatic_)
        return;
    if (inv.automatic && r.line.empty())
        r.line = inv.command->name + " (run by velmarctl for the board)";
    printer_.Print(session_, r);
}

namespace {

// Ends in a blank so that the message can follow directly: "-" and 7 give `<stdin>:7: `.
std::string Where(const std::string& name, int number) {
    return (name == "-" ? std::string("<stdin>") : name) + ":" + std::to_string(number) + ": ";
}

// getline removes only the newline, so a line of a CRLF file still ends in '\r', which would
// become part of its last word.
std::string StripCr(std::string line) {
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

// Commands are appended to `out` as lines are parsed, so after a nonzero return it may hold those
// of the lines before the error; the caller must not run them.
int ParseScriptFile(const std::string& name, std::vector<Invocation>* out, bool json) {
    std::ifstream file(name, std::ios::binary);
    if (!file) {
        UsageError("run: FILE: cannot read '" + name + "'", json);
        return 2;
    }
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        // Blank lines and comments are counted too, so the number in a message is the one an
        // editor shows.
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

// Unlike a script file, the lines before a usage error have already run and their effects stay.
// The 0 at the end says only that each line could be parsed.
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

// `help`: the command names by group, a few lines; `help all`: every command with its line.
std::string ShellHelp(bool all) {
    std::string text =
        all ? std::string("Every command (`help COMMAND` or `COMMAND --help` for its "
                          "arguments):\n")
            : std::string("Commands by group (`help COMMAND` for one, `help all` for "
                          "every command with its line, `quit` ends):\n");
    for (const std::string& group : CommandGroups()) {
        std::string line = "  " + group + ":";
        if (all)
            text += line + "\n";
        else
            line.resize(std::max<size_t>(line.size() + 1, 28), ' ');
        for (const CommandSpec& c : Commands()) {
            if (c.group != group)
                continue;
            if (all) {
                std::string name = "    " + c.name;
                // Four blanks and 18 places for the name. resize() would cut a longer name, and
                // one of exactly 18 would touch its help text.
                name.resize(22, ' ');
                text += name + c.help + "\n";
            } else if (line.size() + c.name.size() > 80) {
                // The full line is written out and the next one starts with 28 blanks, so its
                // names stand under those above.
                text += line + "\n";
                line = std::string(28, ' ') + c.name;
            } else {
                line += (line.back() == ' ' ? "" : " ") + c.name;
            }
        }
        if (!all)
            text += line + "\n";
    }
    return text;
}

#ifdef VELMARCTL_HAVE_READLINE
// Tab completion: the first word from the command names, later words as the bash completion
// offers them (Completion.h: named values, file names, options; "help" completes command
// names, "run" file names).
std::vector<std::string> g_candidates;

// Readline calls this repeatedly, with state 0 for the first match and nonzero after it, until it
// gets nullptr; `next` keeps the position between calls. Readline frees each returned string,
// hence the strdup.
char* NextCandidate(const char* text, int state) {
    static size_t next = 0;
    if (state == 0)
        next = 0;
    const size_t len = std::strlen(text);
    while (next < g_candidates.size()) {
        const std::string& c = g_candidates[next++];
        if (c.compare(0, len, text) == 0)
            return strdup(c.c_str());
    }
    return nullptr;
}

char** Complete(const char* text, int start, int) {
    rl_attempted_completion_over = 1; // no file names
    std::vector<std::string> words;
    // Only the text before the word being completed is split, so an empty list means that the
    // first word itself is being typed.
    SplitLine(std::string(rl_line_buffer, static_cast<size_t>(start)), &words);
    g_candidates.clear();
    if (words.empty()) {
        g_candidates = CommandNames();
        g_candidates.push_back("quit");
    } else if (words[0] == "help") {
        g_candidates = CommandNames();
        g_candidates.push_back("all");
    } else if (words[0] == "run") {
        rl_attempted_completion_over = 0; // readline's own file-name completion
        return nullptr;
    } else if (const CommandSpec* c = FindCommand(words[0])) {
        Offer offer = OfferFor(*c, words, text);
        // Clearing the flag and returning nullptr go together: that pair makes readline fall back
        // to file names.
        if (offer.files) {
            rl_attempted_completion_over = 0;
            return nullptr;
        }
        g_candidates = std::move(offer.words);
    }
    return rl_completion_matches(text, NextCandidate);
}
#endif

#ifdef VELMARCTL_HAVE_READLINE
// A VELMARCTL_HISTORY that is set but empty gives an empty name, which RunShell takes as no
// history at all, even where HOME is set.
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
    // Readline returns nullptr at the end of input (Ctrl-D on an empty line), which ends the shell
    // like `quit`. Any other result is a buffer the caller must free, here after it was copied.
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
    rl_attempted_completion_function = Complete;
#endif
    std::cout << "velmarctl shell: one command a line, as in scripts; `help` lists them, Tab "
                 "completes them, `quit` ends.\n"
              << std::flush;
    std::string line;
    int number = 0;
    while (ReadShellLine(&line)) {
        ++number;
        line = StripCr(line);
        std::vector<std::string> words;
        // The result of this split is ignored: it only looks for the shell's own words, and
        // ParseLine below splits again and reports a malformed line.
        SplitLine(line, &words);
        if (!words.empty() && (words[0] == "quit" || words[0] == "exit"))
            break;
        if (!words.empty() && words[0] == "help") {
            // `help rate` is answered by parsing `rate --help`, so it gives the same text as the
            // option. Only the first word after `help` counts.
            if (words.size() == 1 || words[1] == "all")
                std::cout << ShellHelp(words.size() > 1);
            else if (!FindCommand(words[1])) {
                std::string near = NearestName(words[1], CommandNames());
                std::cout << "help: no command '" << words[1] << "'"
                          << (near.empty() ? "" : " (did you mean " + near + "?)") << "\n";
            } else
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
        // `where` stays empty here, so an error names the command without a file and line.
        for (Invocation& inv : p.commands) {
            inv.lineNumber = number;
            runner.Run(inv);
        }
    }
#ifdef VELMARCTL_HAVE_READLINE
    // The history reaches the file only here, after `quit` or the end of input; a shell that is
    // killed leaves the old file as it was.
    if (!history.empty())
        write_history(history.c_str());
#endif
    std::cout << '\n';
    return 0;
}

} // namespace velmarctl
