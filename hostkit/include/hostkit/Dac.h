// The typed DAC commands: one call per DAC command and device sub-command of the driver's DAC
// service, taking and returning C++ values, each returning a Result<T> (hostkit/Status.h): the
// driver's status word, the read-back of what the driver applied, remarks, and the command's own
// register trace.
//
// Truth rules (the ones velmarctl has always shown):
//  - a set is followed by the matching get; `applied` is what that read-back reports, never the
//    request. When the read-back fails, or the driver did not act, `applied` is empty and `asked`
//    holds the request: nothing is reported as done that did not happen;
//  - a warning status (WARN_NOT_APPLICABLE, WARN_BAD_CHANNEL) is no success: Ok() is false and
//    Warned() true; a note says what it means and what to do next;
//  - a command meant to reach a register that reached none says so (noRegister, and a note);
//  - requests the driver rounds or narrows get a note "asked X, applied Y"; requests beyond what
//    the module can do get a warning.
//
// Commands are rows: the word settings (WordSetting), the per-channel values (ChannelValue),
// the counters (CounterKind), the plain commands (PlainCommand) and the device sub-commands
// (SubCommand) each have a table (Rows()) that front-ends read for names and help; a new command
// of one of these kinds is one row there and one enum value here. Every call runs as
//   Begin (marks a shared board as used, drops earlier read-backs from the trace)
//   -> the driver calls -> Explain (the status's remarks; ends the trace if the call did not).
//
// Example:
//   mdac::hostkit::Session s;
//   StatusWord st;
//   if (!s.Open({}, &st).empty()) ...;            // private board, built-in image
//   mdac::hostkit::Dac dac(s);
//   dac.QueryAvailable();                         // brings the service up
//   dac.SetMaster(mdac::hostkit::MasterUnit::Dac);
//   auto r = dac.SetRate(1.5e6);                  // r.status, *r.applied == 1.5e6 Hz or nearest
//   for (auto& n : r.notes) std::puts(n.text.c_str());
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <mdacvelmar/mdacvelmar.h>

#include "hostkit/Samples.h"
#include "hostkit/Session.h"
#include "hostkit/Status.h"

