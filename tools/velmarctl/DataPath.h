// The way sample data takes to the board, shared by put-data and the Python package: the format
// the module reads data in, and handing bytes over with DAC_CMD_PUT_DATA.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Output.h"
#include "Preview.h"

namespace velmarctl {

using mdac::hostkit::Session;

// The format the module reads the data in, as the driver reports it now (configuration, code
// type, channel mask, rate). False with the reason when the driver does not report it. The
// look-ups stay in the session's trace; the caller drops them.
bool ModuleFormat(Session& s, SampleFormat* f, std::string* why);

// DAC_CMD_PUT_DATA with bytes: the status and the byte count go into the result, what the board
// received becomes the session's last data, and the result's trace is the command's own.
void HandToBoard(Session& s, const std::vector<uint8_t>& bytes, Result& r);

} // namespace velmarctl
