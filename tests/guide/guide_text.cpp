/*
 * Text is processed line by line, with no state kept between calls. TableAfter and BlockAfter both
 * split their input with Lines and let AfterMarker choose the starting line; a marker that is
 * absent gives the line count, so their loops do not run and the result is empty. Table cells keep
 * their backticks until Plain or NumberCell handles them, and the lines of a fenced block are in
 * the form ParseDump takes. Failure shows as an empty result, and ParseDump adds a message saying
 * which line or offset stopped it.
 */
#include "guide_text.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace mdac::guide {

namespace {

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    // A non-blank character is known to exist by now, so this search cannot return npos.
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // getline splits on '\n' alone and ReadSourceFile reads in binary mode, so text with CRLF
        // endings arrives here with a '\r' on each line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

// Index of the line after "<!-- marker -->", or the number of lines when there is none.
size_t AfterMarker(const std::vector<std::string>& lines, const std::string& marker) {
    // The trimmed line has to equal the whole comment, including the single spaces inside it; a
    // marker with other text on its line does not match.
    const std::string wanted = "<!-- " + marker + " -->";
    for (size_t i = 0; i < lines.size(); ++i)
        if (Trim(lines[i]) == wanted)
            return i + 1;
    return lines.size();
}

std::vector<std::string> SplitRow(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    std::string row = Trim(line);
    // Leading and trailing bars delimit the row.
    if (!row.empty() && row.front() == '|')
        row.erase(0, 1);
    // A final bar with a backslash before it is cell text and stays. For "| a \| b |" the outer
    // bars go and the loop below yields the single cell "a | b". The size test keeps the index in
    // range when only "|" is left.
    if (!row.empty() && row.back() == '|' && (row.size() < 2 || row[row.size() - 2] != '\\'))
        row.pop_back();
    for (size_t i = 0; i < row.size(); ++i) {
        if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (row[i] == '|') {
            cells.push_back(Trim(cell));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    // The last cell has no bar after it, so it is added here. An empty row therefore still gives
    // one empty cell.
    cells.push_back(Trim(cell));
    return cells;
}

bool IsHex(const std::string& s) {
    if (s.empty())
        return false;
    // The cast matters because isxdigit is undefined for negative char values.
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

std::string ReadSourceFile(const std::string& relativePath) {
    std::ifstream in(std::string(MDAC_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
    if (!in)
        return "";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::vector<std::string>> TableAfter(const std::string& text,
                                                 const std::string& marker) {
    const std::vector<std::string> lines = Lines(text);
    size_t i = AfterMarker(lines, marker);
    while (i < lines.size() && Trim(lines[i]).empty())
        ++i;
    std::vector<std::vector<std::string>> rows;
    bool header = true;
    // The header branch advances i once and the loop advances it again: with the header at index
    // 10, the first data row read is 12. The table ends at the first line that does not start with
    // a bar.
    for (; i < lines.size() && Trim(lines[i]).rfind('|', 0) == 0; ++i) {
        if (header) { // the header row, then the |---| row
            header = false;
            ++i;
            continue;
        }
        rows.push_back(SplitRow(lines[i]));
    }
    return rows;
}

std::vector<std::string> BlockAfter(const std::string& text, const std::string& marker) {
    const std::vector<std::string> lines = Lines(text);
    size_t i = AfterMarker(lines, marker);
    while (i < lines.size() && Trim(lines[i]).rfind("```", 0) != 0)
        ++i;
    std::vector<std::string> block;
    // The first ++i steps over the opening fence. Without an opening fence i is already past the
    // end and the block stays empty; without a closing one the block runs to the end of the text.
    for (++i; i < lines.size() && Trim(lines[i]).rfind("```", 0) != 0; ++i)
        block.push_back(lines[i]);
    return block;
}

std::vector<Define> DefinesWithPrefix(const std::string& header, const std::string& prefix) {
    std::vector<Define> out;
    for (const std::string& line : Lines(header)) {
        std::istringstream in(line);
        std::string hash, name, value;
        // All three tokens must be on the line, so a define without a value is skipped, and text
        // after the value is ignored.
        if (!(in >> hash >> name >> value) || hash != "#define" || name.rfind(prefix, 0) != 0)
            continue;
        if (!value.empty() && (value.back() == 'u' || value.back() == 'U'))
            value.pop_back();
        char* end = nullptr;
        unsigned long v = std::strtoul(value.c_str(), &end, 0);
        // A value of just "u" is empty once its suffix is gone, and strtoul would then leave end
        // at the terminator, so emptiness needs its own test.
        if (value.empty() || *end != '\0')
            continue;
        out.push_back({name, static_cast<uint32_t>(v)});
    }
    return out;
}

std::vector<std::string> StructNames(const std::string& header) {
    std::vector<std::string> out;
    for (const std::string& line : Lines(header)) {
        std::istringstream in(line);
        std::string a, b, name;
        if (in >> a >> b >> name && a == "typedef" && b == "struct")
            out.push_back(name);
    }
    return out;
}

std::string Plain(const std::string& cell) {
    std::string out;
    for (char c : cell)
        if (c != '`')
            out += c;
    return Trim(out);
}

std::optional<uint32_t> NumberCell(const std::string& cell, bool sizeForThisBuild) {
    std::string text = Plain(cell);
    size_t slash = text.find('/');
    if (slash != std::string::npos) {
        // A cell with two sizes has no single value, so it counts as a number only for callers
        // that ask for this build's size.
        if (!sizeForThisBuild)
            return std::nullopt;
        text = Trim(sizeof(void*) == 4 ? text.substr(0, slash) : text.substr(slash + 1));
    }
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0')
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

std::vector<uint8_t> ParseDump(const std::vector<std::string>& lines, std::string* error) {
    std::vector<uint8_t> bytes;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string offsetText;
        if (!(in >> offsetText))
            continue;
        if (!IsHex(offsetText)) {
            *error = "not a dump line: " + line;
            return {};
        }
        const unsigned long offset = std::strtoul(offsetText.c_str(), nullptr, 16);
        // The offset must equal the number of bytes collected so far, which rejects gaps and
        // repeats and makes the first line start at 0. After 16 bytes at 0000 the next line has to
        // say 0010.
        if (offset != bytes.size()) {
            *error = "offset " + offsetText + " does not follow the " +
                     std::to_string(bytes.size()) + " bytes before it";
            return {};
        }
        std::string token;
        size_t before = bytes.size();
        // The first token that is not exactly two hex digits starts the annotation, so an
        // annotation must not open with a word such as "be".
        while (in >> token && token.size() == 2 && IsHex(token))
            bytes.push_back(static_cast<uint8_t>(std::strtoul(token.c_str(), nullptr, 16)));
        if (bytes.size() == before) {
            *error = "no bytes on line: " + line;
            return {};
        }
    }
    return bytes;
}

} // namespace mdac::guide
