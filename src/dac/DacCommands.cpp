// The DAC command set: the table of command records and their handlers. Paired codes share a
// handler, which tells them apart by the code: the even code sets, the odd code gets (0xB38
// saves the settings, 0xB39 loads them). Each row names its preconditions (see CommandFlag):
// kAllowedInMode2 marks the commands a client in access mode 2 may send, those that only read
// the hardware or the service's state; kNeedsUnits every command that works on the units, which
// before the unit search (standard command 1) has found both would touch nothing and report
// success, so it fails instead (only the configuration and the unit query answer without
// units); kNeedsRecord every handler that reads or writes its record. The dispatch checks them,
// so no handler below tests its record or the units itself.
#include "dac/DacCommands.h"

#include <cstddef>

#include <mdacvelmar/dac.h>

#include "dac/DacRecords.h"
#include "dac/DacSrv.h"
#include "host/Text.h"
#include "platform/Platform.h"

namespace mdac {

namespace {

CDacSrv& AsDac(CService& service) {
    return static_cast<CDacSrv&>(service);
}
bool IsGet(uint32_t code) {
    return (code & 1u) != 0;
}

uint8_t* At(void* record, size_t offset) {
    return static_cast<uint8_t*>(record) + offset;
}

using WordSet = StatusWord (CDacSrv::*)(ModuleLink*, uint32_t);
using WordGet = StatusWord (CDacSrv::*)(ModuleLink*, uint32_t*);
using ChanOp = StatusWord (CDacSrv::*)(ModuleLink*, DacChanParam*, uint32_t);

// A one-word record set through an operation (by value) or got through one into a working
// copy, which starts from the caller's word.
template <WordSet Set, WordGet Get>
StatusWord WordCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t code, void* p) {
    CDacSrv& dac = AsDac(s);
    if (!IsGet(code))
        return (dac.*Set)(m, rec::Word(p));
    uint32_t value = rec::Word(p);
    StatusWord status = (dac.*Get)(m, &value);
    rec::SetWord(p, 0, value);
    return status;
}

// Per-channel value: the channel must lie below the channel count of the shared block.
template <ChanOp Set, ChanOp Get, bool kAlwaysOk>
StatusWord ChannelCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t code, void* p) {
    CDacSrv& dac = AsDac(s);
    auto* param = static_cast<DacChanParam*>(p);
    uint32_t channel = param->channel;
    if (channel >= dac.ChannelCount())
        return WARN_BAD_CHANNEL;
    StatusWord status = IsGet(code) ? (dac.*Get)(m, param, channel) : (dac.*Set)(m, param, channel);
    return kAlwaysOk ? STATUS_OK : status;
}

// Register 18, bits 0-7: the data format.
StatusWord FormatCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t code, void* p) {
    RegIo io = AsDac(s).Dac(m);
    if (IsGet(code))
        rec::SetWord(p, 0, io.FieldIgnoringStatus(reg::kDataFormat));
    else
        IgnoreStatus(io.UpdateField(reg::kDataFormat, rec::Word(p)));
    return STATUS_OK;
}

// Sampling rate at the current clock source's frequency.
StatusWord RateCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t code, void* p) {
    CDacSrv& dac = AsDac(s);
    CDacSrv::Clocking c;
    dac.ReadClock(m, CDacSrv::ClockOps::Own, &c);
    c.rate = rec::Load<double>(p);
    StatusWord status = IsGet(code) ? dac.ReadRate(m, CDacSrv::ClockOps::Own, &c)
                                    : dac.ApplyRate(m, CDacSrv::ClockOps::Own, &c);
    rec::Store(p, 0, c.rate);
    return status;
}

// Clock source and value; the status of the clock-value operation.

