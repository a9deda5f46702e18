// Test support: child processes that re-run the test program itself, and a few path helpers.
#pragma once

#include <string>
#include <vector>

#include "hostkit/Process.h"

namespace mdac::test {

using ChildFn = int (*)(int argc, char** argv);

struct ChildRegistrar {
    ChildRegistrar(const char* name, ChildFn fn);
};

// Runs the child registered under name with the remaining arguments; used by main().
int RunChild(const char* name, int argc, char** argv);

// A child process running this test program in child mode.
class ChildProcess {
public:
    static ChildProcess Start(const std::string& name, const std::vector<std::string>& args = {});
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept = default;
    ChildProcess& operator=(ChildProcess&& other) noexcept = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() = default; // kills a child still running

    bool Valid() const { return process_.Valid(); }
    bool Running() { return process_.Running(); }
    int Wait() { return process_.Wait(); } // exit code; -1 when it could not be waited for
    void Kill() { process_.Kill(); }       // SIGKILL / TerminateProcess, then waits

private:
    testbed::Process process_;
};

// Folder of the running test program (where the libraries and helper programs are built).
std::string BinDir();
// Path of a file next to the test program.
std::string BinPath(const std::string& file);
// Name under which the driver (and the test) loads a library next to the test program, for a
// field of `room` bytes (terminator included). Windows finds a bare DLL name in the program's
// folder; on Linux the absolute path when it fits, else the path relative to the working folder
// (tests run two levels below the build folder), so a deep checkout never cuts the name.
std::string LibraryPathFor(const std::string& file, size_t room);
// A unique name for kernel objects and files of one test (includes the process id).
std::string UniqueName(const std::string& base);

} // namespace mdac::test

// Defines a child entry point: MDAC_CHILD(name) { ... return exitCode; } with argc/argv holding
// the arguments given to ChildProcess::Start.
#define MDAC_CHILD(name)                                                                           \
    static int mdac_child_##name(int argc, char** argv);                                           \
    static const ::mdac::test::ChildRegistrar mdac_child_reg_##name(#name, mdac_child_##name);     \
    static int mdac_child_##name([[maybe_unused]] int argc, [[maybe_unused]] char** argv)
