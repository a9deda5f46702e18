// velmarctl: drives the mdacvelmar driver through its exports against a virtual carrier board,
// as a host framework would, and shows every register access the driver makes.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <CLI/CLI.hpp>

#include "Board.h"
#include "CommandKit.h"
#include "Completion.h"
#include "Names.h"
#include "Parse.h"
#include "Reference.h"
#include "Script.h"
#include "Session.h"

#ifndef VELMARCTL_VERSION
// Used only when the build doesn't define the macro; the same string feeds --version and the
// generated reference.
#define VELMARCTL_VERSION "0.0.0"
#endif

namespace velmarctl {
namespace {

// The footer text in Main promises these three values to scripts, so both must change together.
// kExitUsage also covers a driver library that cannot be loaded.
constexpr int kExitOk = 0, kExitStatus = 1, kExitUsage = 2;

// Values as typed. Numbers stay text so that an empty string can mean "not given", and so that
// MakeHostOptions can hand the same words on to the board process.
struct GlobalArgs {
    std::string lib, id, pid, hostId, initFile, units, name, slot = "0", accessMode = "0", board;
    std::vector<std::string> init;
    bool trace = false, json = false, strict = false;
    // Filled by the FILE argument of `run`, not by a global option.
    std::string script;
};

// CLI11 takes an empty return as accepted and other text as the error message. The limit is
// inclusive: WordRange(63) accepts 63 and answers "'64' is above 63" for 64. max is captured by
// value because the validator outlives this call.
CLI::Validator WordRange(uint32_t max) {
    return CLI::Validator(
        [max](std::string& s) {
            auto v = ParseWord(s);
            if (!v)
                return "'" + s + "' is not a number";
            if (*v > max)
                return "'" + s + "' is above " + std::to_string(max);
            return std::string();
        },
        "", "");
}

// CLI11 keeps references to the fields of g and writes them during app.parse, so g must live until
// parsing is done. The checks attached here fail inside the parse; --init and --units have none
// and are examined in MakeHostOptions.
void AddGlobalOptions(CLI::App& app, GlobalArgs& g) {
    app.add_option("--lib", g.lib,
                   "driver library (default: the one built or installed beside "
                   "velmarctl)")
        ->type_name("PATH");
    app.add_option("--id", g.id,
                   "identification image file (default: a built-in EKODACVelmar image)")
        ->check(FileCheck())
        ->type_name("FILE");
    app.add_option("--pid", g.pid,
                   "pid of the built-in image (default: the board's or the run's own)")
        ->check(WordRange(0xFFFFFFFFu))
        ->type_name("WORD");
    app.add_option("--host-id", g.hostId,
                   "host identification word; a module without a pid takes it as its pid")
        ->check(WordRange(0xFFFFFFFFu))
        ->type_name("WORD");
    app.add_option("--init", g.init,
                   "init-data key name=value (repeatable; creates the module with SIDE_initData)")
        ->type_name("KEY=VALUE");
    app.add_option("--init-file", g.initFile,
                   "init-data file: name=value lines, #begin/#end blocks, # comments")
        ->check(FileCheck())
        ->type_name("FILE");
    app.add_option("--units", g.units, "unit map UNIT=ID,... (default 2=1,5=12; 'none': no units)")
        ->type_name("MAP");
    app.add_option("--name", g.name,
                   "service name (default: DACVELMAR on a board, a name of the run's own without)")
        ->check(CLI::Validator(
            [](std::string& s) {
                // The length is counted in bytes, so 15 pass and 16 fail. Refusing an empty name
                // leaves an empty g.name to mean that the option was absent.
                return s.empty() || s.size() > 15 ? std::string("must be 1 to 15 characters")
                                                  : std::string();
            },
            "", ""))
        ->type_name("NAME");
    app.add_option("--slot", g.slot, "slot number of the service (default 0)")
        ->check(WordRange(63))
        ->type_name("0-63");
    app.add_option("--access-mode", g.accessMode, "access mode of the service handle (0-3)")
        ->check(WordRange(3))
        ->type_name("0-3");
    app.add_option("--board", g.board,
                   "a board that persists under this name across runs and processes "
                   "(default: a private board for this run)")
        ->check(CLI::Validator([](std::string& s) { return CheckBoardName(s); }, "", ""))
        ->type_name("NAME");
    app.add_flag("--trace", g.trace, "print every register access");
    app.add_flag("--json", g.json, "print results as JSON, one object per line");
    app.add_flag("--strict", g.strict,
                 "exit with 1 also when a command answered a warning status, drew a warning or "
                 "reached no register (for scripts)");
}

// Builds the host options; usage errors name the argument.
bool MakeHostOptions(const GlobalArgs& g, HostOptions* o, std::string* err) {
    o->lib = g.lib;
    o->idFile = g.id;
    // Tests the text, not the number: `--pid 0` is a given pid and is passed on, while an absent
    // option leaves o->pid as it was.
    if (!g.pid.empty())
        o->pid = ParseWord(g.pid);
    if (!g.hostId.empty())
        o->hostId = ParseWord(g.hostId);
    if (!g.id.empty() && !g.pid.empty()) {
        *err = "--pid: only for the built-in image, not with --id";
        return false;
    }
    // Keys given on the command line come first: the driver takes the first occurrence.
    for (const std::string& k : g.init) {
        // The parse helpers return an error text, empty on success. The first failure ends the
        // function with o only partly filled, so the caller must not use it after a false return.
        InitDataEntry e;
        std::string e2 = ParseInitKey(k, &e);
        if (!e2.empty()) {
            *err = "--init: " + e2;
            return false;
        }
        o->keys.push_back(e);
    }
    if (!g.initFile.empty()) {
        // Binary mode keeps Windows from translating line ends, so the parser gets the bytes as
        // they are stored.
        std::ifstream in(g.initFile, std::ios::binary);
        if (!in) {
            *err = "--init-file: cannot read '" + g.initFile + "'";
            return false;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        // Gets the vector that already holds the --init keys. It has to append, or the command
        // line would lose its precedence.
        std::string e2 = ParseInitFile(ss.str(), &o->keys);
        if (!e2.empty()) {
            *err = "--init-file: " + g.initFile + ": " + e2;
            return false;
        }
    }
    // Set from the options, not from the number of keys, so an init file without a single key
    // still counts as init data.
    o->haveInitData = !g.init.empty() || !g.initFile.empty();
    if (!g.units.empty()) {
        std::string e2 = ParseUnitMap(g.units, &o->units);
        if (!e2.empty()) {
            *err = "--units: " + e2;
            return false;
        }
        // Tells a map given on purpose, such as 'none', from an absent option, where the default
        // map applies.
        o->unitsGiven = true;
    }
    if (!g.name.empty())
        o->serviceName = g.name;
    // The parser has already checked both texts and their default is "0", so the fallback to 0 is
    // only a backstop.
    o->slot = ParseWord(g.slot).value_or(0);
    o->accessMode = ParseWord(g.accessMode).value_or(0);
    o->board = g.board;
    // The board's own process is started with the same module options.
    auto pass = [&](const char* opt, const std::string& v) {
        // Options not given are left out, so the board process falls back to its own defaults. A
        // pid of 5 becomes the two words "--pid" and "5".
        if (!v.empty()) {
            o->serveArgs.push_back(opt);
            o->serveArgs.push_back(v);
        }
    };
    // An option that shapes the module must be added to this list too, or the board process would
    // run with other settings than this one. The access mode and the output flags are not handed
    // over.
    pass("--board", g.board);
    pass("--lib", g.lib);
    pass("--id", g.id);
    pass("--pid", g.pid);
    pass("--host-id", g.hostId);
    for (const std::string& k : g.init)
        pass("--init", k);
    pass("--init-file", g.initFile);
    pass("--units", g.units);
    pass("--name", g.name);
    pass("--slot", g.slot);
    // The subcommand ends the list; it makes Main in the started process branch to ServeBoard.
    o->serveArgs.push_back("board-serve");
    return true;
}

// Runs ahead of the real parser, since a failed parse may leave g.json unset and its error must
// still come out in the requested form. It looks for the exact word anywhere after the program
// name.
bool WantsJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0)
            return true;
    return false;
}

// The board's own process: holds the board and the published service until told to stop.
int ServeBoard(const HostOptions& opt) {
    LetGoOfStartersStreams();
    Session session;
    StatusWord st = STATUS_OK;
    if (!session.Open(opt, &st).empty())
        return kExitStatus;
    // Announced only once the session is open, so a process whose session fails never offers
    // itself as the board. Being declared later, the server is also destroyed before the session.
    BoardServer server(opt.board);
    if (!server.Announce().empty())
        return kExitOk; // another one serves the board
    server.Serve();
    return kExitOk;
}

// Works in stages, each able to end the run with its own exit code: parse, build the host options,
// read a script file, start the board process, open the session, run the commands. The order
// matters, because usage and script errors must show up before a process is started or the driver
// is loaded.
int Main(int argc, char** argv) {
#ifdef _WIN32
    // The same bytes on every platform: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const bool jsonUsage = WantsJson(argc, argv);
    CLI::App app("velmarctl: drive the EKODACVelmar driver through its exports on a virtual "
                 "carrier board, as a host does",
                 "velmarctl");
    // Options are --name on every platform; a word starting with '/' is a path, not an option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("velmarctl ") + VELMARCTL_VERSION);
    app.footer("Exit status: 0 success, 1 a command returned an error status, 2 usage error or "
               "a driver that cannot be loaded.\n"
               "Scripts: `velmarctl run FILE` (or - for standard input, run line by line), one "
               "command a line, '#' starts a comment; `velmarctl shell` for an interactive "
               "session.");
    GlobalArgs g;
    AddGlobalOptions(app, g);
    // Commands gather here, from the command line or a script file, and run only after the session
    // is open.
    std::vector<Invocation> picked;
    AddCommands(app, &picked);
    CLI::App* run = app.add_subcommand("run", "Run a script: one command a line, in one process "
                                              "against one board");
    run->add_option("FILE", g.script, "script file, or - for standard input")->required();
    CLI::App* shell = app.add_subcommand(
        "shell", "Interactive session on one board: the script language, line editing, history");
    run->group("Scripts and the shell");
    shell->group("Scripts and the shell");
    // An empty group name hides the subcommand from the help.
    CLI::App* serve = app.add_subcommand("board-serve", "")->group("");
    // With an empty filter CLI11 returns all subcommands, not just the parsed ones. Falling
    // through lets global options follow the subcommand, as in `run FILE --trace`. The loop must
    // stay after the last add_subcommand, or a later one would miss it.
    for (CLI::App* sub : app.get_subcommands({}))
        sub->fallthrough();
    app.require_subcommand(1);
    // The manual page and the shell completion (hidden options), from this very parser.
    if (int rc = WriteReferenceIfAsked(app, VELMARCTL_VERSION, argc, argv); rc >= 0)
        return rc;

    // `velmarctl [OPTIONS] help [COMMAND]` is `velmarctl [OPTIONS] [COMMAND] --help`: "help"
    // as the first word after the global options (and their values).
    std::vector<char*> helpArgs(argv, argv + argc);
    // For `--slot 3 help run`, "--slot" takes a value, so the scan skips "3" and finds "help"; the
    // words become `--slot 3 run --help`. In `run help` the scan stops at "run", and "help" stays
    // an ordinary argument.
    for (size_t i = 1; i < helpArgs.size(); ++i) {
        const std::string w = helpArgs[i];
        if (w == "help") {
            // Static because argv keeps a plain pointer to it after this block ends.
            static char helpFlag[] = "--help";
            helpArgs.erase(helpArgs.begin() + static_cast<std::ptrdiff_t>(i));
            helpArgs.push_back(helpFlag);
            argc = static_cast<int>(helpArgs.size());
            argv = helpArgs.data();
            break;
        }
        if (w.size() < 2 || w[0] != '-' || w == "--")
            break;
        // `--slot=3` carries its value in the same word, and an unknown option gives a null
        // pointer; in both cases no extra word is skipped.
        const CLI::Option* o =
            w.find('=') == std::string::npos ? app.get_option_no_throw(w) : nullptr;
        i += o && TakesValue(o) ? 1 : 0;
    }
    std::vector<std::string> words(argv + 1, argv + argc);
    words = EndOfOptions(words);
    try {
        // This overload of CLI11's parse takes words from the back, so it expects them in reverse
        // order.
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version, with exit code 0; app.exit prints the text
        // and returns that code.
        if (e.get_exit_code() == 0)
            return app.exit(e);
        std::string text = ParseErrorText(app, e);
        if (text.rfind("unknown command", 0) == 0)
            text += "; velmarctl --help lists the commands";
        // Uses the early scan, as g.json can't be relied on after a failed parse.
        UsageError(text, jsonUsage);
        return kExitUsage;
    }

    HostOptions opt;
    std::string err;
    if (!MakeHostOptions(g, &opt, &err)) {
        UsageError(err, g.json);
        return kExitUsage;
    }
    // Must come before EnsureBoardProcess below, or the board process would itself ask for a board
    // process.
    if (serve->parsed())
        return opt.board.empty() ? kExitUsage : ServeBoard(opt);
    const bool stream = run->parsed() && g.script == "-";
    if (run->parsed() && !stream) {
        // The whole file is parsed before anything starts, so a mistake on its last line keeps the
        // first line from running too. Standard input is instead read by RunStream once the
        // session is open.
        int rc = ParseScriptFile(g.script, &picked, g.json);
        if (rc != kExitOk)
            return rc;
    }

    // `board reset` alone needs no board process to start first.
    const bool resetOnly =
        picked.size() == 1 && picked[0].command->name == "board" && !stream && !shell->parsed();
    if (!opt.board.empty() && !resetOnly) {
        // Set when this call launched the process; the note about streams is asked for only then.
        bool started = false;
        err = EnsureBoardProcess(opt.board, opt.serveArgs, &started);
        if (!err.empty()) {
            std::cerr << "velmarctl: " << err << '\n';
            return kExitStatus;
        }
        const std::string kept = started ? StreamsKeptOpenNote() : std::string();
        if (!kept.empty())
            std::cerr << "velmarctl: note: " << kept << '\n';
    }
    Session session;
    StatusWord openStatus = STATUS_OK;
    err = session.Open(opt, &openStatus);
    if (!err.empty()) {
        std::cerr << "velmarctl: " << err << '\n';
        // Every driver that cannot be loaded, and an unusable --id, is a usage error; a refused
        // module is a command that failed.
        if (session.LoadFailed())
            return kExitUsage;
        // A status other than STATUS_OK means the module was refused: 1. With STATUS_OK and --id
        // given, the image is to blame: 2. Without --id the failure counts as 1.
        return openStatus != STATUS_OK || opt.idFile.empty() ? kExitStatus : kExitUsage;
    }
    for (const std::string& w : session.OpenWarnings())
        std::cerr << "velmarctl: warning: " << w << '\n';

    Printer printer(std::cout, g.json, g.trace, run->parsed());
    if (g.trace || g.json) {
        std::string text =
            "library " + session.LibraryPath() + "; module made by " +
            (session.MadeByInitAuto() ? "SIDE_initAuto" : "SIDE_initData") + " (type code " +
            Hex32(static_cast<uint32_t>(session.CreationResult())) + "); service " +
            session.ServiceName() + " published at slot " + std::to_string(opt.slot) + " on " +
            (opt.board.empty() ? std::string("a private board") : "board " + opt.board);
        // Holds the same facts as the text above, so keep the two in step. A private board appears
        // here as an empty string, and the type code as a plain number rather than hex.
        nlohmann::json j = {
            {"library", session.LibraryPath()},
            {"created_by", session.MadeByInitAuto() ? "SIDE_initAuto" : "SIDE_initData"},
            {"type_code", session.CreationResult()},
            {"service", session.ServiceName()},
            {"slot", opt.slot},
            {"board", opt.board}};
        printer.Note(text, j);
    }

    Runner runner(session, printer, g.trace || g.json);
    // On a board the driver of this process learns the units from an availability query, as
    // every client of a real board does first; the board's first one brings it up.
    if (!opt.board.empty() && !resetOnly) {
        // No parser fills this invocation, so it gets default parameters by hand. It has to run
        // before the picked commands, which depend on the units it learns.
        Invocation avail;
        avail.command = FindCommand("avail");
        avail.params = std::make_shared<Params>();
        avail.automatic = true;
        runner.Run(avail);
    }
    // Carries only the result of a stream or the shell. The loop over picked commands doesn't stop
    // at a failure; errors are asked from the runner at the end.
    int rc = kExitOk;
    for (const Invocation& inv : picked)
        runner.Run(inv);
    if (stream)
        rc = RunStream(std::cin, runner, g.json);
    else if (shell->parsed())
        rc = RunShell(runner);
    // Pushes the results out before the session closes and before the --strict message goes to
    // standard error.
    std::cout.flush();
    session.Close();
    if (rc != kExitOk)
        return rc;
    if (runner.AnyError())
        return kExitStatus;
    // Reached only without an error status, so --strict turns an otherwise successful run into
    // exit 1 and never hides a real error. The commands have all run by then.
    if (g.strict && runner.Doubtful() > 0) {
        std::cerr << "velmarctl: --strict: " << runner.Doubtful()
                  << (runner.Doubtful() == 1 ? " command" : " commands")
                  << " answered a warning, drew one or reached no register\n";
        return kExitStatus;
    }
    return kExitOk;
}

} // namespace
} // namespace velmarctl

int main(int argc, char** argv) {
    // Parse errors are handled inside Main; other standard exceptions end here with a message and
    // the value of kExitStatus.
    try {
        return velmarctl::Main(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "velmarctl: " << e.what() << '\n';
        return 1;
    }
}
