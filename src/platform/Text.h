// Bounded text: NUL-terminated fields within a fixed room. The one copy of such text in the
// driver, used by the platform layer for its own buffers and by the layers above (host/Text.h)
// for the host's record fields.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mdac::plat {

// fromRoom of a text that is terminated but whose room is not known.
constexpr size_t kTerminated = SIZE_MAX;

// Copies a text field of fromRoom bytes into room bytes: at most room - 1 characters, up to the
// field's terminator or its end, and always terminated; the rest of the room is cleared.
void CopyText(char* to, size_t room, const char* from, size_t fromRoom);

// Length of a text field of room bytes: up to its terminator or its end.
size_t TextLength(const char* text, size_t room);

} // namespace mdac::plat