StatusWord ClockModeCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t code, void* p) {
    CDacSrv& dac = AsDac(s);
    auto* param = static_cast<DacClkParam*>(p);
    CDacSrv::Clocking c;
    c.source = param->source;
    c.clock = param->clock;
    StatusWord status = IsGet(code) ? dac.ReadClock(m, CDacSrv::ClockOps::Own, &c)
                                    : dac.ApplyClock(m, CDacSrv::ClockOps::Own, &c);
    param->source = c.source;
    param->clock = c.clock;
    return status;
}

// The whole clocking step; the status of the rate operation.
StatusWord ClockRateCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t code, void* p) {
    CDacSrv& dac = AsDac(s);
    auto* param = static_cast<DacClkRateParam*>(p);
    CDacSrv::Clocking c;
    c.source = param->source;
    c.clock = param->clock;
    c.rate = param->rate;
    StatusWord status = IsGet(code) ? dac.ReadClocking(m, CDacSrv::ClockOps::Own, &c)
                                    : dac.ApplyClocking(m, CDacSrv::ClockOps::Own, &c);
    param->source = c.source;
    param->clock = c.clock;
    param->rate = c.rate;
    return status;
}

// Bit 0: the DacUnit is master, bit 1: the MainUnit is master.
StatusWord MasterModeCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t code, void* p) {
    CDacSrv& dac = AsDac(s);
    if (IsGet(code))
        rec::SetWord(p, 0, dac.GetMasterBits(m));
    else
        dac.SetMasterBits(m, rec::Word(p));
    return STATUS_OK;
}

StatusWord StartModeCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t code, void* p) {
    CDacSrv& dac = AsDac(s);
    auto* mode = static_cast<DacStartMode*>(p);
    return IsGet(code) ? dac.GetStartMode(m, mode) : dac.SetStartMode(m, mode);
}

// Start delay, output sample and skip sample: an enable bit in register 0 and a counter.
struct CounterDef {
    uint32_t code; // the set code; the get code follows it
    uint32_t enableBit;
    uint32_t counterReg;
};
constexpr CounterDef kCounters[] = {
    {DAC_CMD_SET_START_DELAY, reg::kCtrlStartDelayEn, reg::kStartDelay},
    {DAC_CMD_SET_OUTPUT_SAMPLE, reg::kCtrlOutputSampleEn, reg::kOutputSample},
    {DAC_CMD_SET_SKIP_SAMPLE, reg::kCtrlSkipSampleEn, reg::kSkipSample},
};

StatusWord CounterCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t code, void* p) {
    const CounterDef* def = nullptr;
    for (const CounterDef& c : kCounters)
        if ((code & ~1u) == c.code)
            def = &c;
    if (!def)
        return ERR_NOT_SUPPORTED;
    CDacSrv& dac = AsDac(s);
    auto* param = static_cast<DacCounterParam*>(p);
    if (!IsGet(code)) {
        dac.SetCounter(m, def->enableBit, def->counterReg, param->enable, param->value);
        return STATUS_OK;
    }
    RegIo io = dac.Dac(m);
    param->enable = (io.ReadIgnoringStatus(reg::kCtrl) & def->enableBit) ? 1u : 0u;
    param->value = io.ReadIgnoringStatus(def->counterReg);
    return STATUS_OK;
}

// Register 0, bit 7; setting it never leaves the reset bit set.
StatusWord CtrlBit7Command(CService& s, ModuleLink* m, uint32_t*, uint32_t code, void* p) {
    RegIo io = AsDac(s).Dac(m);
    if (IsGet(code))
        rec::SetWord(p, 0, (io.ReadIgnoringStatus(reg::kCtrl) & reg::kCtrlBit7) ? 1u : 0u);
    else
        IgnoreStatus(io.Update(reg::kCtrl, reg::kCtrlBit7 | reg::kCtrlReset,
                               (rec::Word(p) & 1u) ? reg::kCtrlBit7 : 0u));
    return STATUS_OK;
}

StatusWord AuxActionCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t, void*) {
    return AsDac(s).AuxAction(m);
}

