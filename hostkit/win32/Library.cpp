// Libraries on Windows: LoadLibraryA, and for a library that exists but does not load, the first
// library it imports that cannot be found.
#include "LibraryOs.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include <windows.h>

#include "hostkit/HostLoader.h"

namespace mdac::testbed {

namespace {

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

} // namespace

void* OpenLibrary(const std::string& path, bool global, std::string* error) {
    (void)global;
    // No error dialog from the system while loading: the caller reports the failure.
    UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    void* handle = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    DWORD code = handle ? 0 : GetLastError();
    SetErrorMode(oldMode);
    if (!handle && error)
        *error = WindowsLoadError(path, code);
    return handle;
}

void* LibrarySymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void CloseLibrary(void* handle) {
    FreeLibrary(static_cast<HMODULE>(handle));
}

} // namespace mdac::testbed
