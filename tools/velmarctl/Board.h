// A board that persists (`--board NAME`): the board's shared table and its board process are the
// host library's (hostkit/SharedBoard.h); velmarctl is the program that serves as the board
// process (`velmarctl <options> board-serve`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/SharedBoard.h"

namespace velmarctl {

using mdac::hostkit::BoardIdentity;
using mdac::hostkit::BoardIdleSeconds;
using mdac::hostkit::BoardServer;
using mdac::hostkit::BoardTableName;
using mdac::hostkit::CheckBoardName;
using mdac::hostkit::PrivateIdentity;
using mdac::hostkit::StopBoardProcess;
using mdac::hostkit::TouchBoard;

// Makes sure the board process of `board` runs: starts `velmarctl <serveArgs>` (this program)
// detached when none does and waits until it has published the service.
std::string EnsureBoardProcess(const std::string& board, const std::vector<std::string>& serveArgs,
                               bool* started);

// Called first in the board process: lets go of the standard streams the process was started
// with. The starter hands it none on Linux and Windows; under wine the process is still started
// holding the starter's standard error at the Unix level (wine keeps it for its own messages),
// so that a pipe on the starter's output would stay open for the board's whole life.
void LetGoOfStartersStreams();
// Under wine only: why the caller's standard error may stay open after this run (empty where
// it cannot, or where nothing can be said).
std::string StreamsKeptOpenNote();

} // namespace velmarctl
