// Register map of the carrier's units as the DAC service uses them, and the one helper through
// which every DAC operation reaches a register.
#pragma once

#include <cstdint>

#include <mdacvelmar/side.h>

namespace mdac {

class CModule;

namespace reg {
// Indirect registers.
constexpr uint32_t kCtrl = 0x00;         // control word (Dac and Main)
constexpr uint32_t kClkSource = 0x03;    // master: clock source
constexpr uint32_t kRateDivider = 0x04;  // master: sampling-rate divider
constexpr uint32_t kStartMode = 0x05;    // master: start/stop conditions
constexpr uint32_t kStartDelay = 0x06;   // Dac: start-delay counter
constexpr uint32_t kOutputSample = 0x07; // Dac: output-sample counter
constexpr uint32_t kSkipSample = 0x08;   // Dac: skip-sample counter
constexpr uint32_t kReg9 = 0x09;         // Dac: device fields; Main: pulse bit 4
constexpr uint32_t kCountLow = 0x0A;     // Dac: bits 0-15 of count - 1
constexpr uint32_t kCountHigh = 0x0B;    // Dac: bits 16-23 of count - 1
constexpr uint32_t kCtrlWord = 0x0E;     // Main: control word, bits 8-15 target, 0-7 data
constexpr uint32_t kChanMask = 0x10;     // Dac: channel mask in bits 0-15
constexpr uint32_t kFormat = 0x12;       // Dac: bits 0-7 data format, bits 8-11 code type
constexpr uint32_t kUnitId = 0x100;      // every unit: identification
constexpr uint32_t kFifoDepth = 0x104;   // Dac: FIFO depth in words
constexpr uint32_t kFifoWidth = 0x105;   // Dac: FIFO word width in bits
constexpr uint32_t kTableData = 0x201;   // Dac: table entry, whole word (written second)
constexpr uint32_t kTableHigh = 0x202;   // Dac: upper half of the table entry (written first)
// Direct registers of the DacUnit.
constexpr uint32_t kDirStatus = 0;
constexpr uint32_t kDirData = 1;

// Control register bits.
constexpr uint32_t kCtrlReset = 1u << 0;
constexpr uint32_t kCtrlFifoReset = 1u << 1;
constexpr uint32_t kCtrlMaster = 1u << 4;
constexpr uint32_t kCtrlEnable = 1u << 5;
constexpr uint32_t kCtrlBit7 = 1u << 7;
constexpr uint32_t kCtrlStartDelayEn = 1u << 8;
constexpr uint32_t kCtrlOutputSampleEn = 1u << 9;
constexpr uint32_t kCtrlSkipSampleEn = 1u << 10;

constexpr uint32_t kMainUnitId = 1;
constexpr uint32_t kNumUnits = 16;

constexpr uint32_t Bit(unsigned n) {
    return 1u << n;
}
constexpr uint32_t Mask(unsigned hi, unsigned lo) {
    return ((hi >= 31 ? 0xFFFFFFFFu : ((1u << (hi + 1)) - 1u)) & ~((1u << lo) - 1u));
}
} // namespace reg

// Register access of one service to one unit, through the module's AccessRegister.
class RegIo {
public:
    RegIo(CModule* module, uint32_t slot, uint32_t unit)
        : module_(module), slot_(slot), unit_(unit) {}

    // Indirect read; *value is what the host left in val (0 when it left nothing).
    StatusWord Read(uint32_t reg, uint32_t* value) const;
    uint32_t Read(uint32_t reg) const; // status ignored
    StatusWord Write(uint32_t reg, uint32_t value) const;
    // Read-modify-write: writes (old & ~mask) | (value & mask) back, always, and returns it.
    uint32_t Update(uint32_t reg, uint32_t mask, uint32_t value) const;
    // The same, but writes only when every bit of `required` is set in the value read; returns
    // whether it wrote. *read (optional) receives the value read.
    bool UpdateIf(uint32_t reg, uint32_t required, uint32_t mask, uint32_t value,
                  uint32_t* read = nullptr) const;
    StatusWord ReadDirect(uint32_t reg, uint32_t* value) const;
    StatusWord WriteDirectBuf(uint32_t reg, void* buf, uint32_t bytes) const;

    uint32_t Unit() const { return unit_; }

private:
    // A unit outside 0 to 15 (not found, or not searched yet) is never handed to the host: the
    // access fails with ERR_FAILED and a read gives 0.
    StatusWord Access(uint32_t op, RegAccess* access) const;
    CModule* module_;
    uint32_t slot_;
    uint32_t unit_;
};

} // namespace mdac
