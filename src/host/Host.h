// The driver's side of the host framework: the register-access callback the host installs, the
// host's log function, and the allocations the creation path makes on the host's behalf.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include <mdacvelmar/side.h>

namespace mdac::host {

// Level and source tag of the driver's only log lines (the creation path out of memory).
constexpr int32_t kLogLevelError = 3;
constexpr const char* kLogSource = "EKOINI";

// Writes one line through the host's ZABI_print.
void Log(int32_t level, const char* source, const char* message);

// Calls the host's register-access function as (context, 0, op, access) and returns its status
// unchanged. Without an installed function nothing is called and the result is ERR_FAILED.
StatusWord CallRegisterAccess(HostCallback callback, void* context, uint32_t op, RegAccess* access);

// False when the next allocation of the creation path is to fail (see
// mdac::testing::FailNextAllocations); consumes one allocation either way.
bool AllocationAllowed();

// Allocates one object of the creation path (the module object, its records, its service).
// Throws std::bad_alloc when memory is exhausted or a test made the allocation fail; the
// library's entry points turn that into ERR_NO_MEMORY.
template <class T, class... Args>
T* New(Args&&... args) {
    if (!AllocationAllowed())
        throw std::bad_alloc();
    return new T(std::forward<Args>(args)...);
}

} // namespace mdac::host

namespace mdac::testing {

// Test hook: after `skip` further allocations of the creation path have succeeded, the next
// `count` ones fail as if memory were exhausted. FailNextAllocations(0) switches it off.
void FailNextAllocations(uint32_t count, uint32_t skip = 0);

} // namespace mdac::testing
