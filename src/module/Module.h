// The submodule object: one per physical DAC module. The host reaches it through the side
// commands and through the five operations of its table (SideModule).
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
    void Destroy() override;
    void ListServices(SrvListEntry* entries) override;
    StatusWord RouteCommand(uint32_t handle, uint32_t code, void* params,
                            uint32_t* reply) override;
    StatusWord IsSrvCmdSupported(uint32_t slotNumber, uint32_t code) override;
    StatusWord AccessRegister(uint32_t op, RegAccess* access) override;

    const char* Name() const { return name_; }
    uint32_t Pid() const { return pid_; }
    const std::vector<CService*>& Services() const { return services_; }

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
    CSubModule();
    void Destroy() override;
    StatusWord RouteCommand(uint32_t handle, uint32_t code, void* params,
                            uint32_t* reply) override;
    StatusWord AccessRegister(uint32_t op, RegAccess* access) override;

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
    CmdacVelmar();                                              // without init data
    CmdacVelmar(const InitDataEntry* keyList, int32_t keyCount); // from init data
    ~CmdacVelmar();
    void Destroy() override;

    // Identification and configuration; SIDE_OK or ERR_FAILED.
    StatusWord Initialise(const void* idData, char* report);

    DacModuleConfig* dacInit_ = nullptr; // owned; null without init data
    DacModuleConfig dac_{};
    CDacVelmarSrv* service_ = nullptr;   // owned; also the only element of the service list
};

} // namespace mdac
