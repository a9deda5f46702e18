/*
 * Builds the one list of commands and answers what is looked up in it: groups, names, options,
 * spelling suggestions and the CLI11 subcommands. The list is made on first use and stays constant
 * afterwards, so pointers to its entries remain valid and are handed out. Parsing runs no command:
 * a subcommand's callback validates its parameters and appends an Invocation to the caller's
 * vector, and the caller does the rest.
 */
#include "Commands.h"

#include <algorithm>

namespace velmarctl {

namespace {

// Adds a family and puts the commands it added without a heading of their own under `group`.
void Family(CommandList& c, void (*add)(CommandList&), const char* group) {
    // The size before the call marks where the new commands begin, so earlier families keep their
    // headings.
    const size_t first = c.size();
    add(c);
    for (size_t i = first; i < c.size(); ++i)
        if (c[i].group.empty())
            c[i].group = group;
}

} // namespace

const CommandList& Commands() {
    // The order of these calls is the order of the commands and, through CommandGroups, of the
    // headings. Two families may share a heading.
    static const CommandList kCommands = [] {
        CommandList c;
        Family(c, AddModuleCommands, "Module and service");
        Family(c, AddClockCommands, "Clock and rate");
        Family(c, AddTriggerCommands, "Output and counters");
        Family(c, AddDataCommands, "Data and waveforms");
        Family(c, AddStreamCommands, "Data and waveforms");
        Family(c, AddSettingsCommands, "Channels and format");
        Family(c, AddDialogCommands, "Settings file and dialog");
        Family(c, AddCheckCommands, "Settings file and dialog");
        Family(c, AddBoardCommands, "Virtual board");
        return c;
    }();
    return kCommands;
}

std::vector<std::string> CommandGroups() {
    std::vector<std::string> groups;
    // Each heading is taken once, where it first appears, even if its commands are not next to
    // each other.
    for (const CommandSpec& c : Commands())
        if (std::find(groups.begin(), groups.end(), c.group) == groups.end())
            groups.push_back(c.group);
    return groups;
}

const CommandSpec* FindCommand(const std::string& name) {
    for (const CommandSpec& c : Commands())
        if (c.name == name)
            return &c;
    return nullptr;
}

namespace {

// Edits (insert, delete, replace, swap of neighbours) that turn a into b.
size_t Distance(const std::string& a, const std::string& b) {
    // d[i][j] is the number of edits from the first i letters of a to the first j of b. The first
    // row and column are pure inserts and deletes.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two swapped neighbours cost one edit instead of two: "rtae" to "rate" gives 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

} // namespace

std::string NearestName(const std::string& word, const std::vector<std::string>& names) {
    // Half steps: a word that starts a name ("rat", "--sour") is nearer than one a letter off.
    std::string best;
    size_t bestScore = 0;
    for (const std::string& n : names) {
        const bool starts = word.size() >= 2 && n.compare(0, word.size(), word) == 0;
        const size_t score = starts ? 1 : 2 * Distance(word, n);
        // The word itself is no suggestion. On equal scores the earlier name stays.
        if (n != word && (best.empty() || score < bestScore)) {
            best = n;
            bestScore = score;
        }
    }
    // Two edits are allowed for words of up to 8 letters and a third of the length beyond that,
    // doubled to match the half steps. "strem" is one edit from "stream", so it scores 2 against a
    // limit of 4.
    const size_t allowed = 2 * std::max<size_t>(2, word.size() / 3);
    return !best.empty() && bestScore <= allowed ? best : std::string();
}

std::vector<std::string> CommandNames() {
    std::vector<std::string> names;
    for (const CommandSpec& c : Commands())
        names.push_back(c.name);
    // These three words have no entry in the list but are offered as names too.
    for (const char* extra : {"run", "shell", "help"})
        names.push_back(extra);
    return names;
}

std::vector<std::string> OptionNames(const CommandSpec& c) {
    // A throwaway app takes the command's options just to list them. Nothing is parsed, and p only
    // gives the options something to bind to.
    CLI::App app;
    Params p;
    c.setup(&app, p);
    std::vector<std::string> names;
    // Positional arguments have no long name and so drop out here.
    for (const CLI::Option* o : app.get_options())
        for (const std::string& n : o->get_lnames())
            if (std::find(names.begin(), names.end(), "--" + n) == names.end())
                names.push_back("--" + n);
    return names;
}

namespace {

// A positional argument's help line names it once ("HZ  rate, ..."), not as its name and then
// its value's name when both are the same ("HZ HZ").
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* o) const override {
        std::string s = CLI::Formatter::make_option_opts(o);
        const std::string twice = " " + o->get_type_name();
        // Only the leading copy is cut, so whatever follows it in the text stays.
        if (!o->nonpositional() && o->get_type_name() == o->get_name() &&
            s.compare(0, twice.size(), twice) == 0)
            s.erase(0, twice.size());
        return s;
    }
};

} // namespace

std::vector<std::string> EndOfOptions(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    bool command = false, ended = false;
    for (const std::string& w : words) {
        // Drops the first "--" after a command name: "enable -- on" becomes "enable on". One
        // before the command, or a second one, is passed on.
        if (command && !ended && w == "--") {
            ended = true;
            continue;
        }
        command = command || FindCommand(w) != nullptr;
        out.push_back(w);
    }
    return out;
}

void AddCommands(CLI::App& app, std::vector<Invocation>* picked) {
    auto formatter = std::make_shared<HelpFormatter>();
    for (const CommandSpec& command : Commands()) {
        // The options write into these parameters during parsing, long after this loop. The
        // callback's shared pointer keeps them alive, and the Invocation then shares them.
        auto params = std::make_shared<Params>();
        CLI::App* sub = app.add_subcommand(command.name, command.help);
        sub->formatter(formatter);
        sub->group(command.group);
        command.setup(sub, *params);
        const CommandSpec* sp = &command;
        sub->callback([picked, sp, params] {
            // For rules that span several arguments, which a check on a single option cannot see.
            // The exception ends the parse before the command is added to picked.
            if (sp->validate) {
                std::string err = sp->validate(*params);
                if (!err.empty())
                    throw CLI::ValidationError(sp->name, err);
            }
            Invocation inv;
            inv.command = sp;
            inv.params = params;
            picked->push_back(inv);
        });
    }
}

} // namespace velmarctl
