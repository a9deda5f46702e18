// Dynamic libraries, sleeping and the host's log function on Windows.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/Fault.h"
#include "platform/Platform.h"

extern "C" __declspec(dllimport) int __cdecl ZABI_print(int32_t level, const char* source,
                                                        const char* message);

namespace mdac::plat {

namespace {
// A bare name (no folder, no drive) in the folder of the module this code is in: the driver's
// own folder. The name gets ".dll" when it has no extension, as the loader would add it. The
// library's own dependencies are then looked for beside it too. Null when the library does
// not load (the loader's error stays) or the path does not fit (ERROR_MOD_NOT_FOUND).
HMODULE LoadBesideDriver(const char* name) {
    HMODULE self = nullptr;
    char path[MAX_PATH];
    DWORD n = 0;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&LoadBesideDriver), &self))
        n = GetModuleFileNameA(self, path, sizeof path);
    SetLastError(ERROR_MOD_NOT_FOUND);
    if (n == 0 || n >= sizeof path)
        return nullptr;
    char* cut = std::strrchr(path, '\\');
    if (char* slash = std::strrchr(path, '/'); slash && (!cut || slash > cut))
        cut = slash;
    if (!cut)
        return nullptr;
    const size_t folder = static_cast<size_t>(cut + 1 - path);
    const char* ext = std::strchr(name, '.') ? "" : ".dll";
    if (folder + std::strlen(name) + std::strlen(ext) >= sizeof path)
        return nullptr;
    std::snprintf(cut + 1, sizeof path - folder, "%s%s", name, ext);
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
} // namespace

void* LibraryLoad(const char* name) {
    if (!name || !*name || FaultDue(Op::LibraryLoad))
        return nullptr;
    // No "cannot find a DLL" dialog box for a missing library or dependency: the caller
    // reports the failure itself.
    DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    HMODULE lib = LoadLibraryA(name);
    // A bare name the loader's search order (the program's folder, the system folders, PATH)
    // does not find: the driver's own folder, where the driver's companion libraries are
    // installed, whichever folder the host program runs from. Paths are used as given.
    if (!lib && GetLastError() == ERROR_MOD_NOT_FOUND && !std::strpbrk(name, "\\/:"))
        lib = LoadBesideDriver(name);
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
