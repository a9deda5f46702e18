/*
 * Parses parameter text into typed values and converts these to what a command asks for.
 * ParseParams splits the text at its top-level commas, and ParseParam picks the parser for each
 * piece from its first character. The To functions then check the kind, and for numbers also the
 * unit and range, and write their output only on success. Nothing here keeps state; failures come
 * back as a Problem with a code and a detail text, in which long input is often cut short. Keyword
 * comparisons ignore case by converting to upper case.
 */
#include "scpi/Values.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "scpi/Errors.h"

namespace mdac::scpi {

namespace {

// Works on ASCII letters only and does not depend on the locale.
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string UpperOf(const std::string& s) {
    std::string u = s;
    for (char& c : u) {
        c = Upper(c);
    }
    return u;
}

Problem Fail(int code, std::string detail) {
    return Problem{code, std::move(detail)};
}

// A character-data token: a letter, then letters, digits and underscores, at most 12.
Problem ParseCharacter(const std::string& t, Param* out) {
    // The first character is known to be a letter, because ParseParam checks it before coming
    // here. A bad character is reported ahead of excess length.
    for (char c : t) {
        if (!IsAlpha(c) && !IsDigit(c) && c != '_') {
            return Fail(kInvalidCharacterData, "'" + t.substr(0, 20) + "'");
        }
    }
    if (t.size() > 12) {
        return Fail(kCharacterDataTooLong, t.substr(0, 20));
    }
    out->kind = ParamKind::Character;
    out->text = t;
    return {};
}

// "text" or 'text', the quote doubled inside.
Problem ParseString(const std::string& t, Param* out) {
    const char q = t[0];
    std::string s;
    std::size_t i = 1;
    for (;;) {
        if (i >= t.size()) {
            return Fail(kInvalidStringData, "string not closed");
        }
        if (t[i] == q) {
            // Two quotes in a row stand for one: 'it''s' yields it's. A single one ends the
            // string.
            if (i + 1 < t.size() && t[i + 1] == q) {
                s += q;
                i += 2;
                continue;
            }
            break;
        }
        s += t[i++];
    }
    // The index still stands on the closing quote, which has to be the last character.
    if (i + 1 != t.size()) {
        return Fail(kInvalidStringData, "text after the closing quote");
    }
    out->kind = ParamKind::String;
    out->text = std::move(s);
    return {};
}

// #Hxx, #Qoo, #Bbb: an unsigned integer of at most 64 bits.
Problem ParseNonDecimal(const std::string& t, Param* out) {
    const char radixChar = Upper(t[1]);
    // #HFF gives 255, #Q17 gives 15 and #B101 gives 5.
    const int radix = radixChar == 'H' ? 16 : radixChar == 'Q' ? 8 : 2;
    if (t.size() < 3) {
        return Fail(kInvalidCharacterInNumber, "no digits after #" + std::string(1, radixChar));
    }
    uint64_t v = 0;
    for (std::size_t i = 2; i < t.size(); ++i) {
        const char c = Upper(t[i]);
        int d = -1;
        if (IsDigit(c)) {
            d = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        }
        if (d < 0 || d >= radix) {
            return Fail(kInvalidCharacterInNumber, t.substr(0, 24));
        }
        // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently.
        // Sixteen F digits after #H still fit; a seventeenth is refused.
        if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(radix)) {
            return Fail(kDataOutOfRange, "more than 64 bits");
        }
        v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    }
    out->kind = ParamKind::NonDecimal;
    // A double holds integers exactly only up to 2 to the power 53, so larger values may be
    // rounded here.
    out->number = static_cast<double>(v);
    out->text = t;
    return {};
}

// Decimal numeric program data (IEEE 488.2 7.7.2) with an optional suffix.
Problem ParseDecimal(const std::string& t, Param* out) {
    std::size_t i = 0;
    std::string mantissa;
    if (t[i] == '+' || t[i] == '-') {
        mantissa += t[i++];
    }
    std::size_t digits = 0;
    while (i < t.size() && IsDigit(t[i])) {
        mantissa += t[i++];
        ++digits;
    }
    if (i < t.size() && t[i] == '.') {
        mantissa += t[i++];
        while (i < t.size() && IsDigit(t[i])) {
            mantissa += t[i++];
            ++digits;
        }
    }
    // Digits on either side of the point are enough, so 5. and .5 pass while a lone sign or point
    // does not.
    if (digits == 0) {
        return Fail(kInvalidCharacterInNumber, t.substr(0, 24));
    }
    if (digits > 255) {
        return Fail(kTooManyDigits, std::to_string(digits) + " digits");
    }
    // The exponent: E, an optional sign, digits; blanks may stand before the E.
    std::size_t j = i;
    while (j < t.size() && IsBlank(t[j])) {
        ++j;
    }
    // Looks ahead with separate indexes; i moves past the E only once digits have been found,
    // otherwise the letter is left for the suffix.
    if (j < t.size() && Upper(t[j]) == 'E') {
        std::size_t k = j + 1;
        while (k < t.size() && IsBlank(t[k])) {
            ++k;
        }
        std::string exp = "e";
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) {
            exp += t[k++];
        }
        std::size_t expDigits = 0;
        while (k < t.size() && IsDigit(t[k])) {
            exp += t[k++];
            ++expDigits;
        }
        if (expDigits > 0) {
            if (expDigits > 5) {
                return Fail(kExponentTooLarge, t.substr(0, 24));
            }
            mantissa += exp;
            i = k;
        }
        // "E" without digits is the start of a suffix (1 EXHZ would be exa-hertz).
    }
    double v = 0;
    // The leading '+' is not accepted by from_chars.
    const char* first = mantissa.data() + (mantissa[0] == '+' ? 1 : 0);
    const auto r = std::from_chars(first, mantissa.data() + mantissa.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // Tiny values underflow to zero; huge ones are too large for any setting.
        if (std::strchr(mantissa.c_str(), '-') != nullptr &&
            mantissa.find("e-") != std::string::npos) {
            v = 0;
        } else {
            return Fail(kExponentTooLarge, t.substr(0, 24));
        }
    } else if (r.ec != std::errc() || r.ptr != mantissa.data() + mantissa.size()) {
        return Fail(kInvalidCharacterInNumber, t.substr(0, 24));
    }
    if (!std::isfinite(v)) {
        return Fail(kExponentTooLarge, t.substr(0, 24));
    }
    while (i < t.size() && IsBlank(t[i])) {
        ++i;
    }
    // Stored in upper case, which ToNumber needs for its comparison with the unit. Blanks inside a
    // suffix are refused by the check that follows.
    std::string suffix = UpperOf(t.substr(i));
    for (char c : suffix) {
        if (!IsAlpha(c) && c != '/' && c != '%') {
            return Fail(kInvalidSuffix, t.substr(0, 24));
        }
    }
    if (suffix.size() > 12) {
        return Fail(kSuffixTooLong, suffix.substr(0, 16));
    }
    out->kind = ParamKind::Number;
    out->number = v;
    out->suffix = std::move(suffix);
    out->text = t;
    return {};
}

