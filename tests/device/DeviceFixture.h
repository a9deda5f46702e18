// A device service wired to a virtual board without the module's publishing steps: the module
// object only carries the board's callback, and the service's shared block is a local
// SrvParamBlock (followed by guard bytes, so reads or writes past its end show).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "DefaultParamBlock.h"
#include "PlatformFaults.h"
#include "TestPeer.h"
#include "TraceMatchers.h"
#include "dac/DacSrv.h"
#include "device/DacVelmarSrv.h"
#include "device/MdacVelmar.h"
#include "hostkit/VirtualBoard.h"
#include "module/Module.h"
#include "module/ParamBlock.h"

namespace mdac::test {

constexpr uint32_t kSlot = 3;
constexpr uint32_t kMain = testbed::VirtualBoard::kMainUnit;
constexpr uint32_t kDac = testbed::VirtualBoard::kDacUnit;
constexpr uint8_t kGuard = 0xA5;

#pragma pack(push, 1)
struct GuardedBlock {
    SrvParamBlock block;
    uint8_t guard[8];
};
#pragma pack(pop)

inline SrvParamBlock DefaultBlock() {
    return test::DefaultParamBlock();
}

template <class Service>
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        TestPeer::SetHost(module_, board_.Callback(), board_.Context());
        area_.block = DefaultBlock();
        std::memset(area_.guard, kGuard, sizeof area_.guard);
        srv_ = std::make_unique<Service>(&module_);
        TestPeer::SetSlot(*srv_, static_cast<int32_t>(kSlot));
        TestPeer::SetUnits(*srv_, static_cast<int32_t>(kMain), static_cast<int32_t>(kDac));
        AttachBlock();
    }
    void TearDown() override {
        // The block is not a mapping: the service must not unmap it.
        TestPeer::SetBlock(*srv_, nullptr);
        srv_.reset();
    }

    void AttachBlock() { TestPeer::SetBlock(*srv_, &area_.block); }
    // The service made afresh, as it is when the system refused its shared memory: its area
    // opened with the mapping failing, so it has no block (the units as before).
    void RefuseSharedArea() {
        TestPeer::SetBlock(*srv_, nullptr); // the private block was never a mapping
        srv_ = std::make_unique<Service>(&module_);
        TestPeer::SetSlot(*srv_, static_cast<int32_t>(kSlot));
        TestPeer::SetUnits(*srv_, static_cast<int32_t>(kMain), static_cast<int32_t>(kDac));
        OpenRefusedArea(*srv_, &area_.block, kParamBlockSize);
        ASSERT_EQ(nullptr, srv_->Block());
    }
    SrvParamBlock& Block() { return area_.block; }
    // Copies of the unaligned fields of the packed block (no reference may bind to them).
    uint32_t DeviceClock() const { return area_.block.deviceClock; }
    uint32_t ExternalClock() const { return area_.block.externalClock; }
    uint16_t Gain(uint32_t channel) const { return area_.block.gain[channel]; }
    bool GuardIntact() const {
        for (uint8_t g : area_.guard)
            if (g != kGuard)
                return false;
        return true;
    }

    testbed::VirtualBoard board_;
    CmdacVelmar module_;
    GuardedBlock area_{};
    std::unique_ptr<Service> srv_;
};

using DeviceFixture = ServiceFixture<CDacVelmarSrv>;
using GenericFixture = ServiceFixture<CDacSrv>;

} // namespace mdac::test
