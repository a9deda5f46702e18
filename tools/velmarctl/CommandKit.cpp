/*
 * Turns argument text into checked values and carries the host library's results into the
 * command's own. A validator returns an empty string to accept a text, or the message that refuses
 * it; the converters parse the same text again when the command runs and rely on that earlier
 * check. A result reaches the user by one of two ways: Take copies a typed call's result and marks
 * it, and Explain fills in what is left for results without that mark. The builders at the end
 * make whole commands from table rows and keep references to them, so the rows must outlive the
 * commands.
 */
#include "CommandKit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Names.h"
#include "Parse.h"

namespace velmarctl {

CLI::Validator WordCheck() {
    return CLI::Validator(
        [](std::string& s) {
            return ParseWord(s) ? std::string() : "'" + s + "' is not a 32-bit number";
        },
        "", "WORD");
}

CLI::Validator WidthCheck(unsigned bits) {
    return CLI::Validator(
        [bits](std::string& s) {
            auto v = ParseWord(s);
            if (!v)
                return "'" + s + "' is not a 32-bit number";
            // The 64-bit shift also works for 32 bits, where it gives 4294967295; a 32-bit shift
            // by 32 would be undefined. For 4 bits the limit is 15.
            const uint64_t max = (uint64_t{1} << bits) - 1;
            if (*v > max)
                return "'" + s + "' does not fit the field's " + std::to_string(bits) + " bit" +
                       (bits == 1 ? "" : "s") + " (0 to " + std::to_string(max) + ")";
            return std::string();
        },
        "", "WORD");
}

CLI::Validator FrequencyCheck() {
    return CLI::Validator(
        [](std::string& s) {
            auto v = ParseReal(s, "Hz");
            // A scale 'm' is milli: 1m would be a thousandth of a hertz, never meant here.
            const size_t m = s.find_first_of("m", s.find_first_of("0123456789"));
            // The search for 'm' began at the first digit, so a text without digits gets the
            // general message. If "10mHz" does not parse, m is at index 2 with "Hz" behind it, and
            // the hint offers "10M, 10MHz".
            if (!v && m != std::string::npos &&
                (m + 1 == s.size() || s.compare(m + 1, 2, "Hz") == 0))
                return "'" + s +
                       "': m is milli, a thousandth of a hertz; write M or MHz for mega: " +
                       s.substr(0, m) + "M, " + s.substr(0, m) + "MHz";
            if (!v)
                return "'" + s +
                       "' is not a number (digits, 0x for hexadecimal, a scale k, M or G, then Hz "
                       "if you like)";
            // isfinite turns away infinity and NaN; NaN would slip through the comparison with 0
            // alone.
            if (!std::isfinite(*v) || *v <= 0)
                return "'" + s + "' is not a frequency above 0 Hz";
            return std::string();
        },
        "", "HZ");
}

CLI::Validator RealCheck(const std::string& unit) {
    // The unit is captured by value, since the validator lives on after this call's argument is
    // gone.
    return CLI::Validator(
        [unit](std::string& s) {
            if (ParseReal(s, unit))
                return std::string();
            return "'" + s + "' is not a number" +
                   (unit.empty() ? std::string()
                                 : " (digits, 0x for hexadecimal, a scale k, M or G, then " + unit +
                                       " if you like)");
        },
        "", "REAL");
}

CLI::Validator UnitCheck() {
    return CLI::Validator(
        [](std::string& s) {
            auto v = ParseWord(s);
            return v && *v <= 15 ? std::string() : "'" + s + "' is not a unit number 0 to 15";
        },
        "", "UNIT");
}

CLI::Validator BoolCheck() {
    return CLI::Validator(
        [](std::string& s) {
            return ParseBool(s) ? std::string() : "'" + s + "' is not 0/1 or on/off";
        },
        "", "BOOL");
}

CLI::Validator FileCheck() {
    return CLI::Validator(CLI::ExistingFile).description("");
}

// A text that does not parse gives 0, the same as a real "0", so the argument has to pass
// WordCheck or WidthCheck first.
uint32_t Word(const std::string& s) {
    return ParseWord(s).value_or(0);
}
double RealOf(const std::string& s, const std::string& unit) {
    return ParseReal(s, unit).value_or(0.0);
}
// A text that does not parse counts as off. A caller whose default is on has to test for the empty
// string itself, as the counter commands do with --enable.
bool BoolOf(const std::string& s) {
    return ParseBool(s).value_or(false);
}

std::string Key(const std::string& name) {
    std::string key = name;
    std::replace(key.begin(), key.end(), '-', '_');
    return key;
}

// Moves what was traced so far into the result. traceTaken is set even if the trace is empty, so
// that Explain can pass on that it was already taken.
void EndTrace(Session& s, Result& r) {
    r.trace = s.TakeTrace();
    r.traceTaken = true;
}

void Take(Result& r, const mdac::hostkit::ResultBase& h) {
    r.status = h.status;
    r.hasStatus = h.hasStatus;
    // Notes are appended to the remarks the command already has, while status and trace are
    // replaced.
    for (const mdac::hostkit::Note& n : h.notes)
        r.remarks.push_back({mdac::hostkit::KindName(n.kind), n.text});
    r.trace = h.trace;
    r.traceTaken = true;
    r.noRegister = h.noRegister;
    r.explained = true;
    // Makes Explain return at once; otherwise it would explain the same status again.
    r.fromHost = true;
}

void Explain(Session& s, const CommandSpec& c, Result& r) {
    if (r.fromHost)
        return;
    mdac::hostkit::ResultBase h;
    h.status = r.status;
    h.hasStatus = r.hasStatus;
    h.explained = r.explained;
    // The trace is lent to h for the call and moved back afterwards; r.trace must not be read in
    // between.
    h.trace = std::move(r.trace);
    h.traceTaken = r.traceTaken;
    mdac::hostkit::Explain(s, {c.name, c.registers}, h);
    r.trace = std::move(h.trace);
    r.traceTaken = true;
    r.noRegister = h.noRegister;
    for (const mdac::hostkit::Note& n : h.notes)
        r.remarks.push_back({mdac::hostkit::KindName(n.kind), n.text});
}

} // namespace velmarctl

