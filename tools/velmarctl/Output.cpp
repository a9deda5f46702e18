/*
 * Writes command results and board accesses to one stream, as text or as JSON lines.
 * Printer::Print chooses the form by its json flag and leaves after the JSON branch, so that the
 * two never mix. Trace entries are described by the host library, which needs the id the session
 * has for the entry's unit; that is why the session is passed along with each result.
 */
#include "Output.h"

#include <ostream>

#include "Names.h"
#include "Session.h"

namespace velmarctl {

using mdac::testbed::Access;

namespace {

// One line of JSON. Text from the script or the driver (a section or file name, say) need not be
// UTF-8; bytes that are not become U+FFFD instead of failing the whole output. The text output
// prints them as they are.
std::string JsonLine(const nlohmann::json& j) {
    // The indent of -1 keeps the whole object on one line, as a reader that takes one object per
    // line needs.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string TraceLine(const Session& s, const Access& a) {
    return mdac::hostkit::TraceLine(a, s.IdOfUnit(a.unit));
}

nlohmann::json TraceJson(const Session& s, const Access& a) {
    const mdac::hostkit::TraceEntry e = mdac::hostkit::Describe(a, s.IdOfUnit(a.unit));
    nlohmann::json j = {{"op", e.op},     {"slot", e.slot},
                        {"unit", e.unit}, {"unit_name", mdac::hostkit::RoleName(e.role)},
                        {"reg", e.reg},   {"direct", e.direct},
                        {"name", e.name}};
    // The keys depend on the operation: "before" is there for RegWriteInd only, and RegWriteDirBuf
    // has "bytes" where the others have "value".
    if (a.op == RegWriteInd)
        j["before"] = e.before;
    if (a.op == RegWriteDirBuf)
        j["bytes"] = e.bytes;
    else
        j["value"] = e.value;
    return j;
}

void Printer::Print(const Session& s, const Result& r) {
    if (json_) {
        nlohmann::json j = {{"command", r.command}};
        if (r.lineNumber)
            j["line"] = r.lineNumber;
        if (!r.line.empty())
            j["text"] = r.line;
        if (r.hasStatus)
            j["status"] = {{"name", StatusName(r.status)},
                           {"value", r.status},
                           {"error", MDAC_STATUS_IS_ERROR(r.status)}};
        // Made an object from the start, so that a command without fields gives {} and not null.
        nlohmann::json res = nlohmann::json::object();
        for (const Field& f : r.fields)
            res[f.key] = f.value;
        // Merged after the fields, so an entry of extra replaces a field of the same key.
        for (auto& [k, v] : r.extra.items())
            res[k] = v;
        j["result"] = res;
        if (!r.remarks.empty()) {
            nlohmann::json notes = nlohmann::json::array();
            for (const Remark& m : r.remarks)
                notes.push_back({{"kind", m.kind}, {"text", m.text}});
            j["notes"] = notes;
        }
        if (trace_) {
            nlohmann::json t = nlohmann::json::array();
            for (const Access& a : r.trace)
                t.push_back(TraceJson(s, a));
            j["trace"] = t;
        }
        out_ << JsonLine(j) << '\n';
        // Flushed after each result, so that a program reading through a pipe gets it before the
        // next command runs.
        out_.flush();
        return;
    }
    if (echo_ && !r.line.empty())
        out_ << "> " << r.line << '\n';
    // The accesses are printed above the status line, in the order in which they led to it.
    if (trace_)
        for (const Access& a : r.trace)
            out_ << "  | " << TraceLine(s, a) << '\n';
    out_ << r.command << ':';
    if (r.hasStatus)
        out_ << ' ' << StatusText(r.status);
    for (const Field& f : r.fields)
        out_ << ' ' << f.key << '=' << f.text;
    out_ << '\n';
    for (const std::string& l : r.block)
        out_ << "  " << l << '\n';
    for (const Remark& m : r.remarks)
        out_ << "  " << m.kind << ": " << m.text << '\n';
    out_.flush();
}

void Printer::Note(const std::string& text, const nlohmann::json& j) {
    if (json_)
        out_ << JsonLine(nlohmann::json{{"note", j}}) << '\n';
    else
        out_ << "# " << text << '\n';
}

} // namespace velmarctl
