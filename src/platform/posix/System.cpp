// Dynamic libraries, sleeping and the host's log function on posix.
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <unistd.h>

#include "platform/Fault.h"
#include "platform/Platform.h"
#include "platform/posix/WriteAll.h"

namespace mdac::plat {

void* LibraryLoad(const char* name) {
    if (!name || !*name || FaultDue(Op::LibraryLoad))
        return nullptr;
    std::string file = name;
    const size_t n = file.size();
    if (file.find('/') == std::string::npos && !(n >= 3 && file.compare(n - 3, 3, ".so") == 0))
        file = "lib" + file + ".so";
    // RTLD_LOCAL: a plug-in's symbols must not satisfy anybody else's, as with LoadLibrary.
    void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib || file.find('/') != std::string::npos)
        return lib;
    // A bare name not found on the search path: the driver's own folder, as its run path
    // ($ORIGIN) says. The run path alone is not enough where dlopen is intercepted (sanitizer
    // runtimes call it from their own library, whose run path is searched instead).
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&LibraryLoad), &self) || !self.dli_fname)
        return nullptr;
    std::string beside = self.dli_fname;
    const size_t cut = beside.find_last_of('/');
    if (cut == std::string::npos)
        return nullptr;
    beside.resize(cut + 1);
    beside += file;
    return dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* LibrarySymbol(void* lib, const char* name) {
    // A null handle is RTLD_DEFAULT to dlsym, a search of the whole process; GetProcAddress
    // looks in one module only.
    if (!lib || !name)
        return nullptr;
    return dlsym(lib, name);
}

void LibraryFree(void* lib) {
    if (lib)
        dlclose(lib);
}

void SleepMs(uint32_t ms) {
    struct timespec left;
    left.tv_sec = static_cast<time_t>(ms / 1000);
    left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

namespace {
using PrintFn = int (*)(int32_t, const char*, const char*);
std::atomic<PrintFn> g_hostPrint{nullptr};
} // namespace

void HostPrint(int32_t level, const char* source, const char* message) {
    if (!source)
        source = "";
    if (!message)
        message = "";
    // The host exports ZABI_print from its own program or a library it loaded globally. Look
    // again until it is found: the host may provide it after our first message.
    PrintFn print = g_hostPrint.load(std::memory_order_acquire);
    if (!print) {
        print = reinterpret_cast<PrintFn>(dlsym(RTLD_DEFAULT, "ZABI_print"));
        if (print)
            g_hostPrint.store(print, std::memory_order_release);
    }
    if (print) {
        print(level, source, message);
        return;
    }
    try {
        // One write per line, so that lines of several threads or processes do not interleave.
        std::string line = std::to_string(level) + " [" + source + "] " + message;
        if (line.back() != '\n')
            line += '\n';
        posix::WriteAll(STDERR_FILENO, line.data(), line.size());
    } catch (...) {
        // Out of memory: the line is lost, the caller goes on.
    }
}

} // namespace mdac::plat
