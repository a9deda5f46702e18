// Program data of SCPI messages: the parameter kinds of IEEE 488.2 (7.7) and their conversion
// into values with units, named choices and booleans. Nothing here knows the commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mdac::scpi {

// One mnemonic of a header or a choice, written with its short form in capitals:
// "FREQuency" matches FREQ and FREQUENCY in any case, nothing else.
struct Mnemonic {
    std::string shortForm; // "FREQ"
    std::string longForm;  // "FREQUENCY"

    static Mnemonic Of(const char* spelled);
    bool Matches(const std::string& word) const;
};

enum class ParamKind { Number, NonDecimal, Character, String, Expression };

struct Param {
    ParamKind kind = ParamKind::Character;
    std::string text;   // character data as sent, the string without quotes, the expression
    double number = 0;  // Number and NonDecimal
    std::string suffix; // Number: the unit suffix as sent ("MHZ"), upper-cased
};

// The outcome of a conversion: 0, or a standard code with a detail for the error queue.
struct Problem {
    int code = 0;
    std::string detail;
    explicit operator bool() const { return code != 0; }
};

// Parses one parameter (trimmed text between separators; blocks are handled by the session).
Problem ParseParam(const std::string& text, Param* out);

// Splits a parameter list at commas outside strings and parentheses and parses each part.
Problem ParseParams(const std::string& text, std::vector<Param>* out);

// A decimal numeric value with its unit ("1 MHZ", "2.5e-3V", "100 mV"); min/max/def answer MIN,
// MAX and DEF. unit is "HZ", "V", "S" or empty for a bare number (then a suffix is an error).
struct NumberLimits {
    double min = 0;
    double max = 0;
    double def = 0;
    const char* unit = "";
};

Problem ToNumber(const Param& p, const NumberLimits& limits, double* out);
// ON, OFF, or a number: 0 is false, any other value rounds to true unless it rounds to 0.
Problem ToBool(const Param& p, bool* out);
// The index of the choice (spelled like "INTernal") that the character data names.
Problem ToChoice(const Param& p, const std::vector<const char*>& choices, std::size_t* out);
// A quoted string's content.
Problem ToString(const Param& p, std::string* out);

// Number formatting for responses: the shortest text that reads back as the same double,
// independent of the C locale.
std::string FormatNumber(double v);

// IEEE 488.2 white space (the control characters except newline, and the blank), and text
// without it at either end.
bool IsBlank(char c);
std::string Trim(const std::string& s);

} // namespace mdac::scpi