StatusWord ConfigCommand(CService& s, ModuleLink*, uint32_t*, uint32_t, void* p) {
    return AsDac(s).GetDacConfig(static_cast<DacConfig*>(p));
}

StatusWord IniCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t code, void* p) {
    const auto* param = static_cast<const DacIniParam*>(p);
    // Read no further than each field's terminator; a field without one is cut at 259
    // characters.
    char file[sizeof param->fileName];
    char section[sizeof param->section];
    CopyText(file, sizeof file, param->fileName, sizeof param->fileName);
    CopyText(section, sizeof section, param->section, sizeof param->section);
    CDacSrv& dac = AsDac(s);
    return code == DAC_CMD_WRITE_INI ? dac.WriteIniSettings(m, file, section)
                                     : dac.ReadIniSettings(m, file, section);
}

// The device's own record, passed on unread.
StatusWord SpecificCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t code, void* p) {
    CDacSrv& dac = AsDac(s);
    return IsGet(code) ? dac.GetSpecific(m, p) : dac.SetSpecific(m, p);
}

StatusWord AuxParamsCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t code, void* p) {
    CDacSrv& dac = AsDac(s);
    auto* param = static_cast<DacAuxParams*>(p);
    uint32_t p0 = param->param0;
    uint32_t p1 = param->param1;
    void* v0 = At(p, offsetof(DacAuxParams, value0));
    void* v1 = At(p, offsetof(DacAuxParams, value1));
    if (!IsGet(code)) {
        dac.SetAuxParams(m, p0, p1);
        return dac.SetAuxValues(m, p0, p1, v0, v1);
    }
    dac.GetAuxParams(m, &p0, &p1);
    param->param0 = p0;
    param->param1 = p1;
    return dac.GetAuxValues(m, p0, p1, v0, v1);
}

StatusWord AuxBlockCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t code, void* p) {
    CDacSrv& dac = AsDac(s);
    uint32_t word = rec::Word(p);
    // The record's status is STATUS_OK whatever the operation answers.
    if (IsGet(code))
        IgnoreStatus(dac.GetAuxBlock(m, &word, At(p, 4)));
    else
        IgnoreStatus(dac.SetAuxBlock(m, &word, At(p, 4)));
    rec::SetWord(p, 0, word);
    return STATUS_OK;
}

// Pulse the FIFO reset (bit 1) for a millisecond with the reset bit clear, and give the FIFO a
// millisecond to settle afterwards.
StatusWord FifoResetCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t, void*) {
    RegIo io = AsDac(s).Dac(m);
    uint32_t v = 0;
    IgnoreStatus(
        io.Update(reg::kCtrl, reg::kCtrlReset | reg::kCtrlFifoReset, reg::kCtrlFifoReset, &v));
    plat::SleepMs(1);
    IgnoreStatus(io.Write(reg::kCtrl, v & ~(reg::kCtrlReset | reg::kCtrlFifoReset)));
    plat::SleepMs(1);
    return STATUS_OK;
}

// The enable bit goes to the DacUnit always, and to the MainUnit as well when the MainUnit,
// not the DacUnit, is master.
StatusWord EnableCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t, void* p) {
    CDacSrv& dac = AsDac(s);
    uint32_t enable = (rec::Word(p) & 1u) ? reg::kCtrlEnable : 0u;
    uint32_t v = 0;
    IgnoreStatus(dac.Dac(m).Update(reg::kCtrl, reg::kCtrlEnable, enable, &v));
    if (v & reg::kCtrlMaster)
        return STATUS_OK;
    IgnoreStatus(dac.Main(m).UpdateIf(reg::kCtrl, reg::kCtrlMaster, reg::kCtrlEnable, enable));
    return STATUS_OK;
}

StatusWord StatusCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t, void* p) {
    uint32_t value = 0;
    IgnoreStatus(AsDac(s).Dac(m).ReadDirect(reg::kDirStatus, &value));
    rec::SetWord(p, 0, value);
    return STATUS_OK;
}

