// Text fields of the host's records: NUL-terminated within a fixed room (16, 32, 64 or 260
// bytes). Every copy of such a field in the driver goes through CopyText.
#pragma once

#include <cstddef>

namespace mdac {

// Copies a text field of fromRoom bytes into room bytes: at most room - 1 characters, up to the
// field's terminator or its end, and always terminated; the rest of the room is cleared.
void CopyText(char* to, size_t room, const char* from, size_t fromRoom);

// Length of a text field of room bytes: up to its terminator or its end.
size_t TextLength(const char* text, size_t room);

} // namespace mdac
