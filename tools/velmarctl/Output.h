// Results of commands, printed as text or as JSON lines.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <mdacvelmar/types.h>

#include "hostkit/Session.h"
#include "hostkit/VirtualBoard.h"

namespace velmarctl {

using mdac::hostkit::Session;

struct Field {
    std::string key;
    nlohmann::json value; // for --json
    std::string text;     // for the text form, units included
};

// What velmarctl adds to a result: how the applied value differs from the request, what a
// status means and what to do next.
struct Remark {
    std::string kind; // "note" or "warning"
    std::string text;
};

struct Result {
    std::string command; // subcommand name
    std::string line;    // script line as written (empty outside scripts)
    int lineNumber = 0;
    bool hasStatus = true; // false for commands that do not reach the driver
    StatusWord status = STATUS_OK;
    std::vector<Field> fields;
    std::vector<std::string> block;                  // further lines of text (info, regs)
    nlohmann::json extra = nlohmann::json::object(); // structured form of the block
    std::vector<mdac::testbed::Access> trace;
    std::vector<Remark> remarks;
    bool traceTaken = false; // the command ended its own trace (read-backs follow)
    bool noRegister = false; // a command meant to reach a register reached none
    bool explained = false;  // the command itself said why its status is not STATUS_OK
    bool fromHost = false;   // filled from a typed call of the host library (explained there)
    bool failed = false;     // its own finding fails the run, exit 1 (check, diff)

    void Note(std::string text) { remarks.push_back({"note", std::move(text)}); }
    void Warn(std::string text) { remarks.push_back({"warning", std::move(text)}); }

    // The value is taken by value: record fields are packed, and a reference to one of them
    // may be misaligned.
    template <class T>
    void Add(const std::string& key, T value, std::string text) {
        fields.push_back({key, nlohmann::json(value), std::move(text)});
    }
};

// One trace entry as a readable line and as a JSON object.
std::string TraceLine(const Session& s, const mdac::testbed::Access& a);
nlohmann::json TraceJson(const Session& s, const mdac::testbed::Access& a);

class Printer {
public:
    Printer(std::ostream& out, bool json, bool trace, bool echo)
        : out_(out), json_(json), trace_(trace), echo_(echo) {}
    void Print(const Session& s, const Result& r);
    // A note that is not a command result (session start).
    void Note(const std::string& text, const nlohmann::json& j);

private:
    std::ostream& out_;
    bool json_, trace_, echo_;
};

} // namespace velmarctl
