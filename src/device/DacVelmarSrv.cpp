// The EKODACVelmar's replacements of the generic DAC operations: its DAC unit answers ID 12, its
// converter clock is one number in the shared block instead of a clock-source register, gain is a
// control word in MainUnit register 14, and sub-commands 64 to 70 drive register 9, the 14-entry
// table (0x201/0x202), the 24-bit count (10/11) and the control word.
#include "device/DacVelmarSrv.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace mdac {

namespace {

// Control-word targets (reg::kCtrlWordTarget of MainUnit register 14).
constexpr uint32_t kCtrlWordBase = 3;   // SPEC_WRITE_CTRL_WORD: 3 + index
constexpr uint32_t kGainTargetBase = 5; // SetGain: 5 + channel

constexpr uint32_t kGainFields = 3; // the block keeps the gain of channels 0 to 2

// A double truncated toward zero to a 64-bit integer; values outside the range (and NaN, as 0)
// are clamped instead of left to an undefined conversion.
int64_t TruncateToInt64(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (v < -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

struct SubCommandIo {
    RegIo dac;
    RegIo main;
};

using SubCommandFn = void (*)(const SubCommandIo& io, const uint32_t* args);

void SetReg9Fields(const SubCommandIo& io, const uint32_t* a) {
    IgnoreStatus(io.dac.Update(
        reg::kReg9, reg::kReg9Field1.mask | reg::kReg9Field2.mask | reg::kReg9Field3.mask,
        reg::kReg9Field1.Put(a[0]) | reg::kReg9Field2.Put(a[1]) | reg::kReg9Field3.Put(a[2])));
}

// The register is read once; every later value of register 9 derives from that reading.
void LoadTable(const SubCommandIo& io, const uint32_t* a) {
    const uint32_t load = reg::kReg9TableLoad.mask;
    const uint32_t old = io.dac.ReadIgnoringStatus(reg::kReg9);
    IgnoreStatus(io.dac.Write(reg::kReg9, old | load));
    for (uint32_t i = 0; i < SPEC_TABLE_ENTRIES; ++i) {
        const uint32_t entry = a[1 + i];
        IgnoreStatus(io.dac.Write(reg::kTableHigh, entry >> reg::kTableHighShift));
        IgnoreStatus(io.dac.Write(reg::kTableData, entry));
    }
    IgnoreStatus(io.dac.Write(reg::kReg9, old & ~load));
    IgnoreStatus(io.dac.Write(reg::kReg9, (old & ~(load | reg::kReg9TableFlag.mask)) |
                                              reg::kReg9TableOn.mask |
                                              reg::kReg9TableFlag.Put(a[0] != 0 ? 1u : 0u)));
}

void TableOff(const SubCommandIo& io, const uint32_t*) {
    IgnoreStatus(io.dac.UpdateField(reg::kReg9TableOn, 0));
}

void SetReg9Bit8(const SubCommandIo& io, const uint32_t* a) {
    IgnoreStatus(io.dac.UpdateField(reg::kReg9Bit8, a[0] != 0 ? 1u : 0u));
}

void SetReg9Bit0Inverted(const SubCommandIo& io, const uint32_t* a) {
    IgnoreStatus(io.dac.UpdateField(reg::kReg9Bit0, a[0] == 0 ? 1u : 0u));
}

// Written without reading; the target is not limited to its field, so an index of 253 or more
// carries into bits 16 and above.
void WriteCtrlWord(const SubCommandIo& io, const uint32_t* a) {
    IgnoreStatus(
        io.main.Write(reg::kCtrlWord, ((a[0] + kCtrlWordBase) << reg::kCtrlWordTarget.shift) |
                                          reg::kCtrlWordValue.Put(a[1])));
}

// The hardware counts N - 1 in 24 bits; N = 0 only disables the count.
void SetCount(const SubCommandIo& io, const uint32_t* a) {
    const uint32_t n = a[0];
    if (n == 0) {
        IgnoreStatus(io.dac.UpdateField(reg::kReg9CountEnable, 0));
        return;
    }
    IgnoreStatus(io.dac.UpdateField(reg::kReg9CountEnable, 1));
    IgnoreStatus(io.dac.Write(reg::kCountLowBits.reg, reg::kCountLowBits.Put(n - 1)));
    IgnoreStatus(io.dac.Write(reg::kCountHighBits.reg,
                              reg::kCountHighBits.Put((n - 1) >> reg::kCountHighShift)));
}

// A sub-command's row: flagged kNeedsRecord (see CommandFlag) when it reads an argument record,
// argWords 32-bit words of it.
struct SubCommand {
    uint32_t code;
    uint32_t flags;
    uint32_t argWords;
    SubCommandFn run;
};

constexpr uint32_t kMaxArgWords = 1 + SPEC_TABLE_ENTRIES;

constexpr SubCommand kSubCommands[] = {
    {SPEC_SET_REG9_FIELDS, kNeedsRecord, 3, SetReg9Fields},
    {SPEC_LOAD_TABLE, kNeedsRecord, kMaxArgWords, LoadTable},
    {SPEC_TABLE_OFF, 0, 0, TableOff},
    {SPEC_SET_REG9_BIT8, kNeedsRecord, 1, SetReg9Bit8},
    {SPEC_SET_REG9_BIT0_INV, kNeedsRecord, 1, SetReg9Bit0Inverted},
    {SPEC_WRITE_CTRL_WORD, kNeedsRecord, 2, WriteCtrlWord},
    {SPEC_SET_COUNT, kNeedsRecord, 1, SetCount},
};

constexpr bool RowsAgree() {
    for (const SubCommand& cmd : kSubCommands)
        if (((cmd.flags & kNeedsRecord) != 0) != (cmd.argWords > 0) || cmd.argWords > kMaxArgWords)
            return false;
    return true;
}
static_assert(RowsAgree(), "a sub-command reads an argument record exactly when it has words");

} // namespace

// Clears the channel mask (bits 16-31 keep what was read). Unlike the generic release it leaves
// the shared initialisation flag alone, so the next QueryAvailable does not repeat the bring-up.
StatusWord CDacVelmarSrv::Relinquish(ModuleLink* module, uint32_t*, uint32_t, void*) {
    IgnoreStatus(Dac(module).UpdateField(reg::kChanMaskBits, 0));
    return ERR_NOT_SUPPORTED;
}

void CDacVelmarSrv::FindDacUnit(ModuleLink* module) {
    SetDacUnit(FindUnitById(module, kDacUnitId));
}

// The converter clock is not selected by a register on this device.
StatusWord CDacVelmarSrv::SetClkSource(ModuleLink*, uint32_t) {
    return WARN_NOT_APPLICABLE;
}
StatusWord CDacVelmarSrv::GetClkSource(ModuleLink*, uint32_t*) {
    return WARN_NOT_APPLICABLE;
}

// The device clock value in the shared block: the frequency truncated toward zero, low 32 bits.
// The caller's value is left as it was.
StatusWord CDacVelmarSrv::SetClkValue(ModuleLink*, uint32_t, double* clock) {
    SrvParamBlock* block = Block();
    if (!block)
        return ERR_FAILED;
    block->deviceClock = static_cast<uint32_t>(static_cast<uint64_t>(TruncateToInt64(*clock)));
    return STATUS_OK;
}

StatusWord CDacVelmarSrv::GetClkValue(ModuleLink*, uint32_t, double* clock) {
    const SrvParamBlock* block = Block();
    if (!block) {
        *clock = 0.0;
        return ERR_FAILED;
    }
    *clock = static_cast<double>(block->deviceClock);
    return STATUS_OK;
}

// Control word (5 + channel) << 8 | 8-bit gain code into MainUnit register 14, written without
// reading. The code is also kept in the channel's gain field of the block, so that GetGain
// reports what was set.
StatusWord CDacVelmarSrv::SetGain(ModuleLink* module, DacChanParam* param, uint32_t channel) {
    const uint32_t code =
        reg::kCtrlWordData.Put(static_cast<uint32_t>(TruncateToInt64(param->value)));
    // The target is not limited to its field, as for SPEC_WRITE_CTRL_WORD.
    IgnoreStatus(Main(module).Write(
        reg::kCtrlWord, code | ((channel + kGainTargetBase) << reg::kCtrlWordTarget.shift)));
    SrvParamBlock* block = Block();
    if (block && channel < kGainFields)
        block->gain[channel] = static_cast<uint16_t>(code);
    return STATUS_OK;
}

// Channels without a gain field (3 and up) report 0.0 as not supported rather than reading past
// the three fields.
StatusWord CDacVelmarSrv::GetGain(ModuleLink*, DacChanParam* param, uint32_t channel) {
    const SrvParamBlock* block = Block();
    if (!block) {
        param->value = 0.0;
        return ERR_FAILED;
    }
    if (channel >= kGainFields) {
        param->value = 0.0;
        return ERR_NOT_SUPPORTED;
    }
    param->value = static_cast<double>(block->gain[channel]);
    return STATUS_OK;
}

// Sub-commands 64 to 70; any other code is accepted and does nothing. The argument words are
// copied out first: the record comes from the caller and need not be aligned. A missing record,
// or a missing argument record where the sub-command needs one, touches nothing.
StatusWord CDacVelmarSrv::SetSpecific(ModuleLink* module, void* record) {
    if (!record)
        return ERR_NULL_PTR;
    SpecParams params;
    std::memcpy(&params, record, sizeof params);
    for (const SubCommand& cmd : kSubCommands) {
        if (cmd.code != params.code)
            continue;
        uint32_t args[kMaxArgWords] = {};
        if (cmd.flags & kNeedsRecord) {
            if (!params.args)
                return ERR_NULL_PTR;
            std::memcpy(args, params.args, cmd.argWords * sizeof(uint32_t));
        }
        cmd.run(SubCommandIo{Dac(module), Main(module)}, args);
        break;
    }
    return STATUS_OK;
}

} // namespace mdac
