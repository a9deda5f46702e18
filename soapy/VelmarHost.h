// The SoapySDR module's host of the driver, on the typed host library: a hostkit::Session (the
// shipped library loaded through its four exports, a module made from the built-in
// identification image, its DAC service published) on a virtual board of its own or on a named
// board shared with velmarctl and the Python package, in timed playback, brought up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <mdacvelmar/mdacvelmar.h>

#include "hostkit/Dac.h"
#include "hostkit/Session.h"
#include "hostkit/VirtualBoard.h"

namespace mdac::soapy {

struct HostOptions {
    std::string board; // named board; empty: a board of the module's own
    std::string lib;   // driver library; empty: the build's or the installed one
    uint32_t fifo = 0; // FIFO depth in words of a board of the module's own (0: 32768)
};

// "ERR_FAILED (0xC000040A)": the driver's status name and value.
std::string StatusName(StatusWord s);
// What a failed typed call says: the host library's reason, or the driver's status name.
std::string Why(const hostkit::ResultBase& r);

class VelmarHost {
public:
    // Null with the reason in *error.
    static std::unique_ptr<VelmarHost> Open(const HostOptions& opt, std::string* error);
    ~VelmarHost();
    VelmarHost(const VelmarHost&) = delete;
    VelmarHost& operator=(const VelmarHost&) = delete;

    // A command of the session (the stream's hot path: no read-back, no trace).
    StatusWord Ctrl(uint32_t code, void* record) { return session_.Ctrl(code, record); }
    // A typed call of the host library, with the board's trace on for it: the call's remarks
    // are then true ("reached no register" otherwise), and a stream's accesses between calls
    // are not kept.
    template <class F>
    auto Call(F f) {
        session_.Board().SetTracing(true);
        auto r = f(dac_);
        session_.Board().SetTracing(false);
        return r;
    }
    testbed::VirtualBoard& Board() { return session_.Board(); }
    const DacConfig& Config() const { return config_; }
    const std::string& LibraryPath() const { return session_.LibraryPath(); }
    uint32_t Pid() const { return session_.ModulePid(); }
    int32_t TypeCode() const { return session_.CreationResult(); }
    // Reference-generator frequencies of the built-in identification image.
    static constexpr uint32_t kRefGen1Hz = 60000000, kRefGen2Hz = 50000000;
    // The sampling rates the module declares (init keys minrate, maxrate).
    static constexpr uint32_t kMinRateHz = 100, kMaxRateHz = 100000000;

private:
    VelmarHost() : dac_(session_) {}
    hostkit::Session session_;
    hostkit::Dac dac_;
    DacConfig config_{};
};

} // namespace mdac::soapy
