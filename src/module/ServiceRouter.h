// The services a module offers, as the module reaches them: listed for the host, and service
// commands delivered by slot number. The service layer implements it (CServiceList); the
// module never names a service class.
#pragma once

#include <cstdint>

#include <mdacvelmar/side.h>

#include "module/ModuleLink.h"

namespace mdac {

class ServiceRouter {
public:
    // Number of services, in the order of the list.
    virtual uint32_t Count() const = 0;
    // Fills one SrvListEntry per service (name, attribute word, slot number); checks no room.
    virtual void List(SrvListEntry* entries) const = 0;
    // The first service whose slot number equals slot dispatches the command with module as
    // the object it came through; ERR_NOT_SUPPORTED when none has that slot number.
    virtual StatusWord Route(ModuleLink* module, uint32_t slot, uint32_t mode, uint32_t code,
                             void* params, uint32_t* reply) = 0;
    // The first service whose slot number equals slotNumber answers whether it has a command
    // record for code; ERR_NOT_SUPPORTED when none has that slot number.
    virtual StatusWord IsCmdSupported(uint32_t slotNumber, uint32_t code) = 0;

protected:
    ~ServiceRouter() = default;
};

} // namespace mdac