// One unit prefix, in upper case, and the factor it stands for.
struct Multiplier {
    const char* prefix;
    double factor;
};

// SCPI-99 7.7.3: M is milli and MA mega, except in MHZ and MOHM, where M means mega.
constexpr Multiplier kMultipliers[] = {
    {"EX", 1e18}, {"PE", 1e15}, {"T", 1e12}, {"G", 1e9},   {"MA", 1e6},  {"K", 1e3},
    {"M", 1e-3},  {"U", 1e-6},  {"N", 1e-9}, {"P", 1e-12}, {"F", 1e-15}, {"A", 1e-18},
};

} // namespace

// The capitals, digits and underscores of the spelling make the short form, and all of it in upper
// case the long form: VOLTage gives VOLT and VOLTAGE.
Mnemonic Mnemonic::Of(const char* spelled) {
    Mnemonic m;
    for (const char* p = spelled; *p != '\0'; ++p) {
        if ((*p >= 'A' && *p <= 'Z') || IsDigit(*p) || *p == '_') {
            m.shortForm += *p;
        }
        m.longForm += Upper(*p);
    }
    return m;
}

// Only the two exact forms count, in either case: for VOLTage, volt matches but VOLTA does not.
bool Mnemonic::Matches(const std::string& word) const {
    const std::string u = UpperOf(word);
    return u == shortForm || u == longForm;
}

