// Parts of applying a property block that the generic and the device service share.
#pragma once

#include <mdacvelmar/dac.h>

namespace mdac {

class CDacSrv;
class ModuleLink;

// Channel mask (reg::kChanMaskBits) and master bits, as SET_MASTER_MODE.
void ApplyMaskAndMaster(CDacSrv& service, ModuleLink* module, const PropBlock& p);
// Start conditions through the generic SetStartMode (flag15 kept as the hardware holds it),
// then the start-delay, output-sample and skip-sample enables and counters.
void ApplyStartAndCounters(CDacSrv& service, ModuleLink* module, const PropBlock& p);

} // namespace mdac
