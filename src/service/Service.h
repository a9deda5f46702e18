// Base class of every service: its command registry, the dispatch of a command under the
// service's named mutex, and the handles of the shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <mdacvelmar/side.h>

#include "module/ModuleLink.h"
#include "module/ParamBlock.h"

namespace mdac {

namespace plat {
struct Mutex;
struct Mapping;
struct ProfileSession;
} // namespace plat

class CService;
struct TestPeer;

// Handler of one command code: (service, module, reply pair, code, parameter record).
using CommandHandler = StatusWord (*)(CService& service, ModuleLink* module, uint32_t* reply,
                                      uint32_t code, void* param);

// What a row of a command table (the service commands here, the side commands and the device's
// sub-commands above) says about its command besides the handler: where it may run and what it
// needs before its handler is called. The dispatch checks them once, in this order, before the
// handler runs:
//   kAllowedInMode2  without it, access mode 2 refuses the command (ERR_NOT_PERMITTED), before
//                    the service's mutex is waited for;
//   kNeedsUnits      the units the service works on must be known (ERR_FAILED before that);
//   kNeedsRecord     the command reads or writes its parameter record (ERR_NULL_PTR without).
// Side commands name the module object they run on as well:
//   kNeedsObject     the command runs on a module object (ERR_NULL_PTR without).
// A handler that hands its record on to a service operation a derived service may replace
// leaves the record to that operation and carries no kNeedsRecord.
enum CommandFlag : uint32_t {
    kAllowedInMode2 = 1u << 0,
    kNeedsUnits = 1u << 1,
    kNeedsRecord = 1u << 2,
    kNeedsObject = 1u << 3,
};

// One record per command code. The records are constant tables, one per class that adds
// commands, shared by every service in the process: a row carries its handler, and the
// handlers of the standard commands call virtual operations so that the most derived service
// answers, so one row serves every service of every class.
struct CommandRecord {
    const uint32_t code;
    const uint32_t flags; // CommandFlag bits
    const CommandHandler handler;
};

// The standard commands every service answers, codes 1 to 4.
constexpr size_t kStandardCommandCount = 4;
extern const CommandRecord kStandardCommands[kStandardCommandCount];

class CService {
public:
    explicit CService(ModuleLink* module);
    // The destructor takes slots 0 and 1 (the complete and the deleting destructor, as GCC lays
    // out the table on every target the driver is built for); the operations follow from slot 2.
    virtual ~CService();
    // Opens the service's named mutex "mutex_<name>_<pid>" and its shared area
    // "fm_<name>_<pid>" (length + 36 bytes; pid as a signed decimal). The process that creates
    // the area copies block into it and sets the nine header words after it to -1. Creating,
    // opening and filling all happen with the mutex held, so no command of any process meets a
    // half-filled block. Once the service has its view, a further call changes nothing.
    // When the mutex cannot be had (another user's object under its name, a name the system
    // refuses, a 32-bit and a 64-bit process on one service on posix), the area is not opened,
    // the log says which object and why, LockMissing() is true and every command of the
    // service fails with ERR_FAILED: no command ever runs unlocked on shared state.
    // When the area cannot be had (no room for it, say), the log says which area and why and
    // AreaMissing() is true; commands that need the block fail, those that do not still run.
    virtual void OpenSharedArea(const void* block, uint32_t length);       // slot 2
    virtual void SetPropDlgEntry(void* entry);                             // slot 3
    virtual StatusWord IsCmdSupported(uint32_t code);                      // slot 4
    virtual StatusWord SetProperties(ModuleLink* module, void* propBlock); // slot 5
    virtual StatusWord QueryAvailable(ModuleLink* module, uint32_t* reply, uint32_t code,
                                      void* param); // slot 6
    virtual StatusWord Acquire(ModuleLink* module, uint32_t* reply, uint32_t code,
                               void* param); // slot 7
    virtual StatusWord Relinquish(ModuleLink* module, uint32_t* reply, uint32_t code,
                                  void* param); // slot 8
    virtual StatusWord QueryUnit(ModuleLink* module, uint32_t* reply, uint32_t code,
                                 void* param); // slot 9

    CService(const CService&) = delete;
    CService& operator=(const CService&) = delete;

    // Appends the records to this service's commands, in order. All or none: when the list
    // cannot grow it throws std::bad_alloc before appending any, so that creating the module
    // fails as a whole (ERR_NO_MEMORY at the library's boundary) instead of leaving a service
    // with part of its commands.
    void RegisterCommands(const CommandRecord* records, size_t count);
    void RegisterCommand(const CommandRecord& record) { RegisterCommands(&record, 1); }

