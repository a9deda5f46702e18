// The generic DAC control operations: channel mask, code type, clock source and frequency,
// sampling rate, start and stop conditions and the register-9 fields. A device service may
// replace any of them.
#include <cmath>

#include "dac/DacSrv.h"

// The rate divider and the clock values must come out the same on every target and in every
// host. 32-bit x86 code keeps doubles in x87 registers unless told otherwise, and there each
// result is rounded to the precision the host process has set (64 bits under mingw's start-up,
// 53 bits in many other runtimes), so a quotient within one rounding step of n + 0.5 would give
// a different divider in different hosts. The build compiles 32-bit x86 with SSE2
// arithmetic, which rounds every double result to double as x86_64 does.
#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "32-bit x86 builds need SSE2 double arithmetic (-msse2 -mfpmath=sse)"
#endif

namespace mdac {

namespace {

// Clock source the MainUnit runs from while it is master and its start mode is programmed; a
// DacUnit master leaves 0 there.
constexpr uint32_t kMainMasterClockSource = 7;
constexpr uint32_t kDacMasterClockSource = 0;
// What GetClkSource reports when no unit is master.
constexpr uint32_t kNoMasterClockSource = 4;

constexpr double kMaxU32 = 4294967295.0;

uint32_t PackStartMode(const DacStartMode& m) {
    return reg::kStartSource.Put(m.startBaseSource) |
           reg::kStartInverting.Put(m.startBaseInverting) | reg::kStartModeBit.Put(m.startMode) |
           reg::kStopSource.Put(m.stopSource) | reg::kStopInverting.Put(m.stopInverting) |
           reg::kStartFlag15.Put(m.flag15);
}

void UnpackStartMode(uint32_t v, DacStartMode* m) {
    m->startBaseSource = reg::kStartSource.Get(v);
    m->startBaseInverting = reg::kStartInverting.Get(v);
    m->startMode = reg::kStartModeBit.Get(v);
    m->stopSource = reg::kStopSource.Get(v);
    m->stopInverting = reg::kStopInverting.Get(v);
    m->flag15 = reg::kStartFlag15.Get(v);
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

StatusWord CDacSrv::SetChanMask(ModuleLink* module, uint32_t mask) {
    IgnoreStatus(Dac(module).UpdateField(reg::kChanMaskBits, mask));
    return STATUS_OK;
}

StatusWord CDacSrv::GetChanMask(ModuleLink* module, uint32_t* mask) {
    *mask = Dac(module).FieldIgnoringStatus(reg::kChanMaskBits);
    return STATUS_OK;
}

StatusWord CDacSrv::SetCodeType(ModuleLink* module, uint32_t codeType) {
    IgnoreStatus(Dac(module).UpdateField(reg::kCodeType, codeType));
    return STATUS_OK;
}

StatusWord CDacSrv::GetCodeType(ModuleLink* module, uint32_t* codeType) {
    *codeType = Dac(module).FieldIgnoringStatus(reg::kCodeType);
    return STATUS_OK;
}

StatusWord CDacSrv::SetClkSource(ModuleLink* module, uint32_t source) {
    Master master = FindMaster(module);
    if (master == Master::None)
        return WARN_NOT_APPLICABLE;
    IgnoreStatus(MasterIo(module, master).Write(reg::kClkSource, source));
    return STATUS_OK;
}

StatusWord CDacSrv::GetClkSource(ModuleLink* module, uint32_t* source) {
    Master master = FindMaster(module);
    *source = master == Master::None ? kNoMasterClockSource
                                     : MasterIo(module, master).ReadIgnoringStatus(reg::kClkSource);
    return STATUS_OK;
}

StatusWord CDacSrv::SetClkValue(ModuleLink*, uint32_t source, double* clock) {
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

StatusWord CDacSrv::GetClkValue(ModuleLink*, uint32_t source, double* clock) {
    const SrvParamBlock* block = Block();
    bool needsBlock = false;
    *clock = SourceFrequency(block, source, &needsBlock);
    return (needsBlock && !block) ? ERR_FAILED : STATUS_OK;
}

StatusWord CDacSrv::SetAuxParams(ModuleLink*, uint32_t, uint32_t) {
    return STATUS_OK;
}
StatusWord CDacSrv::GetAuxParams(ModuleLink*, uint32_t*, uint32_t*) {
    return STATUS_OK;
}
StatusWord CDacSrv::SetAuxValues(ModuleLink*, uint32_t, uint32_t, void*, void*) {
    return STATUS_OK;
}
StatusWord CDacSrv::GetAuxValues(ModuleLink*, uint32_t, uint32_t, void*, void*) {
    return STATUS_OK;
}
StatusWord CDacSrv::SetAuxBlock(ModuleLink*, uint32_t*, void*) {
    return STATUS_OK;
}
StatusWord CDacSrv::GetAuxBlock(ModuleLink*, uint32_t*, void*) {
    return STATUS_OK;
}

StatusWord CDacSrv::SetRate(ModuleLink* module, double* rate, uint32_t /*source*/, double clock) {
    uint32_t divider = MdacRateDivider(clock, *rate);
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

StatusWord CDacSrv::GetRate(ModuleLink* module, double* rate, double clock) {
    Master master = FindMaster(module);
    if (master == Master::None)
        return WARN_NOT_APPLICABLE;
    uint32_t divider = MasterIo(module, master).ReadIgnoringStatus(reg::kRateDivider);
    // The driver never programs 0 (SetRate raises a zero divider to 1); a register reading 0
    // is reported the same way instead of dividing by zero.
    if (divider == 0)
        divider = 1;
    *rate = clock / static_cast<double>(divider);
    return STATUS_OK;
}

StatusWord CDacSrv::SetBias(ModuleLink*, DacChanParam*, uint32_t) {
    return ERR_NOT_SUPPORTED;
}

StatusWord CDacSrv::GetBias(ModuleLink*, DacChanParam* param, uint32_t) {
    param->value = 0.0;
    return ERR_NOT_SUPPORTED;
}

StatusWord CDacSrv::SetStartMode(ModuleLink* module, const DacStartMode* mode) {
    Master master = FindMaster(module);
    if (master == Master::None)
        return WARN_NOT_APPLICABLE;
    IgnoreStatus(MasterIo(module, master)
                     .Update(reg::kStartMode, reg::kStartModeFields, PackStartMode(*mode)));
    IgnoreStatus(Main(module).Write(
        reg::kClkSource, master == Master::Dac ? kDacMasterClockSource : kMainMasterClockSource));
    return STATUS_OK;
}

StatusWord CDacSrv::GetStartMode(ModuleLink* module, DacStartMode* mode) {
    Master master = FindMaster(module);
    if (master == Master::None)
        return WARN_NOT_APPLICABLE;
    UnpackStartMode(MasterIo(module, master).ReadIgnoringStatus(reg::kStartMode), mode);
    return STATUS_OK;
}

StatusWord CDacSrv::SetGain(ModuleLink*, DacChanParam*, uint32_t) {
    return ERR_NOT_SUPPORTED;
}

StatusWord CDacSrv::GetGain(ModuleLink*, DacChanParam* param, uint32_t) {
    param->value = 1.0;
    return ERR_NOT_SUPPORTED;
}

StatusWord CDacSrv::SetOutRange(ModuleLink*, DacChanParam*, uint32_t) {
    return ERR_NOT_SUPPORTED;
}

StatusWord CDacSrv::GetOutRange(ModuleLink*, DacChanParam* param, uint32_t) {
    // The configured output range in mV, the same for every channel, reported in V.
    const SrvParamBlock* block = Block();
    param->value = block ? block->outRange / 1000.0 : 0.0;
    return ERR_NOT_SUPPORTED;
}

StatusWord CDacSrv::SetReg9Bit7(ModuleLink* module, uint32_t value) {
    IgnoreStatus(Dac(module).UpdateField(reg::kReg9Bit7, value & 1u));
    return STATUS_OK;
}

StatusWord CDacSrv::GetReg9Bit7(ModuleLink* module, uint32_t* value) {
    *value = Dac(module).FieldIgnoringStatus(reg::kReg9Bit7);
    return STATUS_OK;
}

StatusWord CDacSrv::SetSpecific(ModuleLink*, void*) {
    return ERR_NOT_SUPPORTED;
}
StatusWord CDacSrv::GetSpecific(ModuleLink*, void*) {
    return ERR_NOT_SUPPORTED;
}

StatusWord CDacSrv::SetReg9Low(ModuleLink* module, uint32_t value) {
    IgnoreStatus(Dac(module).UpdateField(reg::kReg9Low, value));
    return STATUS_OK;
}

StatusWord CDacSrv::GetReg9Low(ModuleLink* module, uint32_t* value) {
    *value = Dac(module).FieldIgnoringStatus(reg::kReg9Low);
    return STATUS_OK;
}

StatusWord CDacSrv::AuxAction(ModuleLink*) {
    return ERR_NOT_SUPPORTED;
}

} // namespace mdac
