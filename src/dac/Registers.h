// The register map of the carrier's units (mdacvelmar/registers.h, which declares every
// register and field the driver touches once) as constants of the driver, and the one helper
// through which every DAC operation reaches a register.
#pragma once

#include <cstdint>

#include <mdacvelmar/registers.h>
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

// Register numbers and control bits, from the register map every part of the project shares.
#define MDAC_REG_CONSTANT_(cpp, c, number, dac, main, other) constexpr uint32_t cpp = number;
#define MDAC_DIR_CONSTANT_(cpp, c, number, name) constexpr uint32_t cpp = number;
#define MDAC_CTRL_CONSTANT_(cpp, c, bit, name) constexpr uint32_t cpp = Bit(bit);
MDAC_INDIRECT_REGISTERS(MDAC_REG_CONSTANT_)
MDAC_DIRECT_REGISTERS(MDAC_DIR_CONSTANT_)
MDAC_CONTROL_BITS(MDAC_CTRL_CONSTANT_)
#undef MDAC_REG_CONSTANT_
#undef MDAC_DIR_CONSTANT_
#undef MDAC_CTRL_CONSTANT_
constexpr uint32_t kFirstCleared = MDAC_REG_FIRST_CLEARED; // Dac: bring-up clears 1 to 31
constexpr uint32_t kLastCleared = MDAC_REG_LAST_CLEARED;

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

// Every field of the register map.
#define MDAC_FIELD_CONSTANT_(cpp, c, r, hi, lo)                                                    \
    constexpr Field cpp = MakeField(MDAC_REG_##r, hi, lo);
MDAC_FIELDS(MDAC_FIELD_CONSTANT_)
#undef MDAC_FIELD_CONSTANT_
constexpr unsigned kCountHighShift = MDAC_COUNT_HIGH_SHIFT; // the high register's bits in the count
constexpr unsigned kTableHighShift = MDAC_TABLE_HIGH_SHIFT; // 0x202: a table entry's upper half
constexpr uint32_t kStartModeFields = kStartSource.mask | kStartInverting.mask |
                                      kStartModeBit.mask | kStopSource.mask | kStopInverting.mask |
                                      kStartFlag15.mask;

constexpr uint32_t kMainUnitId = MDAC_MAIN_UNIT_ID;
constexpr uint32_t kNumUnits = MDAC_UNIT_COUNT;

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
