// Loading libraries the way a host does (LoadLibraryA on Windows, dlopen elsewhere): the driver
// through its exports, and any other library (the host log stand-in, a dialog library). Used by
// the tests and by velmarctl.
#pragma once

#include <memory>
#include <string>

#include <mdacvelmar/side.h>

#include "hostkit/PublishedModule.h"

namespace mdac::testbed {

// Folder of the running program, with a trailing separator ("" when unknown).
std::string ExecutableDir();
bool FileExists(const std::string& path);

// One loaded library; released when the object goes.
class Library {
public:
    // global: the library's symbols become visible to libraries loaded later (posix only).
    // Null on failure, with the reason in *error: the file, and what the platform tells of the
    // cause (on Windows the error code and, for a library that exists but does not load, the
    // first library it imports that cannot be found).
    static std::unique_ptr<Library> Open(const std::string& path, bool global, std::string* error);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    void* Symbol(const char* name) const; // null when absent
    void* Handle() const { return handle_; }
    // Releases a handle that someone else obtained (the dialog library the driver loaded).
    static void Release(void* handle);

private:
    explicit Library(void* handle) : handle_(handle) {}
    void* handle_;
};

// The driver library with its four exports looked up.
class DriverLibrary {
public:
    // Null when the library cannot be opened or lacks one of the exports (LastError says why).
    static std::unique_ptr<DriverLibrary> Load(const std::string& path = DefaultPath());
    // libmdacvelmar.so / mdacvelmar.dll in the running program's folder.
    static std::string DefaultPath();
    static std::string LastError();
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    void* Symbol(const char* name) const { return lib_->Symbol(name); }
    void* Handle() const { return lib_->Handle(); }

    SIDE_initData_fn initData = nullptr;
    SIDE_initAuto_fn initAuto = nullptr;
    SIDE_entry_fn entry = nullptr;
    SIDE_propDlg_fn propDlg = nullptr;
    // What a PublishedModule makes and drives a module with.
    DriverEntries Entries() const { return {initData, initAuto, entry}; }

private:
    DriverLibrary() = default;
    std::unique_ptr<Library> lib_;
};

} // namespace mdac::testbed
