/*
 * Cuts a script line into words in one pass, one character at a time, with the open quote and the
 * word so far as its only state.
 */
#include "Parse.h"

#include <cctype>

namespace velmarctl {

std::string SplitLine(const std::string& line, std::vector<std::string>* words) {
    words->clear();
    std::string cur;
    bool have = false;
    char quote = 0;
    for (char c : line) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                cur += c;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            // A quote alone starts a word, so "" gives an empty argument instead of none.
            have = true;
        } else if (c == '#' && !have) {
            // Only at the start of a word: a#b stays one word.
            break;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (have)
                words->push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur += c;
            have = true;
        }
    }
    if (quote)
        return "unclosed quote";
    if (have)
        words->push_back(cur);
    return {};
}

} // namespace velmarctl
