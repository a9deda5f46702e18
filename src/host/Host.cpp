/*
 * Forwards log lines to the platform layer and register accesses to the caller's callback, keeping
 * no state.
 */
#include "host/Host.h"

#include "platform/Platform.h"

namespace mdac {

namespace host {

void Log(int32_t level, const char* source, const char* message) {
    plat::HostPrint(level, source, message);
}

StatusWord CallRegisterAccess(HostCallback callback, void* context, uint32_t op,
                              RegAccess* access) {
    // Calling through a null function pointer would be undefined behaviour.
    if (!callback)
        return ERR_FAILED;
    return callback(context, 0, op, access);
}

} // namespace host

} // namespace mdac