    // Lookup and the row's flags in their order (see CommandFlag), then the handler; the
    // service's named mutex is held from the unit check to the handler's end.
    StatusWord DispatchCommand(ModuleLink* module, uint32_t code, uint32_t mode, void* param,
                               uint32_t* reply);

    // The first registered record with this code, or null.
    const CommandRecord* FindCommand(uint32_t code) const;
    const std::vector<const CommandRecord*>& Commands() const { return commands_; }

    // SIDECMD_SETSRVLIST: the name (at most 15 characters of a field of nameRoom bytes) and
    // the slot number the host assigns.
    void Assign(const char* name, size_t nameRoom, uint32_t slotNumber);

    static constexpr size_t kNameRoom = 16;
    // Every service's name from its construction until the host names it (SIDECMD_SETSRVLIST);
    // the public headers give hosts the same text as DAC_SRV_DEFAULT_NAME.
    static constexpr char kDefaultName[] = "DACVELMAR";
    static constexpr size_t kReservedWords = 8;
    const char* Name() const { return name_; }
    uint32_t Attributes() const { return attributes_; }
    int32_t Slot() const { return slot_; }
    int32_t ReservedWord(size_t index) const { return reserved_[index]; }
    uint32_t Available() const { return available_; }

    // The shared parameter block, or null when the shared area could not be opened (then no
    // operation may touch it: reads give neutral values, operations that need it fail).
    SrvParamBlock* Block() const { return reinterpret_cast<SrvParamBlock*>(block_); }
    // The nine header words after the block, or null without the shared area.
    uint8_t* Header() const { return header_; }
    ModuleLink* Module() const { return module_; }
    void* PropDlgEntry() const { return propDlgEntry_; }
    plat::Mutex* MutexHandle() const { return mutex_; }
    // True after an OpenSharedArea that could not have the service's named mutex.
    bool LockMissing() const { return lockMissing_; }
    // True after an OpenSharedArea that had the mutex but could not have the shared area.
    bool AreaMissing() const { return areaMissing_; }
    plat::Mapping* MappingHandle() const { return mapping_; }

protected:
    void SetAttributes(uint32_t attributes) { attributes_ = attributes; }
    // Whether the units this service works on are known; until then every row flagged
    // kNeedsUnits fails with ERR_FAILED. A service whose class has no units never sets it.
    void SetUnitsKnown(bool known) { unitsKnown_ = known; }
    void SetAvailable(uint32_t available) { available_ = available; }

private:
    friend struct TestPeer; // tests: a block that is not a shared mapping

    void IndexCommand(size_t position);
    struct LookupEntry;
    // The index entry of the first registered record with this code, or null.
    const LookupEntry* FindEntry(uint32_t code) const;

    char name_[kNameRoom];
    uint32_t attributes_ = 0;
    int32_t slot_ = -1;
    int32_t reserved_[kReservedWords];
    uint32_t available_ = 0;
    std::vector<const CommandRecord*> commands_;
    // Index of commands_ by code, so that a lookup inspects a record or two instead of scanning
    // up to 55: lookup_[i] (i from 1) holds the code and the record of commands_[i - 1] and the
    // position of the next entry whose code falls into the same bucket (0: none); lookup_[0] is
    // unused, so that 0 can end a chain. buckets_ holds the position of the first entry of each
    // bucket. Chains keep registration order, so the first registered record of a code is the
    // one found. Changed only by RegisterCommands. An entry also holds its record's flags and
    // handler (a measure of docs/PERFORMANCE.md).
    struct LookupEntry {
        uint32_t code;
        uint32_t next;
        const CommandRecord* record;
        CommandHandler handler;
        uint32_t flags;
    };
    static constexpr uint32_t kBuckets = 64;
    std::vector<LookupEntry> lookup_;
    uint32_t buckets_[kBuckets] = {};
    uint8_t* header_ = nullptr;
    ModuleLink* module_ = nullptr;
    uint8_t* block_ = nullptr;
    plat::Mapping* mapping_ = nullptr;
    // Serialises the handlers of this service across every process that opened it.
    plat::Mutex* mutex_ = nullptr;
    void* propDlgEntry_ = nullptr;
    bool lockMissing_ = false;
    bool areaMissing_ = false;
    bool unitsKnown_ = false;
    char lockName_[48] = {}; // the mutex's name, for the log
};

} // namespace mdac