namespace mdac::hostkit {

// Master unit (bit 0 the DacUnit, bit 1 the MainUnit).
enum class MasterUnit : uint32_t { None = 0, Dac = 1, Main = 2, Both = 3 };
const char* MasterName(MasterUnit m); // "none", "dac", "main", "both"
// By name (none, dac, main, both) or number 0 to 3.
std::optional<MasterUnit> ParseMasterUnit(const std::string& s);

// Clock source numbers of the carrier (register 3 of the master unit). This device keeps one
// converter clock and does not use the source; other numbers may be passed as
// static_cast<ClockSource>(n).
enum class ClockSource : uint32_t {
    SystemReference = 0,
    Reference1 = 1,
    Reference2 = 2,
    External = 3,
};

// Channels by bit (bit n: channel n); 16 bits as the mask field.
using ChannelSet = std::bitset<16>;

// Words that one code sets and another gets.
enum class WordSetting { ChannelMask, Format, CodeType, CtrlBit7, Reg9Low, Reg9Bit7, Master };
enum class WordKind { Number, Mask, CodeType, Flag, Master };
struct WordRow {
    WordSetting id;
    const char* name; // velmarctl's command name
    uint32_t setCode, getCode;
    WordKind kind;
    unsigned bits; // width of the field (wider requests are the caller's error)
    const char* help;
};
const std::vector<WordRow>& WordRows();
const WordRow& RowOf(WordSetting id);
// The word as the remarks show it: "3 (both)", "0x00000003", "1 (two's complement)", "7".
std::string WordText(WordSetting id, uint32_t v);

// Per-channel values: gain code (unitless), output range and bias in mV.
enum class ChannelValue { Gain, OutRange, Bias };
struct ChannelRow {
    ChannelValue id;
    const char* name;
    uint32_t setCode, getCode;
    double toDriver;  // value in the call's unit * toDriver = value in the driver's record
    const char* unit; // "" or "mV"
    const char* help;
};
const std::vector<ChannelRow>& ChannelRows();
const ChannelRow& RowOf(ChannelValue id);

// Counters of the DacUnit, in samples.
enum class CounterKind { StartDelay, OutputSample, SkipSample };
struct CounterRow {
    CounterKind id;
    const char* name;
    uint32_t setCode, getCode;
    const char* help;
};
const std::vector<CounterRow>& CounterRows();
const CounterRow& RowOf(CounterKind id);
struct Counter {
    bool enable = false;
    uint32_t value = 0;
};

// Commands without a record.
enum class PlainCommand { FifoReset, MainPulse, AuxAction, Acquire, Relinquish };
struct PlainRow {
    PlainCommand id;
    const char* name;
    uint32_t code;
    bool registers; // meant to reach a register
    const char* help;
};
const std::vector<PlainRow>& PlainRows();
const PlainRow& RowOf(PlainCommand id);

// Device sub-commands of DAC_CMD_SET_SPECIFIC (LoadTable and Specific have their own calls).
enum class SubCommand {
    SetReg9Fields,
    TableOff,
    SetReg9Bit8,
    SetReg9Bit0Inv,
    WriteCtrlWord,
    SetCount
};
struct SubRow {
    SubCommand id;
    const char* name;
    uint32_t code;
    std::vector<const char*> args; // argument names in order
    std::vector<unsigned> bits;    // width of each argument (none given: 32 bits)
    const char* help;
};
const std::vector<SubRow>& SubRows();
const SubRow& RowOf(SubCommand id);

// Start and stop conditions (register 5 of the master unit); fields as the driver's record.
struct StartMode {
    uint32_t startSource = 0; // 5 bits
    uint32_t startInvert = 0; // 1 bit
    uint32_t startMode = 0;   // 1 bit
    uint32_t stopSource = 0;  // 5 bits
    uint32_t stopInvert = 0;  // 1 bit
    uint32_t flag15 = 0;      // 1 bit
};
bool operator==(const StartMode& a, const StartMode& b);

struct ClockReading {
    uint32_t source = 0;          // the clock source the driver holds (see Clock)
    double clockHz = 0;           // the device clock
    std::optional<double> rateHz; // with the rate (read with it, or set with it)
};

struct Availability {
    bool available = false; // both units found
    uint32_t word = 0;      // the availability word as the driver wrote it
    uint32_t attributes = 0;
};

struct UnitInfo {
    uint32_t word = 0xFFFFFFFFu;
    std::optional<uint32_t> dacUnit; // empty: the driver knows no DacUnit yet
    bool flag = false;               // bit 16
};

struct IniPlace {
    std::string file;    // as given to the driver ("./" before a bare file name)
    std::string section; // the section used
};

struct ServiceEntry {
    std::string name;
    uint32_t attributes = 0, slot = 0;
};
struct ModuleInfo {
    StatusWord infoStatus = 0, versionStatus = 0, listStatus = 0, configStatus = 0;
    std::string model;
    uint32_t typeCode = 0, version = 0;
    uint32_t driverVersion = 0;
    uint32_t serviceCount = 0;
    std::vector<ServiceEntry> services;
    DacConfig config{};
    std::string identityReport;
    bool madeByInitAuto = true;
    int32_t creationResult = 0;
    std::string library;
    std::string board; // empty: private
};

struct DialogReport {
    int32_t result = 0; // what the dialog library's entry returned
    bool libraryLoaded = false;
    uint32_t value = 0; // what it delivered through its fourth argument
    // When the library did not load (and the service is up): the file the driver looked for and
    // the loader's reason, as the same load made by the host library gives it.
    std::string tried, reason;
};

struct PutReport {
    uint32_t bytes = 0;             // handed to the driver
    bool reached = false;           // the board received a buffer
    std::optional<Encoded> encoded; // for millivolt samples: the encoder's report
    SampleFormat format;            // the format used (millivolt samples)
};

// What a call reports when it is not one of the typed ones: the command's name (velmarctl's),
// whether it is meant to reach a register.
struct CommandInfo {
    std::string name;
    bool registers = true;
};

class Dac {
public:
    explicit Dac(Session& s) : s_(s) {}
    Session& session() { return s_; }

