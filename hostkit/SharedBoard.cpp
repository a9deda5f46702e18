#include "hostkit/SharedBoard.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <thread>

#include "hostkit/Process.h"
#include "hostkit/RegisterFile.h"

namespace mdac::hostkit {

using mdac::testbed::CurrentProcessId;
using mdac::testbed::OpenSharedRegisterFile;
using mdac::testbed::ProcessAlive;
using mdac::testbed::RegisterFile;
using mdac::testbed::RegKind;

namespace {

// The control table of a board: four words that the board process and its clients share.
enum Word : uint32_t { kProcess = 0, kState = 1, kStop = 2, kLastUse = 3 };
enum State : uint32_t { kNone = 0, kReady = 2 };

uint32_t Now() {
    return static_cast<uint32_t>(std::time(nullptr));
}

uint32_t Fnv(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h;
}

class Control {
public:
    explicit Control(const std::string& board)
        : file_(OpenSharedRegisterFile("velmarctl_ctl_" + BoardTableName(board), nullptr)) {}
    bool Usable() const { return file_ != nullptr; }
    uint32_t Get(Word w) const { return file_->Load(0, RegKind::Indirect, w); }
    void Set(Word w, uint32_t v) { file_->Store(0, RegKind::Indirect, w, v); }
    bool Running() const { return Get(kState) == kReady && ProcessAlive(Get(kProcess)); }

private:
    std::unique_ptr<RegisterFile> file_;
};

} // namespace

std::string CheckBoardName(const std::string& name) {
    if (name.empty() || name.size() > 40)
        return "must be 1 to 40 characters";
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'))
            return "'" + name + "': only letters, digits, '.', '_' and '-'";
    return {};
}

std::string BoardTableName(const std::string& board) {
    return "velmarctl_board_" + board;
}

uint32_t BoardIdentity(const std::string& board) {
    return 0x40000000u | (Fnv("board:" + board) & 0x0FFFFFFFu);
}

uint32_t PrivateIdentity() {
    static const uint32_t kId = [] {
        std::random_device rd;
        uint32_t r =
            rd() ^ CurrentProcessId() * 2654435761u ^
            static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        return 0x50000000u | (r & 0x0FFFFFFFu);
    }();
    return kId;
}

unsigned BoardIdleSeconds() {
    const char* e = std::getenv("VELMARCTL_BOARD_IDLE");
    if (e && *e) {
        char* end = nullptr;
        unsigned long v = std::strtoul(e, &end, 10);
        if (end && *end == '\0' && v > 0 && v < 100000000ul)
            return static_cast<unsigned>(v);
    }
    return 3600;
}

std::string EnsureBoardProcess(const std::string& board, const std::vector<std::string>& serveArgv,
                               bool* started) {
    *started = false;
    Control ctl(board);
    if (!ctl.Usable())
        return "board " + board + ": cannot open its control table";
    ctl.Set(kLastUse, Now());
    if (ctl.Running())
        return {};
    if (serveArgv.empty() || serveArgv[0].empty())
        return "board " + board + ": no program to start as its board process";
    std::string err = mdac::testbed::SpawnDetached(serveArgv);
    if (!err.empty())
        return "board " + board + ": cannot start the board process (" + err + ")";
    *started = true;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (ctl.Running())
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "board " + board + ": the board process did not come up within 20 s";
}

void TouchBoard(const std::string& board) {
    Control ctl(board);
    if (ctl.Usable())
        ctl.Set(kLastUse, Now());
}

std::string StopBoardProcess(const std::string& board, bool* wasRunning) {
    *wasRunning = false;
    Control ctl(board);
    if (!ctl.Usable())
        return "board " + board + ": cannot open its control table";
    if (!ctl.Running())
        return {};
    *wasRunning = true;
    uint32_t pid = ctl.Get(kProcess);
    ctl.Set(kStop, 1);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ProcessAlive(pid)) {
        if (std::chrono::steady_clock::now() > until)
            return "board " + board + ": the board process (" + std::to_string(pid) +
                   ") did not end within 10 s";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

struct BoardServer::State {
    explicit State(const std::string& b) : board(b), ctl(b) {}
    std::string board;
    Control ctl;
};

BoardServer::BoardServer(const std::string& board) : state_(new State(board)) {}

BoardServer::~BoardServer() {
    if (state_->ctl.Usable() && state_->ctl.Get(kProcess) == CurrentProcessId()) {
        state_->ctl.Set(kState, kNone);
        state_->ctl.Set(kStop, 0);
    }
    delete state_;
}

std::string BoardServer::Announce() {
    Control& ctl = state_->ctl;
    if (!ctl.Usable())
        return "board " + state_->board + ": cannot open its control table";
    if (ctl.Running() && ctl.Get(kProcess) != CurrentProcessId())
        return "board " + state_->board + ": another board process serves it";
    ctl.Set(kStop, 0);
    ctl.Set(kProcess, CurrentProcessId());
    ctl.Set(kLastUse, Now());
    ctl.Set(kState, kReady);
    return {};
}

void BoardServer::Serve() {
    Control& ctl = state_->ctl;
    const uint32_t idle = BoardIdleSeconds();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (ctl.Get(kStop) != 0 || ctl.Get(kProcess) != CurrentProcessId())
            return;
        if (Now() - ctl.Get(kLastUse) > idle)
            return;
    }
}

} // namespace mdac::hostkit
