// A host whose register callback returns at once: a plain register array (optionally in
// memory shared by forked processes), no trace, no locking, and a call counter.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include <mdacvelmar/mdacvelmar.h>

#include "hostkit/PublishedModule.h"

#include "device/MdacVelmar.h"
#include "module/Module.h"
#include "service/Service.h"

namespace mdac::bench {

struct Registers {
    uint32_t ind[16][1024];
    uint32_t dir[16][16];
};

constexpr uint32_t kMainUnit = 2, kDacUnit = 5, kSlot = 1;

// Host context: the host id word sits at byte offset 48, as the driver expects.
struct FastHost {
    Registers* regs;
    uint64_t calls = 0;
    uint8_t pad[SIDE_HOST_CONTEXT_ID_OFFSET - sizeof(Registers*) - sizeof(uint64_t)] = {};
    uint32_t hostId = 0x4242;

    static uint32_t MDAC_CDECL Callback(void* ctx, uint32_t, uint32_t op, RegAccess* a) {
        FastHost* h = static_cast<FastHost*>(ctx);
        ++h->calls;
        if (a->unit >= 16)
            return 1;
        switch (op) {
        case RegReadInd:
            a->val = h->regs->ind[a->unit][a->reg & 1023];
            break;
        case RegWriteInd:
            h->regs->ind[a->unit][a->reg & 1023] = a->val;
            break;
        case RegReadDir:
            a->val = h->regs->dir[a->unit][a->reg & 15];
            break;
        case RegWriteDirBuf: // accepted without reading or copying the buffer
            break;
        default:
            return 1;
        }
        return 0;
    }
};
static_assert(offsetof(FastHost, hostId) == SIDE_HOST_CONTEXT_ID_OFFSET, "host id offset");

// Registers of the default carrier: MainUnit (ID 1) at 2, DacUnit (ID 12) at 5.
inline Registers* NewRegisters(bool shared) {
    void* p = shared ? mmap(nullptr, sizeof(Registers), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0)
                     : new Registers;
    Registers* r = static_cast<Registers*>(p);
    std::memset(r, 0, sizeof *r);
    r->ind[kMainUnit][MDAC_REG_UNIT_ID] = MDAC_MAIN_UNIT_ID;
    r->ind[kDacUnit][MDAC_REG_UNIT_ID] = MDAC_DAC_UNIT_ID;
    return r;
}

// A module created, connected to the host, published under name and (optionally) brought up.
struct Module {
    FastHost host;
    testbed::PublishedModule published{{&SIDE_initData, &SIDE_initAuto, &SIDE_entry}};

    Module(Registers* regs, const std::string& name, bool bringUp = true) {
        host.regs = regs;
        published.CreateAuto();
        published.Connect(SideInitParams{&host, &FastHost::Callback, "BENCH"});
        published.Publish(name, kSlot);
        if (bringUp)
            published.BringUp();
    }

    SideModule* Side() const { return published.Module(); }
    StatusWord Ctrl(uint32_t code, void* params) { return published.Ctrl(code, params); }
    CService* Service() const {
        auto* m = static_cast<CmdacVelmar*>(static_cast<CModule*>(Side()));
        return m->Services().empty() ? nullptr : m->Services()[0];
    }
    ModuleLink* Object() const { return static_cast<CModule*>(Side()); }
    const CommandRecord* Record(uint32_t code) const {
        for (const CommandRecord* r : Service()->Commands())
            if (r->code == code)
                return r;
        return nullptr;
    }
};

inline std::string UniqueName(const char* base) {
    return std::string(base) + std::to_string(getpid() % 100000);
}

} // namespace mdac::bench
