#include "platform/posix/ProfileText.h"

#include <algorithm>
#include <cstring>

namespace mdac::plat::posix {

bool IsProfileBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1a;
}

std::string_view TrimProfileBlanks(std::string_view s) {
    while (!s.empty() && IsProfileBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsProfileBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

namespace {

// Section and key names compare without regard to case (ASCII letters).
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// A NUL stored in the file ends the string it is in.
std::string_view UpToNul(std::string_view s) {
    return s.substr(0, s.find('\0'));
}

// Copies a value or default into the caller's buffer (size >= 1) as Windows does: one layer of
// matching quotes is removed from a value of two or more characters. The closing quote is cut
// off the copy only when the buffer is at least as long as the value after its opening quote,
// so a buffer of exactly that length loses the value's last character as well (as observed).
uint32_t CopyOut(std::string_view value, char* buffer, uint32_t size) {
    value = UpToNul(value);
    bool quoted =
        value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0];
    if (quoted)
        value.remove_prefix(1);
    size_t n = std::min<size_t>(value.size(), size - 1);
    if (quoted && size >= value.size() && n > 0)
        n--;
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

// The default has trailing spaces (only spaces) cut, down to its first character.
uint32_t CopyDefault(const char* defaultValue, char* buffer, uint32_t size) {
    std::string_view d = defaultValue ? defaultValue : "";
    while (d.size() > 1 && d.back() == ' ')
        d.remove_suffix(1);
    return CopyOut(d, buffer, size);
}

} // namespace

ProfileText::ProfileText(std::string text) : text_(std::move(text)) {
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bom_ = 3;
    Parse();
}

void ProfileText::Parse() {
    lines_.clear();
    sections_.clear();
    sections_.push_back(Section{std::string_view(), kNone, 0, 0});
    const std::string_view all(text_);
    size_t pos = bom_;
    while (pos < all.size()) {
        Line line;
        line.start = pos;
        size_t end = pos;
        while (end < all.size() && all[end] != '\r' && all[end] != '\n')
            end++;
        line.end = end;
        if (end < all.size())
            end += (all[end] == '\r' && end + 1 < all.size() && all[end + 1] == '\n') ? 2 : 1;
        line.next = end;
        pos = end;

        std::string_view content = all.substr(line.start, line.end - line.start);
        size_t lead = 0;
        while (lead < content.size() && IsProfileBlank(content[lead]))
            lead++;
        std::string_view trimmed = TrimProfileBlanks(content);
        if (trimmed.empty()) {
            line.kind = Kind::Blank;
        } else if (trimmed.front() == '[' && trimmed.rfind(']') != std::string_view::npos) {
            // The last ']' ends the name; whatever follows it is ignored.
            line.kind = Kind::Header;
            line.name = TrimProfileBlanks(trimmed.substr(1, trimmed.rfind(']') - 1));
        } else if (size_t eq = trimmed.find('='); eq != std::string_view::npos) {
            line.kind = Kind::Key;
            line.name = TrimProfileBlanks(trimmed.substr(0, eq));
            std::string_view rest = trimmed.substr(eq + 1);
            size_t skip = 0;
            while (skip < rest.size() && IsProfileBlank(rest[skip]))
                skip++;
            line.value = rest.substr(skip);
            line.valueStart = line.start + lead + eq + 1 + skip;
        } else {
            line.kind = Kind::Other; // no '=': invisible to lookups
        }
        if (line.kind == Kind::Header) {
            sections_.back().last = lines_.size();
            sections_.push_back(Section{line.name, lines_.size(), lines_.size() + 1, 0});
        }
        lines_.push_back(line);
    }
    sections_.back().last = lines_.size();
}

const ProfileText::Section* ProfileText::FindSection(std::string_view name) const {
    // Only the first of several sections of one name counts; the lines before the first
    // header form the section "".
    name = TrimProfileBlanks(name);
    for (const Section& s : sections_)
        if (SameName(s.name, name))
            return &s;
    return nullptr;
}

size_t ProfileText::FindKey(const Section& section, std::string_view key) const {
    key = TrimProfileBlanks(key);
    for (size_t i = section.first; i < section.last; i++)
        if (lines_[i].kind == Kind::Key && SameName(lines_[i].name, key))
            return i; // the first of duplicate keys wins
    return kNone;
}

uint32_t ProfileText::Read(const char* section, const char* key, const char* defaultValue,
                           char* buffer, uint32_t size) const {
    if (section && key) {
        const Section* s = FindSection(section);
        size_t line = s ? FindKey(*s, key) : kNone;
        if (line == kNone)
            return CopyDefault(defaultValue, buffer, size);
        return CopyOut(lines_[line].value, buffer, size);
    }
    // The lists are built as Windows builds them, in a buffer of the caller's size, and then
    // handed over as the ANSI call does: the characters counted by the result and a NUL.
    std::vector<char> list(size, '\0');
    uint32_t n = 0;
    if (!section) {
        n = ListSections(list.data(), size);
    } else if (const Section* s = FindSection(section)) {
        n = ListKeys(*s, list.data(), size);
    }
    if (section && !list[0])
        return CopyDefault(defaultValue, buffer, size); // no key (or no section) to list
    n = std::min(n, size - 1);
    std::memcpy(buffer, list.data(), n);
    buffer[n] = '\0';
    return n;
}

// Key names, each followed by a NUL, the list ended by another NUL. Names starting with ';'
// are left out. A list that does not fit ends after the last name that did, and the result is
// then size - 2, as Windows gives it.
uint32_t ProfileText::ListKeys(const Section& section, char* buffer, uint32_t size) const {
    size_t left = size, pos = 0;
    for (size_t i = section.first; i < section.last; i++) {
        const Line& line = lines_[i];
        if (line.kind != Kind::Key || (!line.name.empty() && line.name[0] == ';'))
            continue;
        if (left <= 2)
            break;
        std::string_view name = UpToNul(line.name).substr(0, left - 2);
        std::memcpy(buffer + pos, name.data(), name.size());
        buffer[pos + name.size()] = '\0';
        left -= name.size() + 1;
        pos += name.size() + 1;
        if (left < 2)
            break;
    }
    buffer[pos] = '\0';
    if (left <= 1) {
        if (pos > 0)
            buffer[pos - 1] = '\0';
        return size >= 2 ? size - 2 : 0;
    }
    return static_cast<uint32_t>(size - left);
}

// Section names (not the nameless lines before the first header), in the same list form; one
// that does not fit is cut to what fits and the result is size - 2.
uint32_t ProfileText::ListSections(char* buffer, uint32_t size) const {
    buffer[0] = '\0';
    if (size == 1)
        return 0;
    size_t left = size - 1, pos = 0;
    for (const Section& s : sections_) {
        std::string_view name = UpToNul(s.name);
        if (name.empty())
            continue;
        if (name.size() + 1 >= left) {
            std::memcpy(buffer + pos, name.data(), left - 1);
            pos += left - 1;
            buffer[pos++] = '\0';
            buffer[pos] = '\0';
            return size - 2;
        }
        std::memcpy(buffer + pos, name.data(), name.size());
        pos += name.size();
        buffer[pos++] = '\0';
        left -= name.size() + 1;
    }
    buffer[pos] = '\0';
    return static_cast<uint32_t>(pos);
}

std::string_view ProfileText::LineEnding() const {
    // New lines follow the file's own line ends; a new file gets CRLF, as Windows writes it.
    size_t p = text_.find_first_of("\r\n", bom_);
    if (p == std::string::npos)
        return "\r\n";
    if (text_[p] == '\n')
        return "\n";
    return p + 1 < text_.size() && text_[p + 1] == '\n' ? "\r\n" : "\r";
}

void ProfileText::Replace(size_t from, size_t to, const std::string& with) {
    text_.replace(from, to - from, with);
    Parse();
}

bool ProfileText::SetValue(std::string_view section, std::string_view key, std::string_view value) {
    section = TrimProfileBlanks(section);
    key = TrimProfileBlanks(key);
    value = TrimProfileBlanks(value);
    const std::string eol(LineEnding());
    const Section* s = FindSection(section);
    if (!s) {
        // A new section goes at the end, without a blank line before it.
        std::string add;
        if (!text_.empty() && text_.size() > bom_ && text_.back() != '\n' && text_.back() != '\r')
            add += eol;
        add += "[" + std::string(section) + "]" + eol + std::string(key) + "=" +
               std::string(value) + eol;
        Replace(text_.size(), text_.size(), add);
        return true;
    }
    size_t line = FindKey(*s, key);
    if (line != kNone) {
        // The key keeps its spelling and the line its layout up to the value.
        if (lines_[line].value == value)
            return false;
        Replace(lines_[line].valueStart, lines_[line].end, std::string(value));
        return true;
    }
    // A new key goes right after the section's last non-blank line.
    size_t after = s->header;
    for (size_t i = s->first; i < s->last; i++)
        if (lines_[i].kind != Kind::Blank)
            after = i;
    std::string add = std::string(key) + "=" + std::string(value) + eol;
    if (after == kNone) {
        Replace(bom_, bom_, add);
    } else if (lines_[after].next == lines_[after].end) {
        Replace(lines_[after].end, lines_[after].end, eol + add); // last line had no line end
    } else {
        Replace(lines_[after].next, lines_[after].next, add);
    }
    return true;
}

bool ProfileText::DeleteKey(std::string_view section, std::string_view key) {
    const Section* s = FindSection(section);
    size_t line = s ? FindKey(*s, key) : kNone;
    if (line == kNone)
        return false;
    Replace(lines_[line].start, lines_[line].next, std::string());
    return true;
}

bool ProfileText::DeleteSection(std::string_view section) {
    const Section* s = FindSection(section);
    if (!s)
        return false;
    // The header and every line up to the next header, comments and blank lines included.
    size_t from = s->header != kNone ? lines_[s->header].start : bom_;
    size_t to = s->last < lines_.size() ? lines_[s->last].start : text_.size();
    if (from == to)
        return false;
    Replace(from, to, std::string());
    return true;
}

} // namespace mdac::plat::posix
