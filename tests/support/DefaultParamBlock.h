// The service parameter block that the builder makes from the built-in default configuration
// (no identification data, no init data): the expected value of many tests.
#pragma once

#include <cstring>

#include "module/ParamBlock.h"

namespace mdac::test {

inline SrvParamBlock DefaultParamBlock() {
    SrvParamBlock b;
    std::memset(&b, 0, sizeof b); // bytes the builder does not set are 0
    std::strcpy(b.dialogLibrary, "dacvelmarsrvdlg");
    b.freqSource1 = 60000000;
    b.freqSource2 = 50000000;
    b.freqSource0 = 66666667;
    b.externalClock = 30000000;
    b.carrierValue = 2500;
    b.sampleBits = 16;
    b.encoding = 1;
    b.minRate = 25000000;
    b.maxRate = 600000000;
    b.outRange = 500;
    b.fifoSize = 8192;
    b.chanCnt = 2;
    b.deviceClock = 10000000;
    return b;
}

} // namespace mdac::test
