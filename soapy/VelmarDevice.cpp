// SoapySDR device "velmar": the EKODACVelmar module as a TX-only SoapySDR device, a host of the
// shipped driver (VelmarHost) on a virtual board that plays in time. Streams map onto the
// driver's commands: setupStream selects the channels and empties the FIFO, activateStream
// programs the counters and enables the output, writeStream hands samples over with
// DAC_CMD_PUT_DATA no faster than the FIFO level in the status word leaves room for,
// deactivateStream stops the output, readStreamStatus reports the board's underruns.
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.hpp>
#include <SoapySDR/Registry.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VelmarHost.h"
#include "hostkit/VirtualBoardStream.h"

namespace mdac::soapy {
namespace {

using Clock = std::chrono::steady_clock;
using testbed::VirtualBoard;

constexpr size_t kMtu = 4096; // frames per DAC_CMD_PUT_DATA at most

enum class Format { CS16, S16, CF32, F32 };
struct FormatRow {
    const char* name;
    Format format;
};
const FormatRow kFormats[] = {{SOAPY_SDR_CS16, Format::CS16},
                              {SOAPY_SDR_S16, Format::S16},
                              {SOAPY_SDR_CF32, Format::CF32},
                              {SOAPY_SDR_F32, Format::F32}};

std::string FormatList() {
    std::string out;
    for (const FormatRow& f : kFormats)
        out += std::string(out.empty() ? "" : ", ") + f.name;
    return out;
}

// Clock sources by name: the source number the driver is given and the frequency.
struct ClockRow {
    const char* name;
    uint32_t source;
    double hz; // 0: the external frequency set with setMasterClockRate
};
const ClockRow kClocks[] = {{"internal", 4, 10e6},
                            {"refgen1", 1, VelmarHost::kRefGen1Hz},
                            {"refgen2", 2, VelmarHost::kRefGen2Hz},
                            {"external", 3, 0}};

std::runtime_error Error(const std::string& what) {
    SoapySDR::logf(SOAPY_SDR_ERROR, "velmar: %s", what.c_str());
    return std::runtime_error("velmar: " + what);
}

// An argument refused: not logged here, since SoapySDR's find calls the parser as well; the
// caller that makes something logs it.
std::runtime_error BadArgument(const std::string& what) {
    return std::runtime_error("velmar: " + what);
}

uint64_t ParseCount(const std::string& key, const std::string& value, uint64_t max) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || value[0] == '-' || *end || errno || v > max)
        throw BadArgument(key + "=" + value + ": not a whole number from 0 to " +
                          std::to_string(max));
    return v;
}

struct TxStream {
    bool open = true, active = false;
    Format format = Format::CS16;
    std::vector<size_t> channels; // as given; buffs[i] belongs to channels[i]
    std::vector<size_t> order;    // buffer indices in ascending channel order (frame layout)
    bool haveOutputCount = false, haveDelay = false;
    uint32_t outputCount = 0, delay = 0;
    std::unique_ptr<testbed::BoardStream> board; // the driver's commands of the stream
    uint64_t reported = 0;                       // underruns handed to readStreamStatus
    uint64_t burstEnds = 0; // underruns that were the end of a burst (not counted as ones)
    std::vector<long long> times;
    bool burstEnded = false;                  // the last write carried END_BURST
    bool endSeen = false, endPending = false; // the end of the output, and not yet reported
    std::vector<uint16_t> scratch;
};

