// Small stand-ins for class-level tests of the module object: a module whose service list the
// test fills, and a service with one command that records who ran it.
#pragma once

#include <cstdint>

#include "module/Module.h"
#include "service/Service.h"

namespace mdac::test {

// A module object with the host-facing behaviour of CSubModule and a service list of its own.
class ListModule final : public CSubModule {
public:
    void Destroy() override { delete this; }
    ~ListModule() = default;
};

// Command 0x7001 (flags 0: refused in access mode 2) answers with the service's tag.
inline CommandRecord g_cmdTagged{0x7001, 0, nullptr};

class TaggedService final : public CService {
public:
    TaggedService(CModule* module, int32_t slot, uint32_t tag) : CService(module), tag_(tag) {
        slot_ = slot;
        RegisterCommand(g_cmdTagged,
                        [](CService& s, CModule*, uint32_t*, uint32_t, void* param) -> StatusWord {
                            *static_cast<uint32_t*>(param) = static_cast<TaggedService&>(s).tag_;
                            return STATUS_OK;
                        });
    }
    uint32_t tag_;
};

} // namespace mdac::test
