#include "VelmarHost.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "hostkit/IdStream.h"
#include "hostkit/Process.h"

namespace mdac::soapy {

using testbed::DriverLibrary;
using testbed::FileExists;
using testbed::IdStreamBuilder;
using testbed::Library;
using testbed::PublishedModule;
using testbed::VirtualBoard;

namespace {

constexpr uint16_t kTypeCode = 0x0B17;
constexpr uint8_t kVersion = 0x02;
constexpr uint32_t kSlot = 0;
constexpr uint32_t kOwnFifoWords = 32768; // its level fits the status word's 16 bits

// The names velmarctl and the Python package give a named board's register table and module,
// so that all of them on one board name drive one board and one service state.
uint32_t Fnv(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h;
}
std::string BoardTableName(const std::string& board) {
    return "velmarctl_board_" + board;
}
uint32_t BoardIdentity(const std::string& board) {
    return 0x40000000u | (Fnv("board:" + board) & 0x0FFFFFFFu);
}
// A board of the module's own gets a module identity no other process uses, so that no other
// process's service state reaches it.
uint32_t PrivateIdentity() {
    std::random_device rd;
    uint32_t r = rd() ^ testbed::CurrentProcessId() * 2654435761u ^
                 static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return 0x50000000u | (r & 0x0FFFFFFFu);
}

std::string DirOf(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string DefaultDriverPath() {
#ifdef MDAC_SOAPY_BUILD_DRIVER
    if (FileExists(MDAC_SOAPY_BUILD_DRIVER))
        return MDAC_SOAPY_BUILD_DRIVER;
#endif
#ifdef MDAC_SOAPY_INSTALLED_DRIVER
    if (FileExists(MDAC_SOAPY_INSTALLED_DRIVER))
        return MDAC_SOAPY_INSTALLED_DRIVER;
#endif
    return "libmdacvelmar.so"; // wherever the system's loader finds it
}

} // namespace

std::string StatusName(StatusWord s) {
    const char* name = nullptr;
#define MDAC_SOAPY_STATUS_ROW(n, meaning)                                                          \
    if (s == (n))                                                                                  \
        name = #n;
    MDAC_STATUSES(MDAC_SOAPY_STATUS_ROW)
#undef MDAC_SOAPY_STATUS_ROW
    char text[64];
    std::snprintf(text, sizeof text, "%s (0x%08X)", name ? name : "status",
                  static_cast<unsigned>(s));
    return text;
}

std::unique_ptr<VelmarHost> VelmarHost::Open(const HostOptions& opt, std::string* error) {
    std::unique_ptr<VelmarHost> h(new VelmarHost());
    h->libPath_ = opt.lib.empty() ? DefaultDriverPath() : opt.lib;
    const std::string what = opt.lib.empty() ? "the driver" : "lib=" + opt.lib;
    if (!opt.lib.empty() && !FileExists(opt.lib)) {
        *error = what + ": no such file";
        return nullptr;
    }
    // The driver reports through the host framework's ZABI_print: the stand-in host library
    // beside it, loaded first with its symbols visible to the driver.
    const std::string zab = DirOf(h->libPath_) + "libzab.so";
    if (FileExists(zab))
        h->zab_ = Library::Open(zab, true, nullptr);
    h->driver_ = DriverLibrary::Load(h->libPath_);
    if (!h->driver_) {
        *error = what + ": cannot load '" + h->libPath_ + "': " + DriverLibrary::LastError();
        return nullptr;
    }

    if (opt.board.empty()) {
        h->board_ = std::make_unique<VirtualBoard>();
        h->board_->Set(VirtualBoard::kDacUnit, MDAC_REG_FIFO_DEPTH,
                       opt.fifo ? opt.fifo : kOwnFifoWords);
        h->board_->Set(VirtualBoard::kDacUnit, MDAC_REG_FIFO_WIDTH, 16);
        h->pid_ = PrivateIdentity();
    } else {
        h->board_ = VirtualBoard::OpenShared(BoardTableName(opt.board));
        if (!h->board_) {
            *error = "board=" + opt.board + ": cannot open its register table";
            return nullptr;
        }
        h->pid_ = BoardIdentity(opt.board);
        // FIFO geometry as velmarctl gives a board that has none yet: 4096 words of 16 bits.
        if (h->board_->Get(VirtualBoard::kDacUnit, MDAC_REG_FIFO_DEPTH) == 0 &&
            h->board_->Get(VirtualBoard::kDacUnit, MDAC_REG_FIFO_WIDTH) == 0) {
            h->board_->Set(VirtualBoard::kDacUnit, MDAC_REG_FIFO_DEPTH, 4096);
            h->board_->Set(VirtualBoard::kDacUnit, MDAC_REG_FIFO_WIDTH, 16);
        }
    }
    VirtualBoard& board = *h->board_;
    board.SetTracing(false); // a stream makes accesses without end
    board.SetPlayback(VirtualBoard::Playback::Timed);
    board.SetHostId(h->pid_);

    // The module: identity, a carrier with two reference generators, a DAC of two channels with
    // 16-bit samples, 500 mV of output range and the rates a virtual board can play; the FIFO
    // size is left to the bring-up, which measures the board's.
    std::vector<uint8_t> image = IdStreamBuilder()
                                     .Carrier(kRefGen1Hz, kRefGen2Hz)
                                     .Identity(h->pid_, kTypeCode, kVersion)
                                     .DacModule(10000000, 0, 2, 400000000)
                                     .DacDescription(16, 1, kMinRateHz, kMaxRateHz, 500)
                                     .Build();
    image.resize(image.size() + 64, 0);
    h->module_ = std::make_unique<PublishedModule>(h->driver_->Entries());
    const auto keys = testbed::InitKeys({{"dacfifosize", "0"}});
    h->typeCode_ = h->module_->CreateWithKeys(keys, image.data());
    if (h->typeCode_ < 0 || !h->module_->Module()) {
        *error = "the driver refused to create the module: " +
                 StatusName(static_cast<StatusWord>(h->typeCode_));
        return nullptr;
    }
    StatusWord s = h->module_->Connect(board.InitParams("SOAPY"));
    if (MDAC_STATUS_IS_ERROR(s)) {
        *error = "SIDECMD_INIT failed: " + StatusName(s);
        return nullptr;
    }
    const char* failed = nullptr;
    s = h->module_->PublishOffered(DAC_SRV_DEFAULT_NAME, kSlot, 8, &failed);
    if (failed) {
        *error = std::string(failed) + " failed: " + StatusName(s);
        return nullptr;
    }
    uint32_t avail[2] = {0, 0};
    s = h->Ctrl(SRV_CMD_QUERY_AVAILABLE, avail);
    if (MDAC_STATUS_IS_ERROR(s) || avail[0] != 1) {
        *error = "the board offers no DAC (SRV_CMD_QUERY_AVAILABLE: " + StatusName(s) +
                 ", availability " + std::to_string(avail[0]) + ")";
        return nullptr;
    }
    s = h->Ctrl(DAC_CMD_GET_CONFIG, &h->config_);
    if (MDAC_STATUS_IS_ERROR(s)) {
        *error = "DAC_CMD_GET_CONFIG failed: " + StatusName(s);
        return nullptr;
    }
    // The DacUnit is the master: the rate divider and start mode are its registers.
    uint32_t master = 1;
    s = h->Ctrl(DAC_CMD_SET_MASTER_MODE, &master);
    if (MDAC_STATUS_IS_ERROR(s)) {
        *error = "DAC_CMD_SET_MASTER_MODE failed: " + StatusName(s);
        return nullptr;
    }
    return h;
}

VelmarHost::~VelmarHost() {
    module_.reset(); // SIDECMD_CLEANUP before the board and the library go
    board_.reset();
    driver_.reset();
    zab_.reset();
}

} // namespace mdac::soapy
