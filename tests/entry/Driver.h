// The driver library as a host loads it, with the steps every boundary test repeats.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TraceMatchers.h"
#include "hostkit/HostLoader.h"
#include "hostkit/VirtualBoard.h"
#include "module/ParamBlock.h"
#include "platform/Platform.h"

namespace mdac::test {

class Driver : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!lib_)
            lib_ = testbed::DriverLibrary::Load();
    }
    void SetUp() override { ASSERT_NE(lib_, nullptr) << testbed::DriverLibrary::LastError(); }
    void TearDown() override {
        for (SideModule* m : modules_)
            lib_->entry(m, nullptr, SIDECMD_CLEANUP, nullptr);
        modules_.clear();
    }

    // Creates with SIDE_initAuto (no keys) or SIDE_initData; the object is destroyed at the end
    // of the test unless Forget() is called.
    SideModule* Auto(const std::vector<uint8_t>& stream = {}) {
        SideModule* m = nullptr;
        const int32_t r =
            lib_->initAuto(&m, stream.empty() ? nullptr : stream.data(), nullptr, nullptr);
        EXPECT_GE(r, 0) << std::hex << r;
        if (m)
            modules_.push_back(m);
        return m;
    }
    SideModule* WithKeys(const std::vector<uint8_t>& stream,
                         const std::vector<InitDataEntry>& keys) {
        SideModule* m = nullptr;
        const int32_t r = lib_->initData(&m, stream.empty() ? nullptr : stream.data(), keys.data(),
                                         static_cast<int32_t>(keys.size()));
        EXPECT_GE(r, 0) << std::hex << r;
        if (m)
            modules_.push_back(m);
        return m;
    }
    void Forget(SideModule* m) {
        for (auto it = modules_.begin(); it != modules_.end(); ++it)
            if (*it == m) {
                modules_.erase(it);
                return;
            }
    }
    StatusWord Side(SideModule* m, int32_t index, void* params) {
        return lib_->entry(m, nullptr, index, params);
    }
    StatusWord Connect(SideModule* m, const char* name = "HOST") {
        SideInitParams init = board_.InitParams(name);
        return Side(m, SIDECMD_INIT, &init);
    }
    StatusWord Publish(SideModule* m, const std::string& name, uint32_t slot) {
        SrvListEntry entry{};
        // A name of 16 characters or more fills the field without a terminator.
        std::memcpy(entry.name, name.c_str(), std::min(name.size(), sizeof entry.name));
        entry.attributes = 0xDEADBEEF; // not read
        entry.slotNumber = slot;
        SrvListParams list{1, 0, &entry};
        return Side(m, SIDECMD_SETSRVLIST, &list);
    }

    static inline std::unique_ptr<testbed::DriverLibrary> lib_;
    testbed::VirtualBoard board_;
    std::vector<SideModule*> modules_;
};

// Looks at a named shared area from outside the driver, as another process would. Opening a
// name that does not exist creates a fresh area, which the probe closes again.
class AreaProbe {
public:
    explicit AreaProbe(const std::string& mappingName) {
        mapping_ = plat::MappingCreate(mappingName.c_str(), kSharedAreaSize, &existed_);
        if (mapping_)
            view_ = static_cast<uint8_t*>(plat::MappingMapView(mapping_));
    }
    ~AreaProbe() {
        if (view_)
            plat::MappingUnmapView(mapping_, view_);
        plat::MappingClose(mapping_);
    }
    AreaProbe(const AreaProbe&) = delete;
    AreaProbe& operator=(const AreaProbe&) = delete;

    bool Existed() const { return existed_ && view_; }
    SrvParamBlock Block() const {
        SrvParamBlock b;
        std::memcpy(&b, view_, sizeof b);
        return b;
    }
    const uint8_t* Bytes() const { return view_; }

private:
    plat::Mapping* mapping_ = nullptr;
    uint8_t* view_ = nullptr;
    bool existed_ = false;
};

} // namespace mdac::test
