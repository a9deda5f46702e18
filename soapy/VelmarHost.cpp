#include "VelmarHost.h"

#include <cstdio>

#include "hostkit/IdStream.h"
#include "hostkit/Status.h"

namespace mdac::soapy {

using testbed::VirtualBoard;

namespace {
constexpr uint32_t kOwnFifoWords = 32768; // its level fits the status word's 16 bits
} // namespace

std::string StatusName(StatusWord s) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(s));
    return hostkit::StatusName(s) + " (" + hex + ")";
}

std::string Why(const hostkit::ResultBase& r) {
    return r.hostError.empty() ? StatusName(r.status) : r.hostError;
}

std::unique_ptr<VelmarHost> VelmarHost::Open(const HostOptions& opt, std::string* error) {
    std::unique_ptr<VelmarHost> h(new VelmarHost());
    hostkit::SessionOptions so;
    so.board = opt.board;
    so.lib = opt.lib;
#ifdef MDAC_SOAPY_BUILD_DRIVER
    // The module lies in a folder of its own: the driver this build made, else the installed.
    if (so.lib.empty() && testbed::FileExists(MDAC_SOAPY_BUILD_DRIVER))
        so.lib = MDAC_SOAPY_BUILD_DRIVER;
#endif
#ifdef MDAC_SOAPY_INSTALLED_DRIVER
    if (so.lib.empty() && testbed::FileExists(MDAC_SOAPY_INSTALLED_DRIVER))
        so.lib = MDAC_SOAPY_INSTALLED_DRIVER;
#endif
    if (!opt.lib.empty() && !testbed::FileExists(opt.lib)) {
        *error = "lib=" + opt.lib + ": no such file";
        return nullptr;
    }
    // The rates a virtual board can play; the FIFO size left to the bring-up, which measures
    // the board's.
    so.keys = testbed::InitKeys({{"dacfifosize", "0"},
                                 {"minrate", std::to_string(kMinRateHz).c_str()},
                                 {"maxrate", std::to_string(kMaxRateHz).c_str()}});
    so.haveInitData = true;
    StatusWord created = STATUS_OK;
    std::string why = h->session_.Open(so, &created);
    if (!why.empty()) {
        *error = why;
        return nullptr;
    }
    VirtualBoard& board = h->session_.Board();
    board.SetTracing(false);        // a stream makes accesses without end
    board.SetCaptureBuffers(false); // and hands over data without end
    if (opt.board.empty())
        board.Set(VirtualBoard::kDacUnit, MDAC_REG_FIFO_DEPTH, opt.fifo ? opt.fifo : kOwnFifoWords);
    board.SetPlayback(VirtualBoard::Playback::Timed);

    hostkit::Result<hostkit::Availability> avail = h->dac_.QueryAvailable();
    if (avail.Error() || !avail.applied || !avail.applied->available) {
        *error = "the board offers no DAC (SRV_CMD_QUERY_AVAILABLE: " + Why(avail) + ")";
        return nullptr;
    }
    hostkit::Result<DacConfig> cfg = h->dac_.Config();
    if (cfg.Error() || !cfg.applied) {
        *error = "DAC_CMD_GET_CONFIG failed: " + Why(cfg);
        return nullptr;
    }
    h->config_ = *cfg.applied;
    // The DacUnit is the master: the rate divider and start mode are its registers.
    hostkit::Result<hostkit::MasterUnit> master = h->dac_.SetMaster(hostkit::MasterUnit::Dac);
    if (master.Error()) {
        *error = "DAC_CMD_SET_MASTER_MODE failed: " + Why(master);
        return nullptr;
    }
    return h;
}

VelmarHost::~VelmarHost() = default;

} // namespace mdac::soapy
