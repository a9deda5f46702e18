// The one write loop of the posix layer: all of a buffer to a descriptor, retrying writes that
// a signal interrupted.
#pragma once

#include <cstddef>

namespace mdac::plat::posix {

// False when a write fails or writes nothing before the whole buffer is out.
bool WriteAll(int fd, const char* data, size_t size);

} // namespace mdac::plat::posix
