// The EKODACVelmar's service: the generic DAC service with the device's own unit search,
// clocking, gain, release, property block, settings keys and sub-commands 64 to 70.
#pragma once

#include "dac/DacSrv.h"

namespace mdac {

class CDacVelmarSrv final : public CDacSrv {
public:
    explicit CDacVelmarSrv(ModuleLink* module) : CDacSrv(module) {}

    StatusWord SetProperties(ModuleLink* module, void* propBlock) override;
    StatusWord Relinquish(ModuleLink* module, uint32_t* reply, uint32_t code, void* param) override;
    void FindDacUnit(ModuleLink* module) override;
    void* MakePropBlock(ModuleLink* module) override;
    void FreePropBlock(void* block) override;
    StatusWord ReadIniSettings(ModuleLink* module, const char* file, const char* section) override;
    StatusWord WriteIniSettings(ModuleLink* module, const char* file, const char* section) override;
    // Both clock-source calls leave the hardware alone, and GetClkSource does not write *source,
    // so a caller has to preset it.
    StatusWord SetClkSource(ModuleLink* module, uint32_t source) override;
    StatusWord GetClkSource(ModuleLink* module, uint32_t* source) override;
    // The source argument is ignored. A clock of 100000000.7 is kept as 100000000 and read back as
    // that; a value of 2^32 or more loses its upper bits.
    StatusWord SetClkValue(ModuleLink* module, uint32_t source, double* clock) override;
    StatusWord GetClkValue(ModuleLink* module, uint32_t source, double* clock) override;
    // Channel 1 with value 20.0 writes 0x614, and with the shared block present GetGain then
    // returns 20.0. Channels from 3 up still reach the register and answer STATUS_OK, but nothing
    // is kept for GetGain.
    StatusWord SetGain(ModuleLink* module, DacChanParam* param, uint32_t channel) override;
    StatusWord GetGain(ModuleLink* module, DacChanParam* param, uint32_t channel) override;
    StatusWord SetSpecific(ModuleLink* module, void* record) override;

    static constexpr uint32_t kDacUnitId = MDAC_DAC_UNIT_ID;
};

} // namespace mdac
