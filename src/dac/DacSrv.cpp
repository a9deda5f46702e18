// The generic DAC service: construction with its command set, the unit search, the one-time
// bring-up of the DAC registers and the standard commands.
#include "dac/DacSrv.h"

#include <cstring>

#include "dac/DacCommands.h"
#include "dac/DacRecords.h"

namespace mdac {

CDacSrv::CDacSrv(CModule* module) : CService(module) {
    attributes_ = DAC_SRV_ATTRIBUTES;
    RegisterDacCommands(*this);
}

uint32_t CDacSrv::ChannelCount() const {
    const SrvParamBlock* block = Block();
    return block ? block->chanCnt : 0u;
}

RegIo CDacSrv::Dac(CModule* module) const {
    return RegIo(module, static_cast<uint32_t>(slot_), static_cast<uint32_t>(dacUnit_));
}

RegIo CDacSrv::Main(CModule* module) const {
    return RegIo(module, static_cast<uint32_t>(slot_), static_cast<uint32_t>(mainUnit_));
}

CDacSrv::Master CDacSrv::FindMaster(CModule* module, StatusWord* mainStatus) const {
    if (mainStatus)
        *mainStatus = STATUS_OK;
    if (Dac(module).Read(reg::kCtrl) & reg::kCtrlMaster)
        return Master::Dac;
    uint32_t mainCtrl = 0;
    StatusWord status = Main(module).Read(reg::kCtrl, &mainCtrl);
    if (mainStatus)
        *mainStatus = status;
    return (mainCtrl & reg::kCtrlMaster) ? Master::Main : Master::None;
}

RegIo CDacSrv::MasterIo(CModule* module, Master master) const {
    return master == Master::Dac ? Dac(module) : Main(module);
}

uint32_t CDacSrv::GetMasterBits(CModule* module) const {
    uint32_t bits = (Dac(module).Read(reg::kCtrl) & reg::kCtrlMaster) ? 1u : 0u;
    if (Main(module).Read(reg::kCtrl) & reg::kCtrlMaster)
        bits |= 2u;
    return bits;
}

void CDacSrv::SetMasterBits(CModule* module, uint32_t bits) const {
    // A MainUnit that becomes master starts disabled.
    if (bits & 2u)
        Main(module).Update(reg::kCtrl, reg::kCtrlMaster | reg::kCtrlEnable, reg::kCtrlMaster);
    else
        Main(module).Update(reg::kCtrl, reg::kCtrlMaster, 0);
    // The DacUnit's reset bit is never left set by a master change.
    Dac(module).Update(reg::kCtrl, reg::kCtrlMaster | reg::kCtrlReset,
                       (bits & 1u) ? reg::kCtrlMaster : 0u);
}

void CDacSrv::SetCounter(CModule* module, uint32_t enableBit, uint32_t counterReg, uint32_t enable,
                         uint32_t value) const {
    RegIo dac = Dac(module);
    dac.Update(reg::kCtrl, enableBit, (enable & 1u) ? enableBit : 0u);
    dac.Write(counterReg, value);
}

int32_t CDacSrv::FindUnitById(CModule* module, uint32_t id) const {
    for (uint32_t unit = 0; unit < reg::kNumUnits; ++unit) {
        uint32_t value = 0;
        if (RegIo(module, static_cast<uint32_t>(slot_), unit).Read(reg::kUnitId, &value) !=
            STATUS_OK)
            return -1;
        if (value == id)
            return static_cast<int32_t>(unit);
    }
    return -1;
}

StatusWord CDacSrv::QueryAvailable(CModule* module, uint32_t*, uint32_t, void* param) {
    if (!param)
        return ERR_NULL_PTR;
    rec::SetWord(param, 1, attributes_);
    mainUnit_ = FindUnitById(module, reg::kMainUnitId);
    FindDacUnit(module);
    SrvParamBlock* block = Block();
    if (mainUnit_ < 0 || dacUnit_ < 0 || !block) {
        // Without its shared block the service cannot tell whether the hardware was brought
        // up, so it does not offer itself.
        available_ = 0;
        rec::SetWord(param, 0, 0);
        return (mainUnit_ < 0 || dacUnit_ < 0) ? STATUS_OK : ERR_FAILED;
    }
    available_ = 1;
    if (!block->initialised) {
        // Marked first, so that exactly one process per period brings the hardware up.
        block->initialised = 1;
        RegIo dac = Dac(module);
        if (block->fifoSize == 0) {
            uint32_t width = dac.Read(reg::kFifoWidth); // bits per word
            uint32_t depth = dac.Read(reg::kFifoDepth); // words
            block->fifoSize = depth * (width >> 3);
        }
        // Hold the DAC in reset while its registers are cleared, then release it; both units
        // start with the rate divider at 2.
        dac.Write(reg::kCtrl, reg::kCtrlReset);
        for (uint32_t r = 1; r <= 31; ++r)
            dac.Write(r, 0);
        dac.Write(reg::kCtrl, 0);
        dac.Write(reg::kRateDivider, 2);
        Main(module).Write(reg::kRateDivider, 2);
        StatusWord status = InitDevice(module);
        if (status != STATUS_OK)
            return status;
    }
    rec::SetWord(param, 0, available_);
    return STATUS_OK;
}

StatusWord CDacSrv::Relinquish(CModule*, uint32_t*, uint32_t, void*) {
    SrvParamBlock* block = Block();
    if (!block)
        return ERR_FAILED;
    // The next QueryAvailable, in whatever process, brings the hardware up again.
    block->initialised = 0;
    return ERR_NOT_SUPPORTED;
}

StatusWord CDacSrv::QueryUnit(CModule* module, uint32_t*, uint32_t, void* param) {
    if (!param)
        return ERR_NULL_PTR;
    rec::SetWord(param, 0, GetUnitInfo(module));
    return STATUS_OK;
}

uint32_t CDacSrv::GetUnitInfo(CModule*) {
    if (dacUnit_ < 0)
        return 0xFFFFFFFFu;
    // Bit 16: a '1' among the last two characters of the service name.
    size_t length = 0;
    while (length < sizeof name_ - 1 && name_[length] != '\0')
        ++length;
    size_t from = length > 2 ? length - 2 : 0;
    uint32_t flag = std::memchr(name_ + from, '1', length - from) ? 1u : 0u;
    return (flag << 16) | static_cast<uint32_t>(dacUnit_);
}

void CDacSrv::FindDacUnit(CModule*) {
    dacUnit_ = 0;
}

StatusWord CDacSrv::InitDevice(CModule*) {
    return STATUS_OK;
}

} // namespace mdac
