// velmarctl is the host: the driver library it loads imports ZABI_print from ZAB.DLL, but
// velmarctl.exe itself must start without ZAB.DLL, so that it can say that the driver cannot
// find it. The board's shared tables come from the platform layer's mapping functions, which
// share one object with the platform's log call; velmarctl never logs through it, and the
// reference resolves here instead of to an import from ZAB.DLL.
#ifdef _WIN32
#include <cstdint>
#include <cstdio>

namespace {
int __cdecl VelmarctlPrint(int32_t level, const char* source, const char* message) {
    return std::fprintf(stderr, "velmarctl: log %d %s: %s\n", static_cast<int>(level),
                        source ? source : "", message ? message : "");
}
} // namespace

// The import slot a __declspec(dllimport) reference reads (i686 adds the leading underscore).
extern "C" {
extern int(__cdecl* _imp__ZABI_print)(int32_t, const char*, const char*);
int(__cdecl* _imp__ZABI_print)(int32_t, const char*, const char*) = VelmarctlPrint;
}
#endif
