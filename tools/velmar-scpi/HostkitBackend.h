// The device over the typed host library: one module and DAC service on a private board or on
// a named board shared with velmarctl and Python (hostkit/Session.h, hostkit/Dac.h).
#pragma once

#include <memory>
#include <string>

#include "Backend.h"

namespace velmar_scpi {

struct DeviceOptions {
    std::string lib;                   // the driver library; empty: the one beside the program
    std::string board;                 // empty: a private board
    std::string boardProgram;          // the program that keeps a named board (velmarctl)
    std::size_t keepBytes = 16u << 20; // received sample data kept for TRACe? and the preview
};

// Opens the session and brings the service up; null with *error on failure.
std::unique_ptr<Backend> OpenHostkitBackend(const DeviceOptions& opt, std::string* error);

} // namespace velmar_scpi
