// Arbitrary bytes through the instrument's whole command tree (the server's rows over a fake
// device), two connections taking turns, one of them holding the lock at times.
//
// Input: a byte giving the piece size (1 to 256), then the bytes; each piece goes to the
// connection its first bit names. Checked: the fake's settings stay what the commands may set,
// responses stay bounded, every block ends.
#include <memory>
#include <string>
#include <unistd.h>

#include "FakeBackend.h"
#include "FuzzInput.h"
#include "Instrument.h"
#include "Server.h"
#include "scpi/Session.h"

using mdac::fuzz::FuzzInput;
namespace vs = velmar_scpi;

namespace {

class Locks : public vs::Locks {
public:
    vs::Connection* owner = nullptr;
    vs::Connection* LockOwner() const override { return owner; }
    bool RequestLock(vs::Connection* c) override {
        if (owner == nullptr) {
            owner = c;
        }
        return owner == c;
    }
    bool ReleaseLock(vs::Connection* c) override {
        if (owner != c) {
            return false;
        }
        owner = nullptr;
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::size_t piece = static_cast<std::size_t>(in.U8()) + 1;
    std::size_t n = 0;
    const uint8_t* rest = in.Rest(&n);

    vs::FakeBackend dev;
    Locks locks;
    vs::InstrumentContext ctx;
    ctx.device = &dev;
    ctx.locks = &locks;
    // A folder that does not exist: no name a client gives can reach a file.
    ctx.settingsDir = "/nonexistent-velmar-scpi-fuzz";
    ctx.log = [](const std::string&) {};
    ctx.pieceBytes = 64;
    const mdac::scpi::Table table(vs::InstrumentRows(ctx));
    mdac::scpi::Limits lim;
    lim.maxUnit = 4096;
    lim.maxBlock = 1 << 16;
    lim.maxPendingOutput = 1 << 16;
    vs::Connection conn[2];
    std::unique_ptr<mdac::scpi::Session> s[2];
    for (int i = 0; i < 2; ++i) {
        conn[i].peer = "peer" + std::to_string(i);
        s[i] = std::make_unique<mdac::scpi::Session>(table, lim);
        conn[i].session = s[i].get();
        s[i]->user = &conn[i];
        vs::Connection* self = &conn[i];
        s[i]->mayChange = [&locks, self](std::string* why) {
            *why = "locked";
            return locks.owner == nullptr || locks.owner == self;
        };
    }
    for (std::size_t i = 0; i < n; i += piece) {
        const std::size_t k = std::min(piece, n - i);
        const int who = rest[i] & 1;
        if (!s[who]->closing()) {
            s[who]->Feed(reinterpret_cast<const char*>(rest + i), k);
        }
        FUZZ_CHECK(s[who]->output().size() <= lim.maxPendingOutput + lim.maxUnit + (1u << 20));
        s[who]->output().clear();
    }
    for (auto& x : s) {
        x->Eof();
    }
    FUZZ_CHECK(dev.words[vs::Word::ChannelMask] <= 0xFFFF);
    FUZZ_CHECK(dev.start.startSource < 32 && dev.start.stopSource < 32);
    FUZZ_CHECK(dev.lastPath.empty() || dev.lastPath.rfind(ctx.settingsDir + "/", 0) == 0);
    FUZZ_CHECK(dev.lastPath.find("..") == std::string::npos || dev.lastDefaults);
    return 0;
}
