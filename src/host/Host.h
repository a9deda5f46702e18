// The driver's side of the host framework: the register-access callback the host installs, the
// host's log function, and the allocations the creation path makes on the host's behalf.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include <mdacvelmar/side.h>

#include "platform/Fault.h"

namespace mdac::host {

// Level and source tag of the driver's only log lines (the creation path out of memory).
constexpr int32_t kLogLevelError = 3;
constexpr const char* kLogSource = "EKOINI";

// Writes one line through the host's ZABI_print.
void Log(int32_t level, const char* source, const char* message);

// Calls the host's register-access function as (context, 0, op, access) and returns its status
// unchanged. Without an installed function nothing is called and the result is ERR_FAILED.
StatusWord CallRegisterAccess(HostCallback callback, void* context, uint32_t op, RegAccess* access);

// Allocates one object of the creation path (the module object, its records, its service).
// Throws std::bad_alloc when memory is exhausted or a test made the allocation fail (the
// platform's fault seam, operation Allocate); the library's entry points turn that into
// ERR_NO_MEMORY.
template <class T, class... Args>
T* New(Args&&... args) {
    if (plat::FaultDue(plat::Op::Allocate))
        throw std::bad_alloc();
    return new T(std::forward<Args>(args)...);
}

} // namespace mdac::host
