// One section of a private-profile settings file as the settings reader and writer use it:
// values are read into a 128-character buffer and parsed as decimal, auto-base or real numbers;
// integers are written with "%u", frequencies and rates with "%.2f".
#pragma once

#include <cstdint>

namespace mdac {

class IniSection {
public:
    static constexpr uint32_t kValueSize = 128; // at most 127 characters of a value are read

    IniSection(const char* file, const char* section) : file_(file), section_(section) {}

    // Signed decimal: optional sign, digits up to the first other character, none give 0.
    uint32_t ReadDecimal(const char* key, const char* defaultValue) const;
    // Automatic base: 0x/0X hexadecimal, a leading 0 octal, otherwise decimal.
    uint32_t ReadAutoBase(const char* key, const char* defaultValue) const;
    // Decimal floating point; text that does not parse gives 0.0.
    double ReadReal(const char* key, const char* defaultValue) const;

    void WriteUnsigned(const char* key, uint32_t value) const;
    void WriteReal(const char* key, double value) const;
    void Flush() const;
    // True once a write was refused (an unusable file, such as one over the size the settings
    // layer loads): the save then fails.
    bool WriteFailed() const { return writeFailed_; }

    // The parsing rules on their own, for values already read. Both integer forms keep the low
    // 32 bits of the number read (so "4294967295" and "-1" both give 0xFFFFFFFF on every
    // platform); numbers beyond 64 bits saturate first.
    static uint32_t ParseInteger(const char* text, int base);
    static double ParseReal(const char* text);

private:
    void Read(const char* key, const char* defaultValue, char (&buffer)[kValueSize]) const;

    void Write(const char* key, const char* value) const;

    const char* file_;
    const char* section_;
    mutable bool writeFailed_ = false;
};

} // namespace mdac