// The caller's samples go to the host as they are, in one buffer write.
StatusWord PutDataCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t, void* p) {
    const auto* buf = static_cast<const DacDataBuf*>(p);
    IgnoreStatus(AsDac(s).Dac(m).WriteDirectBuf(reg::kDirData, buf->data, buf->bytes));
    return STATUS_OK;
}

// MainUnit register 9, bit 4: low, high, low.
StatusWord MainPulseCommand(CService& s, ModuleLink* m, uint32_t*, uint32_t, void*) {
    RegIo io = AsDac(s).Main(m);
    uint32_t v = 0;
    IgnoreStatus(io.UpdateField(reg::kMainPulse, 0, &v));
    IgnoreStatus(io.Write(reg::kMainPulse.reg, v | reg::kMainPulse.mask));
    IgnoreStatus(io.Write(reg::kMainPulse.reg, v & ~reg::kMainPulse.mask));
    return STATUS_OK;
}

StatusWord UnitCommand(CService& s, ModuleLink* m, uint32_t* reply, uint32_t code, void* p) {
    return s.QueryUnit(m, reply, code, p);
}

constexpr CommandHandler ChanMaskCommand =
    WordCommand<&CDacSrv::SetChanMask, &CDacSrv::GetChanMask>;
constexpr CommandHandler Reg9LowCommand = WordCommand<&CDacSrv::SetReg9Low, &CDacSrv::GetReg9Low>;
constexpr CommandHandler CodeTypeCommand =
    WordCommand<&CDacSrv::SetCodeType, &CDacSrv::GetCodeType>;
constexpr CommandHandler Reg9Bit7Command =
    WordCommand<&CDacSrv::SetReg9Bit7, &CDacSrv::GetReg9Bit7>;
constexpr CommandHandler GainCommand = ChannelCommand<&CDacSrv::SetGain, &CDacSrv::GetGain, false>;
constexpr CommandHandler OutRangeCommand =
    ChannelCommand<&CDacSrv::SetOutRange, &CDacSrv::GetOutRange, false>;
constexpr CommandHandler BiasCommand = ChannelCommand<&CDacSrv::SetBias, &CDacSrv::GetBias, true>;

} // namespace

