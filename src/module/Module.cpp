#include "module/Module.h"

#include <cstdio>
#include <cstring>

#include "device/DacVelmarSrv.h"
#include "host/Host.h"
#include "module/IdStream.h"
#include "service/Service.h"

namespace mdac {

// --- CModule ---

CModule::CModule() {
    CopyText(name_, sizeof name_, "CMODULE_0000", sizeof "CMODULE_0000");
}

CModule::~CModule() {
    services_.clear();
    services_.shrink_to_fit();
}

void CModule::ListServices(SrvListEntry* entries) {
    for (CService* s : services_) {
        CopyText(entries->name, sizeof entries->name, s->name_, sizeof s->name_);
        entries->attributes = s->attributes_;
        entries->slotNumber = static_cast<uint32_t>(s->slot_);
        ++entries;
    }
}

StatusWord CModule::RouteCommand(uint32_t handle, uint32_t code, void* params, uint32_t* reply) {
    const uint32_t slot = HandleSlot(handle);
    for (CService* s : services_)
        if (static_cast<uint32_t>(s->slot_) == slot)
            return s->DispatchCommand(this, code, HandleMode(handle), params, reply);
    return ERR_NOT_SUPPORTED;
}

StatusWord CModule::IsSrvCmdSupported(uint32_t slotNumber, uint32_t code) {
    for (CService* s : services_)
        if (static_cast<uint32_t>(s->slot_) == slotNumber)
            return s->IsCmdSupported(code);
    return ERR_NOT_SUPPORTED;
}

StatusWord CModule::AccessRegister(uint32_t, RegAccess*) {
    return STATUS_OK;
}

// --- CSubModule ---

CSubModule::~CSubModule() {
    delete identity_;
    identity_ = nullptr;
}

StatusWord CSubModule::RouteCommand(uint32_t handle, uint32_t code, void* params, uint32_t* reply) {
    return CModule::RouteCommand(handle, code, params, reply);
}

StatusWord CSubModule::AccessRegister(uint32_t op, RegAccess* access) {
    return host::CallRegisterAccess(callback_, hostContext_, op, access);
}

void CSubModule::Connect(void* hostContext, HostCallback callback, const char* name,
                         size_t nameRoom) {
    // A module whose identification gave no pid takes the host's identification number, which
    // then names the shared objects of its services.
    if (pid_ == 0xFFFFFFFFu && hostContext) {
        std::memcpy(&pid_, static_cast<const uint8_t*>(hostContext) + SIDE_HOST_CONTEXT_ID_OFFSET,
                    sizeof pid_);
    }
    hostContext_ = hostContext;
    callback_ = callback;
    CopyText(hostName_, sizeof hostName_, name, nameRoom);
    CopyText(name_, sizeof name_, name, nameRoom);
}

// --- CmdacVelmar ---

CmdacVelmar::CmdacVelmar() = default;

CmdacVelmar::CmdacVelmar(const InitDataEntry* keyList, int32_t keyCount) {
    identity_ = host::New<IdentityRecord>(ReadIdentityKeys(keyList, keyCount));
    dacInit_ = host::New<DacModuleConfig>(ReadDacKeys(keyList, keyCount));
}

CmdacVelmar::~CmdacVelmar() {
    // The service goes first: it still refers to this object until it has closed its shared
    // area and mutex.
    delete service_;
    service_ = nullptr;
    delete dacInit_;
    dacInit_ = nullptr;
}

void CmdacVelmar::Destroy() {
    delete this;
}

StatusWord CmdacVelmar::Initialise(const void* idData, char* report) {
    // Identification.
    const IdentificationEntries id = ScanIdentification(idData);
    typeCode_ = id.identity.U16(11);
    version_ = id.identity.U8(13);
    pid_ = id.identity.U32(7);
    if (identity_ && pid_ != 0xFFFFFFFFu && !IdentityMatches(*identity_, pid_, typeCode_, version_))
        return ERR_FAILED;
    std::snprintf(name_, sizeof name_, "CEKO_%X", static_cast<unsigned>(pid_));
    if (report)
        FormatIdentityReport(report, typeCode_, version_, pid_);
    clocks_ = MergeClocks(id, identity_);

    // DAC configuration.
    const DacEntries dacEntries = ScanDac(idData);
    auxCount_ = 0;
    dac_ = MergeDacConfig(dacEntries, dacInit_);

    if (dac_.chanCnt != 0) {
        services_.reserve(1);
        service_ = host::New<CDacVelmarSrv>(this);
        services_.push_back(service_);
    }
    return SIDE_OK;
}

} // namespace mdac
