// Configuration records of the submodule object, merged from built-in defaults, the module's
// identification data and the host's init-data keys (in that order of precedence).
#pragma once

#include <cstddef>
#include <cstdint>

#include <mdacvelmar/side.h>

#include "module/IdStream.h"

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

// Built-in defaults.
BaseClockRecord DefaultClocks();
DacModuleConfig DefaultDacConfig();

// Init-data key lookup: the first entry named key (any case) outside "#begin"/"#end" blocks,
// its value converted as a signed 32-bit number (decimal, 0x hexadecimal, leading-0 octal,
// clamped); -1 when the key is missing or its value empty. Names and values are read within
// their fields, also when they fill them without a terminator.
int32_t LookupKey(const char* key, const InitDataEntry* list, int32_t count);

// The "dlgtype" value: the first entry of the whole list with that name (blocks are not
// skipped), cut to the 63 characters the dialog-library name holds; empty when missing.
void LookupDialogType(const InitDataEntry* list, int32_t count, char (&out)[64]);

// The init-data records of construction from init data.
IdentityRecord ReadIdentityKeys(const InitDataEntry* list, int32_t count);
DacModuleConfig ReadDacKeys(const InitDataEntry* list, int32_t count);

// Identity check: exactly one key decides, the first given in the order pid, eko, ver.
bool IdentityMatches(const IdentityRecord& keys, uint32_t pid, uint32_t typeCode, uint32_t version);

// "type=0x%X\nversion=0x%X\npid=0x%X\n" into a 128-byte report buffer.
constexpr size_t kIdentityReportSize = 128;
void FormatIdentityReport(char* report, uint32_t typeCode, uint32_t version, uint32_t pid);

// Defaults, then the carrier clocks entry, then the identity record's clock keys.
BaseClockRecord MergeClocks(const IdentificationEntries& entries, const IdentityRecord* keys);

// Defaults, then the identification entries, then the DAC init record.
DacModuleConfig MergeDacConfig(const DacEntries& entries, const DacModuleConfig* keys);

} // namespace mdac
