// A host whose register callback returns at once: a plain register array (optionally in
// memory shared by forked processes), no trace, no locking, and a call counter.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include <mdacvelmar/mdacvelmar.h>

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
    r->ind[kMainUnit][0x100] = 1;
    r->ind[kDacUnit][0x100] = 12;
    return r;
}

// A module created, connected to the host, published under name and (optionally) brought up.
struct Module {
    FastHost host;
    SideModule* side = nullptr;

    Module(Registers* regs, const std::string& name, bool bringUp = true) {
        host.regs = regs;
        SIDE_initAuto(&side, nullptr, nullptr, nullptr);
        SideInitParams init{&host, &FastHost::Callback, "BENCH"};
        SIDE_entry(side, nullptr, SIDECMD_INIT, &init);
        SrvListEntry e{};
        std::strncpy(e.name, name.c_str(), sizeof e.name - 1);
        e.slotNumber = kSlot;
        SrvListParams list{1, 0, &e};
        SIDE_entry(side, nullptr, SIDECMD_SETSRVLIST, &list);
        if (bringUp) {
            uint32_t avail[2] = {0, 0};
            Ctrl(SRV_CMD_QUERY_AVAILABLE, avail);
        }
    }
    ~Module() {
        if (side)
            SIDE_entry(side, nullptr, SIDECMD_CLEANUP, nullptr);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    StatusWord Ctrl(uint32_t code, void* params) {
        SideCtrlParams ctrl{SIDE_HANDLE(kSlot, 0), 0, code, params};
        return SIDE_entry(side, nullptr, SIDECMD_CTRL, &ctrl);
    }
    CService* Service() const {
        auto* m = static_cast<CmdacVelmar*>(static_cast<CModule*>(side));
        return m->Services().empty() ? nullptr : m->Services()[0];
    }
    ModuleLink* Object() const { return static_cast<CModule*>(side); }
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