// One row per code, in registration order; every DAC service registers this one table.
const CommandRecord kDacCommands[kDacCommandCount] = {
    {DAC_CMD_SET_CHAN_MASK, kNeedsUnits | kNeedsRecord, ChanMaskCommand},
    {DAC_CMD_GET_CHAN_MASK, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, ChanMaskCommand},
    {DAC_CMD_SET_GAIN, kNeedsUnits | kNeedsRecord, GainCommand},
    {DAC_CMD_GET_GAIN, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, GainCommand},
    {DAC_CMD_SET_OUT_RANGE, kNeedsUnits | kNeedsRecord, OutRangeCommand},
    {DAC_CMD_GET_OUT_RANGE, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, OutRangeCommand},
    {DAC_CMD_SET_BIAS, kNeedsUnits | kNeedsRecord, BiasCommand},
    {DAC_CMD_GET_BIAS, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, BiasCommand},
    {DAC_CMD_SET_FORMAT, kNeedsUnits | kNeedsRecord, FormatCommand},
    {DAC_CMD_GET_FORMAT, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, FormatCommand},
    {DAC_CMD_SET_RATE, kNeedsUnits | kNeedsRecord, RateCommand},
    {DAC_CMD_GET_RATE, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, RateCommand},
    {DAC_CMD_SET_CLK_MODE, kNeedsUnits | kNeedsRecord, ClockModeCommand},
    {DAC_CMD_GET_CLK_MODE, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, ClockModeCommand},
    {DAC_CMD_SET_CLK_RATE, kNeedsUnits | kNeedsRecord, ClockRateCommand},
    {DAC_CMD_GET_CLK_RATE, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, ClockRateCommand},
    {DAC_CMD_SET_MASTER_MODE, kNeedsUnits | kNeedsRecord, MasterModeCommand},
    {DAC_CMD_GET_MASTER_MODE, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, MasterModeCommand},
    {DAC_CMD_SET_START_MODE, kNeedsUnits | kNeedsRecord, StartModeCommand},
    {DAC_CMD_GET_START_MODE, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, StartModeCommand},
    {DAC_CMD_SET_START_DELAY, kNeedsUnits | kNeedsRecord, CounterCommand},
    {DAC_CMD_GET_START_DELAY, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, CounterCommand},
    {DAC_CMD_SET_OUTPUT_SAMPLE, kNeedsUnits | kNeedsRecord, CounterCommand},
    {DAC_CMD_GET_OUTPUT_SAMPLE, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, CounterCommand},
    {DAC_CMD_SET_SKIP_SAMPLE, kNeedsUnits | kNeedsRecord, CounterCommand},
    {DAC_CMD_GET_SKIP_SAMPLE, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, CounterCommand},
    {DAC_CMD_SET_CTRL_BIT7, kNeedsUnits | kNeedsRecord, CtrlBit7Command},
    {DAC_CMD_GET_CTRL_BIT7, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, CtrlBit7Command},
    {DAC_CMD_SET_REG9_LOW, kNeedsUnits | kNeedsRecord, Reg9LowCommand},
    {DAC_CMD_GET_REG9_LOW, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, Reg9LowCommand},
    {DAC_CMD_AUX_ACTION, kNeedsUnits, AuxActionCommand},
    {DAC_CMD_SET_CODE_TYPE, kNeedsUnits | kNeedsRecord, CodeTypeCommand},
    {DAC_CMD_GET_CODE_TYPE, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, CodeTypeCommand},
    {DAC_CMD_GET_CONFIG, kAllowedInMode2 | kNeedsRecord, ConfigCommand},
    {DAC_CMD_WRITE_INI, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, IniCommand},
    {DAC_CMD_READ_INI, kNeedsUnits | kNeedsRecord, IniCommand},
    {DAC_CMD_SET_REG9_BIT7, kNeedsUnits | kNeedsRecord, Reg9Bit7Command},
    {DAC_CMD_GET_REG9_BIT7, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, Reg9Bit7Command},
    {DAC_CMD_SET_SPECIFIC, kNeedsUnits, SpecificCommand},
    {DAC_CMD_GET_SPECIFIC, kAllowedInMode2 | kNeedsUnits, SpecificCommand},
    {DAC_CMD_SET_AUX_PARAMS, kNeedsUnits | kNeedsRecord, AuxParamsCommand},
    {DAC_CMD_GET_AUX_PARAMS, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, AuxParamsCommand},
    {DAC_CMD_SET_AUX_BLOCK, kNeedsUnits | kNeedsRecord, AuxBlockCommand},
    {DAC_CMD_GET_AUX_BLOCK, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, AuxBlockCommand},
    {DAC_CMD_PROP_DIALOG, kNeedsUnits | kNeedsRecord, HandlePropDialog},
    {DAC_CMD_FIFO_RESET, kNeedsUnits, FifoResetCommand},
    {DAC_CMD_ENABLE, kNeedsUnits | kNeedsRecord, EnableCommand},
    {DAC_CMD_GET_STATUS, kAllowedInMode2 | kNeedsUnits | kNeedsRecord, StatusCommand},
    {DAC_CMD_PUT_DATA, kNeedsUnits | kNeedsRecord, PutDataCommand},
    {DAC_CMD_MAIN_PULSE, kNeedsUnits, MainPulseCommand},
    {DAC_CMD_GET_UNIT, kAllowedInMode2, UnitCommand},
};

void RegisterDacCommands(CDacSrv& service) {
    service.RegisterCommands(kDacCommands, kDacCommandCount);
}

} // namespace mdac
