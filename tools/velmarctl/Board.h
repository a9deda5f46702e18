// A board that persists: the virtual board of `--board NAME` lives in a named shared register
// table, and one resident velmarctl process per board (started on first use) keeps the table and
// the driver's service published on it, the way a host framework that stays loaded keeps them.
// Successive invocations and several processes therefore act on one board and one service state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmarctl {

// Error text when NAME cannot name a board (1 to 40 letters, digits, '.', '_' or '-').
std::string CheckBoardName(const std::string& name);
// Name of the board's shared register table (VirtualBoard::OpenShared).
std::string BoardTableName(const std::string& board);
// Module pid and host identification word of a board's module: fixed per board name, so that
// every process on one board shares one service state and other boards never do.
uint32_t BoardIdentity(const std::string& board);
// Pid, host identification word and service name suffix of a private run: of this process only.
uint32_t PrivateIdentity();

// Seconds a board process waits without any client before it ends (default one hour;
// VELMARCTL_BOARD_IDLE overrides).
unsigned BoardIdleSeconds();

// Makes sure the board process of `board` runs: starts `velmarctl <serveArgs>` detached when
// none does and waits until it has published the service. *started tells whether it had to.
// Error text on failure. Marks the board as used now.
std::string EnsureBoardProcess(const std::string& board, const std::vector<std::string>& serveArgs,
                               bool* started);
// Marks the board as used now (a long session keeps its board process from ending).
void TouchBoard(const std::string& board);
// Ends the board process (if one runs) and waits for it. *wasRunning tells whether one did.
std::string StopBoardProcess(const std::string& board, bool* wasRunning);

// Called first in the board process: lets go of the standard streams the process was started
// with. The starter hands it none on Linux and Windows; under wine the process is still started
// holding the starter's standard error at the Unix level (wine keeps it for its own messages),
// so that a pipe on the starter's output would stay open for the board's whole life.
void LetGoOfStartersStreams();
// Under wine only: why the caller's standard error may stay open after this run (empty where
// it cannot, or where nothing can be said).
std::string StreamsKeptOpenNote();

// The board process itself: announces itself, then waits until it is told to stop, another
// board process takes over, or no client has used the board for BoardIdleSeconds().
class BoardServer {
public:
    explicit BoardServer(const std::string& board);
    ~BoardServer();
    BoardServer(const BoardServer&) = delete;
    BoardServer& operator=(const BoardServer&) = delete;
    std::string Announce(); // error text when the control table cannot be had
    void Serve();

private:
    struct State;
    State* state_;
};

} // namespace velmarctl
