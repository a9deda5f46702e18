// The EKODACVelmar module object, and the place where the concrete module and its service are
// put together: the generic layers below name neither.
#pragma once

#include <cstdint>
#include <vector>

#include <mdacvelmar/side.h>

#include "dac/DacSubModule.h"
#include "module/Config.h"
#include "module/ParamBlock.h"
#include "service/ServiceList.h"

namespace mdac {

class CDacVelmarSrv;

class CmdacVelmar final : public CDacSubModule {
public:
    CmdacVelmar();                                               // without init data
    CmdacVelmar(const InitDataEntry* keyList, int32_t keyCount); // from init data
    ~CmdacVelmar();
    void Destroy() override;

    // Identification and configuration, then the service; SIDE_OK or ERR_FAILED (identity
    // check). report is null or a buffer of at least 128 bytes.
    StatusWord Initialise(const void* idData, char* report);

    // The DAC keys of the init data; null when built without init data.
    const DacModuleConfig* DacInit() const { return dacInit_; }
    // The merged DAC configuration.
    const DacModuleConfig& DacConfig() const { return dac_; }
    // The one service, or null with a channel count of 0.
    CDacVelmarSrv* Service() const { return service_; }
    // The service at this position of the list takes the name and the slot number the host
    // assigns.
    void AssignService(size_t position, const char* name, size_t nameRoom, uint32_t slotNumber) {
        services_.Services()[position]->Assign(name, nameRoom, slotNumber);
    }
    // The services in list order (the one service, or none).
    const std::vector<CService*>& Services() const { return services_.Services(); }

    // The service parameter block of this module's configuration.
    SrvParamBlock ParamBlock() const { return BuildParamBlock(Clocks(), dac_); }

private:
    DacModuleConfig* dacInit_ = nullptr; // owned; null without init data
    DacModuleConfig dac_{};
    CDacVelmarSrv* service_ = nullptr; // owned; also the only element of the service list
    CServiceList services_;
};

} // namespace mdac
