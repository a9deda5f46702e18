/*
 * Wraps one dynamic library handle for Windows and posix, and finds files and the program's own
 * folder. An object holds at most one library: Load releases the previous one, and Symbol returns
 * null while none is loaded.
 */
#include "DynLib.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace velmarctl {

bool DynLib::Load(const std::string& path, bool global) {
    // The old library goes first, so after a failed load the object is empty, and symbols taken
    // from it earlier must no longer be used.
    Free();
#ifdef _WIN32
    (void)global;
    handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (!handle_)
        error_ = "LoadLibrary failed with error " + std::to_string(GetLastError());
#else
    // RTLD_NOW resolves functions at load time, so a missing one is reported here and not at its
    // first call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (!handle_) {
        const char* e = dlerror();
        error_ = e ? e : "dlopen failed";
    }
#endif
    return handle_ != nullptr;
}

void* DynLib::Symbol(const char* name) const {
    if (!handle_)
        return nullptr;
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

void DynLib::Free() {
    if (handle_)
        FreeHandle(handle_);
    handle_ = nullptr;
}

void DynLib::FreeHandle(void* handle) {
    if (!handle)
        return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

std::string DynLib::ProgramDir() {
    std::string path;
#ifdef _WIN32
    char buf[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    // A length of MAX_PATH means that the path was cut off, so the folder is treated as unknown.
    if (n == 0 || n >= MAX_PATH)
        return {};
    path.assign(buf, n);
    size_t cut = path.find_last_of("\\/");
#else
    char buf[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return {};
    // readlink does not terminate the text, so the count has to give the length.
    path.assign(buf, static_cast<size_t>(n));
    size_t cut = path.find_last_of('/');
#endif
    if (cut == std::string::npos)
        return {};
    return path.substr(0, cut + 1);
}

bool DynLib::FileExists(const std::string& path) {
    // Tests by opening, so a file that exists but cannot be read counts as absent.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

} // namespace velmarctl
