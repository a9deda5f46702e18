/*
 * Finds a service by its slot number and hands commands and support queries on to it; an unknown
 * slot gives ERR_NOT_SUPPORTED.
 */
#include "service/ServiceList.h"

#include "host/Text.h"

namespace mdac {

CService* CServiceList::Find(uint32_t slotNumber) const {
    // A service not yet assigned has slot -1, so it matches 0xFFFFFFFF.
    for (CService* s : services_)
        if (static_cast<uint32_t>(s->Slot()) == slotNumber)
            return s;
    return nullptr;
}

// The caller provides room for Count() entries; no bound is checked here.
void CServiceList::List(SrvListEntry* entries) const {
    for (const CService* s : services_) {
        CopyText(entries->name, sizeof entries->name, s->Name(), CService::kNameRoom);
        entries->attributes = s->Attributes();
        entries->slotNumber = static_cast<uint32_t>(s->Slot());
        ++entries;
    }
}

StatusWord CServiceList::Route(ModuleLink* module, uint32_t slot, uint32_t mode, uint32_t code,
                               void* params, uint32_t* reply) {
    CService* s = Find(slot);
    // DispatchCommand takes code before mode; both are uint32_t, so a swap would compile.
    return s ? s->DispatchCommand(module, code, mode, params, reply) : ERR_NOT_SUPPORTED;
}

StatusWord CServiceList::IsCmdSupported(uint32_t slotNumber, uint32_t code) {
    CService* s = Find(slotNumber);
    return s ? s->IsCmdSupported(code) : ERR_NOT_SUPPORTED;
}

} // namespace mdac
