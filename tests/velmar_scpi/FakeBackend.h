// A device for the command-tree tests: it keeps each setting as the driver would report it,
// refuses what it is told to refuse, and records the calls.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Backend.h"

namespace velmar_scpi {

// Plays the device in memory: setters store a value, getters hand it back, and sample data piles
// up in a byte vector. Calls that can be refused pass through Make, which logs the call's name and
// then answers with the value, or with an error when refuse holds that name. Setters touch their
// field after Make has agreed, so a refused call leaves the old value in place. Tests steer the
// device by writing its public fields and check the same fields afterwards.
class FakeBackend : public Backend {
public:
    std::vector<std::string> calls;
    // GetWord reads through operator[], so a word not listed here and not yet set reads as 0.
    std::map<Word, uint32_t> words{{Word::ChannelMask, 1}, {Word::CodeType, 1}};
    double rate = 1e6, clock = 100e6;
    uint32_t source = 1;
    bool enabled = false;
    StartMode start;
    CounterValue counters[3];
    // The row is the ChannelValue as an integer and the column the channel counted from 0, so ch
    // must be 0 or 1.
    double channel[3][2] = {{1, 1}, {500, 500}, {0, 0}};
    std::vector<uint8_t> received;
    uint64_t total = 0;
    std::string refuse; // the call name that answers with an error status
    std::string lastPath, lastSection;
    bool lastDefaults = false;
    // One size per Put; StartReceived does not clear it, so it spans several blocks.
    std::vector<std::size_t> pieces;
    DataFormat format; // what Format() reports

    template <class T>
    Got<T> Make(const char* name, T v) {
        // Logged before the refusal check, so a refused attempt shows up in calls too.
        calls.push_back(name);
        Got<T> g;
        g.command = name;
        // The refused answer carries no copy of v and does not set have, which is what the setters
        // test before storing.
        if (refuse == name) {
            g.kind = Outcome::Error;
            g.status = "ERR_NOT_SUPPORTED";
            g.note = "refused by the fake";
            return g;
        }
        g.value = v;
        g.have = true;
        return g;
    }
    // For calls without a value: the dummy 0 is dropped when the Got<int> becomes an Outcome.
    Outcome Plain(const char* name) { return Make<int>(name, 0); }

