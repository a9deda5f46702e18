// The platform layer on Windows: the Windows functions themselves. Handles are passed through
// as the opaque pointers of platform.h.
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

extern "C" __declspec(dllimport) int __cdecl ZABI_print(int32_t level, const char* source,
                                                        const char* message);

namespace mdac::plat {

namespace {
HANDLE AsHandle(const void* p) {
    return const_cast<HANDLE>(p);
}
} // namespace

Mutex* MutexCreate(const char* name) {
    return static_cast<Mutex*>(CreateMutexA(nullptr, FALSE, name));
}

WaitResult MutexWait(Mutex* m) {
    if (!m)
        return WaitResult::Failed;
    switch (WaitForSingleObject(AsHandle(m), INFINITE)) {
    case WAIT_OBJECT_0:
        return WaitResult::Acquired;
    case WAIT_ABANDONED:
        return WaitResult::Abandoned;
    default:
        return WaitResult::Failed;
    }
}

bool MutexRelease(Mutex* m) {
    return m && ReleaseMutex(AsHandle(m));
}

void MutexClose(Mutex* m) {
    if (m)
        CloseHandle(AsHandle(m));
}

Mapping* MappingCreate(const char* name, uint32_t size, bool* alreadyExisted) {
    if (alreadyExisted)
        *alreadyExisted = false;
    if (size == 0)
        return nullptr;
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
    // Read at once: the next call may change the thread's last error.
    DWORD error = GetLastError();
    if (h && alreadyExisted)
        *alreadyExisted = error == ERROR_ALREADY_EXISTS;
    return static_cast<Mapping*>(h);
}

void* MappingMapView(Mapping* m) {
    return m ? MapViewOfFile(AsHandle(m), FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
}

void MappingUnmapView(Mapping* /*m*/, void* view) {
    if (view)
        UnmapViewOfFile(view);
}

void MappingClose(Mapping* m) {
    if (m)
        CloseHandle(AsHandle(m));
}

namespace {
// The ANSI profile functions convert every string to UTF-16 in a counted string of at most
// 32767 characters; longer ones crash WritePrivateProfileStringA (observed under wine).
constexpr size_t kMaxProfileString = 32766;

bool Fits(const char* s) {
    return !s || std::strlen(s) <= kMaxProfileString;
}

// A name that no file can have ('*' is not allowed in Windows file names): reading it gives
// the default with the usual handling of blanks, quotes and buffer size.
const char kNoFile[] = ".\\*";
} // namespace

uint32_t ProfileRead(const char* section, const char* key, const char* defaultValue, char* buffer,
                     uint32_t size, const char* file) {
    if (!buffer || size == 0)
        return 0;
    char def[kMaxProfileString + 1];
    if (!Fits(defaultValue)) {
        std::memcpy(def, defaultValue, kMaxProfileString);
        def[kMaxProfileString] = '\0';
        defaultValue = def;
    }
    // Windows reads win.ini for a null file name; here that reads as a missing file.
    if (!file || !*file || !Fits(file) || !Fits(section) || !Fits(key))
        file = kNoFile;
    if (!Fits(section) || !Fits(key))
        section = key = "";
    return GetPrivateProfileStringA(section, key, defaultValue, buffer, size, file);
}

bool ProfileWrite(const char* section, const char* key, const char* value, const char* file) {
    if (!file || !*file || !Fits(file) || !Fits(section) || !Fits(key) || !Fits(value))
        return false;
    return WritePrivateProfileStringA(section, key, value, file) != 0;
}

void ProfileFlush(const char* file) {
    // Its result is 0 even when the flush worked (observed), so it tells nothing.
    if (file && *file)
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, file);
}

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
