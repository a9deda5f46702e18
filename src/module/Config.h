// Configuration records of the submodule object, merged from built-in defaults, the module's
// identification data and the host's init-data keys (in that order of precedence).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mdac {

// Identity and clock keys of the init-data list; -1 when a key is missing or empty.
struct IdentityRecord {
    int32_t pid = -1;       // "pid"
    int32_t typeCode = -1;  // "eko"
    int32_t version = -1;   // "ver"
    int32_t refgen1 = -1;   // "refgen1"
    int32_t refgen2 = -1;   // "refgen2"
    int32_t sysrefgen = -1; // "sysrefgen"
    int32_t extclk = -1;    // "extclk"
};

#pragma pack(push, 1)
// Clock frequencies of the carrier (81 bytes; only these fields carry anything).
struct BaseClockRecord {
    uint32_t refgen1;   // clock source 1, Hz
    uint32_t refgen2;   // clock source 2, Hz
    uint32_t sysrefgen; // clock source 0, Hz
    uint32_t extclk;    // external clock, Hz
    uint8_t unused0[3];
    uint32_t carrierValue; // handed to the service parameter block
    uint8_t unused1[58];
};

// The module's DAC configuration (108 bytes, all numbers signed 32-bit; -1: source gives none).
struct DacModuleConfig {
    char dialogLibrary[64];
    int32_t pllRefFreq;
    int32_t pllFreq;
    int32_t freqTune;
    int32_t extClockValue;
    int32_t chanCnt;
    int32_t bits;
    int32_t encoding;
    int32_t minRate;
    int32_t maxRate;
    int32_t outRange;
    int32_t fifoSize;
};
#pragma pack(pop)

static_assert(sizeof(BaseClockRecord) == 81, "BaseClockRecord size");
static_assert(offsetof(BaseClockRecord, carrierValue) == 19, "BaseClockRecord carrier value");
static_assert(sizeof(DacModuleConfig) == 108, "DacModuleConfig size");

} // namespace mdac
