// A board that persists: a shared board lives in a named shared register table, and one board
// process per name (started on first use) keeps the table and the driver's service published on
// it, the way a host framework that stays loaded keeps them. Successive sessions and several
// processes therefore act on one board and one service state. Any program can be the board
// process: it opens a Session on the board and runs a BoardServer (velmarctl does so for
// `velmarctl --board NAME board-serve`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mdac::hostkit {

// Error text when NAME cannot name a board (1 to 40 letters, digits, '.', '_' or '-').
std::string CheckBoardName(const std::string& name);
// Name of the board's shared register table (VirtualBoard::OpenShared).
std::string BoardTableName(const std::string& board);
// Module pid and host identification word of a board's module: fixed per board name, so that
// every process on one board shares one service state and other boards never do.
uint32_t BoardIdentity(const std::string& board);
// Pid, host identification word and service name suffix of a private session: of this process.
uint32_t PrivateIdentity();

// Seconds a board process waits without any client before it ends (default one hour;
// VELMARCTL_BOARD_IDLE overrides).
unsigned BoardIdleSeconds();

// Makes sure the board process of `board` runs: starts `serveArgv` (argv[0] the program's
// path) detached when none does and waits until it has published the service. *started tells
// whether it had to. Error text on failure. Marks the board as used now.
std::string EnsureBoardProcess(const std::string& board, const std::vector<std::string>& serveArgv,
                               bool* started);
// Marks the board as used now (a long session keeps its board process from ending).
void TouchBoard(const std::string& board);
// Ends the board process (if one runs) and waits for it. *wasRunning tells whether one did.
std::string StopBoardProcess(const std::string& board, bool* wasRunning);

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

} // namespace mdac::hostkit
