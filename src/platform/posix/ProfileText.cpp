#include "platform/posix/ProfileText.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace mdac::plat::posix {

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
    if (text_.size() >= kEndMask)
        throw std::length_error("settings text too large");
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bom_ = 3;
    ParseRange(bom_, text_.size(), &lines_);
    BuildSections();
}

size_t ProfileText::Next(const Line& l) const {
    size_t e = End(l);
    if (e >= text_.size())
        return e;
    return e + ((text_[e] == '\r' && e + 1 < text_.size() && text_[e + 1] == '\n') ? 2 : 1);
}

std::string_view ProfileText::Name(const Line& l) const {
    std::string_view t =
        TrimProfileBlanks(std::string_view(text_).substr(l.start, End(l) - l.start));
    if (KindOf(l) == Kind::Header) // the last ']' ends the name; whatever follows it is ignored
        return TrimProfileBlanks(t.substr(1, t.rfind(']') - 1));
    return TrimProfileBlanks(t.substr(0, t.find('=')));
}

size_t ProfileText::ValueStart(const Line& l) const {
    // After the '=' and the blanks that follow it within the trimmed line.
    std::string_view t =
        TrimProfileBlanks(std::string_view(text_).substr(l.start, End(l) - l.start));
    std::string_view rest = t.substr(t.find('=') + 1);
    size_t skip = 0;
    while (skip < rest.size() && IsProfileBlank(rest[skip]))
        skip++;
    return static_cast<size_t>(rest.data() - text_.data()) + skip;
}

std::string_view ProfileText::Value(const Line& l) const {
    // As stored (quotes kept), trimmed.
    const size_t v = ValueStart(l);
    return TrimProfileBlanks(std::string_view(text_).substr(v, End(l) - v));
}

std::string_view ProfileText::SectionName(const Section& s) const {
    return s.header == kNone ? std::string_view() : Name(lines_[s.header]);
}

// Records of the lines that start in [from, to); both are line starts.
void ProfileText::ParseRange(size_t from, size_t to, std::vector<Line>* out) const {
    const char* all = text_.data();
    const size_t size = text_.size();
    size_t pos = from;
    while (pos < to) {
        const size_t start = pos;
        size_t end = pos;
        while (end < size && all[end] != '\r' && all[end] != '\n')
            end++;
        pos = end;
        if (pos < size)
            pos += (all[pos] == '\r' && pos + 1 < size && all[pos + 1] == '\n') ? 2 : 1;
        std::string_view trimmed = TrimProfileBlanks(std::string_view(all + start, end - start));
        if (trimmed.empty())
            continue;
        Kind kind = Kind::Other;
        if (trimmed.front() == '[' && trimmed.rfind(']') != std::string_view::npos)
            kind = Kind::Header;
        else if (trimmed.find('=') != std::string_view::npos)
            kind = Kind::Key;
        out->push_back(Line{static_cast<uint32_t>(start),
                            static_cast<uint32_t>(end) | (static_cast<uint32_t>(kind) << 30)});
    }
}

void ProfileText::BuildSections() {
    sections_.clear();
    sections_.push_back(Section{kNone, 0, 0});
    for (size_t i = 0; i < lines_.size(); i++) {
        if (KindOf(lines_[i]) == Kind::Header) {
            sections_.back().last = static_cast<uint32_t>(i);
            sections_.push_back(Section{static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1), 0});
        }
    }
    sections_.back().last = static_cast<uint32_t>(lines_.size());
}

const ProfileText::Section* ProfileText::FindSection(std::string_view name) const {
    // Only the first of several sections of one name counts; the lines before the first
    // header form the section "".
    name = TrimProfileBlanks(name);
    for (const Section& s : sections_)
        if (SameName(SectionName(s), name))
            return &s;
    return nullptr;
}

