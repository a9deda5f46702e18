// velmarctl: drives the mdacvelmar driver through its exports against a virtual carrier board,
// as a host framework would, and shows every register access the driver makes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Names.h"
#include "Parse.h"
#include "Session.h"

#ifndef VELMARCTL_VERSION
#define VELMARCTL_VERSION "0.0.0"
#endif

namespace velmarctl {
namespace {

constexpr int kExitOk = 0, kExitStatus = 1, kExitUsage = 2;

struct GlobalArgs {
    std::string lib, id, pid, hostId, initFile, units, name = DAC_SRV_DEFAULT_NAME, slot = "0",
                                                       accessMode = "0";
    std::vector<std::string> init;
    bool trace = false, json = false;
    std::string script;
};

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

void AddGlobalOptions(CLI::App& app, GlobalArgs& g) {
    app.add_option("--lib", g.lib, "driver library (default: the one built beside velmarctl)")
        ->type_name("PATH");
    app.add_option("--id", g.id,
                   "identification image file (default: a built-in EKODACVelmar image)")
        ->check(CLI::ExistingFile)
        ->type_name("FILE");
    app.add_option("--pid", g.pid, "pid of the built-in image (names the shared objects)")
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
                   "init-data file: name=value lines, #begin/#end blocks")
        ->check(CLI::ExistingFile)
        ->type_name("FILE");
    app.add_option("--units", g.units, "unit map UNIT=ID,... (default 2=1,5=12; 'none': no units)")
        ->type_name("MAP");
    app.add_option("--name", g.name, "service name (default DACVELMAR)")
        ->check(CLI::Validator(
            [](std::string& s) {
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
    app.add_flag("--trace", g.trace, "print every register access");
    app.add_flag("--json", g.json, "print results as JSON, one object per line");
}

// Builds the host options; usage errors name the argument.
bool MakeHostOptions(const GlobalArgs& g, HostOptions* o, std::string* err) {
    o->lib = g.lib;
    o->idFile = g.id;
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
        InitDataEntry e;
        std::string e2 = ParseInitKey(k, &e);
        if (!e2.empty()) {
            *err = "--init: " + e2;
            return false;
        }
        o->keys.push_back(e);
    }
    if (!g.initFile.empty()) {
        std::ifstream in(g.initFile, std::ios::binary);
        if (!in) {
            *err = "--init-file: cannot read '" + g.initFile + "'";
            return false;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        std::string e2 = ParseInitFile(ss.str(), &o->keys);
        if (!e2.empty()) {
            *err = "--init-file: " + g.initFile + ": " + e2;
            return false;
        }
    }
    o->haveInitData = !g.init.empty() || !g.initFile.empty();
    if (!g.units.empty()) {
        std::string e2 = ParseUnitMap(g.units, &o->units);
        if (!e2.empty()) {
            *err = "--units: " + e2;
            return false;
        }
        o->unitsGiven = true;
    }
    o->serviceName = g.name;
    o->slot = ParseWord(g.slot).value_or(0);
    o->accessMode = ParseWord(g.accessMode).value_or(0);
    return true;
}

// Parses a whole script before anything runs, so that a usage error leaves the board alone.
int ParseScript(const std::string& name, std::vector<Invocation>* out) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (name != "-") {
        file.open(name, std::ios::binary);
        if (!file) {
            std::cerr << "velmarctl: run: FILE: cannot read '" << name << "'\n";
            return kExitUsage;
        }
        in = &file;
    }
    std::string line;
    int number = 0;
    while (std::getline(*in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> words;
        std::string err = SplitLine(line, &words);
        std::string where =
            (name == "-" ? std::string("<stdin>") : name) + ":" + std::to_string(number) + ": ";
        if (!err.empty()) {
            std::cerr << "velmarctl: " << where << err << '\n';
            return kExitUsage;
        }
        if (words.empty())
            continue;
        CLI::App lineApp("script line", words[0]);
        lineApp.allow_windows_style_options(false);
        lineApp.require_subcommand(1);
        std::vector<Invocation> picked;
        AddCommands(lineApp, &picked);
        std::vector<std::string> args(words.rbegin(), words.rend());
        try {
            lineApp.parse(args);
        } catch (const CLI::CallForHelp&) {
            CLI::App* sub =
                lineApp.get_subcommands().empty() ? &lineApp : lineApp.get_subcommands().front();
            std::cout << sub->help();
            continue;
        } catch (const CLI::ParseError& e) {
            if (!lineApp.remaining().empty() && lineApp.get_subcommands().empty())
                std::cerr << "velmarctl: " << where << "unknown command '"
                          << lineApp.remaining().front() << "'\n";
            else
                std::cerr << "velmarctl: " << where << e.what() << '\n';
            return kExitUsage;
        }
        for (Invocation& inv : picked) {
            inv.line = line;
            inv.lineNumber = number;
            out->push_back(inv);
        }
    }
    return kExitOk;
}

int Main(int argc, char** argv) {
#ifdef _WIN32
    // The same bytes on every platform: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    CLI::App app("velmarctl: drive the EKODACVelmar driver through its exports on a virtual "
                 "carrier board, as a host does",
                 "velmarctl");
    // Options are --name on every platform; a word starting with '/' is a path, not an option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("velmarctl ") + VELMARCTL_VERSION);
    app.footer("Exit status: 0 success, 1 a command returned an error status, 2 usage error.\n"
               "Scripts: `velmarctl run FILE` (or - for standard input), one command a line, "
               "'#' starts a comment.");
    GlobalArgs g;
    AddGlobalOptions(app, g);
    std::vector<Invocation> picked;
    AddCommands(app, &picked);
    CLI::App* run = app.add_subcommand("run", "Run a script: one command a line, in one process "
                                              "against one board");
    run->add_option("FILE", g.script, "script file, or - for standard input")->required();
    for (CLI::App* sub : app.get_subcommands({}))
        sub->fallthrough();
    app.require_subcommand(1);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (!app.remaining().empty() && app.get_subcommands().empty()) {
            std::cerr << "velmarctl: unknown command '" << app.remaining().front()
                      << "' (velmarctl --help lists the commands)\n";
            return kExitUsage;
        }
        int rc = app.exit(e);
        return rc == 0 ? kExitOk : kExitUsage;
    }

    HostOptions opt;
    std::string err;
    if (!MakeHostOptions(g, &opt, &err)) {
        std::cerr << "velmarctl: " << err << '\n';
        return kExitUsage;
    }
    bool script = run->parsed();
    if (script) {
        int rc = ParseScript(g.script, &picked);
        if (rc != kExitOk)
            return rc;
    }

    Session session;
    StatusWord openStatus = STATUS_OK;
    err = session.Open(opt, &openStatus);
    if (!err.empty()) {
        std::cerr << "velmarctl: " << err << '\n';
        // A refused module is a command that failed; an unusable --lib or --id is a bad argument.
        return openStatus != STATUS_OK || (opt.lib.empty() && opt.idFile.empty()) ? kExitStatus
                                                                                  : kExitUsage;
    }

    Printer printer(std::cout, g.json, g.trace, script);
    if (g.trace || g.json) {
        std::string text = "library " + session.LibraryPath() + "; module made by " +
                           (session.MadeByInitAuto() ? "SIDE_initAuto" : "SIDE_initData") +
                           " (type code " + Hex32(static_cast<uint32_t>(session.CreationResult())) +
                           "); service " + opt.serviceName + " published at slot " +
                           std::to_string(opt.slot);
        nlohmann::json j = {
            {"library", session.LibraryPath()},
            {"created_by", session.MadeByInitAuto() ? "SIDE_initAuto" : "SIDE_initData"},
            {"type_code", session.CreationResult()},
            {"service", opt.serviceName},
            {"slot", opt.slot}};
        printer.Note(text, j);
    }

    bool anyError = false;
    for (const Invocation& inv : picked) {
        Result r;
        r.command = inv.command->name;
        r.line = inv.line;
        r.lineNumber = inv.lineNumber;
        std::string why;
        bool ok = inv.command->run(session, *inv.params, r, &why);
        r.trace = session.TakeTrace();
        if (!ok) {
            std::cerr << "velmarctl: "
                      << (inv.lineNumber ? "line " + std::to_string(inv.lineNumber) + ": " : "")
                      << inv.command->name << ": " << why << '\n';
            anyError = true;
            if (r.trace.empty())
                continue;
            r.hasStatus = MDAC_STATUS_IS_ERROR(r.status);
        }
        if (r.hasStatus && MDAC_STATUS_IS_ERROR(r.status))
            anyError = true;
        printer.Print(session, r);
    }
    std::cout.flush();
    session.Close();
    return anyError ? kExitStatus : kExitOk;
}

} // namespace
} // namespace velmarctl

int main(int argc, char** argv) {
    try {
        return velmarctl::Main(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "velmarctl: " << e.what() << '\n';
        return 1;
    }
}
