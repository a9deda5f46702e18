// Register map of the carrier's units as the DAC services use them, every field the driver
// touches declared once (register, mask, shift, meaning), and the one helper through which
// every DAC operation reaches a register.
#pragma once

#include <cstdint>

#include <mdacvelmar/side.h>

#include "module/ModuleLink.h"

namespace mdac {

namespace reg {

constexpr uint32_t Bit(unsigned n) {
    return 1u << n;
}
constexpr uint32_t Mask(unsigned hi, unsigned lo) {
    return ((hi >= 31 ? 0xFFFFFFFFu : ((1u << (hi + 1)) - 1u)) & ~((1u << lo) - 1u));
}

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
constexpr uint32_t kFirstCleared = 0x01; // Dac: bring-up clears registers 1 to 31
constexpr uint32_t kLastCleared = 0x1F;
// Direct registers of the DacUnit.
constexpr uint32_t kDirStatus = 0; // status word, read whole
constexpr uint32_t kDirData = 1;   // output data, one buffer write

// Control register bits (register 0; the counter enables exist in the DacUnit only).
constexpr uint32_t kCtrlReset = Bit(0);     // held while bring-up clears the other registers
constexpr uint32_t kCtrlFifoReset = Bit(1); // pulsed by DAC_CMD_FIFO_RESET
constexpr uint32_t kCtrlMaster = Bit(4);    // this unit is master
constexpr uint32_t kCtrlEnable = Bit(5);    // output enable
constexpr uint32_t kCtrlBit7 = Bit(7);      // DAC_CMD_SET_CTRL_BIT7
constexpr uint32_t kCtrlStartDelayEn = Bit(8);
constexpr uint32_t kCtrlOutputSampleEn = Bit(9);
constexpr uint32_t kCtrlSkipSampleEn = Bit(10);

// A field of one register: FIELD_PREP / FIELD_GET in one place.
struct Field {
    uint32_t reg;
    uint32_t mask;
    unsigned shift;
    // The field's value in a register value.
    constexpr uint32_t Get(uint32_t regValue) const { return (regValue & mask) >> shift; }
    // A field value placed in the register's bits (bits beyond the field dropped).
    constexpr uint32_t Put(uint32_t value) const { return (value << shift) & mask; }
};

constexpr Field MakeField(uint32_t r, unsigned hi, unsigned lo) {
    return Field{r, Mask(hi, lo), lo};
}

// DacUnit 0x10: channel mask; bits 16-31 keep the value read.
constexpr Field kChanMaskBits = MakeField(kChanMask, 15, 0);
// DacUnit 0x12: data format and code type.
constexpr Field kDataFormat = MakeField(kFormat, 7, 0);
constexpr Field kCodeType = MakeField(kFormat, 11, 8);

// Master 0x05: start and stop conditions. Bits 5, 13 and 16-31 keep the value read.
constexpr Field kStartSource = MakeField(kStartMode, 4, 0);
constexpr Field kStartInverting = MakeField(kStartMode, 6, 6);
constexpr Field kStartModeBit = MakeField(kStartMode, 7, 7);
constexpr Field kStopSource = MakeField(kStartMode, 12, 8);
constexpr Field kStopInverting = MakeField(kStartMode, 14, 14);
constexpr Field kStartFlag15 = MakeField(kStartMode, 15, 15); // the sixth start/stop flag
constexpr uint32_t kStartModeFields = kStartSource.mask | kStartInverting.mask |
                                      kStartModeBit.mask | kStopSource.mask | kStopInverting.mask |
                                      kStartFlag15.mask;

// DacUnit 9: bits 0-3 and 7 belong to the generic SetReg9Low / SetReg9Bit7; the device
// sub-commands use bits 0-9. Every change is a read-modify-write of its own bits.
constexpr Field kReg9Low = MakeField(kReg9, 3, 0);         // SetReg9Low
constexpr Field kReg9Bit7 = MakeField(kReg9, 7, 7);        // SetReg9Bit7
constexpr Field kReg9Bit0 = MakeField(kReg9, 0, 0);        // SPEC_SET_REG9_BIT0_INV
constexpr Field kReg9Field1 = MakeField(kReg9, 1, 1);      // SPEC_SET_REG9_FIELDS, first
constexpr Field kReg9Field2 = MakeField(kReg9, 2, 2);      // SPEC_SET_REG9_FIELDS, second
constexpr Field kReg9Field3 = MakeField(kReg9, 4, 3);      // SPEC_SET_REG9_FIELDS, third
constexpr Field kReg9TableOn = MakeField(kReg9, 5, 5);     // set by a table load
constexpr Field kReg9TableFlag = MakeField(kReg9, 6, 6);   // flag of the table load
constexpr Field kReg9CountEnable = MakeField(kReg9, 7, 7); // SPEC_SET_COUNT
constexpr Field kReg9Bit8 = MakeField(kReg9, 8, 8);        // SPEC_SET_REG9_BIT8
constexpr Field kReg9TableLoad = MakeField(kReg9, 9, 9);   // held while entries are written
// MainUnit 9: bit 4 pulsed low, high, low by DAC_CMD_MAIN_PULSE.
constexpr Field kMainPulse = MakeField(kReg9, 4, 4);

// DacUnit 10 and 11: the 24-bit count minus 1, written without reading.
constexpr Field kCountLowBits = MakeField(kCountLow, 15, 0);  // bits 0-15 of count - 1
constexpr Field kCountHighBits = MakeField(kCountHigh, 7, 0); // bits 16-23 of count - 1
constexpr unsigned kCountHighShift = 16; // where the high register's bits sit in the count

// MainUnit 14: control word, written without reading. The target is not limited to its
// field: a target beyond 255 carries into bits 16 and above.
constexpr Field kCtrlWordTarget = MakeField(kCtrlWord, 15, 8);
constexpr Field kCtrlWordData = MakeField(kCtrlWord, 7, 0);  // the gain code
constexpr Field kCtrlWordValue = MakeField(kCtrlWord, 6, 0); // SPEC_WRITE_CTRL_WORD's value

// DacUnit 0x201 / 0x202: the upper half of a table entry goes to 0x202.
constexpr unsigned kTableHighShift = 16;

constexpr uint32_t kMainUnitId = 1;
constexpr uint32_t kNumUnits = 16;

} // namespace reg

// Marks an access status that an operation ignores by design: register-access statuses decide
// only in the unit search and in SetRate; everywhere else a sequence carries on with what the
// host answered (a failed read gives what the host left in the record, 0 when it left nothing).
inline void IgnoreStatus(StatusWord) {}

// Register access of one service to one unit, through the module's AccessRegister. Every
// access returns its status.
class RegIo {
public:
    RegIo(ModuleLink* module, uint32_t slot, uint32_t unit)
        : module_(module), slot_(slot), unit_(unit) {}

