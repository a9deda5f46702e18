// Settings files checked against what the driver's load reads, without the board: check names
// what a load would not apply as written, diff the settings two files would apply where they
// differ (hostkit/SettingsCheck.h does the checking; load warns of the same findings).
#include <string>

#include "CommandKit.h"
#include "hostkit/Dac.h"
#include "hostkit/SettingsCheck.h"

namespace velmarctl {

namespace {

namespace hk = mdac::hostkit;

std::string Where(const hk::SettingsCheck& c, const hk::SettingsIssue& i) {
    return i.line ? c.file + ":" + std::to_string(i.line) + ": " : std::string();
}

std::string SectionOf(const Session& s, const std::string& given) {
    return given.empty() ? s.DefaultSection() : given;
}

} // namespace

// Finding something wrong in the file is a result, not a failure to run: r.failed carries it,
// while the return value stays true and *error is not used. All findings are therefore still
// printed.
bool RunCheckSettings(Session& s, const Params& p, Result& r, std::string*) {
    const hk::SettingsCheck c =
        hk::CheckSettingsFile(hk::LocalSettingsPath(p.a), SectionOf(s, p.section));
    r.hasStatus = false;
    r.failed = !c.Exact();
    r.Add("exact", c.Exact(), c.Exact() ? "yes" : "no");
    r.Add("file", c.file, c.file);
    r.Add("section", c.section, c.section);
    // A file that was not found has no encoding or line ends, so these two rows are left out then.
    if (c.fileFound) {
        r.Add("encoding", c.encoding, c.encoding);
        r.Add("line_ends", c.lineEnds, c.lineEnds);
    }
    nlohmann::json issues = nlohmann::json::array();
    for (const hk::SettingsIssue& i : c.issues) {
        const std::string text = Where(c, i) + i.message;
        // Notes and warnings differ only in how they are printed. Both go into the JSON list,
        // where "note" keeps the difference and "line" is a separate number, 0 when there is none.
        if (i.note)
            r.Note(text);
        else
            r.Warn(text);
        issues.push_back({{"kind", hk::SettingsIssueName(i.kind)},
                          {"key", i.key},
                          {"line", i.line},
                          {"message", i.message},
                          {"note", i.note}});
    }
    nlohmann::json applied = nlohmann::json::object();
    // The block keeps the checker's order. The JSON object is keyed by setting name, so a key that
    // came twice would keep its last value only. Values that the file did not supply are marked as
    // defaults in both forms.
    for (const hk::AppliedSetting& a : c.applied) {
        r.block.push_back(a.key + " = " + a.value + (a.fromDefault ? "  (default)" : ""));
        applied[a.key] = {{"value", a.value}, {"default", a.fromDefault}};
    }
    r.extra["issues"] = issues;
    r.extra["applied"] = applied;
    return true;
}

namespace {

// Both files are read for the same section, and what is compared is what a load would apply, not
// the text of the files. Any difference sets r.failed, as in diff tools, though the command itself
// succeeded and returns true.
bool RunDiff(Session& s, const Params& p, Result& r, std::string*) {
    const std::string section = SectionOf(s, p.section);
    const hk::SettingsCheck a = hk::CheckSettingsFile(hk::LocalSettingsPath(p.a), section);
    const hk::SettingsCheck b = hk::CheckSettingsFile(hk::LocalSettingsPath(p.b), section);
    const auto differences = hk::DiffSettings(a, b);
    r.hasStatus = false;
    r.failed = !differences.empty();
    r.Add("section", section, section);
    r.Add("differ", differences.size(), std::to_string(differences.size()));
    size_t width = 0;
    // The 2 is for the ": " between key and value. Key "Rate" with value "1000" needs 4 + 2 + 4 =
    // 10 columns; a row of 5 characters then gets 5 blanks. As width is the largest of all rows,
    // resize() below never cuts one.
    for (const auto& d : differences)
        width = std::max(width, d.key.size() + 2 + d.a.size());
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& d : differences) {
        std::string line = d.key + ": " + d.a;
        line.resize(width, ' ');
        r.block.push_back(line + "  |  " + d.b);
        rows.push_back({{"key", d.key}, {"a", d.a}, {"b", d.b}});
    }
    // A missing file or section is compared as a set of defaults, so without these warnings a
    // mistyped name could pass for a real result. The file is tested first, which avoids a second
    // warning about the section of a file that does not exist.
    for (const hk::SettingsCheck* c : {&a, &b}) {
        if (!c->fileFound)
            r.Warn(c->file + " does not exist: a load applies every default");
        else if (!c->sectionFound)
            r.Warn(c->file + " has no section [" + section + "]: a load applies every default");
    }
    r.extra["differences"] = rows;
    return true;
}

CommandSpec DiffCommand() {
    CommandSpec c{"diff",
                  "The settings two files would apply, side by side, where they differ (no "
                  "board needed); exit 0 when they apply the same",
                  [](CLI::App* app, Params& p) {
                      app->add_option("A", p.a, "settings file")->required()->type_name("FILE");
                      app->add_option("B", p.b, "settings file")->required()->type_name("FILE");
                      app->add_option("--section", p.section,
                                      "section (default: the --name given, else DACVELMAR)")
                          ->type_name("NAME");
                  },
                  RunDiff,
                  nullptr,
                  false};
    // The group is set by name, after the members that the braces fill by position.
    c.group = "Settings file and dialog";
    return c;
}

} // namespace

void AddCheckCommands(CommandList& out) {
    out.push_back(DiffCommand());
}

} // namespace velmarctl
