// Small stand-ins for class-level tests of the module object: a module whose service list the
// test fills, and a service with one command that records who ran it.
#pragma once

#include <cstdint>

#include "TestPeer.h"
#include "module/Module.h"
#include "service/Service.h"
#include "service/ServiceList.h"

namespace mdac::test {

// A module object with the host-facing behaviour of CSubModule and a service list of its own,
// which the test fills.
class ListModule final : public CSubModule {
public:
    ListModule() { OfferServices(&list_); }
    void Destroy() override { delete this; }
    ~ListModule() = default;
    CServiceList& List() { return list_; }

private:
    CServiceList list_;
};

// Command 0x7001 (flags 0: refused in access mode 2) answers with the service's tag.
class TaggedService final : public CService {
public:
    TaggedService(ModuleLink* module, int32_t slot, uint32_t tag);
    static StatusWord Answer(CService& s, ModuleLink*, uint32_t*, uint32_t, void* param) {
        *static_cast<uint32_t*>(param) = static_cast<TaggedService&>(s).tag_;
        return STATUS_OK;
    }
    uint32_t tag_;
};

inline const CommandRecord g_cmdTagged{0x7001, 0, &TaggedService::Answer};

inline TaggedService::TaggedService(ModuleLink* module, int32_t slot, uint32_t tag)
    : CService(module), tag_(tag) {
    TestPeer::SetSlot(*this, slot);
    RegisterCommand(g_cmdTagged);
}

} // namespace mdac::test
