// What a service may use of the module that offers it: the identification number that names
// the service's shared objects, the module's name (the property dialog's title shows it),
// register access through the host, and the host-facing object handed to the dialog library.
// Services and their command handlers see the module only through this interface, never as
// the module class.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mdacvelmar/side.h>

namespace mdac {

// Room of the module's object name, terminator included.
constexpr size_t kModuleNameRoom = 32;

class ModuleLink {
public:
    // The module's identification number; 0xFFFFFFFF when none is known.
    virtual uint32_t Pid() const = 0;
    // The object name, NUL-terminated within kModuleNameRoom bytes.
    virtual const char* Name() const = 0;
    // One register access through the host (RegAccess and its operations: mdacvelmar/side.h).
    virtual StatusWord AccessRegister(uint32_t op, RegAccess* access) = 0;
    // The object the host holds, as the property-dialog library is given it.
    virtual SideModule* HostObject() = 0;

protected:
    ~ModuleLink() = default;
};

} // namespace mdac
