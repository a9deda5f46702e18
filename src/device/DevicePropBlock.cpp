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

    // The device has no clock-source register: GetClkSource leaves the generic number in place.
    uint32_t source = p->clockSource;
    GetClkSource(module, &source);
    p->clockSource = source;
    double clock = p->clock;
    GetClkValue(module, source, &clock);
    p->clock = clock;
    double rate = p->rate;
    GetRate(module, &rate, clock);
    p->rate = rate;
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

    uint32_t source = p.clockSource;
    SetClkSource(module, source);
    double clock = p.clock;
    SetClkValue(module, source, &clock);
    // The rate obtained goes back into the block, for the dialog to show.
    double rate = p.rate;
    SetRate(module, &rate, source, clock);
    p.rate = rate;
    return STATUS_OK;
}

} // namespace mdac
