// The four exports and the side-command table through which the host drives a module object.
//
// No exception leaves an export: every one runs inside Guarded(), which turns an exhausted
// memory into ERR_NO_MEMORY and anything else into ERR_FAILED.
#include <cstring>
#include <new>

#include <mdacvelmar/side.h>

#include "device/MdacVelmar.h"
#include "host/Host.h"
#include "service/Service.h"

namespace mdac {

namespace {

template <class F>
auto Guarded(F&& body) noexcept -> decltype(body()) {
    using R = decltype(body());
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return static_cast<R>(ERR_NO_MEMORY);
    } catch (...) {
        return static_cast<R>(ERR_FAILED);
    }
}

// --- side-command handlers: (module, parameter record) -> status ---

using SideHandler = StatusWord (*)(CmdacVelmar* module, void* params);

StatusWord SideInit(CmdacVelmar* m, void* params) {
    auto* p = static_cast<SideInitParams*>(params);
    m->Connect(p->hostContext, p->callback, p->name, sizeof p->name);
    return STATUS_OK;
}

StatusWord SideCleanup(CmdacVelmar* m, void*) {
    if (m)
        m->Destroy();
    return STATUS_OK;
}

StatusWord SideOk(CmdacVelmar*, void*) {
    return STATUS_OK;
}
StatusWord SideLayerOk(CmdacVelmar*, void*) {
    return SIDE_OK;
}
StatusWord SideUnsupported(CmdacVelmar*, void*) {
    return ERR_CMD_UNSUPPORTED;
}

StatusWord SideGetInfo(CmdacVelmar* m, void* params) {
    SideModuleInfo* info = static_cast<SideInfoParams*>(params)->info;
    if (!info)
        return ERR_NULL_PTR;
    if (info->size < SIDE_MODULE_INFO_MIN_SIZE)
        return ERR_BUF_TOO_SMALL;
    std::memset(reinterpret_cast<uint8_t*>(info) + 8, 0, info->size - 8);
    info->typeCode = m->TypeCode();
    std::memcpy(info->modelName, SIDE_MODEL_NAME, sizeof SIDE_MODEL_NAME);
    info->version = SIDE_VERSION_WORD;
    info->zero = 0;
    return STATUS_OK;
}

StatusWord SideCheckName(CmdacVelmar*, void* params) {
    const char* name = static_cast<SideNameParams*>(params)->name;
    if (!name)
        return ERR_NULL_PTR;
    return name[0] ? SIDE_OK : ERR_EMPTY_NAME;
}

StatusWord SideGetCount(CmdacVelmar* m, void* params) {
    auto* p = static_cast<SideCountParams*>(params);
    if (!p->count)
        return ERR_NULL_PTR;
    *p->count = m->AuxCount();
    return p->capacity < m->AuxCount() ? ERR_BUF_TOO_SMALL : STATUS_OK;
}

StatusWord SideGetVersion(CmdacVelmar*, void* params) {
    SideVersionInfo* info = static_cast<SideVersionParams*>(params)->info;
    if (!info)
        return ERR_NULL_PTR;
    info->version = SIDE_VERSION_WORD;
    info->zero = 0;
    return STATUS_OK;
}

StatusWord SideCtrl(CmdacVelmar* m, void* params) {
    auto* p = static_cast<SideCtrlParams*>(params);
    uint32_t reply[2] = {0, 0};
    StatusWord status = m->RouteCommand(p->handle, p->code, p->params, reply);
    if (reply[0] != 0) {
        p->code = reply[0];
        p->params = reinterpret_cast<void*>(static_cast<uintptr_t>(reply[1]));
    }
    return status;
}

// Steps shared by both service-list commands: the count is written before the capacity check.
StatusWord CheckServiceList(CmdacVelmar* m, SrvListParams* p) {
    const uint32_t count = m->ServiceCount();
    p->count = count;
    if (p->capacity < count)
        return ERR_BUF_TOO_SMALL;
    if (count > 0 && !p->entries)
        return ERR_NULL_PTR;
    return STATUS_OK;
}

StatusWord SideSetServiceList(CmdacVelmar* m, void* params) {
    auto* p = static_cast<SrvListParams*>(params);
    StatusWord status = CheckServiceList(m, p);
    if (status != STATUS_OK)
        return status;
    const std::vector<CService*>& services = m->Services();
    for (size_t i = 0; i < services.size(); ++i) {
        CService* s = services[i];
        const SrvListEntry& e = p->entries[i];
        m->AssignService(i, e.name, sizeof e.name, e.slotNumber);
        const SrvParamBlock block = m->ParamBlock();
        s->OpenSharedArea(&block, kParamBlockSize);
        s->SetPropDlgEntry(reinterpret_cast<void*>(&SIDE_propDlg));
        // A service without its named mutex refuses its commands, one without its shared area
        // those that need it; the host hears it here.
        if (s->LockMissing() || s->AreaMissing())
            status = ERR_FAILED;
    }
    return status;
}

StatusWord SideGetServiceList(CmdacVelmar* m, void* params) {
    auto* p = static_cast<SrvListParams*>(params);
    StatusWord status = CheckServiceList(m, p);
    if (status != STATUS_OK)
        return status;
    m->ListServices(p->entries);
    return STATUS_OK;
}

StatusWord SideCheckCmd(CmdacVelmar* m, void* params) {
    auto* p = static_cast<SideCheckCmdParams*>(params);
    return m->IsSrvCmdSupported(p->slotNumber, p->code);
}

// One row per side-command index, its preconditions named as those of the service commands
// (CommandFlag): a handler flagged kNeedsObject or kNeedsRecord only runs with the module
// object or its record present; otherwise the command answers ERR_NULL_PTR and changes
// nothing.
struct SideRow {
    SideHandler handler; // null: empty slot
    uint32_t flags;      // kNeedsObject, kNeedsRecord
};

constexpr uint32_t kObjectAndRecord = kNeedsObject | kNeedsRecord;

// Whether a row's preconditions hold; otherwise the command answers ERR_NULL_PTR.
constexpr bool Admits(const SideRow& row, const void* module, const void* params) {
    return (!(row.flags & kNeedsObject) || module) && (!(row.flags & kNeedsRecord) || params);
}

constexpr SideRow kSideTable[SIDECMD_COUNT] = {
    /* 0  SIDECMD_INIT       */ {SideInit, kObjectAndRecord},
    /* 1  SIDECMD_CLEANUP    */ {SideCleanup, 0},
    /* 2                     */ {SideOk, 0},
    /* 3                     */ {SideOk, 0},
    /* 4  SIDECMD_GETINFO    */ {SideGetInfo, kObjectAndRecord},
    /* 5  SIDECMD_CHECKNAME  */ {SideCheckName, kNeedsRecord},
    /* 6                     */ {SideLayerOk, 0},
    /* 7  SIDECMD_GETCOUNT   */ {SideGetCount, kObjectAndRecord},
    /* 8  SIDECMD_GETVERSION */ {SideGetVersion, kNeedsRecord},
    /* 9                     */ {SideUnsupported, 0},
    /* 10                    */ {SideUnsupported, 0},
    /* 11 SIDECMD_CTRL       */ {SideCtrl, kObjectAndRecord},
    /* 12                    */ {SideOk, 0},
    /* 13                    */ {SideOk, 0},
    /* 14 SIDECMD_SETSRVLIST */ {SideSetServiceList, kObjectAndRecord},
    /* 15 SIDECMD_GETSRVLIST */ {SideGetServiceList, kObjectAndRecord},
    /* 16                    */ {SideOk, 0},
    /* 17                    */ {SideOk, 0},
    /* 18 SIDECMD_CHECKCMD   */ {SideCheckCmd, kObjectAndRecord},
    // 19 to 47: empty
};

// Creation shared by both creating exports.
template <class Construct>
int32_t Create(const char* noMemoryMessage, SideModule** out, const void* idData, char* report,
               Construct construct) {
    if (!out)
        return static_cast<int32_t>(ERR_NULL_PTR);
    CmdacVelmar* module = nullptr;
    StatusWord status = ERR_FAILED;
    try {
        module = construct();
        status = module->Initialise(idData, report);
    } catch (const std::bad_alloc&) {
        if (module)
            module->Destroy();
        host::Log(host::kLogLevelError, host::kLogSource, noMemoryMessage);
        return static_cast<int32_t>(ERR_NO_MEMORY);
    } catch (...) {
        if (module)
            module->Destroy();
        throw;
    }
    if (status != SIDE_OK) {
        module->Destroy();
        return static_cast<int32_t>(status);
    }
    *out = module;
    return static_cast<int32_t>(module->TypeCode());
}

} // namespace

} // namespace mdac

