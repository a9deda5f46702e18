// The DAC command set: one process-wide record per code, bound to its handler by every DAC
// service's constructor.
#pragma once

#include <cstddef>

namespace mdac {

class CDacSrv;

constexpr size_t kDacCommandCount = 51;

// Appends the DAC commands to the service's list, all or none: when the list cannot grow it
// throws std::bad_alloc before registering any.
void RegisterDacCommands(CDacSrv& service);

} // namespace mdac
