// Saving the DAC settings into one section of a settings file and loading them back into the
// hardware. The clocking step and the start conditions run the generic operations, also in a
// device service that replaces them (the device adds its own clocking keys after these); the
// code type goes through the service's own operation.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dac/DacSrv.h"
#include "dac/IniFile.h"
#include "dac/Registers.h"
#include "host/Host.h"
#include "platform/Platform.h"

namespace mdac {

uint32_t IniSection::ParseInteger(const char* text, int base) {
    // strtoll rather than strtol: long is 32 bits on Windows, and a counter saved with "%u"
    // above 0x7FFFFFFF must load back unchanged there too.
    const long long v = std::strtoll(text, nullptr, base);
    return static_cast<uint32_t>(static_cast<unsigned long long>(v));
}

double IniSection::ParseReal(const char* text) {
    return std::strtod(text, nullptr);
}

IniFileScope::IniFileScope(CDacSrv& service, const char* file, Mode mode) : service_(service) {
    if (service_.iniSession_) {
        // Only the generic part of a device's own load or save, called by it with the same file,
        // joins the open file. Any other load or save that starts while one runs (the register
        // callback starting one on this service) fails at once: it would write its section into
        // the file of the outer one, or read from it.
        if (file == service_.iniFile_ && (mode == Mode::Save) == service_.iniSave_) {
            session_ = service_.iniSession_;
            return;
        }
        char line[200];
        std::snprintf(line, sizeof line,
                      "service %s: a settings %s started during another load or save of the "
                      "service fails (ERR_FAILED)",
                      service_.Name(), mode == Mode::Save ? "save" : "load");
        host::Log(host::kLogLevelError, host::kLogSource, line);
        return;
    }
    plat::Failure why;
    session_ = plat::ProfileOpen(
        file, mode == Mode::Save ? plat::ProfileOpenMode::Save : plat::ProfileOpenMode::Load, &why);
    if (!session_) {
        char line[400];
        std::snprintf(line, sizeof line, "service %s: %s; the %s fails (ERR_FAILED)",
                      service_.Name(), why.text, mode == Mode::Save ? "save" : "load");
        host::Log(host::kLogLevelError, host::kLogSource, line);
        return;
    }
    outer_ = true;
    service_.iniSession_ = session_;
    service_.iniFile_ = file;
    service_.iniSave_ = mode == Mode::Save;
    service_.iniFailedReads_ = RegIo::FailedReadsOfThisThread();
    service_.iniKeptKeys_ = 0;
}

bool IniFileScope::ReadFailed() const {
    return RegIo::FailedReadsOfThisThread() != service_.iniFailedReads_;
}

void IniFileScope::KeptKey() {
    service_.iniKeptKeys_++;
}

IniFileScope::~IniFileScope() {
    if (!outer_)
        return;
    service_.iniSession_ = nullptr;
    service_.iniFile_ = nullptr;
    plat::ProfileClose(session_);
}

StatusWord IniFileScope::Finish() {
    if (!session_ || writeFailed_)
        return ERR_FAILED;
    if (!outer_)
        return STATUS_OK;
    plat::Failure why;
    if (plat::ProfileSaveCommit(session_, &why) || !why.text[0]) {
        if (service_.iniKeptKeys_) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "service %s: a register read failed during the save; %u keys keep the "
                          "values the file holds",
                          service_.Name(), static_cast<unsigned>(service_.iniKeptKeys_));
            host::Log(host::kLogLevelError, host::kLogSource, line);
        }
        return STATUS_OK;
    }
    char line[400];
    std::snprintf(line, sizeof line, "service %s: %s; the save fails (ERR_FAILED)", service_.Name(),
                  why.text);
    host::Log(host::kLogLevelError, host::kLogSource, line);
    return ERR_FAILED;
}

void IniSection::Read(const char* key, const char* defaultValue, char (&buffer)[kValueSize]) const {
    std::memset(buffer, 0, sizeof buffer);
    plat::ProfileSessionRead(scope_.Session(), section_, key, defaultValue, buffer, kValueSize);
    buffer[kValueSize - 1] = '\0';
}

uint32_t IniSection::ReadDecimal(const char* key, const char* defaultValue) const {
    char buffer[kValueSize];
    Read(key, defaultValue, buffer);
    return ParseInteger(buffer, 10);
}

uint32_t IniSection::ReadAutoBase(const char* key, const char* defaultValue) const {
    char buffer[kValueSize];
    Read(key, defaultValue, buffer);
    return ParseInteger(buffer, 0);
}

double IniSection::ReadReal(const char* key, const char* defaultValue) const {
    char buffer[kValueSize];
    Read(key, defaultValue, buffer);
    return ParseReal(buffer);
}

void IniSection::WriteUnsigned(const char* key, uint32_t value) const {
    char buffer[kValueSize];
    std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(value));
    Write(key, buffer);
}

void IniSection::WriteReal(const char* key, double value) const {
    char buffer[kValueSize];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    Write(key, buffer);
}

void IniSection::Write(const char* key, const char* value) const {
    if (scope_.ReadFailed()) {
        scope_.KeptKey();
        return;
    }
    if (!plat::ProfileSessionWrite(scope_.Session(), section_, key, value))
        scope_.WriteFailed();
}

