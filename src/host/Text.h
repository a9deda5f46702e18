// Text fields of the host's records: NUL-terminated within a fixed room (16, 32, 64 or 260
// bytes). Every copy of such a field in the driver goes through CopyText, the platform layer's
// bounded copy.
#pragma once

#include "platform/Text.h"

namespace mdac {

using plat::CopyText;
using plat::TextLength;

} // namespace mdac
