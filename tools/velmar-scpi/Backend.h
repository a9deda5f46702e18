// What the SCPI commands need from the device: one call per DAC command family, in plain
// values. HostkitBackend (over the typed host library) is the one the server uses; the tests
// and the fuzz target put a fake behind the same calls. Every call reports the driver's status
// name and, for a refusal, the reason; `value` holds the read-back of what the driver applied,
// never the request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmar_scpi {

struct Outcome {
    enum Kind { Ok, Warning, Error, HostError };
    Kind kind = Ok;
    std::string command; // the driver command's name ("SET_RATE")
    std::string status;  // the driver's status name ("ERR_NOT_SUPPORTED"); empty for HostError
    std::string note;    // why, in one sentence (may be empty)
    bool good() const { return kind == Ok; }
};

template <class T>
struct Got : Outcome {
    T value{};
    bool have = false; // a read-back was made
};

// Words one command sets and another reads.
enum class Word { ChannelMask, Format, CodeType, Master, CtrlBit7, Reg9Low, Reg9Bit7 };
enum class Counter { StartDelay, OutputSample, SkipSample };
enum class ChannelValue { Gain, RangeMv, BiasMv };
enum class Action { FifoReset, MainPulse, AuxAction, Acquire, Relinquish };
enum class Sub { Reg9Fields, TableOff, Reg9Bit8, Reg9Bit0Inv, CtrlWord, Count };

struct CounterValue {
    bool enable = false;
    uint32_t value = 0;
};

struct StartMode {
    uint32_t startSource = 0, startInvert = 0, startMode = 0;
    uint32_t stopSource = 0, stopInvert = 0, flag15 = 0;
};

struct ClockValue {
    uint32_t source = 0;
    double hz = 0;
};

// How the module reads sample data now.
struct DataFormat {
    uint32_t codeType = 1;
    uint32_t bits = 16;
    double rangeMv = 500;
    uint32_t channels = 2; // channel count of the module
    uint32_t selected = 1; // channels the mask selects (words go to them in turn)
    uint32_t wordBytes() const { return bits <= 16 ? 2 : 4; }
};

struct Identity {
    std::string model;         // "EKODACVelmar"
    uint32_t pid = 0;          // the module's pid: the serial number
    std::string driverVersion; // "1.0.0"
    uint32_t channels = 2;
    double minRate = 1, maxRate = 1e9; // the module's sampling-rate range, Hz
    std::string board;                 // empty: a private board
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual Identity Identify() = 0;
    virtual Got<bool> Available() = 0; // also brings the service up
    virtual Got<uint32_t> DeviceStatus() = 0;

    virtual Got<double> Rate() = 0;
    virtual Got<double> SetRate(double hz) = 0;
    virtual Got<ClockValue> Clock() = 0;
    virtual Got<ClockValue> SetClock(double hz, uint32_t source) = 0;
    virtual Got<StartMode> GetStartMode() = 0;
    virtual Got<StartMode> SetStartMode(const StartMode& m) = 0;

    virtual Got<uint32_t> GetWord(Word w) = 0;
    virtual Got<uint32_t> SetWord(Word w, uint32_t v) = 0;
    virtual unsigned WordBits(Word w) = 0;

    virtual Got<bool> Enabled() = 0;
    virtual Got<bool> Enable(bool on) = 0;
    virtual Got<CounterValue> GetCounter(Counter c) = 0;
    virtual Got<CounterValue> SetCounter(Counter c, CounterValue v) = 0;
    virtual Got<double> GetChannel(ChannelValue v, uint32_t channel) = 0;
    virtual Got<double> SetChannel(ChannelValue v, uint32_t channel, double value) = 0;

    virtual Outcome Do(Action a) = 0;
    virtual Outcome DoSub(Sub s, const std::vector<uint32_t>& args) = 0;
    virtual std::size_t SubArgs(Sub s) = 0;
    virtual Outcome LoadTable(uint32_t flag, const std::array<uint32_t, 14>& entries) = 0;
    virtual Outcome Specific(uint32_t code, const std::vector<uint32_t>& args) = 0;

    // The commands without a typed call: the unit word, the configuration (bits, encoding,
    // minimum and maximum rate, output range, FIFO size, channels), and a record command of
    // the short list the instrument allows (auxiliary parameters and block, GET_SPECIFIC:
    // records without addresses or file names); value: the record afterwards.
    virtual Got<uint32_t> UnitWord() = 0;
    virtual Got<std::vector<uint32_t>> ConfigWords() = 0;
    virtual Got<std::vector<uint8_t>> Record(uint32_t code, const std::vector<uint8_t>& in) = 0;

    // Settings files: the path is already checked to lie in the settings folder.
    virtual Outcome Save(const std::string& path, const std::string& section) = 0;
    virtual Outcome Load(const std::string& path, const std::string& section,
                         bool defaultsIfMissing) = 0;

    // Sample data: the module's format, one piece of code words (whole words, little-endian) as
    // the board takes them, or volts to encode.
    virtual Got<DataFormat> Format() = 0;
    virtual Outcome Put(const std::vector<uint8_t>& bytes) = 0;
    virtual Outcome PutVolts(const std::vector<double>& volts) = 0;
    // What the board received since the last StartReceived (at most `keep` bytes are kept;
    // *total counts them all).
    virtual void StartReceived() = 0;
    virtual const std::vector<uint8_t>& Received(uint64_t* total) = 0;
    // The volts of one channel (0-based) that the received words decode to, frames [start,
    // start + count).
    virtual std::vector<double> Preview(uint32_t channel, std::size_t start, std::size_t count) = 0;
};

} // namespace velmar_scpi
