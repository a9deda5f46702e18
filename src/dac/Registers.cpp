#include "dac/Registers.h"

#include "module/Module.h"

namespace mdac {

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
    return s;
}

uint32_t RegIo::Read(uint32_t reg) const {
    uint32_t v = 0;
    Read(reg, &v);
    return v;
}

StatusWord RegIo::Write(uint32_t reg, uint32_t value) const {
    RegAccess a{};
    a.reg = reg;
    a.val = value;
    return Access(RegWriteInd, &a);
}

uint32_t RegIo::Update(uint32_t reg, uint32_t mask, uint32_t value) const {
    uint32_t v = 0;
    UpdateIf(reg, 0, mask, value, &v);
    return (v & ~mask) | (value & mask);
}

bool RegIo::UpdateIf(uint32_t reg, uint32_t required, uint32_t mask, uint32_t value,
                     uint32_t* read) const {
    uint32_t old = Read(reg);
    if (read)
        *read = old;
    if ((old & required) != required)
        return false;
    Write(reg, (old & ~mask) | (value & mask));
    return true;
}

StatusWord RegIo::ReadDirect(uint32_t reg, uint32_t* value) const {
    RegAccess a{};
    a.reg = reg;
    StatusWord s = Access(RegReadDir, &a);
    *value = a.val;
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
