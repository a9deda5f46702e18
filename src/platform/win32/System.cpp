// Dynamic libraries, sleeping and the host's log function on Windows.
#include <windows.h>

#include <cstdint>

#include "platform/Platform.h"

extern "C" __declspec(dllimport) int __cdecl ZABI_print(int32_t level, const char* source,
                                                        const char* message);

namespace mdac::plat {

void* LibraryLoad(const char* name) {
    if (!name || !*name)
        return nullptr;
    // No "cannot find a DLL" dialog box for a missing library or dependency: the caller
    // reports the failure itself.
    DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    HMODULE lib = LoadLibraryA(name);
    SetThreadErrorMode(oldMode, nullptr);
    return reinterpret_cast<void*>(lib);
}

void* LibrarySymbol(void* lib, const char* name) {
    if (!lib || !name)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void LibraryFree(void* lib) {
    if (lib)
        FreeLibrary(static_cast<HMODULE>(lib));
}

void SleepMs(uint32_t ms) {
    Sleep(ms);
}

void HostPrint(int32_t level, const char* source, const char* message) {
    ZABI_print(level, source ? source : "", message ? message : "");
}

} // namespace mdac::plat
