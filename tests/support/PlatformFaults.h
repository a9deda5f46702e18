// System errors to hand the platform fault seam (platform/Fault.h), as each target's system
// reports them: errno values on posix, GetLastError values on Windows.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

#include "ChildProcess.h"
#include "platform/Fault.h"

namespace mdac::test {

#ifdef _WIN32
constexpr int kErrDenied = 5;     // ERROR_ACCESS_DENIED
constexpr int kErrNoMemory = 8;   // ERROR_NOT_ENOUGH_MEMORY
constexpr int kErrDiskFull = 112; // ERROR_DISK_FULL
#else
constexpr int kErrDenied = EACCES;
constexpr int kErrNoMemory = ENOMEM;
constexpr int kErrDiskFull = ENOSPC;
#endif

using mdac::testing::ScopedPlatformFault;

// Opens the service's shared area as a refusal of the system leaves it (op: the mapping or its
// view fails): under a name of its own, since its named mutex is made for real. The service
// then has its mutex and no block, through the same steps as in a host's process.
template <class Service>
void OpenRefusedArea(Service& service, const void* block, uint32_t length,
                     plat::Op op = plat::Op::MappingCreate) {
    const std::string name = UniqueName("R");
    service.Assign(name.c_str(), name.size() + 1, static_cast<uint32_t>(service.Slot()));
    ScopedPlatformFault refused(op, kErrNoMemory);
    service.OpenSharedArea(block, length);
}

} // namespace mdac::test