Problem ParseParam(const std::string& raw, Param* out) {
    const std::string t = Trim(raw);
    if (t.empty()) {
        return Fail(kSyntaxError, "empty parameter");
    }
    const char c = t[0];
    if (c == '"' || c == '\'') {
        return ParseString(t, out);
    }
    if (c == '#') {
        // The character after the hash tells a number in another base from a block, which is not
        // accepted here.
        if (t.size() >= 2 && std::strchr("HhQqBb", t[1]) != nullptr) {
            return ParseNonDecimal(t, out);
        }
        return Fail(kInvalidBlockData, "a block must be the last parameter");
    }
    if (c == '(') {
        // Only the last character is checked. The contents stay unparsed and are kept with their
        // parentheses.
        if (t.back() != ')') {
            return Fail(kSyntaxError, "expression not closed");
        }
        out->kind = ParamKind::Expression;
        out->text = t;
        return {};
    }
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
        return ParseDecimal(t, out);
    }
    if (IsAlpha(c)) {
        return ParseCharacter(t, out);
    }
    return Fail(kInvalidCharacter, "'" + t.substr(0, 1) + "' cannot start a parameter");
}

// Empty or blank text is valid and gives no parameters. If one piece fails, out still holds those
// before it.
Problem ParseParams(const std::string& text, std::vector<Param>* out) {
    out->clear();
    if (Trim(text).empty()) {
        return {};
    }
    std::size_t start = 0;
    char quote = 0;
    int depth = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // A comma is imagined after the end, so the last parameter is handled by the same branch
        // as the others.
        const char c = i < text.size() ? text[i] : ',';
        if (quote != 0) {
            // A doubled quote closes the string and reopens it at once, so a comma after it is
            // still taken as quoted.
            if (c == quote) {
                quote = 0;
            }
            if (i < text.size()) {
                continue;
            }
            return Fail(kInvalidStringData, "string not closed");
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (c == ',' && depth == 0) {
            Param p;
            // An empty piece, as in 1,,2 or after a trailing comma, is refused by ParseParam.
            if (Problem e = ParseParam(text.substr(start, i - start), &p)) {
                return e;
            }
            out->push_back(std::move(p));
            start = i + 1;
        }
    }
    return {};
}

// Gives the value in the base unit, within the limits. The words for minimum, maximum and default
// return the matching limit directly, without the range check.
Problem ToNumber(const Param& p, const NumberLimits& limits, double* out) {
    if (p.kind == ParamKind::Character) {
        const std::string u = UpperOf(p.text);
        if (u == "MIN" || u == "MINIMUM") {
            *out = limits.min;
            return {};
        }
        if (u == "MAX" || u == "MAXIMUM") {
            *out = limits.max;
            return {};
        }
        if (u == "DEF" || u == "DEFAULT") {
            *out = limits.def;
            return {};
        }
        return Fail(kCharacterDataNotAllowed, p.text);
    }
    if (p.kind != ParamKind::Number && p.kind != ParamKind::NonDecimal) {
        return Fail(kDataTypeError, "a number is expected");
    }
    double v = p.number;
    // A number without a suffix is taken to be in the base unit already.
    if (!p.suffix.empty()) {
        const std::string unit = limits.unit;
        const std::string& s = p.suffix;
        if (unit.empty()) {
            return Fail(kSuffixNotAllowed, s);
        }
        // The suffix has to end with the unit, and what stands before it is the prefix. The
        // comparison is exact, so limits.unit must be in upper case. With unit HZ, 20 KHZ leaves
        // the prefix K and gives 20000.
        if (s.size() < unit.size() || s.compare(s.size() - unit.size(), unit.size(), unit) != 0) {
            return Fail(kInvalidSuffix, s + " (the unit is " + unit + ")");
        }
        const std::string prefix = s.substr(0, s.size() - unit.size());
        if (!prefix.empty()) {
            double f = 0;
            if (prefix == "M" && unit == "HZ") {
                f = 1e6;
            } else {
                for (const Multiplier& m : kMultipliers) {
                    if (prefix == m.prefix) {
                        f = m.factor;
                    }
                }
            }
            // Zero marks an unknown prefix, which works because no factor in the table is zero.
            if (f == 0) {
                return Fail(kInvalidSuffix, s);
            }
            v *= f;
        }
    }
    // The limits are inclusive and are applied after scaling. The finite check also stops NaN,
    // which would pass both comparisons.
    if (!std::isfinite(v) || v < limits.min || v > limits.max) {
        return Fail(kDataOutOfRange, FormatNumber(v) + " is outside " + FormatNumber(limits.min) +
                                         " to " + FormatNumber(limits.max));
    }
    *out = v;
    return {};
}

