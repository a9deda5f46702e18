// What the typed commands' files share (not part of the host API).
#pragma once

#include "hostkit/Dac.h"

namespace mdac::hostkit {

// The module's configuration; false when the driver refuses it.
bool ReadConfig(Session& s, DacConfig* cfg);
// "asked 1.5 MHz, nearest 1.4925 MHz" when the driver applied another rate than asked, and a
// warning when the request lies beyond what the clock and the divider reach (naming the
// module's configured rate range when the request lies outside that as well).
void CompareRate(Session& s, ResultBase& r, double asked, double applied, double clock);

} // namespace mdac::hostkit