using namespace mdac;

extern "C" {

MDAC_API int32_t MDAC_CDECL SIDE_initData(SideModule** out, const void* idData,
                                          const InitDataEntry* keyList, int32_t keyCount) {
    return Guarded([&] {
        return Create("<SIDE_initData> No enough memory", out, idData, nullptr,
                      [&] { return host::New<CmdacVelmar>(keyList, keyCount); });
    });
}

MDAC_API int32_t MDAC_CDECL SIDE_initAuto(SideModule** out, const void* idData, char* report,
                                          void* /*reserved*/) {
    return Guarded([&] {
        return Create("<SIDE_initAuto> No enough memory", out, idData, report,
                      [] { return host::New<CmdacVelmar>(); });
    });
}

// Every direct call on the way from here to a service command's handler (the side command,
// route, dispatch, the mutex's wait and release) is compiled into this one frame where the
// bodies are at hand, as they are in the shipped library's link-time optimisation; why, with
// its measured cost, is in docs/PERFORMANCE.md.
#if defined(__GNUC__)
__attribute__((flatten))
#endif
MDAC_API StatusWord MDAC_CDECL
SIDE_entry(SideModule* module, void* /*reserved*/, int32_t index, void* params) {
    return Guarded([&]() -> StatusWord {
        CmdacVelmar* const object = static_cast<CmdacVelmar*>(static_cast<CModule*>(module));
        // Service commands, the one side command a host sends at a high rate, take their row
        // with its handler called directly instead of through the row, so that the route and
        // the dispatch join this frame (docs/PERFORMANCE.md).
        if (index == SIDECMD_CTRL) {
            constexpr SideRow kCtrl = kSideTable[SIDECMD_CTRL];
            static_assert(kCtrl.handler == SideCtrl, "the service-command row");
            return Admits(kCtrl, module, params) ? SideCtrl(object, params) : ERR_NULL_PTR;
        }
        if (index < 0 || index >= SIDECMD_COUNT || !kSideTable[index].handler)
            return ERR_CMD_UNSUPPORTED;
        const SideRow& row = kSideTable[index];
        return Admits(row, module, params) ? row.handler(object, params) : ERR_NULL_PTR;
    });
}

MDAC_API StatusWord MDAC_CDECL SIDE_propDlg(SideModule* module, void* service, void* propBlock) {
    return Guarded([&]() -> StatusWord {
        if (!module || !service || !propBlock)
            return ERR_NULL_PTR;
        // The dialog's own result does not reach the library that called back.
        static_cast<CService*>(service)->SetProperties(static_cast<CModule*>(module), propBlock);
        return STATUS_OK;
    });
}

} // extern "C"