class VelmarDevice final : public SoapySDR::Device {
public:
    VelmarDevice(std::unique_ptr<VelmarHost> host, std::string board)
        : host_(std::move(host)), board_(std::move(board)) {
        range_ = host_->Config().outRange / 1000.0;
        if (range_ <= 0)
            range_ = 0.5;
    }
    ~VelmarDevice() override {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& s : streams_)
            if (s->active) {
                uint32_t off = 0; // the output stops with the device; a failure is only logged
                Try(DAC_CMD_ENABLE, &off, "DAC_CMD_ENABLE");
            }
    }

    // Identification.
    std::string getDriverKey() const override { return "velmar"; }
    std::string getHardwareKey() const override { return "EKODACVelmar"; }
    SoapySDR::Kwargs getHardwareInfo() const override {
        char hex[16];
        SoapySDR::Kwargs info;
        std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(host_->TypeCode()));
        info["type"] = hex;
        std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(host_->Pid()));
        info["pid"] = hex;
        info["board"] = board_.empty() ? "(the module's own virtual board)" : board_;
        info["driver_library"] = host_->LibraryPath();
        info["output_range_v"] = std::to_string(range_);
        info["sample_bits"] = std::to_string(host_->Config().bits);
        info["fifo_words"] = std::to_string(FifoWords());
        return info;
    }

    // Channels: TX only.
    size_t getNumChannels(const int direction) const override {
        return direction == SOAPY_SDR_TX ? host_->Config().chanCnt : 0;
    }
    bool getFullDuplex(const int, const size_t) const override { return false; }
    SoapySDR::Kwargs getChannelInfo(const int direction, const size_t channel) const override {
        CheckChannel(direction, channel);
        return {{"output", "DAC channel " + std::to_string(channel)}};
    }
    std::vector<std::string> listAntennas(const int direction,
                                          const size_t channel) const override {
        CheckChannel(direction, channel);
        return {"OUT"};
    }
    std::string getAntenna(const int direction, const size_t channel) const override {
        CheckChannel(direction, channel);
        return "OUT";
    }

    // Formats: CS16/S16 are the module's codes as they are; CF32/F32 are volts, scaled to the
    // output range (the real part only for the complex formats).
    std::vector<std::string> getStreamFormats(const int direction,
                                              const size_t channel) const override {
        CheckChannel(direction, channel);
        std::vector<std::string> out;
        for (const FormatRow& f : kFormats)
            out.push_back(f.name);
        return out;
    }
    std::string getNativeStreamFormat(const int direction, const size_t channel,
                                      double& fullScale) const override {
        CheckChannel(direction, channel);
        fullScale = 32767;
        return SOAPY_SDR_CS16;
    }
    SoapySDR::ArgInfoList getStreamArgsInfo(const int direction,
                                            const size_t channel) const override {
        CheckChannel(direction, channel);
        SoapySDR::ArgInfo count;
        count.key = "output_samples";
        count.name = "Output samples";
        count.description = "the output ends after this many frames (the output-sample counter)";
        count.type = SoapySDR::ArgInfo::INT;
        count.value = "";
        SoapySDR::ArgInfo delay;
        delay.key = "start_delay";
        delay.name = "Start delay";
        delay.description = "sample periods between the start and the first frame";
        delay.type = SoapySDR::ArgInfo::INT;
        delay.value = "";
        return {count, delay};
    }

    // Sample rates: clock / divider.
    void setSampleRate(const int direction, const size_t channel, const double rate) override {
        CheckChannel(direction, channel);
        std::lock_guard<std::mutex> g(lock_);
        Typed(host_->Call([&](hostkit::Dac& d) { return d.SetRate(rate); }), "DAC_CMD_SET_RATE");
    }
    double getSampleRate(const int direction, const size_t channel) const override {
        CheckChannel(direction, channel);
        std::lock_guard<std::mutex> g(lock_);
        return Rate();
    }
    std::vector<double> listSampleRates(const int direction, const size_t channel) const override {
        CheckChannel(direction, channel);
        std::lock_guard<std::mutex> g(lock_);
        // The whole-number rates a whole divider gives: clock / d for each divisor d.
        const double clock = ClockHz();
        std::vector<double> rates;
        if (clock >= 1 && clock <= 4294967295.0 && clock == std::floor(clock)) {
            const auto c = static_cast<uint64_t>(clock);
            for (uint64_t d = 1; d * d <= c; ++d)
                if (c % d == 0) {
                    rates.push_back(static_cast<double>(c / d));
                    if (d * d != c)
                        rates.push_back(static_cast<double>(d));
                }
        }
        const DacConfig& cfg = host_->Config();
        rates.erase(std::remove_if(rates.begin(), rates.end(),
                                   [&](double r) {
                                       return (cfg.minRate && r < cfg.minRate) ||
                                              (cfg.maxRate && r > cfg.maxRate);
                                   }),
                    rates.end());
        std::sort(rates.begin(), rates.end());
        return rates;
    }
    SoapySDR::RangeList getSampleRateRange(const int direction,
                                           const size_t channel) const override {
        CheckChannel(direction, channel);
        std::lock_guard<std::mutex> g(lock_);
        const DacConfig& cfg = host_->Config();
        double hi = ClockHz(), lo = ClockHz() / 4294967295.0;
        if (cfg.maxRate)
            hi = std::min(hi, static_cast<double>(cfg.maxRate));
        if (cfg.minRate)
            lo = std::max(lo, static_cast<double>(cfg.minRate));
        return {SoapySDR::Range(lo, hi)};
    }

    // Clocks.
    std::vector<std::string> listClockSources() const override {
        std::vector<std::string> out;
        for (const ClockRow& c : kClocks)
            out.push_back(c.name);
        return out;
    }
    void setClockSource(const std::string& source) override {
        std::lock_guard<std::mutex> g(lock_);
        for (const ClockRow& c : kClocks)
            if (source == c.name) {
                SetClock(c.source, c.hz ? c.hz : external_);
                clockSource_ = c.name;
                return;
            }
        std::string names;
        for (const ClockRow& c : kClocks)
            names += std::string(names.empty() ? "" : ", ") + c.name;
        throw Error("clock source '" + source + "' unknown (" + names + ")");
    }
    std::string getClockSource() const override {
        std::lock_guard<std::mutex> g(lock_);
        return clockSource_;
    }
    void setMasterClockRate(const double rate) override {
        if (!(rate > 0) || !std::isfinite(rate))
            throw Error("master clock rate " + std::to_string(rate) + " Hz: not above 0");
        std::lock_guard<std::mutex> g(lock_);
        external_ = rate;
        SetClock(3, rate);
        clockSource_ = "external";
    }
    double getMasterClockRate() const override {
        std::lock_guard<std::mutex> g(lock_);
        return ClockHz();
    }

    // Settings: the code type of the codes (DAC_CMD_SET_CODE_TYPE), which the volts of CF32
    // and F32 are coded in; CS16 and S16 are handed over as they are.
    SoapySDR::ArgInfoList getSettingInfo() const override {
        SoapySDR::ArgInfo a;
        a.key = "code_type";
        a.name = "Code type";
        a.description = "how a code stands for a voltage (DAC_CMD_SET_CODE_TYPE)";
        a.type = SoapySDR::ArgInfo::STRING;
        a.value = "twos_complement";
        a.options = {"offset_binary", "twos_complement"};
        return {a};
    }
    void writeSetting(const std::string& key, const std::string& value) override {
        if (key != "code_type")
            throw Error("no setting '" + key + "' (code_type)");
        uint32_t type = value == "offset_binary" ? 0u : value == "twos_complement" ? 1u : 2u;
        if (type > 1)
            throw Error("code_type=" + value + ": offset_binary or twos_complement");
        std::lock_guard<std::mutex> g(lock_);
        Typed(host_->Call([&](hostkit::Dac& d) {
            return d.SetCodeType(static_cast<hostkit::CodeType>(type));
        }),
              "DAC_CMD_SET_CODE_TYPE");
        offsetBinary_ = type == 0;
    }
    std::string readSetting(const std::string& key) const override {
        if (key != "code_type")
            throw Error("no setting '" + key + "' (code_type)");
        std::lock_guard<std::mutex> g(lock_);
        const auto type = static_cast<uint32_t>(
            Typed(host_->Call([&](hostkit::Dac& d) { return d.GetCodeType(); }),
                  "DAC_CMD_GET_CODE_TYPE"));
        return type == 0 ? "offset_binary" : type == 1 ? "twos_complement" : std::to_string(type);
    }

    // Sensors: what the DacUnit's status word says, and what the virtual board played.
    std::vector<std::string> listSensors() const override {
        return {"fifo_level", "underruns", "board_played"};
    }
    std::string readSensor(const std::string& key) const override {
        std::lock_guard<std::mutex> g(lock_);
        if (key == "fifo_level")
            return std::to_string(Status() >> testbed::kPlayStatusLevelShift);
        if (key == "underruns") {
            uint64_t n = 0;
            for (const auto& s : streams_)
                n += s->board->Underruns() - s->burstEnds;
            return std::to_string(n);
        }
        if (key == "board_played")
            return std::to_string(host_->Board().Playing().playedTotal);
        throw Error("no sensor '" + key + "'");
    }

    // Streams.
    SoapySDR::Stream* setupStream(const int direction, const std::string& format,
                                  const std::vector<size_t>& channels,
                                  const SoapySDR::Kwargs& args) override {
        if (direction != SOAPY_SDR_TX)
            throw Error("the module is TX only: it has no RX channel to stream from");
        auto s = std::make_unique<TxStream>();
        bool known = false;
        for (const FormatRow& f : kFormats)
            if (format == f.name) {
                s->format = f.format;
                known = true;
            }
        if (!known)
            throw Error("stream format '" + format + "' not supported (" + FormatList() + ")");
        s->channels = channels.empty() ? std::vector<size_t>{0} : channels;
        uint32_t mask = 0;
        for (size_t c : s->channels) {
            CheckChannel(direction, c);
            if (mask & (1u << c))
                throw Error("channel " + std::to_string(c) + " given twice");
            mask |= 1u << c;
        }
        s->order.resize(s->channels.size());
        for (size_t i = 0; i < s->order.size(); ++i)
            s->order[i] = i;
        std::sort(s->order.begin(), s->order.end(),
                  [&](size_t a, size_t b) { return s->channels[a] < s->channels[b]; });
        auto count = [](const std::string& key, const std::string& value) {
            try {
                return static_cast<uint32_t>(ParseCount(key, value, 0xFFFFFFFFu));
            } catch (const std::exception& e) {
                throw Error(e.what() + std::strlen("velmar: "));
            }
        };
        for (const auto& [key, value] : args) {
            if (key == "output_samples") {
                s->haveOutputCount = true;
                s->outputCount = count(key, value);
            } else if (key == "start_delay") {
                s->haveDelay = true;
                s->delay = count(key, value);
            } else {
                throw Error("stream argument '" + key + "' unknown (output_samples, start_delay)");
            }
        }
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& other : streams_)
            if (other->open)
                throw Error("a stream is open already: close it first");
        Typed(host_->Call(
                  [&](hostkit::Dac& d) { return d.SetChannelMask(hostkit::ChannelSet(mask)); }),
              "DAC_CMD_SET_CHAN_MASK");
        offsetBinary_ = Typed(host_->Call([&](hostkit::Dac& d) { return d.GetCodeType(); }),
                              "DAC_CMD_GET_CODE_TYPE") == hostkit::CodeType::OffsetBinary;
        VelmarHost* host = host_.get();
        s->board = std::make_unique<testbed::BoardStream>(
            [host](uint32_t code, void* record) { return host->Ctrl(code, record); }, FifoWords(),
            static_cast<uint32_t>(s->channels.size()));
        Check(s->board->Reset());
        s->scratch.resize(kMtu * s->channels.size());
        streams_.push_back(std::move(s));
        return reinterpret_cast<SoapySDR::Stream*>(streams_.back().get());
    }

    void closeStream(SoapySDR::Stream* handle) override {
        std::lock_guard<std::mutex> g(lock_);
        TxStream* s = Find(handle, "closeStream");
        if (!s)
            return;
        if (s->active)
            Log(s->board->Stop());
        s->active = false;
        s->open = false; // kept, so that a later call with the handle is refused, not a crash
    }

    size_t getStreamMTU(SoapySDR::Stream*) const override { return kMtu; }

    int activateStream(SoapySDR::Stream* handle, const int flags, const long long,
                       const size_t numElems) override {
        std::lock_guard<std::mutex> g(lock_);
        TxStream* s = Find(handle, "activateStream");
        if (!s)
            return SOAPY_SDR_STREAM_ERROR;
        // A burst of numElems (END_BURST) is the output-sample counter, as the stream
        // argument output_samples is.
        std::optional<uint32_t> count;
        if (s->haveOutputCount)
            count = s->outputCount;
        else if ((flags & SOAPY_SDR_END_BURST) && numElems)
            count = static_cast<uint32_t>(numElems);
        std::optional<uint32_t> delay;
        if (s->haveDelay)
            delay = s->delay;
        if (Log(s->board->Start(count, delay)))
            return SOAPY_SDR_STREAM_ERROR;
        s->active = true;
        s->reported = s->burstEnds = 0;
        s->times.clear();
        s->burstEnded = s->endSeen = s->endPending = false;
        return 0;
    }

    int deactivateStream(SoapySDR::Stream* handle, const int, const long long) override {
        std::lock_guard<std::mutex> g(lock_);
        TxStream* s = Find(handle, "deactivateStream");
        if (!s)
            return SOAPY_SDR_STREAM_ERROR;
        s->active = false;
        return Log(s->board->Stop()) ? SOAPY_SDR_STREAM_ERROR : 0;
    }

    int writeStream(SoapySDR::Stream* handle, const void* const* buffs, const size_t numElems,
                    int& flags, const long long, const long timeoutUs) override {
        std::lock_guard<std::mutex> g(lock_);
        TxStream* s = Find(handle, "writeStream");
        if (!s)
            return SOAPY_SDR_STREAM_ERROR;
        if (!buffs && numElems)
            return Refuse("writeStream: no buffers");
        // One MTU at most per call, converted once; the board stream waits for room.
        const size_t n = std::min(numElems, kMtu);
        Convert(*s, buffs, 0, n);
        testbed::BoardStream::Written w = s->board->Write(
            s->scratch.data(), n, std::chrono::microseconds(std::max(0L, timeoutUs)), kMtu);
        Notice(*s);
        if (Log(w.failed) && !w.frames)
            return SOAPY_SDR_STREAM_ERROR;
        if (!w.frames)
            return SOAPY_SDR_TIMEOUT;
        if ((flags & SOAPY_SDR_END_BURST) && w.frames == numElems)
            s->burstEnded = true;
        flags = 0;
        return static_cast<int>(w.frames);
    }

    int readStreamStatus(SoapySDR::Stream* handle, size_t& chanMask, int& flags, long long& timeNs,
                         const long timeoutUs) override {
        const auto deadline = Clock::now() + std::chrono::microseconds(std::max(0L, timeoutUs));
        for (;;) {
            {
                std::lock_guard<std::mutex> g(lock_);
                TxStream* s = Find(handle, "readStreamStatus");
                if (!s)
                    return SOAPY_SDR_STREAM_ERROR;
                testbed::BoardStream::Look l = s->board->Poll();
                if (Log(l.failed))
                    return SOAPY_SDR_STREAM_ERROR;
                Notice(*s);
                chanMask = 0;
                for (size_t c : s->channels)
                    chanMask |= size_t{1} << c;
                if (!s->times.empty()) {
                    flags = SOAPY_SDR_HAS_TIME;
                    timeNs = s->times.front();
                    s->times.erase(s->times.begin());
                    return SOAPY_SDR_UNDERFLOW;
                }
                if (s->active && l.ended && !s->endSeen)
                    s->endSeen = s->endPending = true; // the output-sample count was reached
                if (s->endPending) {
                    s->endPending = false;
                    flags = SOAPY_SDR_END_BURST;
                    return 0;
                }
            }
            const auto now = Clock::now();
            if (now >= deadline)
                return SOAPY_SDR_TIMEOUT;
            std::this_thread::sleep_for(
                std::min<Clock::duration>(std::chrono::milliseconds(1), deadline - now));
        }
    }

