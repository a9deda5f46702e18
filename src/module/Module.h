// The generic submodule object: CModule and CSubModule. The host reaches the object through the
// side commands and through the five operations of its table (SideModule); the services the
// object offers reach it through ModuleLink and are reached through a ServiceRouter, so this
// layer names no service class. The concrete module is put together in device/.
//
// The host's table has exactly the five SideModule slots in every class of the chain: no class
// adds a virtual operation to it, and none has a virtual destructor (which would take two
// slots). Slot 0, Destroy, is defined by each class that is instantiated and deletes it as what
// it is. The ModuleLink operations come through a second table of their own, which leaves the
// host's five slots where they are.
#pragma once

#include <cstdint>

#include <mdacvelmar/side.h>

#include "module/Config.h"
#include "module/ModuleLink.h"
#include "module/ServiceRouter.h"

namespace mdac {

struct TestPeer;

class CModule : public SideModule, public ModuleLink {
public:
    CModule();
    void ListServices(SrvListEntry* entries) override; // slot 1
    StatusWord RouteCommand(uint32_t handle, uint32_t code, void* params,
                            uint32_t* reply) override;                         // 2
    StatusWord IsSrvCmdSupported(uint32_t slotNumber, uint32_t code) override; // slot 3
    StatusWord AccessRegister(uint32_t op, RegAccess* access) override;        // slot 4

    CModule(const CModule&) = delete;
    CModule& operator=(const CModule&) = delete;

    // ModuleLink.
    uint32_t Pid() const override { return pid_; }
    const char* Name() const override { return name_; }
    SideModule* HostObject() override { return this; }

    uint32_t TypeCode() const { return typeCode_; }
    uint32_t Version() const { return version_; }
    uint32_t AuxCount() const { return auxCount_; }
    uint32_t ReservedWord(size_t index) const { return reserved_[index]; }
    static constexpr size_t kReservedWords = 3;
    // Number of services the object offers (0 before any are offered).
    uint32_t ServiceCount() const { return services_ ? services_->Count() : 0u; }

    // The routing of a service command by the slot number in its handle, which RouteCommand of
    // every class of the chain does. The side command calls it directly: no call through the
    // table, and the dispatch can be compiled into the same frame.
    StatusWord Route(uint32_t handle, uint32_t code, void* params, uint32_t* reply);

    // Service handle: slot number in bits 16-21, access mode in bits 23-24.
    static uint32_t HandleSlot(uint32_t handle) { return (handle >> 16) & 0x3Fu; }
    static uint32_t HandleMode(uint32_t handle) { return (handle >> 23) & 3u; }

protected:
    ~CModule();

    // The services this object offers, set by the class that creates them (not owned).
    void OfferServices(ServiceRouter* services) { services_ = services; }
    void SetIdentity(uint32_t typeCode, uint32_t version, uint32_t pid);
    void SetPid(uint32_t pid) { pid_ = pid; }
    // Takes at most 31 characters of a field of room bytes.
    void SetObjectName(const char* name, size_t room);
    void SetAuxCount(uint32_t count) { auxCount_ = count; }

private:
    friend struct TestPeer; // tests: names and identification numbers set directly

    char name_[kModuleNameRoom];
    uint32_t reserved_[kReservedWords] = {0, 0, 0};
    uint32_t pid_ = 0xFFFFFFFFu;
    uint32_t auxCount_ = 0;
    ServiceRouter* services_ = nullptr;
    uint32_t typeCode_ = 0xFFFF;
    uint32_t version_ = 0xFF;
};

class CSubModule : public CModule {
public:
    CSubModule() = default;
    StatusWord RouteCommand(uint32_t handle, uint32_t code, void* params, uint32_t* reply) override;
    // Calls the host callback; before SIDECMD_INIT installed one it calls nothing and returns
    // ERR_FAILED.
    StatusWord AccessRegister(uint32_t op, RegAccess* access) override;

    // SIDECMD_INIT: adopts the host's identification number when the module has no pid,
    // installs callback and context, and takes the name (cut to 31 characters).
    void Connect(void* hostContext, HostCallback callback, const char* name, size_t nameRoom);

    // The identity and clock keys of the init data; null when built without init data.
    const IdentityRecord* Identity() const { return identity_; }
    const BaseClockRecord& Clocks() const { return clocks_; }
    const char* HostName() const { return hostName_; }
    HostCallback Callback() const { return callback_; }
    void* HostContext() const { return hostContext_; }

protected:
    ~CSubModule();

    // Takes ownership of the identity record built from the init data.
    void AdoptIdentity(IdentityRecord* identity);
    void SetClocks(const BaseClockRecord& clocks) { clocks_ = clocks; }

private:
    friend struct TestPeer; // tests: a callback installed without SIDECMD_INIT

    IdentityRecord* identity_ = nullptr; // owned; null without init data
    BaseClockRecord clocks_{};
    char hostName_[32] = {};
    HostCallback callback_ = nullptr;
    void* hostContext_ = nullptr;
};

} // namespace mdac
