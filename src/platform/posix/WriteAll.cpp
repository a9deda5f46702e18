/*
 * Pushes a buffer out through repeated write calls and compares a planned file size with the soft
 * limit; neither function calls the other.
 */
#include "platform/posix/WriteAll.h"

#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

namespace mdac::plat::posix {

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // After a short write, say 4 of 10 bytes, the next round sends the remaining 6.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool FileSizeAllowed(uint64_t size, std::string* limitText) {
    struct rlimit limit {};
    // A failed query counts as no limit, and a size equal to the limit fits.
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        size <= static_cast<uint64_t>(limit.rlim_cur))
        return true;
    if (limitText)
        *limitText = "the file-size limit of this process (RLIMIT_FSIZE, " +
                     std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) + " bytes)";
    // Set after the text is built, since allocating it may change errno.
    errno = EFBIG;
    return false;
}

} // namespace mdac::plat::posix
