// Dynamic libraries and the host's log function, on both implementations. The test library
// (testlib/plattest.c) is built next to the test program.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "PlatformTestUtil.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace mdac::plat::test {
namespace {

using AnswerFn = int32_t (*)();
using LastFn = int32_t (*)(char*, uint32_t, int32_t*);

// The platform's own spellings of the test library's file.
#ifdef _WIN32
const std::string kFile = "mdacplattest.dll";
#else
const std::string kFile = "libmdacplattest.so";
#endif

// Calls into the library to prove that the handle is usable. A missing symbol gives -1, which
// cannot be mistaken for the expected 42.
int32_t Answer(void* lib) {
    auto fn = reinterpret_cast<AnswerFn>(LibrarySymbol(lib, "plat_test_answer"));
    return fn ? fn() : -1;
}

struct LoadCase {
    const char* label;
    // Passed to LibraryLoad unchanged; whether a prefix or extension is added is what the cases
    // check.
    std::string name;
    bool loads;
};

class LibraryLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LibraryLoadTest, LoadsByName) {
    const LoadCase& c = GetParam();
    void* lib = LibraryLoad(c.name.c_str());
    // Not an ASSERT, so that the handle is still freed below when the expectation fails.
    EXPECT_EQ(lib != nullptr, c.loads) << c.name;
    if (lib) {
        EXPECT_EQ(Answer(lib), 42);
    }
    // Also runs with null for the names that must not load, which LibraryFree has to accept.
    LibraryFree(lib);
}

INSTANTIATE_TEST_SUITE_P(Names, LibraryLoadTest,
                         ::testing::Values(
                             LoadCase{"BareName", "mdacplattest", true},
                             LoadCase{"PlatformFileName", kFile, true},
                             LoadCase{"FullPath", mdac::test::BinPath(kFile), true},
                             LoadCase{"Missing", "mdacplattest_missing", false},
#ifdef _WIN32
                             LoadCase{"CaseInsensitive", "MDACPLATTEST", true},
                             LoadCase { "TrailingDotMeansNoExtension", "mdacplattest.", false }
#else
        // "x.so" is taken as it is, not as libx.so.
        LoadCase{"SoNameWithoutLibPrefix", "mdacplattest.so", false},
        LoadCase{"CaseSensitive", "MDACPLATTEST", false}
#endif
                             ),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(LibraryTest, SymbolsAreLookedUpByExactName) {
    void* lib = LibraryLoad("mdacplattest");
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(LibrarySymbol(lib, "plat_test_answer"), nullptr);
    EXPECT_EQ(LibrarySymbol(lib, "PLAT_TEST_ANSWER"), nullptr);
    EXPECT_EQ(LibrarySymbol(lib, "plat_test_missing"), nullptr);
    // A null name is refused like an unknown one.
    EXPECT_EQ(LibrarySymbol(lib, nullptr), nullptr);
    LibraryFree(lib);
}

// The two handles may be equal, so what counts is the number of loads: each needs its own
// LibraryFree, and the code stays mapped until the last one.
TEST(LibraryTest, EachLoadHoldsItsOwnReference) {
    void* a = LibraryLoad("mdacplattest");
    void* b = LibraryLoad("mdacplattest");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    LibraryFree(a);
    EXPECT_EQ(Answer(b), 42) << "still loaded through the second reference";
    LibraryFree(b);
}

TEST(LibraryTest, NotALibraryAndBadInputFail) {
    TempDir dir;
#ifdef _WIN32
    const std::string fake = dir.File("fake.dll");
#else
    const std::string fake = dir.File("libfake.so");
#endif
    // The file exists and has the right extension, so the refusal must come from its contents and
    // not from a failed search.
    WriteBytes(fake, "this is no library\n");
    EXPECT_EQ(LibraryLoad(fake.c_str()), nullptr);
    EXPECT_EQ(LibraryLoad(nullptr), nullptr);
    EXPECT_EQ(LibraryLoad(""), nullptr);
    EXPECT_EQ(LibrarySymbol(nullptr, "plat_test_answer"), nullptr)
        << "no handle must not mean a search of the whole process";
    LibraryFree(nullptr);
}

// ---- The host's log function ----

// Where the host's log function keeps its last line: ZAB.DLL's stand-in on Windows, the test
// library on posix (loaded globally, as a host program would provide ZABI_print).
MDAC_CHILD(plat_hostprint) {
#ifdef _WIN32
    void* host = LibraryLoad("ZAB");
#else
    // RTLD_GLOBAL puts ZABI_print where a process-wide symbol lookup finds it. This stays in a
    // child, because the standard error test below needs a process without that symbol.
    void* host = dlopen(mdac::test::BinPath(kFile).c_str(), RTLD_NOW | RTLD_GLOBAL);
#endif
    auto last = reinterpret_cast<LastFn>(host ? LibrarySymbol(host, "ZABTEST_last") : nullptr);
    // Each exit code names the step that failed: 2 for no host library or symbol, 3 for the
    // ordinary line, 4 for the null strings.
    if (!last)
        return 2;
    HostPrint(3, "Velmar", "service up");
    char buf[256];
    // The host side returns the first argument of the last call and writes the two strings joined
    // by a bar.
    if (last(buf, sizeof buf, nullptr) != 3 || std::string(buf) != "Velmar|service up")
        return 3;
    // Null strings must reach the host as empty ones, which leaves just the bar.
    HostPrint(1, nullptr, nullptr);
    if (last(buf, sizeof buf, nullptr) != 1 || std::string(buf) != "|")
        return 4;
    return 0;
}

TEST(HostPrintTest, GoesToTheHostsLogFunction) {
    auto child = mdac::test::ChildProcess::Start("plat_hostprint");
    EXPECT_EQ(child.Wait(), 0);
}

#ifndef _WIN32
// Standard error of this process while `fn` runs.
template <class F>
std::string CaptureStderr(F fn) {
    TempDir dir;
    const std::string path = dir.File("stderr.txt");
    // Text buffered earlier must go to the real standard error and not into the file.
    std::fflush(stderr);
    // Keeps a second descriptor for the original target, since dup2 below closes descriptor 2
    // before reusing it.
    int saved = dup(STDERR_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
    fn();
    // Anything still buffered has to reach the file before descriptor 2 is switched back.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The contents are read into the result before `dir` is destroyed and removes the file.
    return ReadBytes(path);
}

TEST(HostPrintTest, PosixWithoutAHostWritesToStandardError) {
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "ZABI_print"), nullptr) << "this process has a host";
    std::string out = CaptureStderr([] {
        HostPrint(2, "Velmar", "clock lost");
        HostPrint(0, "src", "ends in a line break\n");
        HostPrint(5, nullptr, nullptr);
    });
    // A line break is added only where the text lacks one: the second line does not get another.
    // Null strings print as empty, leaving "5 [] ".
    EXPECT_EQ(out, "2 [Velmar] clock lost\n0 [src] ends in a line break\n5 [] \n");
}
#endif

} // namespace
} // namespace mdac::plat::test
