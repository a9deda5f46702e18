#include "Board.h"

#ifdef _WIN32
#include <windows.h>

#include <tlhelp32.h>
#endif

#include "hostkit/Process.h"

namespace velmarctl {

std::string EnsureBoardProcess(const std::string& board, const std::vector<std::string>& serveArgs,
                               bool* started) {
    std::vector<std::string> argv{mdac::testbed::SelfPath()};
    if (argv[0].empty()) {
        *started = false;
        return "board " + board + ": cannot tell where velmarctl is";
    }
    argv.insert(argv.end(), serveArgs.begin(), serveArgs.end());
    return mdac::hostkit::EnsureBoardProcess(board, argv, started);
}

namespace {
#ifdef _WIN32
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

} // namespace

void LetGoOfStartersStreams() {
#if defined(_WIN32) && defined(__i386__)
    // Wine runs this 32-bit program as a 32-bit Linux process; the Linux system calls open,
    // dup2 and close (numbers 5, 63 and 6 of the i386 interface) put /dev/null in place of
    // the three standard descriptors wine's process was started with. Nothing of the Windows
    // side uses them: the board process has no standard handles.
    if (!UnderWine())
        return;
    // The i386 kernel takes the call number in eax and the arguments in ebx, ecx and edx, and
    // returns a negative number on error. The memory clobber tells the compiler that the call may
    // read or write memory, such as the path.
    auto call = [](long nr, long a, long b, long c) {
        long ret;
        __asm__ volatile("int $0x80" : "=a"(ret) : "a"(nr), "b"(a), "c"(b), "d"(c) : "memory");
        return ret;
    };
    static const char kNull[] = "/dev/null";
    const long null = call(5, reinterpret_cast<long>(kNull), 2 /* O_RDWR */, 0);
    if (null < 0)
        return;
    for (long fd = 0; fd < 3; ++fd)
        if (fd != null)
            call(63, null, fd, 0);
    // If one of the standard descriptors was closed, open may have returned 0, 1 or 2. That one is
    // then already in place and must stay open; a higher one is a spare copy.
    if (null > 2)
        call(6, null, 0, 0);
#endif
}

#ifdef _WIN32
namespace {

// Creation time in 100 ns steps, or 0 when it cannot be read; the caller treats 0 as unknown.
uint64_t StartTime(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

// Whether wine's service manager came up after this process started: then this run started
// wine's server, and the server and its services hold this run's standard error.
bool WineServerStartedByThisRun() {
    const uint64_t self = StartTime(GetCurrentProcess());
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE || self == 0)
        return false;
    bool after = false;
    PROCESSENTRY32 e{};
    // Process32First fails unless the size is filled in beforehand.
    e.dwSize = sizeof e;
    for (BOOL ok = Process32First(snap, &e); ok; ok = Process32Next(snap, &e)) {
        if (lstrcmpiA(e.szExeFile, "services.exe") != 0)
            continue;
        if (HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID)) {
            const uint64_t t = StartTime(h);
            // A service manager up to one second older than this run still counts as started by
            // it: 0.4 s older does, 3 s older does not.
            after = t != 0 && t + 10000000u >= self; // 1 s in 100 ns steps
            CloseHandle(h);
        }
        break;
    }
    CloseHandle(snap);
    return after;
}

} // namespace
#endif

std::string StreamsKeptOpenNote() {
#ifdef _WIN32
    if (!UnderWine())
        return {};
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (!err || err == INVALID_HANDLE_VALUE || GetFileType(err) != FILE_TYPE_PIPE ||
        !WineServerStartedByThisRun())
        return {};
    return "this run started wine's server, which keeps this run's standard error open while "
           "the board process runs (up to an hour): a pipe on it ends with `board reset`; "
           "start the board with a first run without the pipe (`wine velmarctl.exe --board "
           "NAME avail </dev/null >/dev/null 2>&1`), and later piped runs return at once";
#else
    return {};
#endif
}

} // namespace velmarctl
