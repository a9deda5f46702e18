// Test stand-ins for the service framework: a module object the test connects to a board, and
// services whose commands show who ran, in which mode, and with which lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "TestPeer.h"
#include "dac/Registers.h"
#include "module/Module.h"
#include "module/ParamBlock.h"
#include "platform/Platform.h"
#include "service/Service.h"

namespace mdac::test {

class TestModule final : public CSubModule {
public:
    explicit TestModule(uint32_t pid = 0xFFFFFFFFu) { SetPid(pid); }
    void Destroy() override { delete this; }
    ~TestModule() = default;
};

constexpr uint32_t kCounterUnit = 5;
constexpr uint32_t kCounterReg = 0x20;

// A service with the commands below: two counting commands (one refused in access mode 2, one
// allowed) and a read-modify-write increment of a board register.
class CountingService : public CService {
public:
    explicit CountingService(ModuleLink* module);

    // Both counting commands: how often this service ran one, and the last one seen.
    static StatusWord Count(CService& s, ModuleLink*, uint32_t*, uint32_t code, void*) {
        auto& self = static_cast<CountingService&>(s);
        ++self.runs;
        self.lastCode = code;
        return 0x4000ABCDu; // a warning, to show that dispatch passes it on unchanged
    }

    // Read, wait a little so that another process gets a chance to interleave, write back + 1.
    static StatusWord Increment(CService& s, ModuleLink* module, uint32_t*, uint32_t, void*) {
        RegIo io(module, static_cast<uint32_t>(s.Slot()), kCounterUnit);
        const uint32_t v = io.ReadIgnoringStatus(kCounterReg);
        plat::SleepMs(1);
        IgnoreStatus(io.Write(kCounterReg, v + 1));
        return STATUS_OK;
    }

    void Rename(const std::string& name) {
        TestPeer::SetName(*this, name.data(), std::min(name.size(), size_t{15}));
    }

    int runs = 0;
    uint32_t lastCode = 0;
};

inline const CommandRecord g_cmdCountPlain{0x7101, 0, &CountingService::Count};
inline const CommandRecord g_cmdCountAllowed{0x7102, 1, &CountingService::Count};
inline const CommandRecord g_cmdIncrement{0x7103, 1, &CountingService::Increment};

inline CountingService::CountingService(ModuleLink* module) : CService(module) {
    RegisterCommand(g_cmdCountPlain);
    RegisterCommand(g_cmdCountAllowed);
    RegisterCommand(g_cmdIncrement);
}

// A block whose every byte is known: the dialog name says which process built it.
inline SrvParamBlock MarkedBlock(const char* dialog, uint8_t fill) {
    SrvParamBlock b;
    std::memset(&b, fill, sizeof b);
    std::memset(b.dialogLibrary, 0, sizeof b.dialogLibrary);
    std::strncpy(b.dialogLibrary, dialog, sizeof b.dialogLibrary - 1);
    return b;
}

// Holds a named mutex on a thread of its own, as another client of the service would.
class ForeignHolder {
public:
    explicit ForeignHolder(const std::string& mutexName);
    ~ForeignHolder();
    ForeignHolder(const ForeignHolder&) = delete;
    ForeignHolder& operator=(const ForeignHolder&) = delete;
    bool Holding() const { return holding_; }
    void Release();

private:
    struct State;
    State* state_;
    bool holding_ = false;
};

} // namespace mdac::test