    // Standard commands.
    Result<Availability> QueryAvailable(); // velmarctl avail
    Result<Nothing> Plain(PlainCommand c);
    Result<Nothing> Acquire() { return Plain(PlainCommand::Acquire); }
    Result<Nothing> Relinquish() { return Plain(PlainCommand::Relinquish); }
    Result<Nothing> FifoReset() { return Plain(PlainCommand::FifoReset); }
    Result<Nothing> MainPulse() { return Plain(PlainCommand::MainPulse); }
    Result<Nothing> AuxAction() { return Plain(PlainCommand::AuxAction); }
    Result<UnitInfo> Unit();                  // DAC_CMD_GET_UNIT
    Result<uint32_t> Status();                // DAC_CMD_GET_STATUS
    Result<DacConfig> Config();               // DAC_CMD_GET_CONFIG
    Result<ModuleInfo> Info();                // module, version, services, configuration, identity
    Result<bool> CheckCommand(uint32_t code); // SIDECMD_CHECKCMD
    // Any command with a record of bytes (at least 1024 bytes of room are given to the driver);
    // applied: the first `shown` bytes of the record afterwards. Codes whose record holds an
    // address (DAC_CMD_PUT_DATA, DAC_CMD_SET_SPECIFIC) are refused (hostError).
    Result<std::vector<uint8_t>> Raw(uint32_t code, const std::vector<uint8_t>& record,
                                     size_t shown);

    // Words: the generic row call and the typed ones.
    Result<uint32_t> GetWord(WordSetting w);
    Result<uint32_t> SetWord(WordSetting w, uint32_t value);
    Result<ChannelSet> ChannelMask();
    Result<ChannelSet> SetChannelMask(ChannelSet channels);
    Result<uint32_t> Format(); // data format, 8 bits (the device names no formats)
    Result<uint32_t> SetFormat(uint32_t format);
    Result<CodeType> GetCodeType(); // the driver may hold one without a CodeType name (2-15)
    Result<CodeType> SetCodeType(CodeType t);
    Result<MasterUnit> Master();
    Result<MasterUnit> SetMaster(MasterUnit m);
    Result<bool> CtrlBit7();
    Result<bool> SetCtrlBit7(bool on);
    Result<uint32_t> Reg9Low();
    Result<uint32_t> SetReg9Low(uint32_t v);
    Result<bool> Reg9Bit7();
    Result<bool> SetReg9Bit7(bool on);

    // Clock and rate.
    Result<double> Rate();             // Hz
    Result<double> SetRate(double hz); // applied: the rate the driver obtained
    Result<ClockReading> Clock(bool withRate = false);
    // The clock (and with rateHz the sampling rate, DAC_CMD_SET_CLK_RATE); applied: the clock
    // (and rate) the driver reports afterwards, with the clock source it holds (the master
    // unit's clock-source register, 0 without one: this device selects no source, so that is
    // not the request; a note says so when they differ).
    Result<ClockReading> SetClock(double clockHz, ClockSource source = ClockSource::Reference1,
                                  std::optional<double> rateHz = std::nullopt);
    Result<StartMode> GetStartMode();
    Result<StartMode> SetStartMode(const StartMode& m);

    // Output and counters.
    // The output enable as the board holds it (bit 5 of the DacUnit's control register): the
    // driver has no command that reads it, so hasStatus is false.
    Result<bool> Enabled();
    Result<bool> Enable(bool on); // applied: the board's enable bit afterwards
    Result<Counter> GetCounter(CounterKind k);
    Result<Counter> SetCounter(CounterKind k, Counter c);

    // Per-channel values (gain code; output range and bias in mV).
    Result<double> GetChannelValue(ChannelValue v, uint32_t channel);
    Result<double> SetChannelValue(ChannelValue v, uint32_t channel, double value);
    Result<double> Gain(uint32_t ch) { return GetChannelValue(ChannelValue::Gain, ch); }
    Result<double> SetGain(uint32_t ch, double code) {
        return SetChannelValue(ChannelValue::Gain, ch, code);
    }
    Result<double> OutRangeMv(uint32_t ch) { return GetChannelValue(ChannelValue::OutRange, ch); }
    Result<double> BiasMv(uint32_t ch) { return GetChannelValue(ChannelValue::Bias, ch); }
    Result<double> SetBiasMv(uint32_t ch, double mv) {
        return SetChannelValue(ChannelValue::Bias, ch, mv);
    }