    // Indirect read; *value is what the host left in val (0 when it left nothing).
    [[nodiscard]] StatusWord Read(uint32_t reg, uint32_t* value) const;
    // The same, for a sequence that ignores the status by design (see IgnoreStatus).
    uint32_t ReadIgnoringStatus(uint32_t reg) const;
    [[nodiscard]] StatusWord Write(uint32_t reg, uint32_t value) const;
    // Read-modify-write: writes (old & ~mask) | (value & mask) back, always, even when the read
    // failed. *written (optional) receives the value written. Returns the read's status when
    // the read failed, else the write's.
    [[nodiscard]] StatusWord Update(uint32_t reg, uint32_t mask, uint32_t value,
                                    uint32_t* written = nullptr) const;
    // The same for one field: value is the field's value, placed in its bits.
    [[nodiscard]] StatusWord UpdateField(const reg::Field& field, uint32_t value,
                                         uint32_t* written = nullptr) const {
        return Update(field.reg, field.mask, field.Put(value), written);
    }
    // A field's value, the status ignored by design.
    uint32_t FieldIgnoringStatus(const reg::Field& field) const {
        return field.Get(ReadIgnoringStatus(field.reg));
    }
    // Read-modify-write only when every bit of `required` is set in the value read; *wrote
    // (optional) tells whether it wrote. Returns the first failing status.
    [[nodiscard]] StatusWord UpdateIf(uint32_t reg, uint32_t required, uint32_t mask,
                                      uint32_t value, bool* wrote = nullptr) const;
    [[nodiscard]] StatusWord ReadDirect(uint32_t reg, uint32_t* value) const;
    [[nodiscard]] StatusWord WriteDirectBuf(uint32_t reg, void* buf, uint32_t bytes) const;

    uint32_t Unit() const { return unit_; }

    // The reads (indirect and direct) that failed in this thread so far; a save compares it
    // before and after to tell whether every value it stores was read.
    static uint32_t FailedReadsOfThisThread();

private:
    // A unit outside 0 to 15 (not found, or not searched yet) is never handed to the host: the
    // access fails with ERR_FAILED and a read gives 0.
    StatusWord Access(uint32_t op, RegAccess* access) const;
    ModuleLink* module_;
    uint32_t slot_;
    uint32_t unit_;
};

} // namespace mdac
