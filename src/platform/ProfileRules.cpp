/*
 * Tests the parts of a settings entry for text that would be read back as something else, and cuts
 * blanks by one shared definition.
 */
#include "platform/ProfileRules.h"

#include <cstring>
#include <string_view>

namespace mdac::plat {

namespace {

bool HasLineBreak(const char* s) {
    return s && std::strpbrk(s, "\r\n") != nullptr;
}

} // namespace

bool IsProfileBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1a;
}

std::string_view TrimProfileBlanks(std::string_view s) {
    while (!s.empty() && IsProfileBlank(s.front()))
        s.remove_prefix(1);
    // Text of blanks alone is already empty here, so back() is not reached.
    while (!s.empty() && IsProfileBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool ProfileEntryInjects(const char* section, const char* key, const char* value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
        return true;
    // A string_view must not be built from null.
    if (key) {
        std::string_view k = key;
        // Leading blanks cannot hide a header: " [a]b" is refused, since a ']' anywhere after the
        // '[' is enough, while "[a" and "a[b]" pass.
        while (!k.empty() && IsProfileBlank(k.front()))
            k.remove_prefix(1);
        if (k.find('=') != std::string_view::npos ||
            (!k.empty() && k[0] == '[' && k.find(']') != std::string_view::npos))
            return true;
    }
    return false;
}

} // namespace mdac::plat
