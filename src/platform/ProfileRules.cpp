/*
 * Screens the parts of a settings write for text that would be read back as something other than
 * one entry.
 */
#include "platform/ProfileRules.h"

#include <cstring>
#include <string_view>

namespace mdac::plat {

namespace {

bool HasLineBreak(const char* s) {
    return s && std::strpbrk(s, "\r\n") != nullptr;
}

// Blanks as the format knows them: white space and ^Z.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1a;
}

} // namespace

bool ProfileEntryInjects(const char* section, const char* key, const char* value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
        return true;
    if (key) {
        std::string_view k = key;
        // Leading blanks are dropped first, so " [a]" is caught like "[a]", while "[a" without a
        // closing bracket passes.
        while (!k.empty() && IsBlank(k.front()))
            k.remove_prefix(1);
        if (k.find('=') != std::string_view::npos ||
            (!k.empty() && k[0] == '[' && k.find(']') != std::string_view::npos))
            return true;
    }
    return false;
}

} // namespace mdac::plat
