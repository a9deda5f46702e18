// The process helper: the Windows quoting rule, arguments that reach a child unchanged, output
// to a pipe or a file, an environment without chosen variables, exit codes, kill, and a
// detached start.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "ChildProcess.h"
#include "hostkit/Process.h"

namespace mdac::testbed {
namespace {

std::string Hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> ChildArgv(const std::string& child, std::vector<std::string> args) {
    std::vector<std::string> argv = {SelfPath(), "--mdac-child", child};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The arguments after the child's name, one hex line each, so that nothing in them can be
// mistaken for a separator.
MDAC_CHILD(process_print_args) {
    for (int i = 0; i < argc; ++i)
        std::printf("%s\n", Hex(argv[i]).c_str());
    return 0;
}

// argv: name of a variable. Prints its value, or "<unset>".
MDAC_CHILD(process_print_env) {
    const char* value = argc > 0 ? std::getenv(argv[0]) : nullptr;
    std::printf("%s\n", value ? value : "<unset>");
    return 0;
}

MDAC_CHILD(process_exit) {
    return argc > 0 ? std::atoi(argv[0]) : 0;
}

MDAC_CHILD(process_sleep) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

// argv: a file to create, then text to put in it.
MDAC_CHILD(process_write_file) {
    if (argc < 2)
        return 2;
    std::ofstream out(argv[0], std::ios::binary);
    out << argv[1];
    return out ? 0 : 1;
}

TEST(Process, QuotesAnArgumentAsTheWindowsParsersReadIt) {
    const struct {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"with space", R"("with space")"},
        {R"(dir\)", R"("dir\\")"},          // a trailing backslash would escape the quote
        {R"(dir\\)", R"("dir\\\\")"},       // each one is doubled
        {R"(C:\a b\c)", R"("C:\a b\c")"},   // backslashes not before a quote stay single
        {R"(say "hi")", R"("say \"hi\"")"}, // quotes escaped
        {R"(a\"b)", R"("a\\\"b")"},         // backslash before a quote doubled, plus one
        {R"(\\server\share\)", R"("\\server\share\\")"},
        {R"(")", R"("\"")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.quoted, QuoteArgument(c.arg)) << "argument: [" << c.arg << "]";
    EXPECT_EQ(R"("a\\" "" "b")", CommandLine({R"(a\)", "", "b"}));
}

TEST(Process, ArgumentsReachTheChildUnchanged) {
    const std::vector<std::string> args = {
        R"(ends in \)",
        "",
        R"(two \\)",
        R"(say "hi")",
        R"(")",
        R"(\")",
        R"(a\"b)",
        R"(C:\dir with space\)",
        "with space",
        "tab\there",
        R"(\\server\share\)",
        "last",
    };
    SpawnOptions options;
    options.pipeOutput = true;
    std::string error;
    Process child = Process::Start(ChildArgv("process_print_args", args), options, &error);
    ASSERT_TRUE(child.Valid()) << error;
    std::string expected;
    for (const std::string& a : args)
        expected += Hex(a) + "\n";
    std::string out = child.ReadOutput();
    // The C runtime on Windows writes text mode: line ends as CR LF.
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    EXPECT_EQ(expected, out);
    EXPECT_EQ(0, child.Wait());
}

TEST(Process, OutputToAFileAndAnEnvironmentWithoutAVariable) {
    const std::string var = "MDAC_PROCESS_TEST_" + std::to_string(CurrentProcessId());
#ifdef _WIN32
    ASSERT_TRUE(SetEnvironmentVariableA(var.c_str(), "present"));
#else
    ASSERT_EQ(0, setenv(var.c_str(), "present", 1));
#endif
    const std::string file = mdac::test::UniqueName("process_out") + ".txt";
    SpawnOptions options;
    options.outputFile = file;
    Process with = Process::Start(ChildArgv("process_print_env", {var}), options);
    ASSERT_TRUE(with.Valid());
    EXPECT_EQ(0, with.Wait());
    EXPECT_EQ(0u, ReadFile(file).find("present")) << ReadFile(file);

    options.unsetEnv = {var};
    Process without = Process::Start(ChildArgv("process_print_env", {var}), options);
    ASSERT_TRUE(without.Valid());
    EXPECT_EQ(0, without.Wait());
    EXPECT_EQ(0u, ReadFile(file).find("<unset>")) << ReadFile(file);
    std::remove(file.c_str());
}

TEST(Process, ExitCodesKillAndAlive) {
    Process exits = Process::Start(ChildArgv("process_exit", {"42"}));
    ASSERT_TRUE(exits.Valid());
    EXPECT_EQ(42, exits.Wait());
    EXPECT_FALSE(exits.Running());
    EXPECT_EQ(42, exits.Wait()); // the code is kept

    Process sleeper = Process::Start(ChildArgv("process_sleep", {}));
    ASSERT_TRUE(sleeper.Valid());
    EXPECT_TRUE(sleeper.Running());
    EXPECT_TRUE(ProcessAlive(sleeper.Id()));
    EXPECT_TRUE(ProcessAlive(CurrentProcessId()));
    sleeper.Kill();
    EXPECT_FALSE(sleeper.Running());
    EXPECT_EQ(137, sleeper.Wait()); // SIGKILL on Linux, TerminateProcess(137) on Windows
    EXPECT_FALSE(ProcessAlive(0));
}

TEST(Process, AProgramThatCannotStartIsReported) {
    std::string error;
    Process none = Process::Start({SelfPath() + ".missing"}, {}, &error);
    EXPECT_FALSE(none.Valid());
    EXPECT_NE(std::string::npos, error.find(".missing")) << error;
    EXPECT_EQ(-1, none.Wait());
    EXPECT_FALSE(Process::Start({}, {}, &error).Valid());
    EXPECT_FALSE(SpawnDetached({}).empty());
}

TEST(Process, SearchesThePathWhenAsked) {
#ifdef _WIN32
    // Windows looks in the program's own folder first: the bare file name is found there.
    std::string self = SelfPath();
    std::vector<std::string> argv = {self.substr(self.find_last_of("\\/") + 1), "--mdac-child",
                                     "process_exit", "7"};
#else
    std::vector<std::string> argv = {"sh", "-c", "exit 7"};
#endif
    SpawnOptions options;
    options.searchPath = true;
    std::string error;
    Process found = Process::Start(argv, options, &error);
    ASSERT_TRUE(found.Valid()) << error;
    EXPECT_EQ(7, found.Wait());
}

TEST(Process, ADetachedProgramRunsOnItsOwn) {
    const std::string file = mdac::test::UniqueName("process_detached") + ".txt";
    const std::string text = R"(detached "arg" \)";
    ASSERT_EQ("", SpawnDetached(ChildArgv("process_write_file", {file, text})));
    for (int i = 0; i < 1000 && ReadFile(file) != text; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(text, ReadFile(file));
    std::remove(file.c_str());
}

} // namespace
} // namespace mdac::testbed
