// The EKODACVelmar's settings keys: the generic keys first, then the device's own clocking in
// the same section. The device reader's rate is applied last and decides the rate divider.
#include "dac/IniFile.h"
#include "device/DacVelmarSrv.h"

namespace mdac {

StatusWord CDacVelmarSrv::ReadIniSettings(ModuleLink* module, const char* file,
                                          const char* section) {
    if (!UnitsKnown())
        return ERR_FAILED;
    // One version of the file for both parts; a save replaces it once, with all the keys.
    IniFileScope scope(*this, file, IniFileScope::Mode::Load);
    if (!scope.Ok())
        return ERR_FAILED;
    const StatusWord status = CDacSrv::ReadIniSettings(module, file, section);
    if (status != STATUS_OK)
        return status;
    const IniSection ini(scope, section);
    // The device's own clocking (no clock-source register on this device).
    Clocking c;
    c.source = ini.ReadAutoBase(settings::kDeviceClockSource);
    c.clock = ini.ReadReal(settings::kExternalClockValue);
    c.rate = ini.ReadReal(settings::kDeviceSamplingRate);
    ApplyClocking(module, ClockOps::Own, &c);
    return scope.Finish();
}

// "ClockSource" keeps what the generic writer stored (the master unit's clock-source register,
// which the generic reader puts back): the device's own GetClkSource delivers no source. The
// device has a single clock, so its value is always saved; the device reader reads it on every
// load. Values the service cannot deliver (no shared block, no master unit) are not written.
// The save fails when a write of either part was refused.
StatusWord CDacVelmarSrv::WriteIniSettings(ModuleLink* module, const char* file,
                                           const char* section) {
    if (!UnitsKnown())
        return ERR_FAILED;
    // One version of the file for both parts; a save replaces it once, with all the keys.
    IniFileScope scope(*this, file, IniFileScope::Mode::Save);
    if (!scope.Ok())
        return ERR_FAILED;
    const StatusWord status = CDacSrv::WriteIniSettings(module, file, section);
    if (status != STATUS_OK)
        return status;
    const IniSection ini(scope, section);
    if (const SrvParamBlock* block = Block())
        ini.WriteUnsigned(settings::kCodeType.key, block->encoding);

    Clocking c;
    if (ReadClock(module, ClockOps::Own, &c) == STATUS_OK) {
        ini.WriteReal(settings::kExternalClockValue.key, c.clock);
        if (ReadRate(module, ClockOps::Own, &c) == STATUS_OK)
            ini.WriteReal(settings::kDeviceSamplingRate.key, c.rate);
    }
    return scope.Finish();
}

} // namespace mdac