size_t ProfileText::FindKey(const Section& section, std::string_view key) const {
    key = TrimProfileBlanks(key);
    for (size_t i = section.first; i < section.last; i++)
        if (KindOf(lines_[i]) == Kind::Key && SameName(Name(lines_[i]), key))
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
        return CopyOut(Value(lines_[line]), buffer, size);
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
        if (KindOf(line) != Kind::Key)
            continue;
        std::string_view full = Name(line);
        if (!full.empty() && full[0] == ';')
            continue;
        if (left <= 2)
            break;
        std::string_view name = UpToNul(full).substr(0, left - 2);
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
        std::string_view name = UpToNul(SectionName(s));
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

// The start of the line pos is in (pos is never inside a CRLF pair).
size_t ProfileText::LineStart(size_t pos) const {
    while (pos > bom_ && text_[pos - 1] != '\n' && text_[pos - 1] != '\r')
        pos--;
    return pos;
}

// The start of the line after the one pos is in (the text's end for its last line).
size_t ProfileText::NextLineStart(size_t pos) const {
    while (pos < text_.size() && text_[pos] != '\r' && text_[pos] != '\n')
        pos++;
    if (pos < text_.size())
        pos += (text_[pos] == '\r' && pos + 1 < text_.size() && text_[pos + 1] == '\n') ? 2 : 1;
    return pos;
}

// Replaces the bytes [from, to) and parses again the lines from the one before the change to
// the one after it: line starts there are the same before and after the change (a CR that the
// change puts before an LF, or the reverse, joins them only within that stretch).
void ProfileText::Replace(size_t from, size_t to, const std::string& with) {
    if (text_.size() - (to - from) + with.size() >= kEndMask)
        throw std::length_error("settings text too large");
    size_t a = LineStart(from);
    if (a > bom_) {
        size_t p = a - 1;
        if (text_[p] == '\n' && p > bom_ && text_[p - 1] == '\r')
            p--;
        a = LineStart(p);
    }
    const size_t b = NextLineStart(NextLineStart(to));
    auto byStart = [](const Line& l, size_t pos) { return l.start < pos; };
    const size_t r0 = std::lower_bound(lines_.begin(), lines_.end(), a, byStart) - lines_.begin();
    const size_t r1 = std::lower_bound(lines_.begin(), lines_.end(), b, byStart) - lines_.begin();

    text_.replace(from, to - from, with);
    const long long delta = static_cast<long long>(with.size()) - static_cast<long long>(to - from);
    std::vector<Line> fresh;
    ParseRange(a, static_cast<size_t>(static_cast<long long>(b) + delta), &fresh);

    bool headers = false;
    for (size_t i = r0; i < r1 && !headers; i++)
        headers = KindOf(lines_[i]) == Kind::Header;
    for (const Line& l : fresh)
        headers = headers || KindOf(l) == Kind::Header;

    const long long shift = static_cast<long long>(fresh.size()) - static_cast<long long>(r1 - r0);
    if (shift < 0)
        lines_.erase(lines_.begin() + static_cast<long long>(r0) +
                         static_cast<long long>(fresh.size()),
                     lines_.begin() + static_cast<long long>(r1));
    else
        lines_.insert(lines_.begin() + static_cast<long long>(r1), static_cast<size_t>(shift),
                      Line{});
    std::copy(fresh.begin(), fresh.end(), lines_.begin() + static_cast<long long>(r0));
    if (delta != 0) {
        for (size_t i = r0 + fresh.size(); i < lines_.size(); i++) {
            Line& l = lines_[i];
            l.start = static_cast<uint32_t>(l.start + delta);
            l.endKind = static_cast<uint32_t>((l.endKind & ~kEndMask) |
                                              static_cast<uint32_t>(End(l) + delta));
        }
    }
    if (headers) {
        BuildSections();
        return;
    }
    // No header came or went: the records moved by `shift` from r1 on; the changed ones belong
    // to the section they were in (the one before the first header at or after r1).
    for (Section& s : sections_) {
        if (s.header != kNone && s.header >= r1) {
            s.header = static_cast<uint32_t>(s.header + shift);
            s.first = static_cast<uint32_t>(s.first + shift);
            s.last = static_cast<uint32_t>(s.last + shift);
        } else if (s.last >= r1) {
            s.last = static_cast<uint32_t>(s.last + shift);
        }
    }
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
        if (Value(lines_[line]) == value)
            return false;
        Replace(ValueStart(lines_[line]), End(lines_[line]), std::string(value));
        return true;
    }
    // A new key goes right after the section's last non-blank line.
    size_t after = s->last > s->first ? s->last - 1 : s->header;
    std::string add = std::string(key) + "=" + std::string(value) + eol;
    if (after == kNone) {
        Replace(bom_, bom_, add);
    } else if (Next(lines_[after]) == End(lines_[after])) {
        Replace(End(lines_[after]), End(lines_[after]), eol + add); // last line had no line end
    } else {
        const size_t next = Next(lines_[after]);
        Replace(next, next, add);
    }
    return true;
}

bool ProfileText::DeleteKey(std::string_view section, std::string_view key) {
    const Section* s = FindSection(section);
    size_t line = s ? FindKey(*s, key) : kNone;
    if (line == kNone)
        return false;
    Replace(lines_[line].start, Next(lines_[line]), std::string());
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
