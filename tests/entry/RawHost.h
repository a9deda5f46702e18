// A host written in C: it reaches the module object only through the raw five-slot table.
#pragma once

#include <mdacvelmar/side.h>

#ifdef __cplusplus
extern "C" {
#endif

void RawDestroy(SideModule* module);
void RawListServices(SideModule* module, SrvListEntry* entries);
StatusWord RawRouteCommand(SideModule* module, uint32_t handle, uint32_t code, void* params,
                           uint32_t* reply);
StatusWord RawIsSrvCmdSupported(SideModule* module, uint32_t slotNumber, uint32_t code);
StatusWord RawAccessRegister(SideModule* module, uint32_t op, RegAccess* access);

#ifdef __cplusplus
}
#endif
