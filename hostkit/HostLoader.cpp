// The testbed plays the host, so it opens libraries with the operating system's own loader.
#include "hostkit/HostLoader.h"
#include "hostkit/Process.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace mdac::testbed {

namespace {

std::string g_lastError;

#ifdef _WIN32
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < (64u << 20))
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    if (at + 4 > b.size())
        return 0;
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return at + 2 > b.size() ? 0 : static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Names of the libraries a PE file imports (empty when the file is not one).
std::vector<std::string> ImportedLibraries(const std::string& path) {
    std::vector<std::string> names;
    std::vector<uint8_t> b = ReadAll(path);
    if (Le16(b, 0) != 0x5A4D)
        return names;
    size_t pe = Le32(b, 0x3C);
    if (Le32(b, pe) != 0x00004550)
        return names;
    size_t coff = pe + 4;
    uint16_t sections = Le16(b, coff + 2);
    uint16_t optSize = Le16(b, coff + 16);
    size_t opt = coff + 20;
    uint16_t magic = Le16(b, opt);
    size_t dirs = opt + (magic == 0x20B ? 112 : 96);
    uint32_t importRva = Le32(b, dirs + 8);
    size_t sect = opt + optSize;
    auto offsetOf = [&](uint32_t rva) -> size_t {
        for (uint16_t i = 0; i < sections; ++i) {
            size_t s = sect + 40u * i;
            uint32_t va = Le32(b, s + 12), size = Le32(b, s + 16), raw = Le32(b, s + 20);
            if (rva >= va && rva < va + size)
                return raw + (rva - va);
        }
        return 0;
    };
    size_t desc = offsetOf(importRva);
    for (int i = 0; desc && i < 256; ++i, desc += 20) {
        uint32_t nameRva = Le32(b, desc + 12);
        if (nameRva == 0)
            break;
        size_t at = offsetOf(nameRva);
        std::string name;
        while (at && at < b.size() && b[at] && name.size() < 260)
            name += static_cast<char>(b[at++]);
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

std::string SystemMessage(DWORD code) {
    char buf[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buf, sizeof buf, nullptr);
    std::string text(buf, n);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string WindowsLoadError(const std::string& path, DWORD code) {
    std::string text = "LoadLibraryA(" + path + ") failed, error " + std::to_string(code);
    std::string meaning = SystemMessage(code);
    if (!meaning.empty())
        text += " (" + meaning + ")";
    if (code == ERROR_MOD_NOT_FOUND && FileExists(path)) {
        // The file is there, so a library it imports is not: Windows does not say which, so
        // each one is looked up the way the loader searches for it.
        for (const std::string& dep : ImportedLibraries(path)) {
            HMODULE h = LoadLibraryExA(dep.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
            if (!h)
                return text + ": " + dep + ", which it needs, was not found";
            FreeLibrary(h);
        }
    } else if (code == ERROR_MOD_NOT_FOUND) {
        text += ": no such file";
    }
    return text;
}
#endif

void* OsSymbol(void* handle, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

} // namespace

std::string ExecutableDir() {
    std::string path = SelfPath();
#ifdef _WIN32
    size_t cut = path.find_last_of("\\/");
#else
    size_t cut = path.rfind('/');
#endif
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool FileExists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

std::unique_ptr<Library> Library::Open(const std::string& path, bool global, std::string* error) {
#ifdef _WIN32
    (void)global;
    // No error dialog from the system while loading: the caller reports the failure.
    UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    void* handle = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    DWORD code = handle ? 0 : GetLastError();
    SetErrorMode(oldMode);
    if (!handle) {
        if (error)
            *error = WindowsLoadError(path, code);
        return nullptr;
    }
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (!handle) {
        const char* e = dlerror();
        if (error)
            *error = e ? e : ("dlopen(" + path + ") failed");
        return nullptr;
    }
#endif
    return std::unique_ptr<Library>(new Library(handle));
}

Library::~Library() {
    Release(handle_);
}

void* Library::Symbol(const char* name) const {
    return handle_ && name ? OsSymbol(handle_, name) : nullptr;
}

void Library::Release(void* handle) {
    if (!handle)
        return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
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
    if (!driver->initData || !driver->initAuto || !driver->entry || !driver->propDlg) {
        g_lastError = path + " lacks one of SIDE_initData, SIDE_initAuto, SIDE_entry, SIDE_propDlg";
        return nullptr;
    }
    driver->lib_ = std::move(lib);
    return driver;
}

} // namespace mdac::testbed
