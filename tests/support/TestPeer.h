// The test peer the driver's classes declare: the few set-ups a class-level test needs that no
// operation of the driver makes (a block that is not a shared mapping, units placed without a
// search, a callback installed without the side command).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dac/DacSrv.h"
#include "module/Module.h"
#include "module/ParamBlock.h"
#include "service/Service.h"

namespace mdac {

struct TestPeer {
    // The service works on block (not a mapping: detach it before the service is destroyed).
    static void SetBlock(CService& service, SrvParamBlock* block) {
        service.block_ = reinterpret_cast<uint8_t*>(block);
    }
    static void SetSlot(CService& service, int32_t slot) { service.slot_ = slot; }
    static void SetUnits(CDacSrv& service, int32_t mainUnit, int32_t dacUnit) {
        service.SetUnits(mainUnit, dacUnit);
    }
    static void SetDacUnit(CDacSrv& service, int32_t dacUnit) { service.SetDacUnit(dacUnit); }
    // Raw name bytes: up to the whole field, so a test can leave it without a terminator.
    static void SetName(CService& service, const char* bytes, size_t n) {
        std::memset(service.name_, 0, sizeof service.name_);
        std::memcpy(service.name_, bytes, std::min(n, sizeof service.name_));
    }
    static void SetName(CModule& module, const char* bytes, size_t n) {
        std::memset(module.name_, 0, sizeof module.name_);
        std::memcpy(module.name_, bytes, std::min(n, sizeof module.name_));
    }
    static void SetPid(CModule& module, uint32_t pid) { module.pid_ = pid; }
    static void SetClocks(CSubModule& module, const BaseClockRecord& clocks) {
        module.clocks_ = clocks;
    }
    static void SetAvailable(CService& service, uint32_t available) {
        service.available_ = available;
    }
    static void SetAttributes(CService& service, uint32_t attributes) {
        service.attributes_ = attributes;
    }
    // Forgets the mutex (the caller closed it): the service's commands run unlocked.
    static void DropMutex(CService& service) { service.mutex_ = nullptr; }
    static void SetHost(CSubModule& module, HostCallback callback, void* context) {
        module.callback_ = callback;
        module.hostContext_ = context;
    }
};

} // namespace mdac
