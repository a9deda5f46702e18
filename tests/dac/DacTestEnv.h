// Two ways of reaching a DAC service on the virtual board:
//  - GenericEnv: a CDacSrv (or a probe derived from it) built directly, on a module object that
//    only carries the board's callback, with a private parameter block; the DacUnit is unit 0.
//  - EntryEnv: the driver as a host drives it, through SIDE_initAuto and SIDE_entry
//    (SIDECMD_INIT, SIDECMD_SETSRVLIST, SIDECMD_CTRL); its service is the device's, whose
//    DacUnit is the unit answering ID 12.
// Expected accesses are written against the roles kD (DacUnit) and kM (MainUnit) and resolved
// to the environment's unit numbers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <mdacvelmar/dac.h>
#include <mdacvelmar/side.h>

#include "ChildProcess.h"
#include "DefaultParamBlock.h"
#include "PlatformFaults.h"
#include "TestPeer.h"
#include "TraceMatchers.h"
#include "dac/DacSrv.h"
#include "device/DacVelmarSrv.h"
#include "device/MdacVelmar.h"
#include "hostkit/HostLoader.h"
#include "hostkit/VirtualBoard.h"
#include "module/Module.h"
#include "module/ParamBlock.h"

namespace mdac::dactest {

using testbed::Expected;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSlot = 3;
// Role placeholders in expected accesses and register set-ups.
constexpr uint32_t kD = 0xD0;
constexpr uint32_t kM = 0xA0;
constexpr uint8_t kGuard = 0xA5;

// ---- records as bytes ----
template <typename T>
void Put(Bytes& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}
template <typename T>
T Get(const Bytes& b, size_t offset) {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}
inline Bytes Word(uint32_t w) {
    Bytes b;
    Put(b, w);
    return b;
}
inline Bytes F64(double v) {
    Bytes b;
    Put(b, v);
    return b;
}
inline Bytes Chan(double value, uint32_t channel) {
    Bytes b;
    Put(b, value);
    Put(b, channel);
    return b;
}
inline Bytes Clk(uint32_t source, double clock) {
    Bytes b;
    Put(b, source);
    Put(b, clock);
    return b;
}
inline Bytes ClkRate(uint32_t source, double clock, double rate) {
    Bytes b = Clk(source, clock);
    Put(b, rate);
    return b;
}
inline Bytes Counter(uint32_t enable, uint32_t value) {
    Bytes b;
    Put(b, enable);
    Put(b, value);
    return b;
}
inline Bytes Start(uint32_t src, uint32_t inv, uint32_t mode, uint32_t stop, uint32_t stopInv,
                   uint32_t flag15) {
    Bytes b;
    for (uint32_t w : {src, inv, mode, stop, stopInv, flag15})
        Put(b, w);
    return b;
}
inline Bytes Zeros(size_t n) {
    return Bytes(n, 0);
}

// ---- expected accesses against roles ----
inline Expected Rd(uint32_t role, uint32_t reg, uint32_t val) {
    return testbed::RdInd(role, reg, val);
}
inline Expected Wr(uint32_t role, uint32_t reg, uint32_t val) {
    return testbed::WrInd(role, reg, val);
}

// A register preset: role, register, value; direct registers when direct is set.
struct Preset {
    uint32_t role;
    uint32_t reg;
    uint32_t value;
    bool direct = false;
};

// ---- environments ----
class DacEnv {
public:
    virtual ~DacEnv() = default;
    // Sends a service command as the environment's host does: (code, record, access mode).
    virtual StatusWord Send(uint32_t code, void* record, uint32_t mode = 0) = 0;
    virtual CDacSrv& Service() = 0;
    virtual ModuleLink* Module() = 0;
    virtual const char* Name() const = 0;

    uint32_t Unit(uint32_t role) const { return role == kD ? dac : role == kM ? main : role; }
    std::vector<Expected> Resolve(std::vector<Expected> e) const {
        for (Expected& x : e) {
            x.unit = Unit(x.unit);
            x.Slot(kSlot);
        }
        return e;
    }
    void Apply(const std::vector<Preset>& presets) {
        for (const Preset& p : presets) {
            if (p.direct)
                board.SetDirect(Unit(p.role), p.reg, p.value);
            else
                board.Set(Unit(p.role), p.reg, p.value);
        }
    }
    SrvParamBlock* Block() { return Service().Block(); }

    testbed::VirtualBoard board;
    uint32_t dac = 0;
    uint32_t main = testbed::VirtualBoard::kMainUnit;
};

inline SrvParamBlock DefaultBlock() {
    return test::DefaultParamBlock();
}

#pragma pack(push, 1)
struct GuardedBlock {
    SrvParamBlock block;
    uint8_t guard[16];
};
#pragma pack(pop)

class GenericEnv : public DacEnv {
public:
    using Factory = std::function<std::unique_ptr<CDacSrv>(ModuleLink*)>;

    // Where the service's block is: a private one of the environment, or none, as when the
    // system refused the shared memory (the service opened its area and the mapping failed).
    enum class Area { Private, Refused };

