// The one write loop of the posix layer: all of a buffer to a descriptor, retrying writes that
// a signal interrupted; and the file-size limit every write and every sizing is checked against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mdac::plat::posix {

// False when a write fails or writes nothing before the whole buffer is out.
bool WriteAll(int fd, const char* data, size_t size);

// Whether a file may grow to `size` bytes under the process's file-size limit (RLIMIT_FSIZE).
// The kernel ends a process with SIGXFSZ at the first write or sizing past the limit (or, with
// the signal ignored or blocked, fails it with EFBIG and leaves the signal pending): every write
// and sizing of a file is checked here first, so the limit fails the operation instead. When it
// does not fit, limitText (optional) says what the limit is, for the log line.
bool FileSizeAllowed(uint64_t size, std::string* limitText = nullptr);

} // namespace mdac::plat::posix