namespace velmarctl {

using mdac::hostkit::Dac;
using mdac::hostkit::WordKind;
using mdac::hostkit::WordSetting;

// Names are tried first, then numbers 0 to 3. On false, *out is left untouched.
bool ParseMaster(const std::string& s, uint32_t* out) {
    if (auto m = mdac::hostkit::ParseMasterUnit(s)) {
        *out = static_cast<uint32_t>(*m);
        return true;
    }
    auto w = ParseWord(s);
    if (!w || *w > 3)
        return false;
    *out = *w;
    return true;
}

CommandSpec PlainCommandSpec(const mdac::hostkit::PlainRow& row) {
    CommandSpec c;
    c.name = row.name;
    c.help = row.help;
    // Takes no arguments, but has to be callable: AddCommands and OptionNames call setup without a
    // test.
    c.setup = [](CLI::App*, Params&) {};
    c.run = [&row](Session& s, const Params&, Result& r, std::string*) {
        Take(r, Dac(s).Plain(row.id));
        return true;
    };
    c.registers = row.registers;
    return c;
}

CommandSpec WordCommand(WordSetting id) {
    const mdac::hostkit::WordRow& row = mdac::hostkit::RowOf(id);
    CommandSpec c;
    c.name = row.name;
    c.help = row.help;
    const char* arg = row.kind == WordKind::Mask     ? "MASK"
                      : row.kind == WordKind::Flag   ? "ON"
                      : row.kind == WordKind::Master ? "MODE"
                                                     : "N";
    c.setup = [&row, arg](CLI::App* a, Params& p) {
        auto* o = a->add_option(arg, p.a, "value to set");
        // The check follows the row's kind and must match the conversion in run below. For plain
        // words, a field under 32 bits gets the range check of its width, and a full word only has
        // to parse.
        if (row.kind == WordKind::Master)
            o->check(CLI::Validator(
                         [](std::string& s) {
                             uint32_t v;
                             return ParseMaster(s, &v)
                                        ? std::string()
                                        : "'" + s + "' is not none, dac, main, both or 0 to 3";
                         },
                         "", ""))
                ->type_name("MODE");
        else if (row.kind == WordKind::Flag)
            o->check(BoolCheck())->type_name("ON|OFF");
        else
            o->check(row.bits < 32 ? WidthCheck(row.bits) : WordCheck())->type_name("WORD");
    };
    c.run = [id, &row](Session& s, const Params& p, Result& r, std::string*) {
        Dac dac(s);
        const std::string key = Key(row.name);
        // Without a value the command reads the setting instead of writing it.
        if (p.a.empty()) {
            mdac::hostkit::Result<uint32_t> h = dac.GetWord(id);
            Take(r, h);
            r.Add(key, *h.applied, mdac::hostkit::WordText(id, *h.applied));
            return true;
        }
        uint32_t w = 0;
        if (row.kind == WordKind::Master)
            ParseMaster(p.a, &w);
        else if (row.kind == WordKind::Flag)
            w = BoolOf(p.a) ? 1 : 0;
        else
            w = Word(p.a);
        mdac::hostkit::Result<uint32_t> h = dac.SetWord(id, w);
        Take(r, h);
        // The driver's read-back goes under the setting's own key. Where there is none, the
        // request is shown as "asked", so it cannot be mistaken for an applied value.
        if (h.applied)
            r.Add(key, *h.applied, mdac::hostkit::WordText(id, *h.applied));
        else
            r.Add("asked", w, mdac::hostkit::WordText(id, w));
        return true;
    };
    return c;
}

} // namespace velmarctl