    // Device sub-commands (DAC_CMD_SET_SPECIFIC).
    Result<Nothing> Sub(SubCommand c, const std::vector<uint32_t>& args);
    Result<Nothing> SetReg9Fields(bool b1, bool b2, uint32_t f34) {
        return Sub(SubCommand::SetReg9Fields, {b1 ? 1u : 0u, b2 ? 1u : 0u, f34});
    }
    Result<Nothing> TableOff() { return Sub(SubCommand::TableOff, {}); }
    Result<Nothing> SetReg9Bit8(uint32_t on) { return Sub(SubCommand::SetReg9Bit8, {on}); }
    Result<Nothing> SetReg9Bit0Inv(uint32_t flag) {
        return Sub(SubCommand::SetReg9Bit0Inv, {flag});
    }
    Result<Nothing> WriteCtrlWord(uint32_t index, uint32_t value) {
        return Sub(SubCommand::WriteCtrlWord, {index, value});
    }
    Result<Nothing> SetCount(uint32_t n) { return Sub(SubCommand::SetCount, {n}); }
    Result<Nothing> LoadTable(uint32_t flag, const std::array<uint32_t, SPEC_TABLE_ENTRIES>& e);
    Result<Nothing> Specific(uint32_t code, const std::vector<uint32_t>& args);

    // DAC_CMD_PROP_DIALOG: the property dialog (the library the init key "dlgtype" names, else
    // the default one). Brings the service up first when no availability query has (a note
    // says so). A library that loaded stays loaded until the session ends.
    Result<DialogReport> PropertyDialog();

    // Settings file (DAC_CMD_WRITE_INI / DAC_CMD_READ_INI). section empty: the session's
    // default (the service name given, else DACVELMAR). A load of a file that does not exist is
    // refused (hostError) unless defaultsIfMissing; what cannot be a settings file (a folder,
    // a FIFO, a device) is refused before the driver is called.
    Result<IniPlace> Save(const std::string& file, const std::string& section = {});
    Result<IniPlace> Load(const std::string& file, const std::string& section = {},
                          bool defaultsIfMissing = false);

    // Sample data.
    // The format the module reads its data in now (configuration, code type, mask, rate). No
    // command of its own: the look-ups stay in the session's trace (Session::TakeTrace drops
    // them; the next call's Begin does).
    Result<SampleFormat> ModuleFormat();
    // DAC_CMD_PUT_DATA with bytes as they stand; what the board received becomes the session's
    // last data (Session::LastData).
    Result<PutReport> PutData(const std::vector<uint8_t>& bytes);
    // Samples in mV, frame by frame (one value per selected channel in turn), encoded after the
    // module's format (or `format` when given) and handed over as PutData does. A warning when
    // samples were clamped to the output range.
    Result<PutReport> PutMillivolts(const std::vector<double>& mv,
                                    std::optional<SampleFormat> format = std::nullopt);
    Result<PutReport> PutVolts(const std::vector<double>& volts,
                               std::optional<SampleFormat> format = std::nullopt);

    // For front-ends that run their own commands on the session: the same begin and end as the
    // typed calls (Explain adds the status's remarks and the no-register note).
    void Begin();
    template <class T>
    void End(const CommandInfo& c, Result<T>& r) {
        Explain(c, r);
    }
    void Explain(const CommandInfo& c, ResultBase& r);
    // Ends the command's own trace: accesses after this (read-backs) are not in r.trace.
    void EndTrace(ResultBase& r);

private:
    Session& s_;
};

// The remarks of a status on a command, as Dac::Explain makes them (for front-ends that call
// Session::Ctrl themselves).
void Explain(Session& s, const CommandInfo& c, ResultBase& r);
void EndTrace(Session& s, ResultBase& r);

// The settings-file section as the driver's reader finds it: each key with its value, in file
// order (empty when the file, the section or any key is missing). Error text in *error when the
// file cannot be opened at all.
std::vector<std::pair<std::string, std::string>> ReadSettingsSection(const std::string& file,
                                                                     const std::string& section,
                                                                     std::string* error = nullptr);
// A bare file name gets "./" (the Windows profile functions would put it in the Windows folder).
std::string LocalSettingsPath(const std::string& file);

} // namespace mdac::hostkit
