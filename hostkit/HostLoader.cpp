// Loading libraries the way a host does; the system calls are in posix/ and win32/Library.cpp.
#include "hostkit/HostLoader.h"

#include <cstdio>

#include "LibraryOs.h"
#include "hostkit/Process.h"

namespace mdac::testbed {

namespace {

// Text of the latest failed DriverLibrary::Load; each Load clears it first.
std::string g_lastError;

} // namespace

// The result keeps its trailing separator, so a file name can be appended directly: "/opt/t/run"
// gives "/opt/t/". A path without a separator gives an empty string.
std::string ExecutableDir() {
    std::string path = SelfPath();
#ifdef _WIN32
    // Windows paths may use either slash.
    size_t cut = path.find_last_of("\\/");
#else
    size_t cut = path.rfind('/');
#endif
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Tests by opening for reading, so a file that exists but cannot be read counts as missing.
bool FileExists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

// On success the Library owns the handle and closes it in its destructor.
std::unique_ptr<Library> Library::Open(const std::string& path, bool global, std::string* error) {
    void* handle = OpenLibrary(path, global, error);
    return handle ? std::unique_ptr<Library>(new Library(handle)) : nullptr;
}

Library::~Library() {
    Release(handle_);
}

void* Library::Symbol(const char* name) const {
    return handle_ && name ? LibrarySymbol(handle_, name) : nullptr;
}

void Library::Release(void* handle) {
    if (handle)
        CloseLibrary(handle);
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
    std::unique_ptr<Library> lib = Library::Open(path, false, &g_lastError);
    if (!lib)
        return nullptr;
    std::unique_ptr<DriverLibrary> driver(new DriverLibrary);
    driver->initData = reinterpret_cast<SIDE_initData_fn>(lib->Symbol("SIDE_initData"));
    driver->initAuto = reinterpret_cast<SIDE_initAuto_fn>(lib->Symbol("SIDE_initAuto"));
    driver->entry = reinterpret_cast<SIDE_entry_fn>(lib->Symbol("SIDE_entry"));
    driver->propDlg = reinterpret_cast<SIDE_propDlg_fn>(lib->Symbol("SIDE_propDlg"));
    // All four entry points are required. On this return the local lib closes the library again.
    if (!driver->initData || !driver->initAuto || !driver->entry || !driver->propDlg) {
        g_lastError = path + " lacks one of SIDE_initData, SIDE_initAuto, SIDE_entry, SIDE_propDlg";
        return nullptr;
    }
    // The driver takes the library over, since the function pointers are valid only while it stays
    // loaded.
    driver->lib_ = std::move(lib);
    return driver;
}

} // namespace mdac::testbed
