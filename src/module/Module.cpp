/*
 * Connects the host's object table to the services behind it: commands go down to the service
 * router, register accesses go back up through the host's callback. Commands get ERR_NOT_SUPPORTED
 * until a derived class has offered its services, and register access on the submodule needs
 * Connect first.
 */
#include "module/Module.h"

#include <cstring>

#include "host/Host.h"
#include "host/Text.h"

namespace mdac {

// --- CModule ---

CModule::CModule() {
    SetObjectName("CMODULE_0000", sizeof "CMODULE_0000");
}

CModule::~CModule() {
    // The router is not owned, so the pointer is dropped without a delete.
    services_ = nullptr;
}

void CModule::SetIdentity(uint32_t typeCode, uint32_t version, uint32_t pid) {
    typeCode_ = typeCode;
    version_ = version;
    pid_ = pid;
}

void CModule::SetObjectName(const char* name, size_t room) {
    CopyText(name_, sizeof name_, name, room);
}

void CModule::ListServices(SrvListEntry* entries) {
    if (services_)
        services_->List(entries);
}

StatusWord CModule::RouteCommand(uint32_t handle, uint32_t code, void* params, uint32_t* reply) {
    return Route(handle, code, params, reply);
}

StatusWord CModule::Route(uint32_t handle, uint32_t code, void* params, uint32_t* reply) {
    if (!services_)
        return ERR_NOT_SUPPORTED;
    // A handle of 0x00810000 gives slot 1 (bit 16) and access mode 1 (bit 23).
    return services_->Route(this, HandleSlot(handle), HandleMode(handle), code, params, reply);
}

StatusWord CModule::IsSrvCmdSupported(uint32_t slotNumber, uint32_t code) {
    return services_ ? services_->IsCmdSupported(slotNumber, code) : ERR_NOT_SUPPORTED;
}

StatusWord CModule::AccessRegister(uint32_t, RegAccess*) {
    return STATUS_OK;
}

// --- CSubModule ---

CSubModule::~CSubModule() {
    delete identity_;
    identity_ = nullptr;
}

void CSubModule::AdoptIdentity(IdentityRecord* identity) {
    // The new record must come from new and differ from the one held, which is deleted first.
    delete identity_;
    identity_ = identity;
}

StatusWord CSubModule::RouteCommand(uint32_t handle, uint32_t code, void* params, uint32_t* reply) {
    return Route(handle, code, params, reply);
}

StatusWord CSubModule::AccessRegister(uint32_t op, RegAccess* access) {
    return host::CallRegisterAccess(callback_, hostContext_, op, access);
}

void CSubModule::Connect(void* hostContext, HostCallback callback, const char* name,
                         size_t nameRoom) {
    // A module whose identification gave no pid takes the host's identification number, which
    // then names the shared objects of its services.
    if (Pid() == 0xFFFFFFFFu && hostContext) {
        uint32_t hostId = 0;
        // Copied bytewise, so the offset need not be aligned for a 32-bit read. Once a pid is
        // stored, a later Connect keeps it.
        std::memcpy(&hostId, static_cast<const uint8_t*>(hostContext) + SIDE_HOST_CONTEXT_ID_OFFSET,
                    sizeof hostId);
        SetPid(hostId);
    }
    hostContext_ = hostContext;
    callback_ = callback;
    CopyText(hostName_, sizeof hostName_, name, nameRoom);
    SetObjectName(name, nameRoom);
}

} // namespace mdac
