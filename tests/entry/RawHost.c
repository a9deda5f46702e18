/* Calls the module object's operations the way a host built by another compiler does: through
 * the first word of the object, a table of exactly five entries. */
#include "RawHost.h"

void RawDestroy(SideModule* module) {
    module->vtbl->Destroy(module);
}

void RawListServices(SideModule* module, SrvListEntry* entries) {
    module->vtbl->ListServices(module, entries);
}

StatusWord RawRouteCommand(SideModule* module, uint32_t handle, uint32_t code, void* params,
                           uint32_t* reply) {
    return module->vtbl->RouteCommand(module, handle, code, params, reply);
}

StatusWord RawIsSrvCmdSupported(SideModule* module, uint32_t slotNumber, uint32_t code) {
    return module->vtbl->IsSrvCmdSupported(module, slotNumber, code);
}

StatusWord RawAccessRegister(SideModule* module, uint32_t op, RegAccess* access) {
    return module->vtbl->AccessRegister(module, op, access);
}
