// The generic DAC control operations: channel mask, code type, clock source and frequency,
// sampling rate, start and stop conditions and the register-9 fields. A device service may
// replace any of them.
#include <cmath>

#include "dac/DacSrv.h"

namespace mdac {

namespace {

constexpr uint32_t kChanMaskBits = reg::Mask(15, 0);
constexpr uint32_t kCodeTypeShift = 8;
constexpr uint32_t kCodeTypeBits = reg::Mask(11, 8);
constexpr uint32_t kReg9LowBits = reg::Mask(3, 0);
constexpr uint32_t kReg9Bit7 = reg::Bit(7);

// Start-mode register: bits 0-4 start source, 6 start inversion, 7 start mode, 8-12 stop
// source, 14 stop inversion, 15 the sixth flag. Bits 5, 13 and 16-31 are not ours.
constexpr uint32_t kStartSourceShift = 0, kStartInvShift = 6, kStartModeShift = 7;
constexpr uint32_t kStopSourceShift = 8, kStopInvShift = 14, kFlag15Shift = 15;
constexpr uint32_t kStartModeBits =
    reg::Mask(4, 0) | reg::Bit(6) | reg::Bit(7) | reg::Mask(12, 8) | reg::Bit(14) | reg::Bit(15);

// Clock source the MainUnit runs from while it is master and its start mode is programmed; a
// DacUnit master leaves 0 there.
constexpr uint32_t kMainMasterClockSource = 7;
constexpr uint32_t kDacMasterClockSource = 0;
// What GetClkSource reports when no unit is master.
constexpr uint32_t kNoMasterClockSource = 4;

constexpr double kMaxU32 = 4294967295.0;

uint32_t PackStartMode(const DacStartMode& m) {
    return ((m.startBaseSource & 0x1Fu) << kStartSourceShift) |
           ((m.startBaseInverting & 1u) << kStartInvShift) |
           ((m.startMode & 1u) << kStartModeShift) | ((m.stopSource & 0x1Fu) << kStopSourceShift) |
           ((m.stopInverting & 1u) << kStopInvShift) | ((m.flag15 & 1u) << kFlag15Shift);
}

void UnpackStartMode(uint32_t v, DacStartMode* m) {
    m->startBaseSource = (v >> kStartSourceShift) & 0x1Fu;
    m->startBaseInverting = (v >> kStartInvShift) & 1u;
    m->startMode = (v >> kStartModeShift) & 1u;
    m->stopSource = (v >> kStopSourceShift) & 0x1Fu;
    m->stopInverting = (v >> kStopInvShift) & 1u;
    m->flag15 = (v >> kFlag15Shift) & 1u;
}

bool IsExternalClock(uint32_t source) {
    return source == 3 || source == 4 || source == 12 || source == 13;
}

// Frequency of a clock source as configured in the shared block. Sources 0-4, 12 and 13 come
// from the block (*needsBlock is set for them). Every other source has no frequency the
// service knows of and reports 0.0. That includes source 7, the source SetStartMode programs
// into a master MainUnit: it is derived inside the carrier's logic and not described by the
// module's configuration, so reporting a guessed reference would only mislead rate
// calculations.
double SourceFrequency(const SrvParamBlock* block, uint32_t source, bool* needsBlock) {
    *needsBlock = source <= 4 || source == 12 || source == 13;
    if (!block)
        return 0.0;
    switch (source) {
    case 0:
        return static_cast<double>(block->freqSource0);
    case 1:
        return static_cast<double>(block->freqSource1);
    case 2:
        return static_cast<double>(block->freqSource2);
    case 3:
    case 4:
    case 12:
    case 13:
        return static_cast<double>(block->externalClock);
    default:
        return 0.0;
    }
}

// A frequency rounded to the nearest integer (halves upward) and clamped to 0..2^32-1; NaN
// gives 0.
uint32_t RoundToU32(double hz) {
    double r = std::floor(hz + 0.5);
    if (!(r > 0.0))
        return 0;
    if (r >= kMaxU32)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(r);
}

// Rate divider for clock / rate, rounded to the nearest integer. A quotient that is not finite
// (rate 0, NaN) gives 1, as does any quotient that rounds below 1 (negative rates included);
// one beyond 32 bits gives the largest divider.
uint32_t RateDivider(double clock, double rate) {
    double q = clock / rate;
    if (!std::isfinite(q))
        return 1;
    double r = std::floor(q + 0.5);
    if (r < 1.0)
        return 1;
    if (r >= kMaxU32)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(r);
}

} // namespace

StatusWord CDacSrv::GetDacConfig(DacConfig* config) {
    const SrvParamBlock* block = Block();
    if (!block) {
        *config = DacConfig{};
        return ERR_FAILED;
    }
    config->bits = block->sampleBits;
    config->encoding = block->encoding;
    config->minRate = block->minRate;
    config->maxRate = block->maxRate;
    config->outRange = block->outRange;
    config->fifoSize = block->fifoSize;
    config->chanCnt = block->chanCnt;
    return STATUS_OK;
}

StatusWord CDacSrv::SetChanMask(CModule* module, uint32_t mask) {
    Dac(module).Update(reg::kChanMask, kChanMaskBits, mask);
    return STATUS_OK;
}

StatusWord CDacSrv::GetChanMask(CModule* module, uint32_t* mask) {
    *mask = Dac(module).Read(reg::kChanMask) & kChanMaskBits;
    return STATUS_OK;
}

StatusWord CDacSrv::SetCodeType(CModule* module, uint32_t codeType) {
    Dac(module).Update(reg::kFormat, kCodeTypeBits, codeType << kCodeTypeShift);
    return STATUS_OK;
}

StatusWord CDacSrv::GetCodeType(CModule* module, uint32_t* codeType) {
    *codeType = (Dac(module).Read(reg::kFormat) & kCodeTypeBits) >> kCodeTypeShift;
    return STATUS_OK;
}

StatusWord CDacSrv::SetClkSource(CModule* module, uint32_t source) {
    Master master = FindMaster(module);
    if (master == Master::None)
        return WARN_NOT_APPLICABLE;
    MasterIo(module, master).Write(reg::kClkSource, source);
    return STATUS_OK;
}

StatusWord CDacSrv::GetClkSource(CModule* module, uint32_t* source) {
    Master master = FindMaster(module);
    *source = master == Master::None ? kNoMasterClockSource
                                     : MasterIo(module, master).Read(reg::kClkSource);
    return STATUS_OK;
}

StatusWord CDacSrv::SetClkValue(CModule*, uint32_t source, double* clock) {
    SrvParamBlock* block = Block();
    bool needsBlock = false;
    double fixed = SourceFrequency(block, source, &needsBlock);
    if (!needsBlock)
        return STATUS_OK; // nothing to set for this source
    if (IsExternalClock(source)) {
        if (!block)
            return ERR_FAILED;
        // One external clock, shared by every process using the service.
        block->externalClock = RoundToU32(*clock);
        return STATUS_OK;
    }
    // A fixed reference: the caller learns the frequency it gets.
    *clock = fixed;
    return block ? STATUS_OK : ERR_FAILED;
}

StatusWord CDacSrv::GetClkValue(CModule*, uint32_t source, double* clock) {
    const SrvParamBlock* block = Block();
    bool needsBlock = false;
    *clock = SourceFrequency(block, source, &needsBlock);
    return (needsBlock && !block) ? ERR_FAILED : STATUS_OK;
}

StatusWord CDacSrv::SetAuxParams(CModule*, uint32_t, uint32_t) {
    return STATUS_OK;
}
StatusWord CDacSrv::GetAuxParams(CModule*, uint32_t*, uint32_t*) {
    return STATUS_OK;
}
StatusWord CDacSrv::SetAuxValues(CModule*, uint32_t, uint32_t, void*, void*) {
    return STATUS_OK;
}
StatusWord CDacSrv::GetAuxValues(CModule*, uint32_t, uint32_t, void*, void*) {
    return STATUS_OK;
}
StatusWord CDacSrv::SetAuxBlock(CModule*, uint32_t*, void*) {
    return STATUS_OK;
}
StatusWord CDacSrv::GetAuxBlock(CModule*, uint32_t*, void*) {
    return STATUS_OK;
}

StatusWord CDacSrv::SetRate(CModule* module, double* rate, uint32_t /*source*/, double clock) {
    uint32_t divider = RateDivider(clock, *rate);
    StatusWord mainStatus = STATUS_OK;
    Master master = FindMaster(module, &mainStatus);
    if (master != Master::Dac) {
        // The MainUnit's answer decides here, so a failed read of it is passed on.
        if (mainStatus != STATUS_OK)
            return mainStatus;
        if (master == Master::None)
            return WARN_NOT_APPLICABLE;
    }
    StatusWord status = MasterIo(module, master).Write(reg::kRateDivider, divider);
    if (status != STATUS_OK)
        return status;
    *rate = clock / static_cast<double>(divider);
    return STATUS_OK;
}

StatusWord CDacSrv::GetRate(CModule* module, double* rate, double clock) {
    Master master = FindMaster(module);
    if (master == Master::None)
        return WARN_NOT_APPLICABLE;
    uint32_t divider = MasterIo(module, master).Read(reg::kRateDivider);
    // The driver never programs 0 (SetRate raises a zero divider to 1); a register reading 0
    // is reported the same way instead of dividing by zero.
    if (divider == 0)
        divider = 1;
    *rate = clock / static_cast<double>(divider);
    return STATUS_OK;
}

StatusWord CDacSrv::SetBias(CModule*, DacChanParam*, uint32_t) {
    return ERR_NOT_SUPPORTED;
}

StatusWord CDacSrv::GetBias(CModule*, DacChanParam* param, uint32_t) {
    param->value = 0.0;
    return ERR_NOT_SUPPORTED;
}

StatusWord CDacSrv::SetStartMode(CModule* module, const DacStartMode* mode) {
    Master master = FindMaster(module);
    if (master == Master::None)
        return WARN_NOT_APPLICABLE;
    MasterIo(module, master).Update(reg::kStartMode, kStartModeBits, PackStartMode(*mode));
    Main(module).Write(reg::kClkSource,
                       master == Master::Dac ? kDacMasterClockSource : kMainMasterClockSource);
    return STATUS_OK;
}

StatusWord CDacSrv::GetStartMode(CModule* module, DacStartMode* mode) {
    Master master = FindMaster(module);
    if (master == Master::None)
        return WARN_NOT_APPLICABLE;
    UnpackStartMode(MasterIo(module, master).Read(reg::kStartMode), mode);
    return STATUS_OK;
}

StatusWord CDacSrv::SetGain(CModule*, DacChanParam*, uint32_t) {
    return ERR_NOT_SUPPORTED;
}

StatusWord CDacSrv::GetGain(CModule*, DacChanParam* param, uint32_t) {
    param->value = 1.0;
    return ERR_NOT_SUPPORTED;
}

StatusWord CDacSrv::SetOutRange(CModule*, DacChanParam*, uint32_t) {
    return ERR_NOT_SUPPORTED;
}

StatusWord CDacSrv::GetOutRange(CModule*, DacChanParam* param, uint32_t) {
    // The configured output range in mV, the same for every channel, reported in V.
    const SrvParamBlock* block = Block();
    param->value = block ? block->outRange / 1000.0 : 0.0;
    return ERR_NOT_SUPPORTED;
}

StatusWord CDacSrv::SetReg9Bit7(CModule* module, uint32_t value) {
    Dac(module).Update(reg::kReg9, kReg9Bit7, (value & 1u) ? kReg9Bit7 : 0u);
    return STATUS_OK;
}

StatusWord CDacSrv::GetReg9Bit7(CModule* module, uint32_t* value) {
    *value = (Dac(module).Read(reg::kReg9) & kReg9Bit7) ? 1u : 0u;
    return STATUS_OK;
}

StatusWord CDacSrv::SetSpecific(CModule*, void*) {
    return ERR_NOT_SUPPORTED;
}
StatusWord CDacSrv::GetSpecific(CModule*, void*) {
    return ERR_NOT_SUPPORTED;
}

StatusWord CDacSrv::SetReg9Low(CModule* module, uint32_t value) {
    Dac(module).Update(reg::kReg9, kReg9LowBits, value);
    return STATUS_OK;
}

StatusWord CDacSrv::GetReg9Low(CModule* module, uint32_t* value) {
    *value = Dac(module).Read(reg::kReg9) & kReg9LowBits;
    return STATUS_OK;
}

StatusWord CDacSrv::AuxAction(CModule*) {
    return ERR_NOT_SUPPORTED;
}

} // namespace mdac
