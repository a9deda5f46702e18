// The manual page and the bash completion, walked from the parser that velmarctl runs: its
// description, global options, every visible command with its help text, positionals and
// options, and the footer. A command added to the table appears in both without more ado.
#include "Reference.h"

#include "Completion.h"

#include <cctype>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

namespace velmarctl {
namespace {

using Opts = std::vector<const CLI::Option*>;

// Visible commands in the order of --help; a command of the group "" is hidden.
std::vector<const CLI::App*> VisibleCommands(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); });
}

// An option is listed on one side only: one that has a positional name counts as positional even
// if it has option names too. Those with an empty group are hidden and left out.
Opts Options(const CLI::App& cmd, bool positional) {
    return cmd.get_options([positional](const CLI::Option* o) {
        return !o->get_group().empty() && o->get_positional() == positional &&
               (positional || o->nonpositional());
    });
}

// The label of a value: the type name without its choices ("TEXT:{a,b}" -> "a|b").
std::string ValueLabel(const CLI::Option* o) {
    std::vector<std::string> c = Choices(o);
    if (!c.empty()) {
        std::string s;
        for (const std::string& w : c)
            s += (s.empty() ? "" : "|") + w;
        return s;
    }
    return o->get_type_name();
}

// ---- roff ----

// Text for a roff line: backslashes and leading control characters made literal.
std::string Roff(const std::string& s) {
    // "--rate" becomes "\-\-rate", so that roff prints real minus signs that can be copied to a
    // shell, and not hyphens.
    std::string out;
    for (char ch : s) {
        if (ch == '\\')
            out += "\\e";
        else if (ch == '-')
            out += "\\-";
        else
            out += ch;
    }
    // A line that starts with a dot or an apostrophe would be taken as a roff request and vanish
    // from the page. The zero-width \& in front makes it text. The escapes added above start with
    // a backslash, so looking at the first character of the result is enough.
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out.insert(0, "\\&");
    return out;
}

// Closes with \fR, which goes back to roman and not to the font before, so Bold and Italic must be
// joined side by side, never nested.
std::string Bold(const std::string& s) {
    return "\\fB" + Roff(s) + "\\fR";
}
std::string Italic(const std::string& s) {
    return "\\fI" + Roff(s) + "\\fR";
}

// The formatted names for the manual, short ones first, then the value's label. The overload in
// Commands.h takes a CommandSpec and gives plain names; the argument type picks between them.
std::string OptionNames(const CLI::Option* o) {
    std::string s;
    for (const std::string& n : o->get_snames())
        s += (s.empty() ? "" : ", ") + Bold("-" + n);
    for (const std::string& n : o->get_lnames())
        s += (s.empty() ? "" : ", ") + Bold("--" + n);
    if (TakesValue(o))
        s += " " + Italic(ValueLabel(o));
    return s;
}

// An optional positional that takes several values comes out as "[NAME ...]", a required one
// without the brackets.
std::string PositionalUsage(const CLI::Option* o) {
    std::string s = Italic(o->get_name(true));
    if (o->get_items_expected_max() > 1)
        s += " ...";
    return o->get_required() ? s : "[" + s + "]";
}

// Each entry is .TP, a tag line and a body line. An option without a description gets \& as its
// body, so that the next .TP does not follow the tag directly.
void ManOptions(const Opts& opts, std::ostream& out) {
    for (const CLI::Option* o : opts) {
        out << ".TP\n" << OptionNames(o) << "\n";
        std::string d = o->get_description();
        out << (d.empty() ? std::string("\\&") : Roff(d)) << "\n";
    }
}

