// Loads the built driver library through its exports, the way a host does.
#pragma once

#include <memory>
#include <string>

#include <mdacvelmar/side.h>

namespace mdac::testbed {

// Folder of the running program, with a trailing separator ("" when unknown).
std::string ExecutableDir();

class DriverLibrary {
public:
    // Opens the library (dlopen / LoadLibraryA) and looks up the four exports; null when the
    // library cannot be opened or lacks one of them (LastError says why).
    static std::unique_ptr<DriverLibrary> Load(const std::string& path = DefaultPath());
    // libmdacvelmar.so / mdacvelmar.dll in the running program's folder.
    static std::string DefaultPath();
    static std::string LastError();
    ~DriverLibrary(); // dlclose / FreeLibrary
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    void* Symbol(const char* name) const; // any other export (null when absent)
    void* Handle() const { return handle_; }

    SIDE_initData_fn initData = nullptr;
    SIDE_initAuto_fn initAuto = nullptr;
    SIDE_entry_fn entry = nullptr;
    SIDE_propDlg_fn propDlg = nullptr;

private:
    DriverLibrary() = default;
    void* handle_ = nullptr;
};

} // namespace mdac::testbed
