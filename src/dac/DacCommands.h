// The DAC command set: one constant record per code, carrying its handler, shared by every DAC
// service in the process.
#pragma once

#include <cstddef>

#include "service/Service.h"

namespace mdac {

class CDacSrv;

constexpr size_t kDacCommandCount = 51;
extern const CommandRecord kDacCommands[kDacCommandCount];

// Appends the DAC commands to the service's list, all or none: when the list cannot grow it
// throws std::bad_alloc before registering any.
void RegisterDacCommands(CDacSrv& service);

} // namespace mdac