// One command's entry: the usage line as the tag, the help text as the body, then an indented list
// of its positionals and options.
void ManCommand(const CLI::App* c, std::ostream& out) {
    std::string usage = Bold(c->get_name());
    for (const CLI::Option* p : Options(*c, true))
        usage += " " + PositionalUsage(p);
    const Opts opts = Options(*c, false);
    if (opts.size() > 1) // more than --help
        usage += " [" + Italic("OPTIONS") + "]";
    out << ".TP\n" << usage << "\n" << Roff(c->get_description()) << "\n";
    Opts shown;
    for (const CLI::Option* p : Options(*c, true))
        shown.push_back(p);
    // The whole list of long names is compared, so only an option whose single long name is "help"
    // is dropped. The page's description already tells of --help for every command.
    for (const CLI::Option* o : opts)
        if (o->get_lnames() != std::vector<std::string>{"help"})
            shown.push_back(o);
    if (shown.empty())
        return;
    // .RS indents the list under its command and .RE ends that. The two must stay paired, or each
    // later command would stand deeper than the one before; the early return above leaves before
    // either is written.
    out << ".RS\n";
    for (const CLI::Option* o : shown) {
        out << ".TP\n"
            << (o->get_positional() ? Italic(o->get_name(true)) : OptionNames(o)) << "\n";
        std::string d = o->get_description();
        out << (d.empty() ? std::string("\\&") : Roff(d)) << "\n";
    }
    out << ".RE\n";
}

// ---- bash ----

// A word that the script may hold unquoted; anything else is left out.
bool PlainWord(const std::string& w) {
    // The words end up inside double quotes, in case patterns and in lists split at blanks. A
    // blank, quote, dollar sign, star or bar would change the script's meaning there, so a word
    // with one is refused, and so is an empty word.
    if (w.empty())
        return false;
    for (char ch : w)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || std::strchr("_.,:+=-/@%", ch)))
            return false;
    return true;
}

std::string Words(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words)
        if (PlainWord(w))
            s += (s.empty() ? "" : " ") + w;
    return s;
}

// The names as typed, without roff escapes, for the script.
std::vector<std::string> Names(const CLI::Option* o) {
    std::vector<std::string> out;
    for (const std::string& n : o->get_snames())
        out.push_back("-" + n);
    for (const std::string& n : o->get_lnames())
        out.push_back("--" + n);
    return out;
}

// The case arms that complete the value of an option: file names, its choices, or nothing.
void ValueArms(const Opts& opts, const std::string& indent, std::ostream& out) {
    // Options are gathered by what their value needs, so that those alike share one case arm. For
    // -m and --mode with the values on and off, the arm is: -m|--mode) _velmarctl_words "on off";
    // return ;;
    std::vector<std::string> files, free;
    std::map<std::string, std::vector<std::string>> choices;
    for (const CLI::Option* o : opts) {
        // A flag gets no arm: the word after it is completed as if the flag were not there.
        if (!TakesValue(o))
            continue;
        for (const std::string& n : Names(o)) {
            if (!PlainWord(n))
                continue;
            // Named values come before files, as in OfferFor. The joined values are the map's key,
            // which brings together options with the same choices and keeps the arms in a fixed
            // order.
            if (!Choices(o).empty())
                choices[Words(Choices(o))].push_back(n);
            else if (TakesFile(o))
                files.push_back(n);
            else
                free.push_back(n);
        }
    }
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& w : v)
            s += (s.empty() ? "" : "|") + w;
        return s;
    };
    if (!files.empty())
        out << indent << join(files) << ") _velmarctl_files; return ;;\n";
    for (const auto& [words, names] : choices)
        out << indent << join(names) << ") _velmarctl_words \"" << words << "\"; return ;;\n";
    // COMPREPLY is empty by the time an arm runs, so a bare return offers nothing. Without this
    // arm, the script would go on and offer commands or options where a number is due.
    if (!free.empty())
        out << indent << join(free) << ") return ;;\n";
}

} // namespace

