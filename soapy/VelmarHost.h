// The SoapySDR module's host of the driver: the shipped library loaded through its four
// exports, a module made from an identification image, its DAC service published and brought
// up, on a virtual board of its own or on a named board shared with velmarctl and the Python
// package (the same table, module identity and service name as theirs), in timed playback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <mdacvelmar/mdacvelmar.h>

#include "hostkit/HostLoader.h"
#include "hostkit/PublishedModule.h"
#include "hostkit/VirtualBoard.h"

namespace mdac::soapy {

struct HostOptions {
    std::string board; // named board; empty: a board of the module's own
    std::string lib;   // driver library; empty: the build's or the installed one
    uint32_t fifo = 0; // FIFO depth in words of a board of the module's own (0: 32768)
};

// "ERR_FAILED (0xC000040A)": the driver's status name and value.
std::string StatusName(StatusWord s);

class VelmarHost {
public:
    // Null with the reason in *error.
    static std::unique_ptr<VelmarHost> Open(const HostOptions& opt, std::string* error);
    ~VelmarHost();
    VelmarHost(const VelmarHost&) = delete;
    VelmarHost& operator=(const VelmarHost&) = delete;

    StatusWord Ctrl(uint32_t code, void* record) const { return module_->Ctrl(code, record); }
    testbed::VirtualBoard& Board() { return *board_; }
    const DacConfig& Config() const { return config_; }
    const std::string& LibraryPath() const { return libPath_; }
    uint32_t Pid() const { return pid_; }
    int32_t TypeCode() const { return typeCode_; }
    // Reference-generator frequencies the module's identification image gives.
    static constexpr uint32_t kRefGen1Hz = 60000000, kRefGen2Hz = 50000000;
    // The sampling rates the module's image declares.
    static constexpr uint32_t kMinRateHz = 100, kMaxRateHz = 100000000;

private:
    VelmarHost() = default;
    std::unique_ptr<testbed::Library> zab_;
    std::unique_ptr<testbed::DriverLibrary> driver_;
    std::unique_ptr<testbed::VirtualBoard> board_;
    std::unique_ptr<testbed::PublishedModule> module_;
    DacConfig config_{};
    std::string libPath_;
    uint32_t pid_ = 0;
    int32_t typeCode_ = 0;
};

} // namespace mdac::soapy
