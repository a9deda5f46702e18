// Test stand-ins for the service framework: a module object the test connects to a board, and
// services whose commands show who ran, in which mode, and with which lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "dac/Registers.h"
#include "module/Module.h"
#include "module/ParamBlock.h"
#include "platform/platform.h"
#include "service/Service.h"

namespace mdac::test {

class TestModule final : public CSubModule {
public:
    explicit TestModule(uint32_t pid = 0xFFFFFFFFu) { pid_ = pid; }
    void Destroy() override { delete this; }
    ~TestModule() = default;
};

// Commands of the counting service: one refused in access mode 2, one allowed, and a
// read-modify-write increment of a board register.
inline CommandRecord g_cmdCountPlain{0x7101, 0, nullptr};
inline CommandRecord g_cmdCountAllowed{0x7102, 1, nullptr};
inline CommandRecord g_cmdIncrement{0x7103, 1, nullptr};

constexpr uint32_t kCounterUnit = 5;
constexpr uint32_t kCounterReg = 0x20;

class CountingService : public CService {
public:
    explicit CountingService(CModule* module) : CService(module) {
        RegisterCommand(g_cmdCountPlain, Count);
        RegisterCommand(g_cmdCountAllowed, Count);
        RegisterCommand(g_cmdIncrement, Increment);
    }

    // Both counting commands: how often this service ran one, and the last one seen.
    static StatusWord Count(CService& s, CModule*, uint32_t*, uint32_t code, void*) {
        auto& self = static_cast<CountingService&>(s);
        ++self.runs;
        self.lastCode = code;
        return 0x4000ABCDu; // a warning, to show that dispatch passes it on unchanged
    }

    // Read, wait a little so that another process gets a chance to interleave, write back + 1.
    static StatusWord Increment(CService& s, CModule* module, uint32_t*, uint32_t, void*) {
        RegIo io(module, static_cast<uint32_t>(s.slot_), kCounterUnit);
        const uint32_t v = io.Read(kCounterReg);
        plat::SleepMs(1);
        io.Write(kCounterReg, v + 1);
        return STATUS_OK;
    }

    void Name(const std::string& name) {
        std::memset(name_, 0, sizeof name_);
        std::memcpy(name_, name.data(), std::min(name.size(), sizeof name_ - 1));
    }

    int runs = 0;
    uint32_t lastCode = 0;
};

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