void WriteManPage(const CLI::App& app, const std::string& version, std::ostream& out) {
    std::string what = app.get_description();
    const std::string prefix = app.get_name() + ": ";
    // The NAME section puts "velmarctl \-" before the description, so a description that itself
    // starts with the program's name and a colon loses them here.
    if (what.compare(0, prefix.size(), prefix) == 0)
        what.erase(0, prefix.size());
    out << ".\\\" The manual page of velmarctl, written by `velmarctl --man` from the command\n"
           ".\\\" table and help texts the program itself prints.\n";
    // The empty third field is the date; left blank, it keeps the page the same from one run to
    // the next.
    out << ".TH VELMARCTL 1 \"\" \"mdacvelmar " << Roff(version) << "\" \"User Commands\"\n";
    out << ".SH NAME\nvelmarctl \\- " << Roff(what) << "\n";
    out << ".SH SYNOPSIS\n"
        << Bold("velmarctl") << " [" << Italic("OPTIONS") << "] " << Italic("COMMAND") << " ["
        << Italic("ARGUMENTS") << "] [" << Italic("COMMAND-OPTIONS") << "]\n";
    out << ".SH DESCRIPTION\n"
        << Bold("velmarctl") << " runs one " << Italic("COMMAND")
        << " against the driver library and a virtual carrier board, or a script of them ("
        << Bold("run") << "), or an interactive session (" << Bold("shell")
        << "). Every command takes the global options as well; " << Bold("velmarctl") << " "
        << Italic("COMMAND") << " " << Bold("--help") << " prints the help of one command.\n";
    out << ".SH OPTIONS\n";
    ManOptions(Options(app, false), out);

    // Commands, under their help groups in the order they first appear.
    std::vector<std::string> groups;
    // The map sorts its keys, so the order of the headings is kept apart in groups.
    std::map<std::string, std::vector<const CLI::App*>> byGroup;
    for (const CLI::App* c : VisibleCommands(app)) {
        if (!byGroup.count(c->get_group()))
            groups.push_back(c->get_group());
        byGroup[c->get_group()].push_back(c);
    }
    out << ".SH COMMANDS\n";
    for (const std::string& g : groups) {
        // A single group needs no subheading under COMMANDS.
        if (groups.size() > 1)
            out << ".SS " << Roff(g) << "\n";
        for (const CLI::App* c : byGroup[g])
            ManCommand(c, out);
    }
    WriteManSections(out);
    const std::string footer = app.get_footer();
    if (!footer.empty()) {
        out << ".SH NOTES\n";
        size_t at = 0;
        // Each line of the footer becomes a paragraph, and empty lines are dropped. For "a\nb" the
        // first round takes a and sets at to 2, the second finds no newline, takes b up to the
        // size of 3 and sets at to 4, which ends the loop.
        while (at <= footer.size()) {
            size_t end = footer.find('\n', at);
            if (end == std::string::npos)
                end = footer.size();
            const std::string line = footer.substr(at, end - at);
            if (!line.empty())
                out << ".PP\n" << Roff(line) << "\n";
            at = end + 1;
        }
    }
}