private:
    void CheckChannel(int direction, size_t channel) const {
        if (direction != SOAPY_SDR_TX)
            throw Error("the module is TX only: it has no RX channel");
        if (channel >= host_->Config().chanCnt)
            throw Error("TX channel " + std::to_string(channel) +
                        " does not exist (the module has " +
                        std::to_string(host_->Config().chanCnt) + ")");
    }

    // A typed call of the host library: its error is reported (log and exception) with the
    // driver's status name, its warnings logged; the value the driver applied or reported.
    template <class T>
    T Typed(hostkit::Result<T> r, const char* name) const {
        if (r.Error() || !r.applied)
            throw Error(std::string(name) + " failed: " + Why(r));
        for (const hostkit::Note& n : r.notes)
            SoapySDR::logf(n.kind == hostkit::Note::Kind::Warning ? SOAPY_SDR_WARNING
                                                                  : SOAPY_SDR_DEBUG,
                           "velmar: %s: %s", name, n.text.c_str());
        return *r.applied;
    }
    bool Try(uint32_t code, void* record, const char* name) const {
        StatusWord st = host_->Ctrl(code, record);
        if (!MDAC_STATUS_IS_ERROR(st))
            return true;
        SoapySDR::logf(SOAPY_SDR_ERROR, "velmar: %s failed: %s", name, StatusName(st).c_str());
        return false;
    }
    static int Refuse(const char* what) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "velmar: %s", what);
        return SOAPY_SDR_STREAM_ERROR;
    }
    uint32_t Status() const {
        return Typed(host_->Call([&](hostkit::Dac& d) { return d.Status(); }),
                     "DAC_CMD_GET_STATUS");
    }
    double Rate() const {
        return Typed(host_->Call([&](hostkit::Dac& d) { return d.Rate(); }), "DAC_CMD_GET_RATE");
    }
    double ClockHz() const {
        return Typed(host_->Call([&](hostkit::Dac& d) { return d.Clock(); }),
                     "DAC_CMD_GET_CLK_MODE")
            .clockHz;
    }
    // The device clock: the driver is told, and the virtual board's oscillator follows.
    void SetClock(uint32_t source, double hz) {
        hostkit::ClockReading c = Typed(host_->Call([&](hostkit::Dac& d) {
            return d.SetClock(hz, static_cast<hostkit::ClockSource>(source));
        }),
                                        "DAC_CMD_SET_CLK_MODE");
        host_->Board().SetBoardClock(c.clockHz);
    }
    uint32_t FifoWords() const {
        uint32_t words = host_->Config().fifoSize / 2;
        return words ? words : 4096u;
    }

    TxStream* Find(SoapySDR::Stream* handle, const char* call) const {
        for (const auto& s : streams_)
            if (reinterpret_cast<SoapySDR::Stream*>(s.get()) == handle) {
                if (s->open)
                    return s.get();
                SoapySDR::logf(SOAPY_SDR_ERROR, "velmar: %s: the stream is closed", call);
                return nullptr;
            }
        SoapySDR::logf(SOAPY_SDR_ERROR, "velmar: %s: not a stream of this device", call);
        return nullptr;
    }

    // The underruns the board stream has seen since the last look: queued for
    // readStreamStatus with their times, except the one that ends a burst.
    void Notice(TxStream& s) {
        if (!s.active)
            return;
        std::vector<long long> fresh = s.board->TakeUnderrunTimes();
        if (fresh.empty())
            return;
        size_t from = 0;
        if (s.burstEnded && !s.endSeen) {
            // The FIFO running dry after the last sample of a burst is its end, not an underrun.
            from = 1;
            ++s.burstEnds;
            s.endSeen = s.endPending = true;
        }
        for (size_t i = from; i < fresh.size(); ++i) {
            s.times.push_back(fresh[i]);
            SoapySDR::log(SOAPY_SDR_SSI, "U");
        }
    }

    // A failed command of the board stream, logged with the driver's status name; true when
    // there was one.
    static bool Log(const testbed::BoardStream::Failure& f) {
        if (f)
            SoapySDR::logf(SOAPY_SDR_ERROR, "velmar: %s failed: %s", f.command,
                           StatusName(f.status).c_str());
        return static_cast<bool>(f);
    }
    static void Check(const testbed::BoardStream::Failure& f) {
        if (f)
            throw Error(std::string(f.command) + " failed: " + StatusName(f.status));
    }

    // n frames from position `from` of the caller's buffers into the scratch words, channel
    // by channel in ascending channel order.
    void Convert(TxStream& s, const void* const* buffs, size_t from, size_t n) const {
        const size_t ch = s.channels.size();
        uint16_t* out = s.scratch.data();
        for (size_t k = 0; k < ch; ++k) {
            const size_t b = s.order[k];
            const void* buf = buffs[b];
            switch (s.format) {
            case Format::CS16: {
                const auto* in = static_cast<const int16_t*>(buf) + 2 * from;
                for (size_t i = 0; i < n; ++i)
                    out[i * ch + k] = static_cast<uint16_t>(in[2 * i]);
                break;
            }
            case Format::S16: {
                const auto* in = static_cast<const int16_t*>(buf) + from;
                for (size_t i = 0; i < n; ++i)
                    out[i * ch + k] = static_cast<uint16_t>(in[i]);
                break;
            }
            case Format::CF32:
            case Format::F32: {
                const size_t step = s.format == Format::CF32 ? 2 : 1;
                const auto* in = static_cast<const float*>(buf) + step * from;
                for (size_t i = 0; i < n; ++i)
                    out[i * ch + k] = Code(in[step * i]);
                break;
            }
            }
        }
    }
    // Volts to a code: round(v / range x 32767), held within the range, in the code type's
    // coding (two's complement, or offset binary with 0x8000 added).
    uint16_t Code(float volts) const {
        double x = std::isfinite(volts) ? volts / range_ * 32767.0 : 0.0;
        x = std::clamp(std::round(x), -32767.0, 32767.0);
        int code = static_cast<int>(x);
        return static_cast<uint16_t>(offsetBinary_ ? code + 0x8000 : code);
    }

    std::unique_ptr<VelmarHost> host_;
    std::string board_;
    double range_ = 0.5; // volts of full scale
    double external_ = 10e6;
    std::string clockSource_ = "internal";
    bool offsetBinary_ = false;
    mutable std::mutex lock_; // the stream records and the order of the driver calls
    std::vector<std::unique_ptr<TxStream>> streams_;
};

