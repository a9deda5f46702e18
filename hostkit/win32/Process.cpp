// Processes on Windows: CreateProcessA with a quoted command line.
#include "hostkit/Process.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <windows.h>

namespace mdac::testbed {

namespace {

bool SameName(const std::string& entry, const std::string& name) {
    // The name must be followed directly by '=', so PATH matches "PATH=..." but not "PATHEXT=...",
    // whose fifth character is 'E'. The size test keeps that index inside the entry.
    if (entry.size() <= name.size() || entry[name.size()] != '=')
        return false;
    // The casts matter because toupper is undefined for negative char values.
    for (size_t i = 0; i < name.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(entry[i])) !=
            std::toupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// This process's environment block without the named variables (names compare without case).
std::vector<char> EnvironmentWithout(const std::vector<std::string>& names) {
    std::vector<char> block;
    char* strings = GetEnvironmentStringsA();
    // The block is a run of NUL-terminated strings closed by an empty one, so the step is the
    // length plus one.
    for (const char* e = strings; e && *e; e += std::strlen(e) + 1) {
        const std::string entry = e;
        bool drop = false;
        for (const std::string& name : names)
            drop = drop || SameName(entry, name);
        if (!drop)
            block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    }
    if (strings)
        FreeEnvironmentStringsA(strings);
    // An empty environment is still two NULs. The result therefore has at least two bytes, and
    // Start() can take an empty vector to mean "inherit ours".
    if (block.empty())
        block.push_back('\0');
    block.push_back('\0');
    return block;
}

std::vector<char> Writable(const std::string& s) {
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    return buf;
}

} // namespace

std::string SelfPath() {
    std::vector<char> buf(MAX_PATH + 1);
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return {};
        // A truncated path fills the buffer, so a result that leaves no spare room is retried at
        // twice the size: 261, 522 and so on up to 33408, after which the search gives up with an
        // empty string.
        if (n < buf.size() - 1)
            return std::string(buf.data(), n);
        if (buf.size() > 32768)
            return {};
        buf.resize(buf.size() * 2);
    }
}

uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(GetCurrentProcessId());
}

bool ProcessAlive(uint32_t pid) {
    if (pid == 0)
        return false;
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return false;
    // A process handle is signalled once the process ends, so a zero-length wait that times out
    // means it is still running.
    bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

// On failure the returned Process is not Valid() and the reason goes to error, if given.
// pipeOutput takes precedence over outputFile.
Process Process::Start(const std::vector<std::string>& argv, const SpawnOptions& options,
                       std::string* error) {
    Process child;
    if (argv.empty()) {
        if (error)
            *error = "no program to start";
        return child;
    }
    std::vector<char> line = Writable(CommandLine(argv));
    std::vector<char> env;
    if (!options.unsetEnv.empty())
        env = EnvironmentWithout(options.unsetEnv);

    STARTUPINFOA si{};
    si.cb = sizeof si;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, childOut = nullptr;
    if (options.pipeOutput) {
        if (!CreatePipe(&readEnd, &childOut, &inherit, 0)) {
            if (error)
                *error = "CreatePipe failed, error " + std::to_string(GetLastError());
            return child;
        }
        // Both ends were created inheritable. The child must not get the read end, or the pipe
        // would stay open for reading after this side closes it.
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        // A pipe carries standard output only; with an output file, both streams go to the file.
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    } else if (!options.outputFile.empty()) {
        childOut = CreateFileA(options.outputFile.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (childOut == INVALID_HANDLE_VALUE) {
            if (error)
                *error = "cannot create " + options.outputFile + ", error " +
                         std::to_string(GetLastError());
            return child;
        }
        si.hStdError = childOut;
    }
    const bool redirect = childOut != nullptr;
    if (redirect) {
        // This flag replaces all three standard handles, so standard input has to be passed on
        // too.
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = childOut;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    std::fflush(nullptr);
    PROCESS_INFORMATION pi{};
    // With a null application name, Windows takes the program from the command line and searches
    // for it; otherwise argv[0] is used as the path without a PATH search.
    BOOL ok = CreateProcessA(options.searchPath ? nullptr : argv[0].c_str(), line.data(), nullptr,
                             nullptr, redirect ? TRUE : FALSE, 0,
                             env.empty() ? nullptr : env.data(), nullptr, &si, &pi);
    // Saved now because CloseHandle below may change the last error.
    DWORD code = ok ? 0 : GetLastError();
    // This copy of the write end must go, or ReadOutput() would never see the end of the pipe.
    if (childOut)
        CloseHandle(childOut);
    if (!ok) {
        if (readEnd)
            CloseHandle(readEnd);
        if (error)
            *error = "cannot start " + argv[0] + ", error " + std::to_string(code);
        return child;
    }
    CloseHandle(pi.hThread);
    child.process_ = pi.hProcess;
    child.id_ = static_cast<uint32_t>(pi.dwProcessId);
    child.output_ = readEnd;
    return child;
}

// The assignment runs Reset() first, which reads the members, so they need initial values from the
// class.
Process::Process(Process&& other) noexcept {
    *this = std::move(other);
}

// A child still held here is killed before the other's handles are taken over.
Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        Reset();
        process_ = other.process_;
        output_ = other.output_;
        id_ = other.id_;
        exitCode_ = other.exitCode_;
        done_ = other.done_;
        other.process_ = nullptr;
        other.output_ = nullptr;
        other.id_ = 0;
        other.done_ = false;
    }
    return *this;
}

Process::~Process() {
    Reset();
}

// Kills a child not yet known to have ended, so destroying a Process can block until it is gone.
void Process::Reset() {
    if (Valid() && !done_)
        Kill();
    if (output_)
        CloseHandle(output_);
    if (process_)
        CloseHandle(process_);
    output_ = nullptr;
    process_ = nullptr;
    id_ = 0;
}

bool Process::Valid() const {
    return process_ != nullptr;
}

bool Process::Running() {
    if (!Valid() || done_)
        return false;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
        return true;
    // Returns at once here and records the exit code.
    Wait();
    return false;
}

// The first call stores the result and later ones repeat it. For a piped child call ReadOutput()
// first, since a child blocked on a full pipe never ends.
int Process::Wait() {
    if (!Valid())
        return -1;
    if (!done_) {
        DWORD code = 0;
        if (WaitForSingleObject(process_, INFINITE) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(process_, &code))
            exitCode_ = static_cast<int>(code);
        else
            exitCode_ = -1;
        done_ = true;
    }
    return exitCode_;
}

void Process::Kill() {
    if (!Valid() || done_)
        return;
    TerminateProcess(process_, 137);
    Wait();
}

// Blocks until every write end is closed, then closes the pipe; a second call returns an empty
// string.
std::string Process::ReadOutput() {
    std::string out;
    if (!output_)
        return out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(output_, buf, sizeof buf, &n, nullptr) && n > 0)
        out.append(buf, n);
    CloseHandle(output_);
    output_ = nullptr;
    return out;
}

// Returns an empty string on success, else the error text.
std::string SpawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty())
        return "no program to start";
    std::vector<char> line = Writable(CommandLine(argv));
    // No inherited handles and no standard streams, so that whoever waits for this process's
    // output does not wait for the detached one.
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(argv[0].c_str(), line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi))
        return "error " + std::to_string(GetLastError());
    // Closing the handles does not end the process.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

} // namespace mdac::testbed
