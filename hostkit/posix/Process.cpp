// Processes on Linux: posix_spawn for a child, a double fork for a detached program.
#include "hostkit/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs and tracks them by process id. Start builds the argument and environment arrays,
// spawns the child and hands its id and the read end of the optional pipe to a Process. Running,
// Wait and Kill all end in waitpid, which gives a status only once, so the first to collect it
// stores exitCode_ and sets done_ for the others. SpawnDetached keeps no Process: it forks twice
// and waits only for the short-lived first child.
extern char** environ;

namespace mdac::testbed {

namespace {

// The array points into the given strings and ends with the null that exec needs, so the strings
// must outlive it and stay unchanged.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// This process's environment without the named variables.
std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& names) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        bool drop = false;
        // The "=" is part of the comparison, so the name PATH drops "PATH=/bin" but keeps
        // "PATHEXT=x".
        for (const std::string& name : names)
            drop = drop || entry.compare(0, name.size() + 1, name + "=") == 0;
        if (!drop)
            env.push_back(entry);
    }
    return env;
}

// A child ended by SIGKILL (9) gives 137, as a shell reports it.
int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

std::string SelfPath() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n <= 0)
            return {};
        // readlink cuts a long path silently and adds no terminator, so a result that fills the
        // buffer may be incomplete: it is read again with twice the size, 4096 then 8192.
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

bool ProcessAlive(uint32_t pid) {
    // Larger values would turn negative as pid_t, and kill takes zero and negative numbers as
    // process groups.
    if (pid == 0 || pid > 0x7FFFFFFFu)
        return false;
    // Signal 0 only checks and sends nothing; EPERM means the process exists but may not be
    // signalled.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

Process Process::Start(const std::vector<std::string>& argv, const SpawnOptions& options,
                       std::string* error) {
    Process child;
    if (argv.empty()) {
        if (error)
            *error = "no program to start";
        return child;
    }
    std::vector<std::string> args = argv;
    std::vector<char*> argp = Pointers(args);
    // Declared outside the block because envp points into these strings until the spawn.
    std::vector<std::string> env;
    std::vector<char*> envp;
    if (!options.unsetEnv.empty()) {
        env = EnvironmentWithout(options.unsetEnv);
        envp = Pointers(env);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (options.pipeOutput) {
        // Close-on-exec: programs started at the same time from another thread must not hold
        // this pipe open (the reader would wait for them).
        if (pipe2(fds, O_CLOEXEC) != 0) {
            if (error)
                *error = std::string("pipe: ") + std::strerror(errno);
            posix_spawn_file_actions_destroy(&actions);
            return child;
        }
        // The duplicate on standard output does not carry close-on-exec, so it survives into the
        // program while both original ends close.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    } else if (!options.outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // What this process has buffered is written before the child writes anything.
    std::fflush(nullptr);
    pid_t pid = -1;
    char** envArg = envp.empty() ? environ : envp.data();
    int err = options.searchPath
                  ? posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envArg)
                  : posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envArg);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or ReadOutput would never see the end of the output.
    if (fds[1] >= 0)
        close(fds[1]);
    if (err != 0) {
        if (fds[0] >= 0)
            close(fds[0]);
        if (error)
            *error = "cannot start " + argv[0] + ": " + std::strerror(err);
        return child;
    }
    child.pid_ = pid;
    child.id_ = static_cast<uint32_t>(pid);
    child.output_ = fds[0];
    return child;
}

Process::Process(Process&& other) noexcept {
    *this = std::move(other);
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        Reset();
        pid_ = other.pid_;
        output_ = other.output_;
        id_ = other.id_;
        exitCode_ = other.exitCode_;
        done_ = other.done_;
        // The source gives up the child and the pipe, so its destructor neither kills nor closes
        // what moved here.
        other.pid_ = -1;
        other.output_ = -1;
        other.id_ = 0;
        other.done_ = false;
    }
    return *this;
}

Process::~Process() {
    Reset();
}

void Process::Reset() {
    // A child still running is killed and collected, so this can block briefly but leaves no
    // zombie.
    if (Valid() && !done_)
        Kill();
    if (output_ >= 0)
        close(output_);
    output_ = -1;
    pid_ = -1;
    id_ = 0;
}

bool Process::Valid() const {
    return pid_ > 0;
}

bool Process::Running() {
    if (!Valid() || done_)
        return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    // 0 means the child has not ended; any other result is final, with -1 as exit code when
    // waitpid failed.
    if (r == 0)
        return true;
    done_ = true;
    exitCode_ = r == pid_ ? ExitCode(status) : -1;
    return false;
}

int Process::Wait() {
    if (!Valid())
        return -1;
    if (!done_) {
        int status = 0;
        pid_t r;
        while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        exitCode_ = r == pid_ ? ExitCode(status) : -1;
        done_ = true;
    }
    return exitCode_;
}

void Process::Kill() {
    // Once collected, the id may belong to another process, so no signal is sent after done_.
    if (!Valid() || done_)
        return;
    kill(pid_, SIGKILL);
    Wait();
}

// Blocks until every write end is closed. For large output call it before Wait, since a child
// facing a full pipe cannot finish. A second call returns an empty string.
std::string Process::ReadOutput() {
    std::string out;
    if (output_ < 0)
        return out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(output_, buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(output_);
    output_ = -1;
    return out;
}

std::string SpawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty())
        return "no program to start";
    std::vector<std::string> args = argv;
    // Built before the fork, so the child needs no memory allocation before execv.
    std::vector<char*> argp = Pointers(args);
    pid_t child = fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        // A second fork, so that the program is nobody's child to wait for.
        setsid();
        // The first child leaves at once through _exit, which skips exit handlers and does not
        // write copied stdio buffers a second time.
        if (fork() != 0)
            _exit(0);
        int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            dup2(null, fd);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        execv(argp[0], argp.data());
        _exit(127);
    }
    // Collects the first child, which ends right after its fork, so the wait is short and does not
    // depend on the program.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {};
}

} // namespace mdac::testbed
