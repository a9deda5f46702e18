// The generic property block and the property-dialog command. The dialog library gets a
// snapshot of the hardware settings in a PropBlock and hands edited settings back through the
// dialog entry (SIDE_propDlg), which lands in SetProperties.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include <mdacvelmar/dac.h>

#include "dac/DacSrv.h"
#include "dac/PropBlockApply.h"
#include "host/Text.h"
#include "platform/Platform.h"

namespace mdac {

namespace {

constexpr uint16_t kPropBlockSize = sizeof(PropBlock);
static_assert(kPropBlockSize == 182, "PropBlock is 182 bytes");

// Handles up to 32 are error codes of the loader, never a loaded library.
constexpr uintptr_t kLastInvalidHandle = 32;

// Room of the " (module name)" part of the title.
constexpr size_t kTitleSuffixRoom = 40;

// Appends at most n characters of src to dst (NUL-terminated, room bytes in all), keeping the
// terminator.
void AppendBounded(char* dst, size_t room, const char* src, size_t n) {
    const size_t used = TextLength(dst, room - 1);
    CopyText(dst + used, room - used, src, n);
}

// Title of the dialog: "<service name> (<module name>)", both names read within their fields.
void FillTitle(PropBlock& p, const CService& service, const ModuleLink* module) {
    char suffix[kTitleSuffixRoom];
    const char* moduleName = module ? module->Name() : "";
    int nameLen = static_cast<int>(TextLength(moduleName, kModuleNameRoom));
    std::snprintf(suffix, sizeof suffix, " (%.*s)", nameLen, moduleName);
    p.title[0] = '\0';
    AppendBounded(p.title, sizeof p.title, service.Name(), CService::kNameRoom);
    AppendBounded(p.title, sizeof p.title, suffix, sizeof suffix);
}

} // namespace

void* CDacSrv::MakePropBlock(ModuleLink* module) {
    PropBlock* p = new (std::nothrow) PropBlock{};
    if (!p)
        return nullptr;
    p->size = kPropBlockSize;

    // Fixed description of the module as the shared block keeps it; without the block these
    // stay 0.
    if (const SrvParamBlock* block = Block()) {
        p->bits = block->sampleBits;
        p->codeType = block->encoding;
        p->fifoSize = block->fifoSize;
        p->chanCnt = block->chanCnt;
        p->minRate = block->minRate;
        p->maxRate = block->maxRate;
        p->freqSource1 = block->freqSource1;
        p->freqSource2 = block->freqSource2;
        p->freqSource0 = block->freqSource0;
    }

    RegIo dac = Dac(module);
    p->chanMask = dac.FieldIgnoringStatus(reg::kChanMaskBits);
    p->masterBits = GetMasterBits(module);

    // The generic clocking, also in a device service: the device replaces the clock value and
    // rate afterwards but keeps this frequency at offset 121. Without a master unit the rate
    // is not delivered and the block reports 0 Hz.
    Clocking c;
    ReadClocking(module, ClockOps::Generic, &c);
    p->clockSource = c.source;
    p->clock = c.clock;
    p->rate = c.rate;
    p->genericClock = c.clock;

    p->dataFormat = static_cast<uint8_t>(dac.FieldIgnoringStatus(reg::kDataFormat));

    uint32_t codeType = p->codeType;
    GetCodeType(module, &codeType);
    p->codeType = static_cast<uint8_t>(codeType);

    DacStartMode mode{};
    CDacSrv::GetStartMode(module, &mode);
    p->startBaseSource = mode.startBaseSource;
    p->startBaseInverting = static_cast<uint8_t>(mode.startBaseInverting);
    p->stopSource = mode.stopSource;
    p->stopInverting = static_cast<uint8_t>(mode.stopInverting);
    p->startMode = static_cast<uint8_t>(mode.startMode);

    // Each enable bit with a fresh read of the control register, then its counter.
    p->startDelayEnable = (dac.ReadIgnoringStatus(reg::kCtrl) & reg::kCtrlStartDelayEn) ? 1 : 0;
    p->startDelayCounter = static_cast<uint16_t>(dac.ReadIgnoringStatus(reg::kStartDelay));
    p->outputSampleEnable = (dac.ReadIgnoringStatus(reg::kCtrl) & reg::kCtrlOutputSampleEn) ? 1 : 0;
    p->outputSampleCounter = static_cast<uint16_t>(dac.ReadIgnoringStatus(reg::kOutputSample));
    p->skipSampleEnable = (dac.ReadIgnoringStatus(reg::kCtrl) & reg::kCtrlSkipSampleEn) ? 1 : 0;
    p->skipSampleCounter = static_cast<uint16_t>(dac.ReadIgnoringStatus(reg::kSkipSample));

    FillTitle(*p, *this, module);
    return p;
}

void CDacSrv::FreePropBlock(void* block) {
    delete static_cast<PropBlock*>(block);
}

void ApplyMaskAndMaster(CDacSrv& service, ModuleLink* module, const PropBlock& p) {
    IgnoreStatus(service.Dac(module).UpdateField(reg::kChanMaskBits, p.chanMask));
    service.SetMasterBits(module, p.masterBits);
}

void ApplyStartAndCounters(CDacSrv& service, ModuleLink* module, const PropBlock& p) {
    // The block has no room for flag15: bit 15 keeps its value.
    DacStartMode mode{};
    mode.startBaseSource = p.startBaseSource;
    mode.startBaseInverting = p.startBaseInverting;
    mode.startMode = p.startMode;
    mode.stopSource = p.stopSource;
    mode.stopInverting = p.stopInverting;
    service.SetStartConditions(module, mode);

    service.SetCounter(module, reg::kCtrlStartDelayEn, reg::kStartDelay, p.startDelayEnable,
                       p.startDelayCounter);
    service.SetCounter(module, reg::kCtrlOutputSampleEn, reg::kOutputSample, p.outputSampleEnable,
                       p.outputSampleCounter);
    service.SetCounter(module, reg::kCtrlSkipSampleEn, reg::kSkipSample, p.skipSampleEnable,
                       p.skipSampleCounter);
}

StatusWord CDacSrv::SetProperties(ModuleLink* module, void* propBlock) {
    if (!propBlock)
        return STATUS_OK;
    const PropBlock& p = *static_cast<const PropBlock*>(propBlock);
    ApplyMaskAndMaster(*this, module, p);
    IgnoreStatus(Dac(module).UpdateField(reg::kDataFormat, p.dataFormat));
    SetCodeType(module, p.codeType);
    ApplyStartAndCounters(*this, module, p);
    return STATUS_OK;
}

StatusWord HandlePropDialog(CService& service, ModuleLink* module, uint32_t*, uint32_t,
                            void* param) {
    PropDlgParams* params = static_cast<PropDlgParams*>(param); // present: kNeedsRecord
    CDacSrv& dac = static_cast<CDacSrv&>(service);

    const SrvParamBlock* shared = service.Block();
    if (!shared) {
        // No library name to load: nothing loaded.
        params->library = nullptr;
        return ERR_FAILED;
    }
    char name[sizeof shared->dialogLibrary + 1];
    CopyText(name, sizeof name, shared->dialogLibrary, sizeof shared->dialogLibrary);

    void* library = plat::LibraryLoad(name);
    params->library = library;
    if (reinterpret_cast<uintptr_t>(library) <= kLastInvalidHandle)
        return ERR_FAILED;

    void* symbol = plat::LibrarySymbol(library, DAC_PROP_DIALOG_ENTRY);
    if (!symbol) {
        plat::LibraryFree(library);
        return ERR_FAILED;
    }
    INFO_InitPages_fn initPages = reinterpret_cast<INFO_InitPages_fn>(symbol);

    void* block = dac.MakePropBlock(module);
    if (!block) {
        // The dialog cannot be shown without its block; the caller gets no library to release.
        plat::LibraryFree(library);
        return ERR_NO_MEMORY;
    }
    // The dialog may apply settings from inside this call through the dialog entry; that path
    // takes no lock, so the mutex the dispatcher holds is not waited for again.
    uint32_t value = 0;
    int32_t result = initPages(module ? module->HostObject() : nullptr, service.PropDlgEntry(),
                               static_cast<void*>(&service), &value, block);
    params->result = result;
    params->value = value;
    dac.FreePropBlock(block);
    return STATUS_OK;
}

} // namespace mdac
