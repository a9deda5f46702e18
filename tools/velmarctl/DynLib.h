// Loading a dynamic library as a host does: LoadLibraryA on Windows, dlopen elsewhere.
#pragma once

#include <string>

namespace velmarctl {

class DynLib {
public:
    DynLib() = default;
    ~DynLib() { Free(); }
    DynLib(const DynLib&) = delete;
    DynLib& operator=(const DynLib&) = delete;

    // global: make the library's symbols visible to libraries loaded later (posix only).
    bool Load(const std::string& path, bool global = false);
    void* Symbol(const char* name) const;
    void Free();
    bool Loaded() const { return handle_ != nullptr; }
    const std::string& Error() const { return error_; }

    // Releases a handle that someone else obtained (the dialog library the driver loaded).
    static void FreeHandle(void* handle);
    // Folder of the running program, with a trailing separator; empty when unknown.
    static std::string ProgramDir();
    static bool FileExists(const std::string& path);

private:
    void* handle_ = nullptr;
    std::string error_;
};

} // namespace velmarctl
