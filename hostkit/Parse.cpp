#include "hostkit/Parse.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace mdac::hostkit {
namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

std::optional<uint32_t> ParseWord(const std::string& text) {
    std::string t = Trim(text);
    if (t.empty() || t[0] == '-' || t[0] == '+')
        return std::nullopt;
    int base = 10;
    size_t start = 0;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        start = 2;
    }
    for (size_t i = start; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (base == 16 ? !std::isxdigit(c) : !std::isdigit(c))
            return std::nullopt;
    }
    errno = 0;
    unsigned long long v = std::strtoull(t.c_str() + start, nullptr, base);
    if (errno != 0 || v > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

std::optional<double> ParseReal(const std::string& text, const std::string& unit) {
    std::string t = Trim(text);
    if (t.empty())
        return std::nullopt;
    // Numbers take 0x everywhere: a hexadecimal word is a real as well.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        auto w = ParseWord(t);
        if (w)
            return static_cast<double>(*w);
        return std::nullopt;
    }
    bool hadUnit = false;
    if (!unit.empty() && t.size() > unit.size() &&
        EqualNoCase(t.substr(t.size() - unit.size()), unit)) {
        t = Trim(t.substr(0, t.size() - unit.size()));
        hadUnit = true;
    }
    double scale = 1.0;
    if (!t.empty()) {
        // k, M and G scale; before the unit their case does not matter ("1mhz" is 1 MHz, as
        // "1Mhz" is), alone an 'm' could mean milli and is refused.
        switch (t.back()) {
        case 'k':
        case 'K':
            scale = 1e3;
            break;
        case 'M':
            scale = 1e6;
            break;
        case 'm':
            if (hadUnit)
                scale = 1e6;
            break;
        case 'G':
            scale = 1e9;
            break;
        case 'g':
            if (hadUnit)
                scale = 1e9;
            break;
        default:
            break;
        }
        if (scale != 1.0)
            t.pop_back();
    }
    if (t.empty())
        return std::nullopt;
    // The C locale's strtod also takes "inf", "nan" and hexadecimal floats; only plain decimal
    // notation is accepted here.
    for (char c : t)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
              c == 'e' || c == 'E'))
            return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || *end != '\0' || !std::isfinite(v))
        return std::nullopt;
    return v * scale;
}

std::optional<bool> ParseBool(const std::string& text) {
    std::string t = Trim(text);
    for (const char* s : {"1", "on", "true", "yes", "enable"})
        if (EqualNoCase(t, s))
            return true;
    for (const char* s : {"0", "off", "false", "no", "disable"})
        if (EqualNoCase(t, s))
            return false;
    return std::nullopt;
}

std::string ParseInitKey(const std::string& text, InitDataEntry* out) {
    std::memset(out, 0, sizeof *out);
    std::string t = Trim(text);
    size_t eq = t.find('=');
    std::string name = Trim(eq == std::string::npos ? t : t.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : Trim(t.substr(eq + 1));
    bool marker = EqualNoCase(name, "#begin") || EqualNoCase(name, "#end");
    if (name.empty())
        return "'" + text + "' has no key name (expected name=value)";
    if (eq == std::string::npos && !marker)
        return "'" + text + "' has no '=' (expected name=value)";
    if (name.size() >= sizeof out->name)
        return "key name '" + name + "' is longer than 31 characters";
    if (value.size() >= sizeof out->value)
        return "value of '" + name + "' is longer than 259 characters";
    std::memcpy(out->name, name.data(), name.size());
    std::memcpy(out->value, value.data(), value.size());
    return {};
}

std::string ParseInitFile(const std::string& content, std::vector<InitDataEntry>* out) {
    std::istringstream in(content);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        std::string t = Trim(line);
        // Comments as in scripts: ';', "//" and '#' lines, except the block markers.
        std::string head = Trim(t.substr(0, t.find('=')));
        bool marker = EqualNoCase(head, "#begin") || EqualNoCase(head, "#end");
        if (t.empty() || t[0] == ';' || t.rfind("//", 0) == 0 || (t[0] == '#' && !marker))
            continue;
        InitDataEntry e;
        std::string err = ParseInitKey(t, &e);
        if (!err.empty())
            return "line " + std::to_string(n) + ": " + err;
        out->push_back(e);
    }
    return {};
}

std::string ParseUnitMap(const std::string& text, std::vector<std::pair<uint32_t, uint32_t>>* out) {
    out->clear();
    std::string t = Trim(text);
    if (EqualNoCase(t, "none"))
        return {};
    std::istringstream in(t);
    std::string item;
    while (std::getline(in, item, ',')) {
        size_t eq = item.find('=');
        if (eq == std::string::npos)
            return "'" + item + "' is not UNIT=ID";
        auto unit = ParseWord(item.substr(0, eq));
        auto id = ParseWord(item.substr(eq + 1));
        if (!unit || *unit > 15)
            return "unit '" + Trim(item.substr(0, eq)) + "' is not a unit number 0 to 15";
        if (!id)
            return "ID '" + Trim(item.substr(eq + 1)) + "' is not a number";
        out->emplace_back(*unit, *id);
    }
    if (out->empty())
        return "empty unit map (use 'none' for a carrier without units)";
    return {};
}

std::string ParseHex(const std::string& text, std::vector<uint8_t>* out) {
    out->clear();
    std::string digits;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ':' || c == ',')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::string("'") + c + "' is not a hexadecimal digit";
        digits += c;
    }
    if (digits.size() % 2)
        return "odd number of hexadecimal digits";
    for (size_t i = 0; i < digits.size(); i += 2)
        out->push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return {};
}

} // namespace mdac::hostkit