namespace {

// The five start/stop fields that have keys; flag15 has none.
struct StartKey {
    SettingKey key;
    uint32_t DacStartMode::*field;
};
constexpr StartKey kStartKeys[] = {
    {settings::kStartBaseSource, &DacStartMode::startBaseSource},
    {settings::kStartBaseInverting, &DacStartMode::startBaseInverting},
    {settings::kStartMode, &DacStartMode::startMode},
    {settings::kStopSource, &DacStartMode::stopSource},
    {settings::kStopInverting, &DacStartMode::stopInverting},
};

// The three counters of the DacUnit: enable bit in register 0 and counter register.
struct CounterKeys {
    SettingKey enableKey;
    SettingKey counterKey;
    uint32_t enableBit;
    uint32_t counterReg;
};
constexpr CounterKeys kStartDelayKeys{settings::kStartDelayEnable, settings::kStartDelayCounter,
                                      reg::kCtrlStartDelayEn, reg::kStartDelay};
constexpr CounterKeys kSavedCounters[] = {
    kStartDelayKeys,
    {settings::kOutputSampleEnable, settings::kOutputSampleCounter, reg::kCtrlOutputSampleEn,
     reg::kOutputSample},
    {settings::kSkipSampleEnable, settings::kSkipSampleCounter, reg::kCtrlSkipSampleEn,
     reg::kSkipSample},
};

// Fixed clock sources 1 and 2, whose frequency is not saved.
bool IsReferenceSource(uint32_t source) {
    return source == 1 || source == 2;
}

} // namespace

// Both need the units (standard command 1 first) and a usable file; otherwise they touch
// neither the hardware nor the file and fail. A missing file loads the defaults.
StatusWord CDacSrv::ReadIniSettings(ModuleLink* module, const char* file, const char* section) {
    if (!UnitsKnown())
        return ERR_FAILED;
    IniFileScope scope(*this, file, IniFileScope::Mode::Load);
    if (!scope.Ok())
        return ERR_FAILED;
    const IniSection ini(scope, section);
    const RegIo dac = Dac(module);

    SetMasterBits(module, ini.ReadDecimal(settings::kMasterMode));
    IgnoreStatus(dac.UpdateField(reg::kChanMaskBits, ini.ReadAutoBase(settings::kChannelMask)));
    IgnoreStatus(dac.UpdateField(reg::kDataFormat, ini.ReadDecimal(settings::kDataFormat)));
    SetCodeType(module, ini.ReadDecimal(settings::kCodeType));

    // flag15 has no key: bit 15 keeps its value.
    DacStartMode mode{};
    for (const StartKey& k : kStartKeys)
        mode.*k.field = ini.ReadDecimal(k.key);
    SetStartConditions(module, mode);

    const uint32_t delayEnable = ini.ReadDecimal(kStartDelayKeys.enableKey);
    const uint32_t delayCounter = ini.ReadDecimal(kStartDelayKeys.counterKey);
    SetCounter(module, kStartDelayKeys.enableBit, kStartDelayKeys.counterReg, delayEnable,
               delayCounter);

    Clocking c;
    c.source = ini.ReadAutoBase(settings::kClockSource);
    // The fixed sources replace the value read by their own frequency.
    c.clock = ini.ReadReal(settings::kBaseExternalClockValue);
    c.rate = ini.ReadReal(settings::kSamplingRate);
    ApplyClocking(module, ClockOps::Generic, &c);
    return scope.Finish();
}

// A key whose value the service cannot deliver (no master unit, no shared block) is not written,
// so the section keeps what an earlier save stored there. A write the settings layer refuses
// makes the save fail (ERR_FAILED) instead of reporting settings as saved that are not.
// The save replaces the file once, at its end (for a device service, at the end of the
// device's save); a save that cannot be completed leaves the file as it was and fails.
StatusWord CDacSrv::WriteIniSettings(ModuleLink* module, const char* file, const char* section) {
    if (!UnitsKnown())
        return ERR_FAILED;
    IniFileScope scope(*this, file, IniFileScope::Mode::Save);
    if (!scope.Ok())
        return ERR_FAILED;
    const IniSection ini(scope, section);
    const RegIo dac = Dac(module);

    ini.WriteUnsigned(settings::kMasterMode.key, GetMasterBits(module));
    ini.WriteUnsigned(settings::kChannelMask.key, dac.FieldIgnoringStatus(reg::kChanMaskBits));

    Clocking c;
    const bool haveClock = ReadClock(module, ClockOps::Generic, &c) == STATUS_OK;
    ini.WriteUnsigned(settings::kClockSource.key, c.source);
    if (haveClock && !IsReferenceSource(c.source))
        ini.WriteReal(settings::kBaseExternalClockValue.key, c.clock);
    if (haveClock && ReadRate(module, ClockOps::Generic, &c) == STATUS_OK)
        ini.WriteReal(settings::kSamplingRate.key, c.rate);

    ini.WriteUnsigned(settings::kDataFormat.key, dac.FieldIgnoringStatus(reg::kDataFormat));
    uint32_t codeType = 0;
    if (GetCodeType(module, &codeType) == STATUS_OK)
        ini.WriteUnsigned(settings::kCodeType.key, codeType);

    DacStartMode mode{};
    if (CDacSrv::GetStartMode(module, &mode) == STATUS_OK) {
        for (const StartKey& k : kStartKeys)
            ini.WriteUnsigned(k.key.key, mode.*k.field);
    }

    for (const CounterKeys& c : kSavedCounters) {
        const uint32_t ctrl = dac.ReadIgnoringStatus(reg::kCtrl);
        const uint32_t counter = dac.ReadIgnoringStatus(c.counterReg);
        ini.WriteUnsigned(c.enableKey.key, (ctrl & c.enableBit) ? 1u : 0u);
        ini.WriteUnsigned(c.counterKey.key, counter);
    }

    return scope.Finish();
}

} // namespace mdac