// The script written here works in three steps: it walks the words before the cursor to find the
// command, completes the value of a global option if the previous word is one, and otherwise goes
// to the arm of that command. All lists are fixed when the script is written, so it must be
// written again after a change to the command table.
void WriteBashCompletion(const CLI::App& app, std::ostream& out) {
    const Opts globals = Options(app, false);
    std::vector<std::string> globalWords, commandWords;
    for (const CLI::Option* o : globals)
        for (const std::string& n : Names(o))
            globalWords.push_back(n);
    std::vector<std::string> globalValued;
    for (const CLI::Option* o : globals)
        if (TakesValue(o))
            for (const std::string& n : Names(o))
                globalValued.push_back(n);
    for (const CLI::App* c : VisibleCommands(app))
        commandWords.push_back(c->get_name());

    out << "# bash completion for velmarctl, written by `velmarctl --completion bash` from the\n"
           "# command table and options the program itself has.\n";
    // IFS is a newline alone, so a file name with blanks stays one candidate. compopt tells
    // readline that these are file names, to be quoted and given a slash where they are
    // directories; its error output is dropped for a bash that lacks it.
    out << "_velmarctl_files() {\n"
           "    local IFS=$'\\n'\n"
           "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "    compopt -o filenames 2>/dev/null\n"
           "}\n"
           "_velmarctl_words() {\n"
           "    COMPREPLY=($(compgen -W \"$1\" -- \"$cur\"))\n"
           "}\n";
    // valued has a blank at both ends and the test looks for " $w ", so only whole names match,
    // not the start of a longer one. A global option that takes a value also skips the word after
    // it: in "velmarctl --opt x rate" the command found is rate, not x. Once cmd is set, later
    // words do not replace it.
    out << "_velmarctl() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local globals=\""
        << Words(globalWords) << "\"\n"
        << "    local valued=\" " << Words(globalValued) << " \"\n"
        << "    local commands=\"" << Words(commandWords) << "\"\n"
        << "    local i w cmd=\"\"\n"
           "    COMPREPLY=()\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        w=${COMP_WORDS[i]}\n"
           "        if [[ $valued == *\" $w \"* ]]; then\n"
           "            ((i++))\n"
           "        elif [[ -z $cmd && $w != -* ]]; then\n"
           "            cmd=$w\n"
           "        fi\n"
           "    done\n"
           "    case $prev in\n";
    // These arms stand before the command's own, so a global option's value is completed after a
    // command as well as before it.
    ValueArms(globals, "    ", out);
    out << "    esac\n"
           "    case $cmd in\n"
           "    \"\")\n"
           "        if [[ $cur == -* ]]; then _velmarctl_words \"$globals\"; else _velmarctl_words "
           "\"$commands\"; fi ;;\n";
    for (const CLI::App* c : VisibleCommands(app)) {
        // The name is written as a case pattern, so one that is not a plain word gets no arm.
        if (!PlainWord(c->get_name()))
            continue;
        const Opts opts = Options(*c, false);
        const Opts pos = Options(*c, true);
        std::vector<std::string> optWords;
        for (const CLI::Option* o : opts)
            for (const std::string& n : Names(o))
                optWords.push_back(n);
        std::vector<std::string> posWords;
        bool posFile = false;
        // The script does not count positionals, so the named values of all of them are pooled and
        // offered at each place.
        for (const CLI::Option* p : pos) {
            for (const std::string& w : Choices(p))
                posWords.push_back(w);
            posFile = posFile || TakesFile(p);
        }
        out << "    " << c->get_name() << ")\n";
        // Collected first, so that a command whose options take no values gets no empty case
        // block.
        std::ostringstream arms;
        ValueArms(opts, "        ", arms);
        if (!arms.str().empty())
            out << "        case $prev in\n" << arms.str() << "        esac\n";
        // The globals are added through the script's own variable, so their list is written once
        // and not in each arm.
        out << "        if [[ $cur == -* ]]; then\n"
               "            _velmarctl_words \""
            << Words(optWords) << " $globals\"\n";
        // File names win here when one positional takes a file and another has named values,
        // whereas OfferFor gives both to the shell. With neither, no else branch is written and a
        // word without a dash gets no offer.
        if (posFile)
            out << "        else\n            _velmarctl_files\n";
        else if (!posWords.empty())
            out << "        else\n            _velmarctl_words \"" << Words(posWords) << "\"\n";
        out << "        fi ;;\n";
    }
    out << "    esac\n"
           "}\n"
           "complete -F _velmarctl velmarctl\n";
}

// Returns the exit code when it has handled the call, 2 for a shell other than bash, and -1 when
// neither option was asked for. It reads argv itself and wants the exact count of arguments, so
// "--man" with anything after it also gives -1.
int WriteReferenceIfAsked(const CLI::App& app, const std::string& version, int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--man") == 0) {
        WriteManPage(app, version, std::cout);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--completion") == 0) {
        if (std::strcmp(argv[2], "bash") != 0) {
            std::cerr << "velmarctl: --completion: only bash is known\n";
            return 2;
        }
        WriteBashCompletion(app, std::cout);
        return 0;
    }
    return -1;
}

} // namespace velmarctl
