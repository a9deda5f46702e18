// The device's property block: the generic PropBlock wrapped in a DevPropBlock, with the device
// clock value and the rate it gives in place of the generic clock values. The device has no
// code-type or data-format setting of its own in the dialog, so applying leaves both alone.
#include <new>

#include <mdacvelmar/dac.h>

#include "dac/PropBlockApply.h"
#include "device/DacVelmarSrv.h"

namespace mdac {

void* CDacVelmarSrv::MakePropBlock(ModuleLink* module) {
    DevPropBlock* dev = new (std::nothrow) DevPropBlock{};
    if (!dev)
        return nullptr;
    PropBlock* p = static_cast<PropBlock*>(CDacSrv::MakePropBlock(module));
    if (!p) {
        delete dev;
        return nullptr;
    }
    dev->prop = p;

    const SrvParamBlock* block = Block();
    p->codeType = block ? block->encoding : 0;

    // The device's own clocking, from the generic values: having no clock-source register, the
    // device leaves the generic source number in place.
    Clocking c;
    c.source = p->clockSource;
    c.clock = p->clock;
    c.rate = p->rate;
    ReadClocking(module, ClockOps::Own, &c);
    p->clockSource = c.source;
    p->clock = c.clock;
    p->rate = c.rate;
    // Offset 121 keeps the frequency the generic operations reported.
    return dev;
}

void CDacVelmarSrv::FreePropBlock(void* block) {
    DevPropBlock* dev = static_cast<DevPropBlock*>(block);
    if (!dev)
        return;
    CDacSrv::FreePropBlock(dev->prop);
    delete dev;
}

StatusWord CDacVelmarSrv::SetProperties(ModuleLink* module, void* propBlock) {
    const DevPropBlock* dev = static_cast<const DevPropBlock*>(propBlock);
    if (!dev || !dev->prop)
        return STATUS_OK;
    PropBlock& p = *dev->prop;
    ApplyMaskAndMaster(*this, module, p);
    ApplyStartAndCounters(*this, module, p);

    // The device's own clocking; the rate obtained goes back into the block, for the dialog to
    // show.
    Clocking c;
    c.source = p.clockSource;
    c.clock = p.clock;
    c.rate = p.rate;
    ApplyClocking(module, ClockOps::Own, &c);
    p.rate = c.rate;
    return STATUS_OK;
}

} // namespace mdac
