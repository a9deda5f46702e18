// The DAC command set: one process-wide record per code, bound to its handler by every DAC
// service's constructor.
#pragma once

#include <cstddef>

namespace mdac {

class CDacSrv;

// Commands the CService constructor registers before the DAC commands.
constexpr size_t kStandardCommandCount = 4;
constexpr size_t kDacCommandCount = 51;

// Appends the DAC commands to the service's list; false when the list cannot grow, in which
// case the list holds none of them.
bool RegisterDacCommands(CDacSrv& service);

} // namespace mdac
