// The service parameter block: the packed device description at the start of every service's
// shared area. Every process that opens the same service of the same module sees one block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/Config.h"

namespace mdac {

#pragma pack(push, 1)
struct SrvParamBlock {
    char dialogLibrary[64]; // NUL-terminated, at most 63 characters
    uint8_t initialised;    // set by the first bring-up, cleared by the generic Relinquish
    uint8_t unset0[3];
    uint32_t freqSource1;   // refgen1, Hz
    uint32_t freqSource2;   // refgen2, Hz
    uint32_t freqSource0;   // sysrefgen, Hz
    uint32_t externalClock; // extclk, Hz: clock sources 3, 4, 12 and 13
    uint32_t carrierValue;
    uint8_t sampleBits;
    uint8_t encoding; // code type
    uint32_t minRate;
    uint32_t maxRate;
    uint16_t outRange; // mV
    uint32_t fifoSize; // bytes; measured by the first bring-up when 0
    uint8_t chanCnt;
    uint32_t deviceClock; // external clock value of the device service, Hz
    uint8_t unset1[10];
    uint16_t gain[3]; // per-channel gain, channel 0 first
};

// The shared area: the block followed by nine header words, all -1 when the area is created.
constexpr uint32_t kParamBlockSize = 125;
constexpr uint32_t kSharedHeaderWords = 9;
constexpr uint32_t kSharedAreaSize = kParamBlockSize + kSharedHeaderWords * 4;
#pragma pack(pop)

static_assert(sizeof(SrvParamBlock) == kParamBlockSize, "SrvParamBlock size");
static_assert(offsetof(SrvParamBlock, initialised) == 64, "initialised");
static_assert(offsetof(SrvParamBlock, freqSource1) == 68, "freqSource1");
static_assert(offsetof(SrvParamBlock, freqSource2) == 72, "freqSource2");
static_assert(offsetof(SrvParamBlock, freqSource0) == 76, "freqSource0");
static_assert(offsetof(SrvParamBlock, externalClock) == 80, "externalClock");
static_assert(offsetof(SrvParamBlock, carrierValue) == 84, "carrierValue");
static_assert(offsetof(SrvParamBlock, sampleBits) == 88, "sampleBits");
static_assert(offsetof(SrvParamBlock, encoding) == 89, "encoding");
static_assert(offsetof(SrvParamBlock, minRate) == 90, "minRate");
static_assert(offsetof(SrvParamBlock, maxRate) == 94, "maxRate");
static_assert(offsetof(SrvParamBlock, outRange) == 98, "outRange");
static_assert(offsetof(SrvParamBlock, fifoSize) == 100, "fifoSize");
static_assert(offsetof(SrvParamBlock, chanCnt) == 104, "chanCnt");
static_assert(offsetof(SrvParamBlock, deviceClock) == 105, "deviceClock");
static_assert(offsetof(SrvParamBlock, gain) == 119, "gain");

// Builds the block image from a module's merged configuration; bytes it does not set are 0.
SrvParamBlock BuildParamBlock(const BaseClockRecord& clocks, const DacModuleConfig& dac);

} // namespace mdac
