// One section of a private-profile settings file as the settings reader and writer use it:
// values are read into a 128-character buffer and parsed as decimal, auto-base or real numbers;
// integers are written with "%u", frequencies and rates with "%.2f".
#pragma once

#include <cstdint>

#include <mdacvelmar/settings.h>
#include <mdacvelmar/types.h>

namespace mdac {

// A key of the settings table (mdacvelmar/settings.h) with the default its reader uses.
struct SettingKey {
    const char* key;
    const char* defaultValue;
};
namespace settings {
#define MDAC_SETTING_KEY_ROW_(cpp, key, reading, reader, defaultValue, bits)                       \
    constexpr SettingKey cpp{key, defaultValue};
MDAC_SETTINGS_KEYS(MDAC_SETTING_KEY_ROW_)
#undef MDAC_SETTING_KEY_ROW_
} // namespace settings

namespace plat {
struct ProfileSession;
}
class CDacSrv;

// The settings file of one load or one save, shared by the generic operation and a device
// operation that runs it inside its own: the outermost one opens the file (taking its lock),
// an inner one joins it, and the outermost save replaces the file once, at its end.
class IniFileScope {
public:
    enum class Mode { Load, Save };
    IniFileScope(CDacSrv& service, const char* file, Mode mode);
    ~IniFileScope();
    IniFileScope(const IniFileScope&) = delete;
    IniFileScope& operator=(const IniFileScope&) = delete;

    // False when the file cannot be used (the log says why); nothing may be read or written.
    bool Ok() const { return session_ != nullptr; }
    plat::ProfileSession* Session() const { return session_; }
    // Records a write that was refused; the save then fails as a whole.
    void WriteFailed() { writeFailed_ = true; }
    // True once a register read of this save has failed: from then on every key keeps the value
    // the file holds (KeptKey counts them), since a value computed after the failed read may
    // derive from it (a clock from its source, a rate from the clock).
    bool ReadFailed() const;
    void KeptKey();
    // The status of the load or save: STATUS_OK, or ERR_FAILED when the file could not be
    // opened, a write was refused or (outermost save) the file could not be replaced, in which
    // case it is left as it was.
    StatusWord Finish();

private:
    CDacSrv& service_;
    plat::ProfileSession* session_ = nullptr;
    bool outer_ = false;
    bool writeFailed_ = false;
};

class IniSection {
public:
    static constexpr uint32_t kValueSize = MDAC_SETTING_VALUE_CHARS + 1; // 127 characters read

    IniSection(IniFileScope& scope, const char* section) : scope_(scope), section_(section) {}

    // Signed decimal: optional sign, digits up to the first other character, none give 0.
    uint32_t ReadDecimal(const char* key, const char* defaultValue) const;
    // Automatic base: 0x/0X hexadecimal, a leading 0 octal, otherwise decimal.
    uint32_t ReadAutoBase(const char* key, const char* defaultValue) const;
    // Decimal floating point; text that does not parse gives 0.0.
    double ReadReal(const char* key, const char* defaultValue) const;
    // The same for a key of the table, with its default.
    uint32_t ReadDecimal(const SettingKey& k) const { return ReadDecimal(k.key, k.defaultValue); }
    uint32_t ReadAutoBase(const SettingKey& k) const { return ReadAutoBase(k.key, k.defaultValue); }
    double ReadReal(const SettingKey& k) const { return ReadReal(k.key, k.defaultValue); }

    void WriteUnsigned(const char* key, uint32_t value) const;
    void WriteReal(const char* key, double value) const;

    // The parsing rules on their own, for values already read. Both integer forms keep the low
    // 32 bits of the number read (so "4294967295" and "-1" both give 0xFFFFFFFF on every
    // platform); numbers beyond 64 bits saturate first.
    static uint32_t ParseInteger(const char* text, int base);
    static double ParseReal(const char* text);

private:
    void Read(const char* key, const char* defaultValue, char (&buffer)[kValueSize]) const;

    void Write(const char* key, const char* value) const;

    IniFileScope& scope_;
    const char* section_;
};

} // namespace mdac