Problem ToBool(const Param& p, bool* out) {
    if (p.kind == ParamKind::Character) {
        const std::string u = UpperOf(p.text);
        if (u == "ON" || u == "OFF") {
            *out = u == "ON";
            return {};
        }
        return Fail(kIllegalParameterValue, p.text + " (ON, OFF, 1 or 0)");
    }
    if (p.kind == ParamKind::Number || p.kind == ParamKind::NonDecimal) {
        if (!p.suffix.empty()) {
            return Fail(kSuffixNotAllowed, p.suffix);
        }
        *out = std::lround(p.number) != 0;
        return {};
    }
    return Fail(kDataTypeError, "ON, OFF, 1 or 0 is expected");
}

// Returns the index into choices, so their order must agree with what the caller does with it. If
// two entries match, the earlier one wins.
Problem ToChoice(const Param& p, const std::vector<const char*>& choices, std::size_t* out) {
    std::string names;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const Mnemonic m = Mnemonic::Of(choices[i]);
        if (p.kind == ParamKind::Character && m.Matches(p.text)) {
            *out = i;
            return {};
        }
        // The short forms are gathered along the way for the two error texts below, which are
        // reached only after the whole list has been tried.
        names += (i == 0 ? "" : "|") + m.shortForm;
    }
    if (p.kind != ParamKind::Character) {
        return Fail(kDataTypeError, "one of " + names + " is expected");
    }
    return Fail(kIllegalParameterValue, p.text + " (one of " + names + ")");
}

Problem ToString(const Param& p, std::string* out) {
    // Only quoted text is accepted; a bare word is character data and gives a type error.
    if (p.kind != ParamKind::String) {
        return Fail(kDataTypeError, "a quoted string is expected");
    }
    *out = p.text;
    return {};
}

// std::to_chars gives the shortest digits that read back as the same double and ignores the
// locale, so the decimal point is always a dot.
std::string FormatNumber(double v) {
    char buf[400];
    const double a = std::fabs(v);
    // Plain decimals where they are short enough to read, else the exponent form.
    const bool fixed = a == 0 || (a >= 1e-4 && a < 1e15);
    const auto r = fixed ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                         : std::to_chars(buf, buf + sizeof buf, v);
    if (r.ec != std::errc()) {
        return "0";
    }
    return std::string(buf, r.ptr);
}

bool IsBlank(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as blanks.
    const auto u = static_cast<unsigned char>(c);
    // Control characters count as blanks too, but a newline does not, so Trim leaves it in place.
    return u <= 0x20 && c != '\n';
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) {
        ++b;
    }
    // Stopping at b keeps the length from going below zero, so text made up of blanks gives an
    // empty string.
    while (e > b && IsBlank(s[e - 1])) {
        --e;
    }
    return s.substr(b, e - b);
}

} // namespace mdac::scpi
