#include "service/Service.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include <mdacvelmar/dac.h>

#include "module/Module.h"
#include "platform/platform.h"

namespace mdac {

namespace {

// Registration writes the process-wide records and may run on several threads at once.
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

// A record's handler is written by every service constructor and read by every dispatch, on
// whatever threads the host uses; the accesses are atomic so that a service being built on one
// thread never races a command running on another.
void StoreHandler(CommandRecord& record, CommandHandler handler) {
    __atomic_store_n(&record.handler, handler, __ATOMIC_RELEASE);
}
CommandHandler LoadHandler(const CommandRecord& record) {
    return __atomic_load_n(&record.handler, __ATOMIC_ACQUIRE);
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

// Holds the service's named mutex for a scope; without a mutex it holds nothing.
class MutexHold {
public:
    explicit MutexHold(plat::Mutex* m) : m_(m) {
        if (m_)
            plat::MutexWait(m_);
    }
    ~MutexHold() {
        if (m_)
            plat::MutexRelease(m_);
    }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    plat::Mutex* m_;
};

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
    ReserveCommands(1);
    {
        std::lock_guard<std::mutex> guard(RegistryLock());
        StoreHandler(record, handler);
    }
    commands_.push_back(&record);
    IndexCommand(commands_.size() - 1);
    return true;
}

void CService::IndexCommand(size_t position) {
    const uint32_t code = commands_[position]->code;
    lookup_.resize(position + 1);
    lookup_[position] = LookupEntry{code, 0};
    uint32_t* link = &buckets_[code % kBuckets];
    while (*link)
        link = &lookup_[*link - 1].next;
    *link = static_cast<uint32_t>(position + 1);
}

void CService::ReserveCommands(size_t n) {
    commands_.reserve(commands_.size() + n);
    lookup_.reserve(commands_.size() + n);
}

void CService::TruncateCommands(size_t n) {
    if (n >= commands_.size())
        return;
    commands_.resize(n);
    lookup_.clear();
    for (uint32_t& b : buckets_)
        b = 0;
    for (size_t i = 0; i < n; ++i)
        IndexCommand(i);
}

const CommandRecord* CService::FindCommand(uint32_t code) const {
    for (uint32_t i = buckets_[code % kBuckets]; i; i = lookup_[i - 1].next)
        if (lookup_[i - 1].code == code)
            return commands_[i - 1];
    return nullptr;
}

StatusWord CService::DispatchCommand(CModule* module, uint32_t code, uint32_t mode, void* param,
                                     uint32_t* reply) {
    const CommandRecord* record = FindCommand(code);
    if (!record)
        return ERR_NOT_SUPPORTED;
    const CommandHandler handler = LoadHandler(*record);
    if (!handler)
        return ERR_NOT_SUPPORTED;
    // Refused commands never wait for the mutex.
    if (mode == 2 && (record->flags & 1u) == 0)
        return ERR_NOT_PERMITTED;
    // The service's named mutex serialises handlers of every process using this service.
    MutexHold hold(mutex_);
    return handler(*this, module, reply, code, param);
}

StatusWord CService::IsCmdSupported(uint32_t code) {
    return FindCommand(code) ? STATUS_OK : ERR_NOT_SUPPORTED;
}

void CService::OpenSharedArea(const void* block, uint32_t length) {
    const int32_t pid = module_ ? static_cast<int32_t>(module_->Pid()) : -1;
    char objectName[260];
    if (!mutex_) {
        std::snprintf(objectName, sizeof objectName, "mutex_%.16s_%d", name_, pid);
        mutex_ = plat::MutexCreate(objectName);
    }
    if (block_)
        return;
    if (length > UINT32_MAX - kSharedHeaderWords * 4)
        return;
    // The area is created, opened and filled only while this service's mutex is held: a
    // process that opens an area another one has just created waits until that one has copied
    // its block, and no command anywhere meets a half-filled block.
    MutexHold hold(mutex_);
    std::snprintf(objectName, sizeof objectName, "fm_%.16s_%d", name_, pid);
    bool existed = false;
    mapping_ = plat::MappingCreate(objectName, length + kSharedHeaderWords * 4, &existed);
    if (!mapping_)
        return;
    void* view = plat::MappingMapView(mapping_);
    if (!view) {
        // Without a view the service has no area at all; a later call may try again.
        plat::MappingClose(mapping_);
        mapping_ = nullptr;
        return;
    }
    block_ = static_cast<uint8_t*>(view);
    header_ = block_ + length;
    if (!existed) {
        if (block)
            std::memcpy(block_, block, length);
        std::memset(header_, 0xFF, kSharedHeaderWords * 4); // nine words of -1
    }
}

void CService::SetPropDlgEntry(void* entry) {
    propDlgEntry_ = entry;
}

StatusWord CService::SetProperties(CModule*, void*) {
    return STATUS_OK;
}

StatusWord CService::QueryAvailable(CModule*, uint32_t*, uint32_t, void* param) {
    if (!param)
        return ERR_NULL_PTR;
    uint32_t* words = static_cast<uint32_t*>(param);
    words[0] = available_;
    words[1] = attributes_;
    return STATUS_OK;
}

StatusWord CService::Acquire(CModule*, uint32_t*, uint32_t, void*) {
    return STATUS_OK;
}
StatusWord CService::Relinquish(CModule*, uint32_t*, uint32_t, void*) {
    return ERR_NOT_SUPPORTED;
}
StatusWord CService::QueryUnit(CModule*, uint32_t*, uint32_t, void*) {
    return ERR_NOT_SUPPORTED;
}

} // namespace mdac