    // With initialised set the first QueryAvailable only searches the units.
    explicit GenericEnv(Factory make = nullptr, bool initialised = true,
                        Area area = Area::Private) {
        TestPeer::SetHost(module_, board.Callback(), board.Context());
        area_.block = DefaultBlock();
        area_.block.initialised = initialised ? 1 : 0;
        std::memset(area_.guard, kGuard, sizeof area_.guard);
        srv_ = make ? make(&module_) : std::make_unique<CDacSrv>(&module_);
        TestPeer::SetSlot(*srv_, static_cast<int32_t>(kSlot));
        if (area == Area::Private) {
            AttachBlock();
        } else {
            test::OpenRefusedArea(*srv_, &area_.block, kParamBlockSize);
            EXPECT_EQ(nullptr, srv_->Block());
            EXPECT_NE(nullptr, srv_->MutexHandle());
        }
        dac = 0;
    }
    ~GenericEnv() override {
        // The block is not a mapping: the service must not unmap it.
        TestPeer::SetBlock(*srv_, nullptr);
    }

    StatusWord Send(uint32_t code, void* record, uint32_t mode = 0) override {
        uint32_t reply[2] = {0, 0};
        StatusWord s = srv_->DispatchCommand(&module_, code, mode, record, reply);
        EXPECT_EQ(0u, reply[0]) << "no handler writes the reply pair";
        EXPECT_EQ(0u, reply[1]);
        return s;
    }
    CDacSrv& Service() override { return *srv_; }
    ModuleLink* Module() override { return &module_; }
    const char* Name() const override { return "generic"; }

    void AttachBlock() { TestPeer::SetBlock(*srv_, &area_.block); }
    SrvParamBlock& LocalBlock() { return area_.block; }
    bool GuardIntact() const {
        for (uint8_t g : area_.guard)
            if (g != kGuard)
                return false;
        return true;
    }
    // Standard command 1; returns the status, words[0..1] receive the record.
    StatusWord QueryAvailable(uint32_t* words) { return Send(SRV_CMD_QUERY_AVAILABLE, words); }

    CmdacVelmar module_;
    GuardedBlock area_{};
    std::unique_ptr<CDacSrv> srv_;
};

class EntryEnv : public DacEnv {
public:
    // Creates the object from defaults, connects it to the board, publishes its service under
    // a unique name (the last two characters hold no '1') and brings it up. With a library the
    // exports of the loaded driver are used, otherwise the driver linked into the test.
    explicit EntryEnv(const testbed::DriverLibrary* library = nullptr) {
        if (library) {
            initAuto_ = library->initAuto;
            entry_ = library->entry;
        }
        dac = testbed::VirtualBoard::kDacUnit;
        int32_t type = initAuto_(&module_, nullptr, nullptr, nullptr);
        EXPECT_GE(type, 0);
        if (!module_)
            return;
        SideInitParams init = board.InitParams();
        EXPECT_EQ(STATUS_OK, entry_(module_, nullptr, SIDECMD_INIT, &init));
        name_ = test::UniqueName("U") + "XY";
        SrvListEntry entry{};
        std::strncpy(entry.name, name_.c_str(), sizeof entry.name - 1);
        entry.slotNumber = kSlot;
        SrvListParams list{1, 0, &entry};
        EXPECT_EQ(STATUS_OK, entry_(module_, nullptr, SIDECMD_SETSRVLIST, &list));
        uint32_t words[2] = {0, 0};
        EXPECT_EQ(STATUS_OK, Send(SRV_CMD_QUERY_AVAILABLE, words));
        EXPECT_EQ(1u, words[0]);
        board.ClearTrace();
    }
    ~EntryEnv() override {
        if (module_)
            entry_(module_, nullptr, SIDECMD_CLEANUP, nullptr);
    }

    StatusWord Send(uint32_t code, void* record, uint32_t mode = 0) override {
        SideCtrlParams p{SIDE_HANDLE(kSlot, mode), 0, code, record};
        StatusWord s = entry_(module_, nullptr, SIDECMD_CTRL, &p);
        // Copies: the packed record's pointer field may be misaligned for a reference.
        const uint32_t codeAfter = p.code;
        void* const paramsAfter = p.params;
        EXPECT_EQ(code, codeAfter) << "the command code is left as sent";
        EXPECT_EQ(record, paramsAfter);
        return s;
    }
    // Only for the linked driver: a loaded library's objects are not this program's classes.
    CDacSrv& Service() override { return *static_cast<CmdacVelmar*>(module_)->Service(); }
    ModuleLink* Module() override { return static_cast<CmdacVelmar*>(module_); }
    const char* Name() const override { return initAuto_ == &SIDE_initAuto ? "entry" : "library"; }
    const std::string& ServiceName() const { return name_; }

    SideModule* module_ = nullptr;
    std::string name_;
    SIDE_initAuto_fn initAuto_ = &SIDE_initAuto;
    SIDE_entry_fn entry_ = &SIDE_entry;
};

} // namespace mdac::dactest
