// velmarctl's manual page and bash completion: every command of the table appears in both, with
// its options; the completion, run in bash, offers what the program accepts.
#include <gtest/gtest.h>

#ifdef MDAC_HAVE_VELMARCTL
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Reference.h"

namespace velmarctl {
namespace {

// The parser as velmarctl builds it from the table (its global options aside).
struct TableApp {
    CLI::App app{"velmarctl: test", "velmarctl"};
    // AddCommands is given the address of this vector, so it lives beside the app. The tests here
    // only render text from the app and parse no command line, so nothing reads it.
    std::vector<Invocation> picked;
    TableApp() {
        app.add_option("--lib", "driver library")->type_name("PATH");
        app.add_flag("--trace", "print every register access");
        AddCommands(app, &picked);
    }
};

// The version is an arbitrary marker: the title-line check looks for the same 9.9.9, which shows
// that the argument reaches the page.
std::string ManPage() {
    TableApp t;
    std::ostringstream out;
    WriteManPage(t.app, "9.9.9", out);
    return out.str();
}

std::string Completion() {
    TableApp t;
    std::ostringstream out;
    WriteBashCompletion(t.app, out);
    return out.str();
}

// How the page names a command or option: bold, with roff's minus signs.
std::string RoffBold(const std::string& s) {
    std::string out = "\\fB";
    // Each hyphen is escaped by itself, so "--lib" becomes \fB\-\-lib\fR in the page.
    for (char c : s)
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out + "\\fR";
}

// Only long names are collected. CLI11 returns them without dashes, so these are put back, and its
// automatic help option is left out.
std::vector<std::string> OptionNames(const CLI::App& cmd) {
    std::vector<std::string> names;
    for (const CLI::Option* o : cmd.get_options())
        for (const std::string& n : o->get_lnames())
            if (n != "help")
                names.push_back("--" + n);
    return names;
}

TEST(ManPage, ListsEveryCommandWithItsOptions) {
    const std::string page = ManPage();
    TableApp t;
    // An empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(Commands().empty());
    for (const CommandSpec& c : Commands()) {
        // The .TP in front ties the match to a tagged entry rather than a mention in running text,
        // and the closing \fR keeps a name from matching a longer one that starts with it.
        EXPECT_NE(std::string::npos, page.find(".TP\n" + RoffBold(c.name))) << c.name;
        for (const std::string& o : OptionNames(*t.app.get_subcommand(c.name)))
            EXPECT_NE(std::string::npos, page.find(RoffBold(o))) << c.name << " " << o;
    }
    EXPECT_EQ(0u, page.find(".\\\"")) << "a comment first";
    EXPECT_NE(std::string::npos, page.find(".TH VELMARCTL 1 \"\" \"mdacvelmar 9.9.9\""));
    EXPECT_NE(std::string::npos, page.find(RoffBold("--lib") + " \\fIPATH\\fR"));
    EXPECT_EQ(std::string::npos, page.find(RoffBold("--trace") + " \\fI"))
        << "a flag takes no value";
}

// The sections a reader looks for beside the commands: examples, every variable velmarctl and
// the packages read, the files (the settings file's lock beside it, the history, the board's
// shared objects).
TEST(ManPage, HasExamplesEnvironmentAndFiles) {
    const std::string page = ManPage();
    size_t at = 0;
    for (const char* section : {".SH EXAMPLES", ".SH ENVIRONMENT", ".SH FILES"}) {
        const size_t next = page.find(section, at);
        EXPECT_NE(std::string::npos, next) << section << " missing or out of order";
        if (next != std::string::npos)
            at = next;
    }
    for (const char* word : {"VELMARCTL_BOARD_IDLE", "VELMARCTL_HISTORY", "VELMAR_LIB", "DISPLAY",
                             "~mdaclock", ".velmarctl_history", "velmarctl_board_NAME"})
        EXPECT_NE(std::string::npos, page.find(word)) << word;
}

// The completion offers the values a command takes by name, and file names where it takes a
// settings file.
TEST(BashCompletion, OffersNamedValuesAndFiles) {
    const std::string c = Completion();
    auto arm = [&c](const std::string& command) {
        const size_t at = c.find("\n    " + command + ")\n");
        return at == std::string::npos ? std::string()
                                       : c.substr(at, c.find(";;\n", c.find("fi", at)) - at);
    };
    EXPECT_NE(std::string::npos, arm("master").find("\"none dac main both\"")) << arm("master");
    EXPECT_NE(std::string::npos, arm("enable").find("\"on off\"")) << arm("enable");
    for (const char* files : {"load", "save", "check", "diff"})
        EXPECT_NE(std::string::npos, arm(files).find("_velmarctl_files")) << files;
}

TEST(ManPage, KeepsTextThatLooksLikeRoffLiteral) {
    CLI::App app{"velmarctl: x", "velmarctl"};
    app.add_subcommand("odd", ".starts with a dot, has a \\ backslash");
    std::ostringstream out;
    WriteManPage(app, "1", out);
    // A dot at the start of a line would make roff read it as a request, so the zero-width \& goes
    // first; \e prints a backslash. The newlines on both sides pin the text to a line of its own.
    EXPECT_NE(std::string::npos, out.str().find("\n\\&.starts with a dot, has a \\e backslash\n"))
        << out.str();
}

TEST(BashCompletion, NamesEveryCommand) {
    const std::string script = Completion();
    const size_t at = script.find("local commands=\"");
    ASSERT_NE(std::string::npos, at);
    // 16 is the length of the searched text including its opening quote, so the words run from
    // there to the next quote.
    std::istringstream words(script.substr(at + 16, script.find('"', at + 16) - at - 16));
    std::set<std::string> listed;
    for (std::string w; words >> w;)
        listed.insert(w);
    for (const CommandSpec& c : Commands()) {
        EXPECT_EQ(1u, listed.count(c.name)) << c.name;
        EXPECT_NE(std::string::npos, script.find("\n    " + c.name + ")\n")) << c.name;
    }
}

#ifndef _WIN32
// COMPREPLY of the completion function for the words of a command line being typed.
std::vector<std::string> Complete(const std::string& file, const std::string& words) {
    // The words are pasted unquoted into a bash array, so the caller does the quoting: velmarctl
    // "" gives two words and COMP_CWORD 1, the empty word being completed. The script sits inside
    // single quotes, so neither argument may contain one. Startup files are skipped to keep the
    // user's settings out, and error output is merged in, so a bash error shows up as an
    // unexpected result line.
    const std::string cmd = "bash --norc --noprofile -c 'source \"" + file + "\"; COMP_WORDS=(" +
                            words +
                            "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _velmarctl; "
                            "printf \"%s\\n\" \"${COMPREPLY[@]}\"' 2>&1";
    std::vector<std::string> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        // With an empty COMPREPLY, printf still prints one newline; dropping blank lines turns
        // that into an empty result.
        if (!s.empty())
            out.push_back(s);
    }
    pclose(p);
    return out;
}

bool Has(const std::vector<std::string>& v, const std::string& w) {
    for (const std::string& s : v)
        if (s == w)
            return true;
    return false;
}

#ifdef MDAC_COMPLETION
// The files the build installs: velmarctl's own output, with its global options and the
// commands it adds beside the table.
TEST(InstalledReference, CompletionOffersWhatVelmarctlAccepts) {
    const std::vector<std::string> commands = Complete(MDAC_COMPLETION, "velmarctl \"\"");
    for (const CommandSpec& c : Commands())
        EXPECT_TRUE(Has(commands, c.name)) << c.name;
    EXPECT_TRUE(Has(commands, "run"));
    EXPECT_TRUE(Has(commands, "shell"));
    EXPECT_FALSE(Has(commands, "board-serve")) << "hidden";
    // After global options and their values, the command is still found.
    const std::vector<std::string> opts =
        Complete(MDAC_COMPLETION, "velmarctl --slot 3 --trace put-data --s");
    EXPECT_TRUE(Has(opts, "--samples"));
    EXPECT_TRUE(Has(opts, "--slot")) << "global options stay valid after the command";
    // The whole list is compared, so an extra offer or another order fails too.
    EXPECT_EQ(std::vector<std::string>({"sine", "square"}),
              Complete(MDAC_COMPLETION, "velmarctl put-data s"));
    // An option's value is not completed as an option or command.
    EXPECT_TRUE(Complete(MDAC_COMPLETION, "velmarctl --slot \"\"").empty());
}

TEST(InstalledReference, ManPageHasEveryCommandAndFormatsCleanly) {
    // If the file can't be opened, the page stays empty and the searches below fail.
    std::ifstream in(MDAC_MAN_PAGE);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string page = ss.str();
    for (const CommandSpec& c : Commands())
        EXPECT_NE(std::string::npos, page.find(".TP\n" + RoffBold(c.name))) << c.name;
    for (const char* extra : {"run", "shell", "--board", "--json"})
        EXPECT_NE(std::string::npos, page.find(RoffBold(extra))) << extra;
    // The hyphen is searched in its escaped form, as the page writes it, and without the bold
    // marks, so a mention in plain text counts as well.
    EXPECT_EQ(std::string::npos, page.find("board\\-serve"));
    // Without groff the shell exits silently and the check passes. With it, -z suppresses the
    // formatted page and -ww turns on all warnings, so whatever is read here is a complaint.
    FILE* p = popen(("command -v groff >/dev/null || exit 0; groff -man -ww -z \"" +
                     std::string(MDAC_MAN_PAGE) + "\" 2>&1")
                        .c_str(),
                    "r");
    ASSERT_TRUE(p);
    std::string warnings;
    char line[512];
    while (std::fgets(line, sizeof line, p))
        warnings += line;
    pclose(p);
    EXPECT_EQ("", warnings);
}
#endif
#endif

} // namespace
} // namespace velmarctl
#endif
