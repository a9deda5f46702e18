// The generic DAC service: construction with its command set, the unit search, the one-time
// bring-up of the DAC registers and the standard commands.
#include "dac/DacSrv.h"

#include <cstring>

#include "dac/DacCommands.h"
#include "dac/DacRecords.h"
#include "host/Text.h"

namespace mdac {

namespace {
constexpr bool SameText(const char* a, const char* b) {
    return *a == *b && (*a == '\0' || SameText(a + 1, b + 1));
}
} // namespace
// Hosts read the default name of the DAC service from the public header.
static_assert(SameText(DAC_SRV_DEFAULT_NAME, CService::kDefaultName),
              "the public default service name is the one services are built with");

CDacSrv::CDacSrv(ModuleLink* module) : CService(module) {
    SetAttributes(DAC_SRV_ATTRIBUTES);
    RegisterDacCommands(*this);
}

uint32_t CDacSrv::ChannelCount() const {
    const SrvParamBlock* block = Block();
    return block ? block->chanCnt : 0u;
}

RegIo CDacSrv::Dac(ModuleLink* module) const {
    return RegIo(module, static_cast<uint32_t>(Slot()), static_cast<uint32_t>(dacUnit_));
}

RegIo CDacSrv::Main(ModuleLink* module) const {
    return RegIo(module, static_cast<uint32_t>(Slot()), static_cast<uint32_t>(mainUnit_));
}

CDacSrv::Master CDacSrv::FindMaster(ModuleLink* module, StatusWord* mainStatus) const {
    if (mainStatus)
        *mainStatus = STATUS_OK;
    if (Dac(module).ReadIgnoringStatus(reg::kCtrl) & reg::kCtrlMaster)
        return Master::Dac;
    uint32_t mainCtrl = 0;
    StatusWord status = Main(module).Read(reg::kCtrl, &mainCtrl);
    if (mainStatus)
        *mainStatus = status;
    return (mainCtrl & reg::kCtrlMaster) ? Master::Main : Master::None;
}

RegIo CDacSrv::MasterIo(ModuleLink* module, Master master) const {
    return master == Master::Dac ? Dac(module) : Main(module);
}

uint32_t CDacSrv::GetMasterBits(ModuleLink* module) const {
    uint32_t bits = (Dac(module).ReadIgnoringStatus(reg::kCtrl) & reg::kCtrlMaster) ? 1u : 0u;
    if (Main(module).ReadIgnoringStatus(reg::kCtrl) & reg::kCtrlMaster)
        bits |= 2u;
    return bits;
}

void CDacSrv::SetMasterBits(ModuleLink* module, uint32_t bits) const {
    // A MainUnit that becomes master starts disabled.
    if (bits & 2u)
        IgnoreStatus(
            Main(module).Update(reg::kCtrl, reg::kCtrlMaster | reg::kCtrlEnable, reg::kCtrlMaster));
    else
        IgnoreStatus(Main(module).Update(reg::kCtrl, reg::kCtrlMaster, 0));
    // The DacUnit's reset bit is never left set by a master change.
    IgnoreStatus(Dac(module).Update(reg::kCtrl, reg::kCtrlMaster | reg::kCtrlReset,
                                    (bits & 1u) ? reg::kCtrlMaster : 0u));
}

void CDacSrv::SetCounter(ModuleLink* module, uint32_t enableBit, uint32_t counterReg,
                         uint32_t enable, uint32_t value) const {
    RegIo dac = Dac(module);
    IgnoreStatus(dac.Update(reg::kCtrl, enableBit, (enable & 1u) ? enableBit : 0u));
    IgnoreStatus(dac.Write(counterReg, value));
}

int32_t CDacSrv::FindUnitById(ModuleLink* module, uint32_t id) const {
    for (uint32_t unit = 0; unit < reg::kNumUnits; ++unit) {
        uint32_t value = 0;
        if (RegIo(module, static_cast<uint32_t>(Slot()), unit).Read(reg::kUnitId, &value) !=
            STATUS_OK)
            return -1;
        if (value == id)
            return static_cast<int32_t>(unit);
    }
    return -1;
}

StatusWord CDacSrv::QueryAvailable(ModuleLink* module, uint32_t*, uint32_t, void* param) {
    if (!param)
        return ERR_NULL_PTR;
    rec::SetWord(param, 1, Attributes());
    SetUnits(FindUnitById(module, reg::kMainUnitId), dacUnit_);
    FindDacUnit(module);
    SrvParamBlock* block = Block();
    if (mainUnit_ < 0 || dacUnit_ < 0 || !block) {
        // Without its shared block the service cannot tell whether the hardware was brought
        // up, so it does not offer itself.
        SetAvailable(0);
        rec::SetWord(param, 0, 0);
        return (mainUnit_ < 0 || dacUnit_ < 0) ? STATUS_OK : ERR_FAILED;
    }
    SetAvailable(1);
    if (!block->initialised) {
        // The flag is set only once the whole bring-up has run: a process that dies half-way
        // (the DAC still held in reset, dividers at 0) leaves it clear, and the next standard
        // command 1 of any process does the bring-up again. The mutex keeps it to one process
        // at a time, so a completed bring-up is never repeated.
        RegIo dac = Dac(module);
        if (block->fifoSize == 0) {
            uint32_t width = dac.ReadIgnoringStatus(reg::kFifoWidth); // bits per word
            uint32_t depth = dac.ReadIgnoringStatus(reg::kFifoDepth); // words
            block->fifoSize = depth * (width >> 3);
        }
        // Hold the DAC in reset while its registers are cleared, then release it; both units
        // start with the rate divider at 2.
        IgnoreStatus(dac.Write(reg::kCtrl, reg::kCtrlReset));
        for (uint32_t r = reg::kFirstCleared; r <= reg::kLastCleared; ++r)
            IgnoreStatus(dac.Write(r, 0));
        IgnoreStatus(dac.Write(reg::kCtrl, 0));
        IgnoreStatus(dac.Write(reg::kRateDivider, 2));
        IgnoreStatus(Main(module).Write(reg::kRateDivider, 2));
        StatusWord status = InitDevice(module);
        // Set even when InitDevice failed: the bring-up ran, and is not repeated for that.
        block->initialised = 1;
        if (status != STATUS_OK)
            return status;
    }
    rec::SetWord(param, 0, Available());
    return STATUS_OK;
}

StatusWord CDacSrv::Relinquish(ModuleLink*, uint32_t*, uint32_t, void*) {
    SrvParamBlock* block = Block();
    if (!block)
        return ERR_FAILED;
    // The next QueryAvailable, in whatever process, brings the hardware up again.
    block->initialised = 0;
    return ERR_NOT_SUPPORTED;
}

StatusWord CDacSrv::QueryUnit(ModuleLink* module, uint32_t*, uint32_t, void* param) {
    if (!param)
        return ERR_NULL_PTR;
    rec::SetWord(param, 0, GetUnitInfo(module));
    return STATUS_OK;
}

uint32_t CDacSrv::GetUnitInfo(ModuleLink*) {
    if (dacUnit_ < 0)
        return 0xFFFFFFFFu;
    // Bit 16: a '1' among the last two characters of the service name.
    const char* name = Name();
    const size_t length = TextLength(name, kNameRoom - 1);
    size_t from = length > 2 ? length - 2 : 0;
    uint32_t flag = std::memchr(name + from, '1', length - from) ? 1u : 0u;
    return (flag << 16) | static_cast<uint32_t>(dacUnit_);
}

void CDacSrv::FindDacUnit(ModuleLink*) {
    SetDacUnit(0);
}

StatusWord CDacSrv::InitDevice(ModuleLink*) {
    return STATUS_OK;
}

} // namespace mdac
