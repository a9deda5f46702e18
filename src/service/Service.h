// Base class of every service: its command registry, the dispatch of a command under the
// service's named mutex, and the handles of the shared state.
#pragma once

#include <cstdint>
#include <vector>

#include <mdacvelmar/types.h>

#include "module/ParamBlock.h"

namespace mdac {

namespace plat {
struct Mutex;
struct Mapping;
} // namespace plat

class CModule;
class CService;

// Handler of one command code: (service, module, reply pair, code, parameter record).
using CommandHandler = StatusWord (*)(CService& service, CModule* module, uint32_t* reply,
                                      uint32_t code, void* param);

// One record per command code, shared by every service in the process.
struct CommandRecord {
    const uint32_t code;
    const uint32_t flags; // bit 0: allowed in access mode 2
    CommandHandler handler;
};

// The standard commands every service answers.
extern CommandRecord g_cmdQueryAvailable;
extern CommandRecord g_cmdAcquire;
extern CommandRecord g_cmdRelinquish;
extern CommandRecord g_cmdQueryUnit;

class CService {
public:
    explicit CService(CModule* module);
    // OpenSharedArea opens the service's named mutex "mutex_<name>_<pid>" and its shared area
    // "fm_<name>_<pid>" (length + 36 bytes; pid as a signed decimal). The process that creates
    // the area copies block into it and sets the nine header words after it to -1. Creating,
    // opening and filling all happen with the mutex held, so no command of any process meets a
    // half-filled block. Once the service has its view, a further call changes nothing.
    virtual ~CService();                                                // slot 0
    virtual void OpenSharedArea(const void* block, uint32_t length);    // slot 1
    virtual void SetPropDlgEntry(void* entry);                          // slot 2
    virtual StatusWord IsCmdSupported(uint32_t code);                   // slot 3
    virtual StatusWord SetProperties(CModule* module, void* propBlock); // slot 4
    virtual StatusWord QueryAvailable(CModule* module, uint32_t* reply, uint32_t code,
                                      void* param); // slot 5
    virtual StatusWord Acquire(CModule* module, uint32_t* reply, uint32_t code, void* param);
    virtual StatusWord Relinquish(CModule* module, uint32_t* reply, uint32_t code, void* param);
    virtual StatusWord QueryUnit(CModule* module, uint32_t* reply, uint32_t code, void* param);

    CService(const CService&) = delete;
    CService& operator=(const CService&) = delete;

    // Binds handler to the process-wide record and appends it to this service's commands.
    // Safe when services are built on several threads at once. Returns true; when the command
    // list cannot grow it throws std::bad_alloc, so that creating the module fails as a whole
    // (ERR_NO_MEMORY at the library's boundary) instead of leaving a service without commands.
    bool RegisterCommand(CommandRecord& record, CommandHandler handler);

    // Room for n more commands, so that registering them cannot fail half-way.
    void ReserveCommands(size_t n);
    // Forgets the commands registered after the first n.
    void TruncateCommands(size_t n);

    // Lookup and the access-mode check (mode 2 only runs commands with flag bit 0), then the
    // handler with the service's named mutex held for exactly its duration.

    StatusWord DispatchCommand(CModule* module, uint32_t code, uint32_t mode, void* param,
                               uint32_t* reply);

    // The first registered record with this code, or null.
    const CommandRecord* FindCommand(uint32_t code) const;

private:
    void IndexCommand(size_t position);

public:
    // The shared parameter block, or null when the shared area could not be opened (then no
    // operation may touch it: reads give neutral values, operations that need it fail).
    SrvParamBlock* Block() const { return reinterpret_cast<SrvParamBlock*>(block_); }
    CModule* Module() const { return module_; }

    char name_[16];
    uint32_t attributes_ = 0;
    int32_t slot_ = -1;
    int32_t reserved_[8];
    uint32_t available_ = 0;
    std::vector<CommandRecord*> commands_;
    // Index of commands_ by code, so that a lookup inspects a record or two instead of scanning
    // up to 55: lookup_[i] holds the code of commands_[i] and the position + 1 of the next
    // command whose code falls into the same bucket (0: none); buckets_ holds the position + 1
    // of the first command of each bucket. Chains keep registration order, so the first
    // registered record of a code is the one found. Changed only by RegisterCommand and
    // ReserveCommands / TruncateCommands.
    struct LookupEntry {
        uint32_t code;
        uint32_t next;
    };
    static constexpr uint32_t kBuckets = 64;
    std::vector<LookupEntry> lookup_;
    uint32_t buckets_[kBuckets] = {};
    uint8_t* header_ = nullptr;
    CModule* module_ = nullptr;
    uint8_t* block_ = nullptr;
    plat::Mapping* mapping_ = nullptr;
    // Serialises the handlers of this service across every process that opened it.
    plat::Mutex* mutex_ = nullptr;
    void* propDlgEntry_ = nullptr;
};

} // namespace mdac
