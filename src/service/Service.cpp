#include "service/Service.h"

#include <cstdio>
#include <cstring>

#include <mdacvelmar/dac.h> // the standard service command codes

#include "host/Host.h"
#include "host/Text.h"
#include "platform/Platform.h"

namespace mdac {

namespace {

StatusWord CallQueryAvailable(CService& s, ModuleLink* m, uint32_t* reply, uint32_t code, void* p) {
    return s.QueryAvailable(m, reply, code, p);
}
StatusWord CallAcquire(CService& s, ModuleLink* m, uint32_t* reply, uint32_t code, void* p) {
    return s.Acquire(m, reply, code, p);
}
StatusWord CallRelinquish(CService& s, ModuleLink* m, uint32_t* reply, uint32_t code, void* p) {
    return s.Relinquish(m, reply, code, p);
}
StatusWord CallQueryUnit(CService& s, ModuleLink* m, uint32_t* reply, uint32_t code, void* p) {
    return s.QueryUnit(m, reply, code, p);
}

void LogLine(const char* format, const char* a, const char* b, const char* c = "") {
    char line[512];
    std::snprintf(line, sizeof line, format, a, b, c);
    host::Log(host::kLogLevelError, host::kLogSource, line);
}

// What a wait that did not simply acquire the mutex means, in the log; true when the caller
// owns the mutex all the same. Kept out of line: a command's path to the mutex computes
// nothing for it (every store still pending delays the lock's atomic operation).
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
bool TellUnusualWait(plat::WaitResult r, const char* service, const char* object) {
    if (r == plat::WaitResult::Abandoned) {
        LogLine("service %s: mutex %s was abandoned by a process that ended while holding "
                "it, possibly half-way through a command; this process now owns it",
                service, object);
        return true;
    }
    LogLine("service %s: mutex %s cannot be taken; the command is refused", service, object);
    return false;
}

// Holds the service's named mutex for a scope; without a mutex it holds nothing. A mutex whose
// previous owner ended while holding it is taken all the same, and the log says so: that owner
// may have left a command half-done.
class MutexHold {
public:
    MutexHold(plat::Mutex* m, const char* service, const char* object) : m_(m) {
        if (!m_)
            return;
        const plat::WaitResult r = plat::MutexWait(m_);
        if (r != plat::WaitResult::Acquired && !TellUnusualWait(r, service, object)) {
            failed_ = true;
            m_ = nullptr;
        }
    }
    // The hold taken above, by this thread: released without asking again who owns it.
    ~MutexHold() {
        if (m_)
            plat::MutexReleaseHeld(m_);
    }
    bool Failed() const { return failed_; }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    plat::Mutex* m_;
    bool failed_ = false;
};

} // namespace

const CommandRecord kStandardCommands[kStandardCommandCount] = {
    // The operations check their records themselves: a derived service may replace them.
    {SRV_CMD_QUERY_AVAILABLE, kAllowedInMode2, CallQueryAvailable},
    {SRV_CMD_ACQUIRE, kAllowedInMode2, CallAcquire},
    {SRV_CMD_RELINQUISH, kAllowedInMode2, CallRelinquish},
    {SRV_CMD_QUERY_UNIT, kAllowedInMode2, CallQueryUnit},
};

CService::CService(ModuleLink* module) : module_(module) {
    CopyText(name_, sizeof name_, kDefaultName, sizeof kDefaultName);
    for (int32_t& w : reserved_)
        w = -1;
    RegisterCommands(kStandardCommands, kStandardCommandCount);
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

void CService::Assign(const char* name, size_t nameRoom, uint32_t slotNumber) {
    CopyText(name_, sizeof name_, name, nameRoom);
    slot_ = static_cast<int32_t>(slotNumber);
}

void CService::RegisterCommands(const CommandRecord* records, size_t count) {
    // Room for all of them first: appending cannot fail once the room is there.
    commands_.reserve(commands_.size() + count);
    lookup_.reserve(commands_.size() + count + 1);
    if (lookup_.empty())
        lookup_.push_back(LookupEntry{0, 0, nullptr, nullptr, 0});
    for (size_t i = 0; i < count; ++i) {
        commands_.push_back(&records[i]);
        IndexCommand(commands_.size());
    }
}

void CService::IndexCommand(size_t position) {
    const CommandRecord* record = commands_[position - 1];
    lookup_.push_back(LookupEntry{record->code, 0, record, record->handler, record->flags});
    uint32_t* link = &buckets_[record->code % kBuckets];
    while (*link)
        link = &lookup_[*link].next;
    *link = static_cast<uint32_t>(position);
}

const CService::LookupEntry* CService::FindEntry(uint32_t code) const {
    const LookupEntry* lookup = lookup_.data();
    for (uint32_t i = buckets_[code % kBuckets]; i; i = lookup[i].next)
        if (lookup[i].code == code)
            return &lookup[i];
    return nullptr;
}

const CommandRecord* CService::FindCommand(uint32_t code) const {
    const LookupEntry* entry = FindEntry(code);
    return entry ? entry->record : nullptr;
}

StatusWord CService::DispatchCommand(ModuleLink* module, uint32_t code, uint32_t mode, void* param,
                                     uint32_t* reply) {
    const LookupEntry* const entry = FindEntry(code);
    if (!entry)
        return ERR_NOT_SUPPORTED;
    const CommandHandler handler = entry->handler;
    if (!handler)
        return ERR_NOT_SUPPORTED;
    const uint32_t flags = entry->flags;
    // Refused commands never wait for the mutex.
    if (mode == SIDE_ACCESS_READ_ONLY && (flags & kAllowedInMode2) == 0)
        return ERR_NOT_PERMITTED;
    // The service's named mutex serialises handlers of every process using this service. A
    // service that failed to create it would run unlocked next to other processes: it refuses
    // (lockMissing_ implies no mutex, so only that rare case looks at it).
    plat::Mutex* const mutex = mutex_;
    if (!mutex && lockMissing_)
        return ERR_FAILED;
    MutexHold hold(mutex, name_, lockName_);
    if (hold.Failed())
        return ERR_FAILED;
    if ((flags & kNeedsUnits) && !unitsKnown_)
        return ERR_FAILED;
    if ((flags & kNeedsRecord) && !param)
        return ERR_NULL_PTR;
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
        plat::Failure why;
        mutex_ = plat::MutexCreate(objectName, &why);
        lockMissing_ = mutex_ == nullptr;
        if (lockMissing_) {
            // Neither the area nor any command without the lock that keeps processes apart.
            LogLine("service %s: %s; the service refuses its commands (ERR_FAILED)", name_,
                    why.text[0] ? why.text : objectName);
            return;
        }
        std::snprintf(lockName_, sizeof lockName_, "mutex_%.16s_%d", name_, pid);
    }
    if (block_)
        return;
    if (length > UINT32_MAX - kSharedHeaderWords * 4)
        return;
    // The area is created, opened and filled only while this service's mutex is held: a
    // process that opens an area another one has just created waits until that one has copied
    // its block, and no command anywhere meets a half-filled block.
    MutexHold hold(mutex_, name_, lockName_);
    if (hold.Failed())
        return;
    std::snprintf(objectName, sizeof objectName, "fm_%.16s_%d", name_, pid);
    bool existed = false;
    plat::Failure why;
    mapping_ = plat::MappingCreate(objectName, length + kSharedHeaderWords * 4, &existed, &why);
    void* view = mapping_ ? plat::MappingMapView(mapping_) : nullptr;
    areaMissing_ = !view;
    if (!view) {
        // Without a view the service has no area at all; a later call may try again.
        LogLine("service %s: %s%s; the service has no shared area and refuses the commands "
                "that need it (ERR_FAILED)",
                name_, !mapping_ && why.text[0] ? why.text : objectName,
                mapping_ ? " (its view cannot be mapped)" : "");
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

StatusWord CService::SetProperties(ModuleLink*, void*) {
    return STATUS_OK;
}

StatusWord CService::QueryAvailable(ModuleLink*, uint32_t*, uint32_t, void* param) {
    if (!param)
        return ERR_NULL_PTR;
    uint32_t* words = static_cast<uint32_t*>(param);
    words[0] = available_;
    words[1] = attributes_;
    return STATUS_OK;
}

StatusWord CService::Acquire(ModuleLink*, uint32_t*, uint32_t, void*) {
    return STATUS_OK;
}
StatusWord CService::Relinquish(ModuleLink*, uint32_t*, uint32_t, void*) {
    return ERR_NOT_SUPPORTED;
}
StatusWord CService::QueryUnit(ModuleLink*, uint32_t*, uint32_t, void*) {
    return ERR_NOT_SUPPORTED;
}

} // namespace mdac
