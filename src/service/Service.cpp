#include "service/Service.h"

#include <cstring>
#include <mutex>

#include <mdacvelmar/dac.h>

#include "platform/platform.h"

namespace mdac {

namespace {

// Registration writes the process-wide records and may run on several threads at once.
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

StatusWord CallQueryAvailable(CService& s, CModule* m, uint32_t* reply, uint32_t code, void* p) {
    return s.QueryAvailable(m, reply, code, p);
}
StatusWord CallAcquire(CService& s, CModule* m, uint32_t* reply, uint32_t code, void* p) {
    return s.Acquire(m, reply, code, p);
}
StatusWord CallRelinquish(CService& s, CModule* m, uint32_t* reply, uint32_t code, void* p) {
    return s.Relinquish(m, reply, code, p);
}
StatusWord CallQueryUnit(CService& s, CModule* m, uint32_t* reply, uint32_t code, void* p) {
    return s.QueryUnit(m, reply, code, p);
}

} // namespace

CommandRecord g_cmdQueryAvailable{SRV_CMD_QUERY_AVAILABLE, 1, nullptr};
CommandRecord g_cmdAcquire{SRV_CMD_ACQUIRE, 1, nullptr};
CommandRecord g_cmdRelinquish{SRV_CMD_RELINQUISH, 1, nullptr};
CommandRecord g_cmdQueryUnit{SRV_CMD_QUERY_UNIT, 1, nullptr};

CService::CService(CModule* module) : module_(module) {
    std::memset(name_, 0, sizeof name_);
    std::strcpy(name_, DAC_SRV_DEFAULT_NAME);
    for (int32_t& w : reserved_)
        w = -1;
    RegisterCommand(g_cmdQueryAvailable, CallQueryAvailable);
    RegisterCommand(g_cmdAcquire, CallAcquire);
    RegisterCommand(g_cmdRelinquish, CallRelinquish);
    RegisterCommand(g_cmdQueryUnit, CallQueryUnit);
}

CService::~CService() {
    plat::MutexClose(mutex_);
    mutex_ = nullptr;
    if (block_)
        plat::MappingUnmapView(mapping_, block_);
    block_ = header_ = nullptr;
    plat::MappingClose(mapping_);
    mapping_ = nullptr;
}

bool CService::RegisterCommand(CommandRecord& record, CommandHandler handler) {
    try {
        commands_.push_back(&record);
    } catch (...) {
        return false;
    }
    std::lock_guard<std::mutex> guard(RegistryLock());
    record.handler = handler;
    return true;
}

StatusWord CService::DispatchCommand(CModule* module, uint32_t code, uint32_t mode, void* param,
                                     uint32_t* reply) {
    CommandRecord* record = nullptr;
    for (CommandRecord* r : commands_) {
        if (r->code == code) {
            record = r;
            break;
        }
    }
    if (!record || !record->handler)
        return ERR_NOT_SUPPORTED;
    if (mode == 2 && (record->flags & 1u) == 0)
        return ERR_NOT_PERMITTED;
    // The service's named mutex serialises handlers of every process using this service.
    if (mutex_)
        plat::MutexWait(mutex_);
    StatusWord status = record->handler(*this, module, reply, code, param);
    if (mutex_)
        plat::MutexRelease(mutex_);
    return status;
}

StatusWord CService::IsCmdSupported(uint32_t code) {
    for (CommandRecord* r : commands_)
        if (r->code == code)
            return STATUS_OK;
    return ERR_NOT_SUPPORTED;
}

void CService::OpenSharedArea(const void* /*block*/, uint32_t /*length*/) {
    // Opened by the shared-state implementation (see SharedArea.cpp).
}

void CService::SetPropDlgEntry(void* entry) { propDlgEntry_ = entry; }

StatusWord CService::SetProperties(CModule*, void*) { return STATUS_OK; }

StatusWord CService::QueryAvailable(CModule*, uint32_t*, uint32_t, void* param) {
    uint32_t* words = static_cast<uint32_t*>(param);
    words[0] = available_;
    words[1] = attributes_;
    return STATUS_OK;
}

StatusWord CService::Acquire(CModule*, uint32_t*, uint32_t, void*) { return STATUS_OK; }
StatusWord CService::Relinquish(CModule*, uint32_t*, uint32_t, void*) { return ERR_NOT_SUPPORTED; }
StatusWord CService::QueryUnit(CModule*, uint32_t*, uint32_t, void*) { return ERR_NOT_SUPPORTED; }

} // namespace mdac
