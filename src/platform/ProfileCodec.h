// The encodings a settings file may have on disk, as the Windows private-profile functions tell
// them apart: a file that starts with a UTF-16 byte-order mark (FF FE little-endian, FE FF
// big-endian) is UTF-16 text; any other file is bytes (a UTF-8 mark is part of the text and
// handled by ProfileText). The rules of the format work on the narrow text: bytes as they are,
// or the UTF-16 text converted to UTF-8, the encoding of narrow strings on Linux. A file read as
// UTF-16 is written back as UTF-16 with its mark.
#pragma once

#include <string>

namespace mdac::plat {

enum class ProfileEncoding { Bytes, Utf16Le, Utf16Be };

ProfileEncoding DetectProfileEncoding(const std::string& file);

// The narrow text of a file's contents. UTF-16 code units that are not part of a valid pair are
// kept as three-byte sequences of their own, so that text decoded and encoded again has the
// same code units; a last odd byte counts as a code unit of its own (as Windows reads it).
std::string DecodeProfileFile(std::string file, ProfileEncoding encoding);

// The file contents for a narrow text; false (out unchanged) when the text cannot be stored in
// the encoding: for UTF-16, text that is not UTF-8 (a caller's value in another encoding would
// otherwise be stored as something it is not).
bool EncodeProfileFile(const std::string& text, ProfileEncoding encoding, std::string* out);

} // namespace mdac::plat
