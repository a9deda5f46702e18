// The testbed plays the host, so it opens libraries with the operating system's own loader.
#define MDAC_TESTBED_NO_GTEST 1
#include "HostLoader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace mdac::testbed {

namespace {
// One slot for the whole process: the text of the latest failed Load, emptied when the next Load
// starts.
std::string g_lastError;

void* OsSymbol(void* handle, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}
} // namespace

std::string ExecutableDir() {
    std::string path;
#ifdef _WIN32
    char buf[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    // On truncation GetModuleFileNameA returns the buffer size, so n == MAX_PATH means a cut path.
    // It is dropped and the result is "".
    if (n > 0 && n < MAX_PATH)
        path.assign(buf, n);
    size_t cut = path.find_last_of("\\/");
#else
    char buf[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0)
        path.assign(buf, static_cast<size_t>(n));
    size_t cut = path.rfind('/');
#endif
    // The separator stays in the result, so a file name can be appended directly: "/a/run" gives
    // "/a/".
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string DriverLibrary::DefaultPath() {
#ifdef _WIN32
    return ExecutableDir() + "mdacvelmar.dll";
#else
    return ExecutableDir() + "libmdacvelmar.so";
#endif
}

std::string DriverLibrary::LastError() {
    return g_lastError;
}

std::unique_ptr<DriverLibrary> DriverLibrary::Load(const std::string& path) {
    g_lastError.clear();
#ifdef _WIN32
    void* handle = LoadLibraryA(path.c_str());
    if (!handle) {
        g_lastError = "LoadLibraryA(" + path + ") failed, error " + std::to_string(GetLastError());
        return nullptr;
    }
#else
    // RTLD_NOW makes an unresolved function fail here, not at its first call. RTLD_LOCAL keeps the
    // exports out of other libraries' symbol lookup.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read, so it is called once and its result kept.
        const char* e = dlerror();
        g_lastError = e ? e : ("dlopen(" + path + ") failed");
        return nullptr;
    }
#endif
    std::unique_ptr<DriverLibrary> lib(new DriverLibrary);
    // From here the object owns the handle: the early return below for a missing export closes the
    // library through the destructor.
    lib->handle_ = handle;
    lib->initData = reinterpret_cast<SIDE_initData_fn>(OsSymbol(handle, "SIDE_initData"));
    lib->initAuto = reinterpret_cast<SIDE_initAuto_fn>(OsSymbol(handle, "SIDE_initAuto"));
    lib->entry = reinterpret_cast<SIDE_entry_fn>(OsSymbol(handle, "SIDE_entry"));
    lib->propDlg = reinterpret_cast<SIDE_propDlg_fn>(OsSymbol(handle, "SIDE_propDlg"));
    if (!lib->initData || !lib->initAuto || !lib->entry || !lib->propDlg) {
        g_lastError = path + " lacks one of SIDE_initData, SIDE_initAuto, SIDE_entry, SIDE_propDlg";
        return nullptr;
    }
    return lib;
}

DriverLibrary::~DriverLibrary() {
    if (!handle_)
        return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

void* DriverLibrary::Symbol(const char* name) const {
    return handle_ && name ? OsSymbol(handle_, name) : nullptr;
}

} // namespace mdac::testbed
