// Processes as a host program starts them: the path of the running program, a child it waits
// for (optionally with its output in a pipe or a file), a detached program it does not wait
// for, whether a process is alive, and the Windows rule for quoting an argument. The one place
// the host kit, velmarctl and the tests start programs; its operating-system calls are in
// hostkit/posix/Process.cpp and hostkit/win32/Process.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mdac::testbed {

// Full path of the running program ("" when the system does not tell).
std::string SelfPath();
uint32_t CurrentProcessId();
// Whether a process with this id exists (0: no). On Linux a process of another user counts.
bool ProcessAlive(uint32_t pid);

// One argument as the Windows command-line parsers (CommandLineToArgvW, the C runtime's
// argument parsing) read it back unchanged: in double quotes, a '"' escaped as \", and the
// backslashes before a '"' or before the closing quote doubled. Used on every target so that
// the rule is tested natively too.
std::string QuoteArgument(const std::string& arg);
// A Windows command line: each argument quoted, separated by spaces.
std::string CommandLine(const std::vector<std::string>& argv);

struct SpawnOptions {
    bool searchPath = false;           // argv[0] without a folder is looked up on PATH
    std::vector<std::string> unsetEnv; // variables the child's environment leaves out
    bool pipeOutput = false;           // standard output to a pipe: Process::ReadOutput
    std::string outputFile;            // else, when given: standard output and error to this
                                       // file (created or emptied)
};

// A child process; the object owns it: one still running when the object goes is killed.
class Process {
public:
    // Starts argv[0] with argv (argv[0] is the program, a path unless searchPath). Invalid on
    // failure, with the reason in *error.
    static Process Start(const std::vector<std::string>& argv, const SpawnOptions& options = {},
                         std::string* error = nullptr);
    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    bool Valid() const;
    uint32_t Id() const { return id_; }
    bool Running();
    // Exit code; 128 + signal number for a child a signal ended; -1 when it cannot be waited for.
    int Wait();
    void Kill(); // SIGKILL / TerminateProcess(137), then waits
    // With pipeOutput: the child's standard output until it closes it (its end, as a rule).
    std::string ReadOutput();

private:
    void Reset();
#ifdef _WIN32
    void* process_ = nullptr;
    void* output_ = nullptr;
#else
    int pid_ = -1;
    int output_ = -1;
#endif
    uint32_t id_ = 0;
    int exitCode_ = -1;
    bool done_ = false;
};

// Starts argv[0] (a path) detached from this process: it inherits no handles and no standard
// streams, is nobody's child to wait for (Linux: its own session), and runs on when this
// process ends. Error text on failure.
std::string SpawnDetached(const std::vector<std::string>& argv);

} // namespace mdac::testbed
