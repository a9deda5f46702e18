// The EKODACVelmar's service: the generic DAC service with the device's own unit search,
// clocking, gain, release, property block, settings keys and sub-commands 64 to 70.
#pragma once

#include "dac/DacSrv.h"

namespace mdac {

class CDacVelmarSrv final : public CDacSrv {
public:
    explicit CDacVelmarSrv(CModule* module) : CDacSrv(module) {}

    StatusWord SetProperties(CModule* module, void* propBlock) override;
    StatusWord Relinquish(CModule* module, uint32_t* reply, uint32_t code, void* param) override;
    void FindDacUnit(CModule* module) override;
    void* MakePropBlock(CModule* module) override;
    void FreePropBlock(void* block) override;
    StatusWord ReadIniSettings(CModule* module, const char* file, const char* section) override;
    StatusWord WriteIniSettings(CModule* module, const char* file, const char* section) override;
    StatusWord SetClkSource(CModule* module, uint32_t source) override;
    StatusWord GetClkSource(CModule* module, uint32_t* source) override;
    StatusWord SetClkValue(CModule* module, uint32_t source, double* clock) override;
    StatusWord GetClkValue(CModule* module, uint32_t source, double* clock) override;
    StatusWord SetGain(CModule* module, DacChanParam* param, uint32_t channel) override;
    StatusWord GetGain(CModule* module, DacChanParam* param, uint32_t channel) override;
    StatusWord SetSpecific(CModule* module, void* record) override;

    static constexpr uint32_t kDacUnitId = 12;
};

} // namespace mdac
