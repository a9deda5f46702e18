/*
 * Turns command results into output on one stream, either as text or as one JSON object per
 * result. Printer::Print picks the form from the flags it was built with, and in JSON mode it
 * returns before any of the text code runs. Trace entries go through TraceLine or TraceJson, which
 * take the unit's role from the Session passed in, because an Access carries just the unit number.
 * The text form shows Field::text and the block lines, while JSON takes Field::value and the extra
 * object, so a command has to fill both sides.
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
    // An indent of -1 keeps the object on one line, which JSON-lines output depends on; false
    // leaves valid non-ASCII characters unescaped.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* OpName(uint32_t op) {
    switch (op) {
    case RegReadDir:
        return "read-direct";
    case RegReadInd:
        return "read";
    case RegWriteDirBuf:
        return "write-buffer";
    case RegWriteInd:
        return "write";
    default:
        // An operation outside the four known ones still gives a line; TraceLine then shows no
        // value for it, while TraceJson reports it under "value".
        return "op?";
    }
}

} // namespace

std::string TraceLine(const Session& s, const Access& a) {
    // The role is looked up when the entry is printed, not when the access took place, so the
    // names follow what the Session answers at that moment.
    UnitRole role = RoleOfId(s.IdOfUnit(a.unit));
    bool direct = a.op == RegReadDir || a.op == RegWriteDirBuf;
    std::string name = RegisterName(role, a.reg, direct);
    std::string out = std::string(OpName(a.op));
    // resize both pads and cuts. The longest name, "write-buffer", has 12 characters, so 13 leaves
    // a blank before the unit; a longer name needs a wider column.
    out.resize(13, ' ');
    std::string unit = UnitLabel(role, a.unit);
    unit.resize(9, ' ');
    out += unit;
    std::string reg = direct ? "direct " + std::to_string(a.reg) : RegisterNumber(a.reg);
    // "0x010 (16)" takes 10 of the 11 places, and "direct " leaves four for the number.
    reg.resize(11, ' ');
    out += reg;
    if (!name.empty())
        out += " " + name;
    switch (a.op) {
    case RegReadDir:
    case RegReadInd:
        out += " = " + Hex32(a.val);
        break;
    case RegWriteInd: {
        out += ": " + Hex32(a.before) + " -> " + Hex32(a.val);
        // Register 0 is decoded as a control register just for the two known roles; on another
        // unit the bit names would not apply.
        if (a.reg == 0 && (role == UnitRole::Dac || role == UnitRole::Main)) {
            std::string bits = ControlBitChanges(a.before, a.val);
            if (!bits.empty())
                out += " [" + bits + "]";
        }
        break;
    }
    case RegWriteDirBuf:
        out += ": " + std::to_string(a.bytes) + " bytes";
        break;
    default:
        break;
    }
    return out;
}

nlohmann::json TraceJson(const Session& s, const Access& a) {
    UnitRole role = RoleOfId(s.IdOfUnit(a.unit));
    bool direct = a.op == RegReadDir || a.op == RegWriteDirBuf;
    nlohmann::json j = {{"op", OpName(a.op)},
                        {"slot", a.slot},
                        {"unit", a.unit},
                        {"unit_name", role == UnitRole::Main  ? "Main"
                                      : role == UnitRole::Dac ? "Dac"
                                                              : "unit"},
                        {"reg", a.reg},
                        {"direct", direct},
                        {"name", RegisterName(role, a.reg, direct)}};
    if (a.op == RegWriteInd)
        j["before"] = a.before;
    if (a.op == RegWriteDirBuf)
        j["bytes"] = a.bytes;
    else
        j["value"] = a.val;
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
        // Starting from an object makes a result without fields print as {} instead of null.
        nlohmann::json res = nlohmann::json::object();
        for (const Field& f : r.fields)
            res[f.key] = f.value;
        // Extra entries come after the fields, so one with the same key replaces the field's
        // value.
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
        // Flushing after each result lets a program reading through a pipe see it before the next
        // command runs.
        out_.flush();
        return;
    }
    if (echo_ && !r.line.empty())
        out_ << "> " << r.line << '\n';
    // In text form the register accesses stand above the result line they led to.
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
