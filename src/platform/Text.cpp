/*
 * Measures and copies text without reading past the source's room.
 */
#include "platform/Text.h"

#include <cstring>

namespace mdac::plat {

size_t TextLength(const char* text, size_t room) {
    size_t n = 0;
    while (n < room && text[n])
        ++n;
    return n;
}

void CopyText(char* to, size_t room, const char* from, size_t fromRoom) {
    if (room == 0)
        return;
    // With room 4, "abcdef" is cut to "abc", leaving one byte for the terminator.
    size_t n = TextLength(from, fromRoom < room - 1 ? fromRoom : room - 1);
    std::memcpy(to, from, n);
    std::memset(to + n, 0, room - n);
}

} // namespace mdac::plat