    Identity Identify() override { return Identity{"EKODACVelmar", 0x1234, "1.0", 2, 1, 50e6, ""}; }
    Got<bool> Available() override { return Make("AVAIL", true); }
    // The type is spelled out because the literal alone would deduce Got<int>, not the declared
    // return type.
    Got<uint32_t> DeviceStatus() override { return Make<uint32_t>("GET_STATUS", 0x11); }
    Got<double> Rate() override { return Make("GET_RATE", rate); }
    Got<double> SetRate(double hz) override {
        auto g = Make("SET_RATE", hz);
        if (g.have) {
            // The rate is the clock over a whole divisor of at least 1: 3 MHz from 100 MHz gives
            // 33.3, rounded to 33, so 3030303.03 Hz is stored and reported.
            rate = clock / std::max(1.0, std::floor(clock / hz + 0.5));
            g.value = rate;
        }
        return g;
    }
    Got<ClockValue> Clock() override { return Make("GET_CLK", ClockValue{source, clock}); }
    Got<ClockValue> SetClock(double hz, uint32_t src) override {
        auto g = Make("SET_CLK", ClockValue{src, hz});
        // The rate is not recomputed here; it keeps its value until the next SetRate.
        if (g.have) {
            clock = hz;
            source = src;
        }
        return g;
    }
    Got<StartMode> GetStartMode() override { return Make("GET_START", start); }
    Got<StartMode> SetStartMode(const StartMode& m) override {
        auto g = Make("SET_START", m);
        if (g.have) {
            start = m;
        }
        return g;
    }
    Got<uint32_t> GetWord(Word w) override { return Make("GET_WORD", words[w]); }
    Got<uint32_t> SetWord(Word w, uint32_t v) override {
        auto g = Make("SET_WORD", v);
        if (g.have) {
            words[w] = v;
        }
        return g;
    }
    unsigned WordBits(Word w) override {
        return w == Word::CodeType ? 4 : w == Word::ChannelMask ? 16 : 8;
    }
    Got<bool> Enabled() override { return Make("ENABLED", enabled); }
    Got<bool> Enable(bool on) override {
        auto g = Make("ENABLE", on);
        if (g.have) {
            enabled = on;
        }
        return g;
    }
    Got<CounterValue> GetCounter(Counter c) override {
        return Make("GET_COUNTER", counters[static_cast<int>(c)]);
    }
    Got<CounterValue> SetCounter(Counter c, CounterValue v) override {
        auto g = Make("SET_COUNTER", v);
        if (g.have) {
            counters[static_cast<int>(c)] = v;
        }
        return g;
    }
    Got<double> GetChannel(ChannelValue v, uint32_t ch) override {
        return Make("GET_CHAN", channel[static_cast<int>(v)][ch]);
    }
    Got<double> SetChannel(ChannelValue v, uint32_t ch, double value) override {
        auto g = Make("SET_CHAN", value);
        if (g.have) {
            channel[static_cast<int>(v)][ch] = value;
        }
        return g;
    }
    Outcome Do(Action) override { return Plain("ACTION"); }
    // Bypasses Make, so refuse has no effect; the entry holds the arguments but not which Sub was
    // asked for, e.g. "SUB 3 255".
    Outcome DoSub(Sub, const std::vector<uint32_t>& args) override {
        std::string s = "SUB";
        for (uint32_t a : args) {
            s += " " + std::to_string(a);
        }
        calls.push_back(s);
        return {};
    }
    std::size_t SubArgs(Sub s) override {
        return s == Sub::Reg9Fields ? 3 : s == Sub::TableOff ? 0 : s == Sub::CtrlWord ? 2 : 1;
    }
    Outcome LoadTable(uint32_t, const std::array<uint32_t, 14>&) override { return Plain("TABLE"); }
    Outcome Specific(uint32_t, const std::vector<uint32_t>&) override { return Plain("SPECIFIC"); }
    std::vector<uint8_t> record;
    Got<uint32_t> UnitWord() override { return Make<uint32_t>("GET_UNIT", 0x50005); }
    Got<std::vector<uint32_t>> ConfigWords() override {
        return Make("GET_CONFIG", std::vector<uint32_t>{16, 1, 1, 50000000, 500, 8192, 2});
    }
    Got<std::vector<uint8_t>> Record(uint32_t code, const std::vector<uint8_t>& in) override {
        // Make adds its own entry, so one call leaves two: "RECORD 6", then "RECORD".
        calls.push_back("RECORD " + std::to_string(code));
        if (code % 2 == 0) {
            record = in; // a set
        }
        // An even code echoes its input; an odd one returns the stored record, or its input while
        // nothing is stored.
        return Make("RECORD", code % 2 == 0 ? in : (record.empty() ? in : record));
    }
    Outcome Save(const std::string& path, const std::string& section) override {
        // Noted before the outcome is known, and no file is written, so a non-empty lastPath means
        // the call got this far.
        lastPath = path;
        lastSection = section;
        return Plain("WRITE_INI");
    }
    Outcome Load(const std::string& path, const std::string& section, bool d) override {
        lastPath = path;
        lastSection = section;
        lastDefaults = d;
        return Plain("READ_INI");
    }
    Got<DataFormat> Format() override { return Make("FORMAT", format); }
    Outcome Put(const std::vector<uint8_t>& b) override {
        pieces.push_back(b.size());
        received.insert(received.end(), b.begin(), b.end());
        total += b.size();
        return Plain("PUT_DATA");
    }
    Outcome PutVolts(const std::vector<double>& v) override {
        for (double x : v) {
            // Full scale is 0.5 V: 0.5 becomes 32767 and -0.5 becomes -32767, stored low byte
            // first as 01 80. Inputs must stay near that range to fit 16 bits.
            const auto code = static_cast<int16_t>(std::lround(x * 1000 / 500 * 32767));
            received.push_back(static_cast<uint8_t>(code & 0xFF));
            received.push_back(static_cast<uint8_t>((code >> 8) & 0xFF));
        }
        total = received.size();
        return Plain("PUT_DATA");
    }
    void StartReceived() override {
        received.clear();
        total = 0;
    }
    const std::vector<uint8_t>& Received(uint64_t* t) override {
        *t = total;
        // A reference to the live vector: a later Put or StartReceived changes what the caller
        // sees.
        return received;
    }
    std::vector<double> Preview(uint32_t, std::size_t start, std::size_t count) override {
        std::vector<double> v;
        // start and count are in 16-bit samples, not bytes; a start past the end gives an empty
        // result and an odd last byte is skipped.
        for (std::size_t i = start; i < received.size() / 2 && v.size() < count; ++i) {
            const auto code = static_cast<int16_t>(received[2 * i] | (received[2 * i + 1] << 8));
            v.push_back(code * 0.5 / 32767);
        }
        return v;
    }
};

} // namespace velmar_scpi
