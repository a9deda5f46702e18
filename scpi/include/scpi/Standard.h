// The rows every instrument shares: the IEEE 488.2 common commands that concern only the
// connection's own registers (*CLS *ESE *ESE? *ESR? *OPC *OPC? *SRE *SRE? *STB? *WAI), the
// SYSTem:ERRor and SYSTem:VERSion queries and the STATus subsystem. The instrument adds *IDN?,
// *RST and *TST?, which need the device.
#pragma once

#include <vector>

#include "scpi/Table.h"

namespace mdac::scpi {

std::vector<Row> StandardRows();

} // namespace mdac::scpi
