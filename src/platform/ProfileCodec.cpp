#include "platform/ProfileCodec.h"

#include <cstdint>

namespace mdac::plat {

namespace {

constexpr char kMarkLe[] = "\xFF\xFE";
constexpr char kMarkBe[] = "\xFE\xFF";

bool IsHighSurrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

void AppendUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendUnit(uint32_t unit, bool bigEndian, std::string* out) {
    const char lo = static_cast<char>(unit & 0xFF), hi = static_cast<char>(unit >> 8);
    out->push_back(bigEndian ? hi : lo);
    out->push_back(bigEndian ? lo : hi);
}

// The next code point of UTF-8 text at *i (advanced past it); false for bytes that are not
// UTF-8. Three-byte forms of surrogates are accepted: they are how DecodeProfileFile keeps
// unpaired code units.
bool NextCodePoint(const std::string& s, size_t* i, uint32_t* cp) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(*i);
    size_t len = 0;
    uint32_t min = 0;
    if (b0 < 0x80) {
        *cp = b0;
        ++*i;
        return true;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, min = 0x80, *cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, min = 0x800, *cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, min = 0x10000, *cp = b0 & 0x07;
    } else {
        return false;
    }
    if (s.size() - *i < len)
        return false;
    for (size_t k = 1; k < len; k++) {
        const unsigned char b = byte(*i + k);
        if ((b & 0xC0) != 0x80)
            return false;
        *cp = (*cp << 6) | (b & 0x3F);
    }
    if (*cp < min || *cp > 0x10FFFF)
        return false; // overlong form, or beyond Unicode
    *i += len;
    return true;
}

} // namespace

ProfileEncoding DetectProfileEncoding(const std::string& file) {
    if (file.compare(0, 2, kMarkLe) == 0)
        return ProfileEncoding::Utf16Le;
    if (file.compare(0, 2, kMarkBe) == 0)
        return ProfileEncoding::Utf16Be;
    return ProfileEncoding::Bytes;
}

std::string DecodeProfileFile(std::string file, ProfileEncoding encoding) {
    if (encoding == ProfileEncoding::Bytes)
        return file;
    const bool be = encoding == ProfileEncoding::Utf16Be;
    std::string text;
    text.reserve(file.size());
    size_t i = 2; // past the mark
    const auto unitAt = [&](size_t k) -> uint32_t {
        const uint32_t a = static_cast<unsigned char>(file[k]);
        if (k + 1 >= file.size())
            return a; // a last odd byte
        const uint32_t b = static_cast<unsigned char>(file[k + 1]);
        return be ? (a << 8) | b : (b << 8) | a;
    };
    while (i < file.size()) {
        uint32_t unit = unitAt(i);
        i += 2;
        if (IsHighSurrogate(unit) && i + 1 < file.size() && IsLowSurrogate(unitAt(i))) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (unitAt(i) - 0xDC00);
            i += 2;
        }
        AppendUtf8(unit, &text);
    }
    return text;
}

bool EncodeProfileFile(const std::string& text, ProfileEncoding encoding, std::string* out) {
    if (encoding == ProfileEncoding::Bytes) {
        *out = text;
        return true;
    }
    const bool be = encoding == ProfileEncoding::Utf16Be;
    std::string file(be ? kMarkBe : kMarkLe, 2);
    file.reserve(2 + text.size() * 2);
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        if (!NextCodePoint(text, &i, &cp))
            return false;
        if (cp >= 0x10000) {
            AppendUnit(0xD800 + ((cp - 0x10000) >> 10), be, &file);
            AppendUnit(0xDC00 + ((cp - 0x10000) & 0x3FF), be, &file);
        } else {
            AppendUnit(cp, be, &file);
        }
    }
    *out = std::move(file);
    return true;
}

} // namespace mdac::plat
