#include "module/ParamBlock.h"

#include <cstring>

#include "host/Text.h"

namespace mdac {

SrvParamBlock BuildParamBlock(const BaseClockRecord& clocks, const DacModuleConfig& dac) {
    SrvParamBlock b;
    // Bytes 65-67 and 109-124 get nothing from the configuration: they read as 0, so the gain
    // values a fresh area reports are 0, not what the memory held before.
    std::memset(&b, 0, sizeof b);
    CopyText(b.dialogLibrary, sizeof b.dialogLibrary, dac.dialogLibrary, sizeof dac.dialogLibrary);
    b.initialised = 0;
    b.freqSource1 = clocks.refgen1;
    b.freqSource2 = clocks.refgen2;
    b.freqSource0 = clocks.sysrefgen;
    b.externalClock = clocks.extclk;
    b.carrierValue = clocks.carrierValue;
    b.sampleBits = static_cast<uint8_t>(dac.bits);
    b.encoding = static_cast<uint8_t>(dac.encoding);
    b.minRate = static_cast<uint32_t>(dac.minRate);
    b.maxRate = static_cast<uint32_t>(dac.maxRate);
    b.outRange = static_cast<uint16_t>(dac.outRange);
    b.fifoSize = static_cast<uint32_t>(dac.fifoSize);
    b.chanCnt = static_cast<uint8_t>(dac.chanCnt);
    b.deviceClock = static_cast<uint32_t>(dac.extClockValue);
    return b;
}

} // namespace mdac
