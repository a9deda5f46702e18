#include "LogCapture.h"

#include <cstdint>

#include "hostkit/HostLoader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace mdac::testbed {

namespace {
extern "C" {
typedef int32_t(MDAC_CDECL* CountFn)(void);
typedef int32_t(MDAC_CDECL* GetFn)(int32_t, char*, uint32_t);
typedef void(MDAC_CDECL* ResetFn)(void);
}

struct Zab {
    CountFn count = nullptr;
    GetFn get = nullptr;
    ResetFn reset = nullptr;
};

const Zab& Standin() {
    // The initialiser runs once, on first use, and a failed lookup is kept as well: later captures
    // do not try again.
    static const Zab zab = [] {
        Zab z;
#ifdef _WIN32
        HMODULE h = GetModuleHandleA("ZAB.DLL");
        if (!h)
            h = LoadLibraryA((ExecutableDir() + "ZAB.dll").c_str());
        if (!h)
            return z;
        auto sym = [h](const char* n) { return reinterpret_cast<void*>(GetProcAddress(h, n)); };
#else
        // Kept loaded for the life of the process; RTLD_GLOBAL puts ZABI_print where
        // dlsym(RTLD_DEFAULT) looks.
        void* h = dlopen((ExecutableDir() + "libzab.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!h)
            return z;
        auto sym = [h](const char* n) { return dlsym(h, n); };
#endif
        z.count = reinterpret_cast<CountFn>(sym("ZABTEST_count"));
        z.get = reinterpret_cast<GetFn>(sym("ZABTEST_get"));
        z.reset = reinterpret_cast<ResetFn>(sym("ZABTEST_reset"));
        // All three or none, so a caller needs to test only the one pointer it is about to use.
        if (!z.count || !z.get || !z.reset)
            z = Zab{};
        return z;
    }();
    return zab;
}
} // namespace

LogCapture::LogCapture() {
    const Zab& z = Standin();
    start_ = z.count ? z.count() : 0;
}

bool LogCapture::Available() const {
    return Standin().count != nullptr;
}

std::vector<std::string> LogCapture::Lines() const {
    std::vector<std::string> out;
    const Zab& z = Standin();
    if (!z.count)
        return out;
    int n = z.count();
    // After ResetAll the count starts again below start_: everything kept is new.
    for (int i = start_ <= n ? start_ : 0; i < n; ++i) {
        char buf[1024];
        // A negative result means no line was delivered, and that index is skipped.
        if (z.get(i, buf, sizeof buf) >= 0)
            out.emplace_back(buf);
    }
    return out;
}

void LogCapture::Clear() {
    const Zab& z = Standin();
    start_ = z.count ? z.count() : 0;
}

void LogCapture::ResetAll() {
    const Zab& z = Standin();
    if (z.reset)
        z.reset();
}

} // namespace mdac::testbed
