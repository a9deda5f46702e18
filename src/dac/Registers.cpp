/*
 * Turns each register operation into one zeroed RegAccess record and passes it through a single
 * gate, which adds the slot and unit and calls the module's AccessRegister. The read-modify-write
 * operations are an indirect read followed by an indirect write. Failed reads also raise a
 * per-thread count, so a settings save can notice a failure even where the status was dropped.
 */
#include "dac/Registers.h"

namespace mdac {

namespace {
// Never reset: a save compares it with the value noted at its start, and reads failing in other
// threads do not disturb it.
thread_local uint32_t tFailedReads = 0;
} // namespace

uint32_t RegIo::FailedReadsOfThisThread() {
    return tFailedReads;
}

StatusWord RegIo::Access(uint32_t op, RegAccess* access) const {
    if (unit_ >= reg::kNumUnits || !module_)
        return ERR_FAILED;
    access->slot = slot_;
    access->unit = unit_;
    return module_->AccessRegister(op, access);
}

StatusWord RegIo::Read(uint32_t reg, uint32_t* value) const {
    RegAccess a{};
    a.reg = reg;
    StatusWord s = Access(RegReadInd, &a);
    *value = a.val;
    if (s != STATUS_OK)
        tFailedReads++;
    return s;
}

uint32_t RegIo::ReadIgnoringStatus(uint32_t reg) const {
    uint32_t v = 0;
    IgnoreStatus(Read(reg, &v));
    return v;
}

StatusWord RegIo::Write(uint32_t reg, uint32_t value) const {
    RegAccess a{};
    a.reg = reg;
    a.val = value;
    return Access(RegWriteInd, &a);
}

StatusWord RegIo::Update(uint32_t reg, uint32_t mask, uint32_t value, uint32_t* written) const {
    uint32_t old = 0;
    const StatusWord readStatus = Read(reg, &old);
    // With old 0xF3, mask 0x0F and value 0x25 this gives 0xF5: value bits outside the mask are
    // dropped.
    const uint32_t v = (old & ~mask) | (value & mask);
    if (written)
        *written = v;
    // The sequence writes back whatever the read gave: the host expects the write.
    const StatusWord writeStatus = Write(reg, v);
    return readStatus != STATUS_OK ? readStatus : writeStatus;
}

StatusWord RegIo::UpdateIf(uint32_t reg, uint32_t required, uint32_t mask, uint32_t value,
                           bool* wrote) const {
    if (wrote)
        *wrote = false;
    uint32_t old = 0;
    const StatusWord readStatus = Read(reg, &old);
    // A failed read that left 0 ends here without a write, unless required is 0, which every value
    // passes.
    if ((old & required) != required)
        return readStatus;
    if (wrote)
        *wrote = true;
    const StatusWord writeStatus = Write(reg, (old & ~mask) | (value & mask));
    return readStatus != STATUS_OK ? readStatus : writeStatus;
}

StatusWord RegIo::ReadDirect(uint32_t reg, uint32_t* value) const {
    RegAccess a{};
    a.reg = reg;
    StatusWord s = Access(RegReadDir, &a);
    *value = a.val;
    if (s != STATUS_OK)
        tFailedReads++;
    return s;
}

StatusWord RegIo::WriteDirectBuf(uint32_t reg, void* buf, uint32_t bytes) const {
    RegAccess a{};
    a.reg = reg;
    a.buf = buf;
    a.bytes = bytes;
    return Access(RegWriteDirBuf, &a);
}

} // namespace mdac
