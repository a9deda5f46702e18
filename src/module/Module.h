// The submodule object: one per physical DAC module. The host reaches it through the side
// commands and through the five operations of its table (SideModule).
//
// The table has exactly the five SideModule slots in every class of the chain: no class adds a
// virtual operation, and none has a virtual destructor (which would take two slots). Slot 0,
// Destroy, is defined by each class that is instantiated and deletes it as what it is.
#pragma once

#include <cstdint>
#include <vector>

#include <mdacvelmar/side.h>

#include "module/Config.h"

namespace mdac {

class CService;
class CDacVelmarSrv;

class CModule : public SideModule {
public:
    CModule();
    void ListServices(SrvListEntry* entries) override;
    StatusWord RouteCommand(uint32_t handle, uint32_t code, void* params, uint32_t* reply) override;
    StatusWord IsSrvCmdSupported(uint32_t slotNumber, uint32_t code) override;
    StatusWord AccessRegister(uint32_t op, RegAccess* access) override;

    CModule(const CModule&) = delete;
    CModule& operator=(const CModule&) = delete;

    const char* Name() const { return name_; }
    uint32_t Pid() const { return pid_; }
    const std::vector<CService*>& Services() const { return services_; }

    // Service handle: slot number in bits 16-21, access mode in bits 23-24.
    static uint32_t HandleSlot(uint32_t handle) { return (handle >> 16) & 0x3Fu; }
    static uint32_t HandleMode(uint32_t handle) { return (handle >> 23) & 3u; }

    char name_[32];
    uint32_t reserved_[3] = {0, 0, 0};
    uint32_t pid_ = 0xFFFFFFFFu;
    uint32_t auxCount_ = 0;
    std::vector<CService*> services_; // not owned
    uint32_t typeCode_ = 0xFFFF;
    uint32_t version_ = 0xFF;

protected:
    ~CModule();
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

    IdentityRecord* identity_ = nullptr; // owned; null without init data
    BaseClockRecord clocks_{};
    char hostName_[32] = {};
    HostCallback callback_ = nullptr;
    void* hostContext_ = nullptr;

protected:
    ~CSubModule();
};

class CDacSubModule : public CSubModule {
protected:
    ~CDacSubModule() = default;
};

class CmdacVelmar final : public CDacSubModule {
public:
    CmdacVelmar();                                               // without init data
    CmdacVelmar(const InitDataEntry* keyList, int32_t keyCount); // from init data
    ~CmdacVelmar();
    void Destroy() override;

    // Identification and configuration, then the service; SIDE_OK or ERR_FAILED (identity
    // check). report is null or a buffer of at least 128 bytes.
    StatusWord Initialise(const void* idData, char* report);

    DacModuleConfig* dacInit_ = nullptr; // owned; null without init data
    DacModuleConfig dac_{};
    CDacVelmarSrv* service_ = nullptr; // owned; also the only element of the service list
};

} // namespace mdac
