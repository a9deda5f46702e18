#include "ChildProcess.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace mdac::test {

namespace {
std::map<std::string, ChildFn>& Registry() {
    static std::map<std::string, ChildFn> registry;
    return registry;
}

std::string SelfPath() {
#ifdef _WIN32
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, n);
#else
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
#endif
}
} // namespace

ChildRegistrar::ChildRegistrar(const char* name, ChildFn fn) {
    Registry()[name] = fn;
}

int RunChild(const char* name, int argc, char** argv) {
    auto it = Registry().find(name);
    if (it == Registry().end()) {
        std::fprintf(stderr, "no child named %s\n", name);
        return 125;
    }
    return it->second(argc, argv);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
    *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        Reset();
#ifdef _WIN32
        process_ = other.process_;
        other.process_ = nullptr;
#else
        pid_ = other.pid_;
        other.pid_ = -1;
#endif
        exitCode_ = other.exitCode_;
        done_ = other.done_;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    Reset();
}

void ChildProcess::Reset() {
    if (Valid() && !done_)
        Kill();
#ifdef _WIN32
    if (process_)
        CloseHandle(process_);
    process_ = nullptr;
#else
    pid_ = -1;
#endif
}

#ifdef _WIN32
static std::string Quote(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

ChildProcess ChildProcess::Start(const std::string& name, const std::vector<std::string>& args) {
    ChildProcess child;
    std::string self = SelfPath();
    std::string cmd = Quote(self) + " --mdac-child " + Quote(name);
    for (const auto& a : args)
        cmd += " " + Quote(a);
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    if (CreateProcessA(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                       &pi)) {
        CloseHandle(pi.hThread);
        child.process_ = pi.hProcess;
    }
    return child;
}

bool ChildProcess::Valid() const {
    return process_ != nullptr;
}

bool ChildProcess::Running() {
    if (!Valid() || done_)
        return false;
    return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

int ChildProcess::Wait() {
    if (!Valid())
        return -1;
    if (!done_) {
        WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        exitCode_ = static_cast<int>(code);
        done_ = true;
    }
    return exitCode_;
}

void ChildProcess::Kill() {
    if (!Valid() || done_)
        return;
    TerminateProcess(process_, 137);
    Wait();
}
#else
ChildProcess ChildProcess::Start(const std::string& name, const std::vector<std::string>& args) {
    ChildProcess child;
    std::string self = SelfPath();
    std::vector<std::string> all = {self, "--mdac-child", name};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(self.c_str(), argv.data());
        _exit(127);
    }
    child.pid_ = pid > 0 ? pid : -1;
    return child;
}

bool ChildProcess::Valid() const {
    return pid_ > 0;
}

bool ChildProcess::Running() {
    if (!Valid() || done_)
        return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0)
        return true;
    done_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

int ChildProcess::Wait() {
    if (!Valid())
        return -1;
    if (!done_) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {
        }
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        done_ = true;
    }
    return exitCode_;
}

void ChildProcess::Kill() {
    if (!Valid() || done_)
        return;
    kill(pid_, SIGKILL);
    Wait();
}
#endif

std::string BinDir() {
    std::string self = SelfPath();
    size_t cut = self.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : self.substr(0, cut);
}

std::string BinPath(const std::string& file) {
    return BinDir() + "/" + file;
}

std::string LibraryPathFor(const std::string& file, size_t room) {
#ifdef _WIN32
    (void)room;
    return file;
#else
    std::string path = BinPath(file);
    if (path.size() < room)
        return path;
    std::error_code ec;
    std::string rel = std::filesystem::relative(path, ec).string();
    if (!ec && rel.find('/') == std::string::npos)
        rel = "./" + rel;
    return ec ? path : rel;
#endif
}

namespace {
// Whether an earlier run left a file or folder of this name (or this name with an extension)
// in the folder the name points into.
bool LeftBehind(const std::string& name) {
    namespace fs = std::filesystem;
    const size_t cut = name.find_last_of("/\\");
    const std::string dir = cut == std::string::npos ? "." : name.substr(0, cut + 1);
    const std::string leaf = cut == std::string::npos ? name : name.substr(cut + 1);
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string found = it->path().filename().string();
        if (found == leaf || found.rfind(leaf + ".", 0) == 0)
            return true;
    }
    return false;
}
} // namespace

std::string UniqueName(const std::string& base) {
#ifdef _WIN32
    unsigned long pid = GetCurrentProcessId();
#else
    unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    // Process ids repeat between runs (under wine nearly always), and names also name files
    // and folders, so a name that an earlier run left behind is skipped.
    static unsigned counter = 0;
    for (;;) {
        std::string name = base + "_" + std::to_string(pid) + "_" + std::to_string(++counter);
        if (!LeftBehind(name))
            return name;
    }
}

} // namespace mdac::test
