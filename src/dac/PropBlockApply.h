// Parts of applying a property block that the generic and the device service share.
#pragma once

#include <mdacvelmar/dac.h>

namespace mdac {

class CDacSrv;
class CModule;

// Channel mask (DacUnit register 0x10, bits 0-15) and master bits, as SET_MASTER_MODE.
void ApplyMaskAndMaster(CDacSrv& service, CModule* module, const PropBlock& p);
// Start conditions through the generic SetStartMode (flag15 kept as the hardware holds it),
// then the start-delay, output-sample and skip-sample enables and counters.
void ApplyStartAndCounters(CDacSrv& service, CModule* module, const PropBlock& p);

} // namespace mdac