const char* const kKnownArgs[] = {"driver", "board", "lib", "fifo", "label"};

HostOptions ParseArgs(const SoapySDR::Kwargs& args) {
    HostOptions opt;
    for (const auto& [key, value] : args) {
        if (std::find_if(std::begin(kKnownArgs), std::end(kKnownArgs),
                         [&](const char* k) { return key == k; }) == std::end(kKnownArgs))
            throw BadArgument("device argument '" + key + "' unknown (board=, lib=, fifo=)");
    }
    if (args.count("board")) {
        opt.board = args.at("board");
        if (opt.board.empty())
            throw BadArgument("board=: a board name is needed");
    }
    if (args.count("lib")) {
        opt.lib = args.at("lib");
        if (opt.lib.empty())
            throw BadArgument("lib=: a library path is needed");
    }
    if (args.count("fifo")) {
        if (!opt.board.empty())
            throw BadArgument("fifo=: only for the module's own board; a named board has its FIFO");
        opt.fifo = static_cast<uint32_t>(ParseCount("fifo", args.at("fifo"), 65535));
        if (opt.fifo < 16)
            throw BadArgument("fifo=" + args.at("fifo") + ": from 16 to 65535 words");
    }
    return opt;
}

SoapySDR::KwargsList FindVelmar(const SoapySDR::Kwargs& args) {
    if (args.count("driver") && args.at("driver") != "velmar")
        return {};
    try {
        HostOptions opt = ParseArgs(args);
        if (!opt.lib.empty() && !testbed::FileExists(opt.lib))
            return {};
        SoapySDR::Kwargs found{{"driver", "velmar"}};
        found["label"] = "EKODACVelmar on " + (opt.board.empty() ? std::string("a virtual board")
                                                                 : "virtual board " + opt.board);
        if (!opt.board.empty())
            found["board"] = opt.board;
        if (!opt.lib.empty())
            found["lib"] = opt.lib;
        return {found};
    } catch (const std::exception&) {
        return {};
    }
}

SoapySDR::Device* MakeVelmar(const SoapySDR::Kwargs& args) {
    HostOptions opt;
    try {
        opt = ParseArgs(args);
    } catch (const std::exception& e) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "%s", e.what());
        throw;
    }
    std::string error;
    std::unique_ptr<VelmarHost> host = VelmarHost::Open(opt, &error);
    if (!host)
        throw Error(error);
    return new VelmarDevice(std::move(host), opt.board);
}

const SoapySDR::Registry kRegistry("velmar", &FindVelmar, &MakeVelmar, SOAPY_SDR_ABI_VERSION);

} // namespace
} // namespace mdac::soapy
