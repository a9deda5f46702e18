// Rules for settings-file writes that hold on every target.
#pragma once

#include <string_view>

namespace mdac::plat {

// Blanks as the format knows them: white space and ^Z. They are cut from both ends of section
// and key names (and values) on every target.
bool IsProfileBlank(char c);
std::string_view TrimProfileBlanks(std::string_view s);

// True for a write that would change the file's meaning beyond its one entry, which every
// target refuses: a line break in the section, key or value starts a line of its own (a key or
// section of the caller's choosing); an '=' in a key moves the rest of the key into the value; a
// key that reads as "[name]" is a section header. Null parts are not checked.
bool ProfileEntryInjects(const char* section, const char* key, const char* value);

} // namespace mdac::plat
