// Placeholder until the submodule object lands: enough for the library to link.
#include "module/Module.h"

#include <cstring>

#include "device/DacVelmarSrv.h"
#include "module/ParamBlock.h"

namespace mdac {

CModule::CModule() { std::strcpy(name_, "CMODULE_0000"); }
CModule::~CModule() = default;
void CModule::Destroy() { delete static_cast<CmdacVelmar*>(this); }
void CModule::ListServices(SrvListEntry*) {}
StatusWord CModule::RouteCommand(uint32_t, uint32_t, void*, uint32_t*) { return ERR_NOT_SUPPORTED; }
StatusWord CModule::IsSrvCmdSupported(uint32_t, uint32_t) { return ERR_NOT_SUPPORTED; }
StatusWord CModule::AccessRegister(uint32_t, RegAccess*) { return STATUS_OK; }

CSubModule::CSubModule() = default;
CSubModule::~CSubModule() = default;
void CSubModule::Destroy() { delete static_cast<CmdacVelmar*>(this); }
StatusWord CSubModule::RouteCommand(uint32_t h, uint32_t c, void* p, uint32_t* r) {
    return CModule::RouteCommand(h, c, p, r);
}
StatusWord CSubModule::AccessRegister(uint32_t op, RegAccess* a) {
    return callback_ ? callback_(hostContext_, 0, op, a) : ERR_FAILED;
}

CmdacVelmar::CmdacVelmar() = default;
CmdacVelmar::CmdacVelmar(const InitDataEntry*, int32_t) {}
CmdacVelmar::~CmdacVelmar() { delete service_; }
void CmdacVelmar::Destroy() { delete this; }
StatusWord CmdacVelmar::Initialise(const void*, char*) { return SIDE_OK; }

SrvParamBlock BuildParamBlock(const CModule&) { return SrvParamBlock{}; }

} // namespace mdac
