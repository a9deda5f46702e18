/*
 * Carries the device calls of the SCPI commands to the typed host library and turns its results
 * into plain outcomes. Open runs first: it makes sure a named board's process is there, opens the
 * session, brings the DAC service up and caches the module's identity for later range checks.
 * After that, driver calls pass through one adapter that sorts a result into host error, driver
 * error, warning or success and attaches the read-back. Sample data leaves a second trace: after
 * each put, the bytes that reached the board go into a bounded buffer, which the preview decodes
 * with the format last read.
 */
#include "HostkitBackend.h"

#include <algorithm>

#include "hostkit/Dac.h"
#include "hostkit/SharedBoard.h"
#include "hostkit/Status.h"

namespace velmar_scpi {

namespace hk = mdac::hostkit;

namespace {

// The outcome of a typed call: its status, its first remark, and the read-back when the
// driver gave one that can be trusted (not after an error status).
template <class U, class T, class F>
Got<U> From(const char* command, const hk::Result<T>& r, F convert) {
    Got<U> g;
    // Set before the early return below, so that a host error names its command too.
    g.command = command;
    // Ends before the status is looked at: status stays empty, as Outcome promises for a host
    // error, and have stays false.
    if (!r.hostError.empty()) {
        g.kind = Outcome::HostError;
        g.note = r.hostError;
        return g;
    }
    // A result that carries neither a host error nor a status falls through both tests and counts
    // as Ok.
    if (r.hasStatus && hk::IsError(r.status)) {
        g.kind = Outcome::Error;
    } else if (r.hasStatus && hk::IsWarning(r.status)) {
        g.kind = Outcome::Warning;
    }
    // A good outcome carries the command name alone. For the others the first remark wins, and the
    // general meaning of the status stands in when there is no remark.
    if (g.kind != Outcome::Ok) {
        g.status = hk::StatusName(r.status);
        g.note = r.notes.empty() ? hk::StatusMeaning(r.status) : r.notes.front().text;
    }
    // A warning keeps its read-back and an error loses it. A setter that warns but reports 1000 as
    // applied gives kind Warning, have true and value 1000, so the caller can queue the warning
    // and still answer.
    if (r.applied && g.kind != Outcome::Error) {
        g.value = convert(*r.applied);
        g.have = true;
    }
    return g;
}

// For results whose library type is already the type the backend hands out; the converter is a
// plain copy.
template <class T>
Got<T> Same(const char* command, const hk::Result<T>& r) {
    return From<T>(command, r, [](const T& v) { return v; });
}

// Runs From with a dummy int and returns only its Outcome part: the conversion to the base class
// drops value and have, while kind, command, status and note survive.
template <class T>
Outcome Only(const char* command, const hk::Result<T>& r) {
    return From<int>(command, r, [](const T&) { return 0; });
}

// Translates by name instead of casting the number, so the two enums may list their members in
// different orders. A new Word needs a case here, or it ends at the fallback after the switch.
hk::WordSetting WordOf(Word w) {
    switch (w) {
    case Word::ChannelMask:
        return hk::WordSetting::ChannelMask;
    case Word::Format:
        return hk::WordSetting::Format;
    case Word::CodeType:
        return hk::WordSetting::CodeType;
    case Word::Master:
        return hk::WordSetting::Master;
    case Word::CtrlBit7:
        return hk::WordSetting::CtrlBit7;
    case Word::Reg9Low:
        return hk::WordSetting::Reg9Low;
    case Word::Reg9Bit7:
        return hk::WordSetting::Reg9Bit7;
    }
    return hk::WordSetting::Format;
}

hk::CounterKind CounterOf(Counter c) {
    switch (c) {
    case Counter::StartDelay:
        return hk::CounterKind::StartDelay;
    case Counter::OutputSample:
        return hk::CounterKind::OutputSample;
    case Counter::SkipSample:
        return hk::CounterKind::SkipSample;
    }
    return hk::CounterKind::StartDelay;
}

// The two sides name these values differently: RangeMv is OutRange in the library and BiasMv is
// Bias.
hk::ChannelValue ChannelOf(ChannelValue v) {
    switch (v) {
    case ChannelValue::Gain:
        return hk::ChannelValue::Gain;
    case ChannelValue::RangeMv:
        return hk::ChannelValue::OutRange;
    case ChannelValue::BiasMv:
        return hk::ChannelValue::Bias;
    }
    return hk::ChannelValue::Gain;
}

hk::PlainCommand PlainOf(Action a) {
    switch (a) {
    case Action::FifoReset:
        return hk::PlainCommand::FifoReset;
    case Action::MainPulse:
        return hk::PlainCommand::MainPulse;
    case Action::AuxAction:
        return hk::PlainCommand::AuxAction;
    case Action::Acquire:
        return hk::PlainCommand::Acquire;
    case Action::Relinquish:
        return hk::PlainCommand::Relinquish;
    }
    return hk::PlainCommand::FifoReset;
}

hk::SubCommand SubOf(Sub s) {
    switch (s) {
    case Sub::Reg9Fields:
        return hk::SubCommand::SetReg9Fields;
    case Sub::TableOff:
        return hk::SubCommand::TableOff;
    case Sub::Reg9Bit8:
        return hk::SubCommand::SetReg9Bit8;
    case Sub::Reg9Bit0Inv:
        return hk::SubCommand::SetReg9Bit0Inv;
    case Sub::CtrlWord:
        return hk::SubCommand::WriteCtrlWord;
    case Sub::Count:
        return hk::SubCommand::SetCount;
    }
    return hk::SubCommand::TableOff;
}

// The braces fill the fields by position, so this list must follow the declaration order in
// Backend.h. All six are uint32_t, and a swapped pair would compile without complaint.
StartMode FromHk(const hk::StartMode& m) {
    return StartMode{m.startSource, m.startInvert, m.startMode,
                     m.stopSource,  m.stopInvert,  m.flag15};
}

hk::StartMode ToHk(const StartMode& m) {
    hk::StartMode h;
    h.startSource = m.startSource;
    h.startInvert = m.startInvert;
    h.startMode = m.startMode;
    h.stopSource = m.stopSource;
    h.stopInvert = m.stopInvert;
    h.flag15 = m.flag15;
    return h;
}

class HostkitBackend : public Backend {
public:
    // Touches no device. Whatever can fail is left to Open, which must succeed before the other
    // calls are used.
    explicit HostkitBackend(const DeviceOptions& opt) : opt_(opt), dac_(session_) {}

    // Returns an empty string on success, otherwise the reason of the first step that failed; the
    // later steps are then not tried.
    std::string Open() {
        hk::SessionOptions so;
        so.lib = opt_.lib;
        so.board = opt_.board;
        // An empty name means a private board, which needs neither a name check nor a process of
        // its own.
        if (!opt_.board.empty()) {
            if (std::string e = hk::CheckBoardName(opt_.board); !e.empty()) {
                return e;
            }
            bool started = false;
            // The command amounts to "<boardProgram> --board <board> board-serve". Whether it was
            // started now or was already running makes no difference to what follows, so started
            // is not looked at.
            const std::vector<std::string> argv{opt_.boardProgram, "--board", opt_.board,
                                                "board-serve"};
            if (std::string e = hk::EnsureBoardProcess(opt_.board, argv, &started); !e.empty()) {
                return e;
            }
        }
        StatusWord st = STATUS_OK;
        if (std::string e = session_.Open(so, &st); !e.empty()) {
            return e;
        }
        // This query also brings the service up, so it comes before Info. No answer and the answer
        // "not available" both end the opening.
        const hk::Result<hk::Availability> a = dac_.QueryAvailable();
        if (!a.applied || !a.applied->available) {
            return "the DAC service is not available on the board";
        }
        // A failed Info does not fail the opening: the model falls back to a fixed name, the
        // version to 0.0, and channels and rates keep the defaults of Identity.
        const hk::Result<hk::ModuleInfo> info = dac_.Info();
        id_.model = info.applied ? info.applied->model : "EKODACVelmar";
        id_.pid = session_.ModulePid();
        const uint32_t v = info.applied ? info.applied->driverVersion : 0;
        // The upper 16 bits are the first part and the lower 16 bits the second: 0x00010002
        // becomes "1.2".
        id_.driverVersion = std::to_string(v >> 16) + "." + std::to_string(v & 0xFFFF);
        id_.board = opt_.board;
        if (info.applied) {
            const DacConfig& c = info.applied->config;
            // Keeps the count between 1 and 16: 0 becomes 1, 2 stays 2 and 20 becomes 16. The
            // channel index therefore stays at 15 or below where it is used as a bit position in
            // the mask.
            id_.channels = c.chanCnt == 0 ? 1 : std::min<uint32_t>(c.chanCnt, 16);
            // A limit of 0 counts as not given and is replaced, since these two values bound the
            // rate parameter of the SCPI command.
            id_.minRate = c.minRate == 0 ? 1 : c.minRate;
            id_.maxRate = c.maxRate == 0 ? 1e9 : c.maxRate;
        }
        return {};
    }

    // Answers from the copy made in Open, so channel and range checks cost no driver call.
    Identity Identify() override { return id_; }
    Got<bool> Available() override {
        return From<bool>("AVAIL", dac_.QueryAvailable(),
                          [](const hk::Availability& a) { return a.available; });
    }
    Got<uint32_t> DeviceStatus() override { return Same("GET_STATUS", dac_.Status()); }

    Got<double> Rate() override { return Same("GET_RATE", dac_.Rate()); }
    Got<double> SetRate(double hz) override { return Same("SET_RATE", dac_.SetRate(hz)); }
    Got<ClockValue> Clock() override {
        return From<ClockValue>("GET_CLK_MODE", dac_.Clock(false), [](const hk::ClockReading& c) {
            return ClockValue{c.source, c.clockHz};
        });
    }
    // The cast checks nothing. The SCPI handlers pass an index from their list of four source
    // names, a number just read from the device, or 1.
    Got<ClockValue> SetClock(double hz, uint32_t source) override {
        return From<ClockValue>("SET_CLK_MODE",
                                dac_.SetClock(hz, static_cast<hk::ClockSource>(source)),
                                [](const hk::ClockReading& c) {
                                    return ClockValue{c.source, c.clockHz};
                                });
    }
    Got<StartMode> GetStartMode() override {
        return From<StartMode>("GET_START_MODE", dac_.GetStartMode(), FromHk);
    }
    Got<StartMode> SetStartMode(const StartMode& m) override {
        return From<StartMode>("SET_START_MODE", dac_.SetStartMode(ToHk(m)), FromHk);
    }

    // The library's row supplies the name reported for the word; reading and writing share it.
    Got<uint32_t> GetWord(Word w) override {
        const hk::WordRow& row = hk::RowOf(WordOf(w));
        return Same(row.name, dac_.GetWord(WordOf(w)));
    }
    Got<uint32_t> SetWord(Word w, uint32_t v) override {
        const hk::WordRow& row = hk::RowOf(WordOf(w));
        return Same(row.name, dac_.SetWord(WordOf(w), v));
    }
    // Callers derive the largest number they accept from this width.
    unsigned WordBits(Word w) override { return hk::RowOf(WordOf(w)).bits; }

    Got<bool> Enabled() override { return Same("ENABLED", dac_.Enabled()); }
    Got<bool> Enable(bool on) override { return Same("ENABLE", dac_.Enable(on)); }
    Got<CounterValue> GetCounter(Counter c) override {
        return From<CounterValue>(hk::RowOf(CounterOf(c)).name, dac_.GetCounter(CounterOf(c)),
                                  [](const hk::Counter& k) {
                                      return CounterValue{k.enable, k.value};
                                  });
    }
    Got<CounterValue> SetCounter(Counter c, CounterValue v) override {
        hk::Counter k;
        k.enable = v.enable;
        k.value = v.value;
        return From<CounterValue>(hk::RowOf(CounterOf(c)).name, dac_.SetCounter(CounterOf(c), k),
                                  [](const hk::Counter& r) {
                                      return CounterValue{r.enable, r.value};
                                  });
    }
    Got<double> GetChannel(ChannelValue v, uint32_t ch) override {
        return Same(hk::RowOf(ChannelOf(v)).name, dac_.GetChannelValue(ChannelOf(v), ch));
    }
    Got<double> SetChannel(ChannelValue v, uint32_t ch, double value) override {
        return Same(hk::RowOf(ChannelOf(v)).name, dac_.SetChannelValue(ChannelOf(v), ch, value));
    }

    Outcome Do(Action a) override {
        return Only(hk::RowOf(PlainOf(a)).name, dac_.Plain(PlainOf(a)));
    }
    Outcome DoSub(Sub s, const std::vector<uint32_t>& args) override {
        return Only(hk::RowOf(SubOf(s)).name, dac_.Sub(SubOf(s), args));
    }
    // The count comes from the library's row, so a caller can check its arguments before DoSub.
    std::size_t SubArgs(Sub s) override { return hk::RowOf(SubOf(s)).args.size(); }
    Outcome LoadTable(uint32_t flag, const std::array<uint32_t, 14>& e) override {
        // std::copy checks no bounds, so SPEC_TABLE_ENTRIES must be at least 14. Entries past the
        // 14 copied would stay zero.
        std::array<uint32_t, SPEC_TABLE_ENTRIES> t{};
        std::copy(e.begin(), e.end(), t.begin());
        return Only("LOAD_TABLE", dac_.LoadTable(flag, t));
    }
    Outcome Specific(uint32_t code, const std::vector<uint32_t>& args) override {
        return Only("SET_SPECIFIC", dac_.Specific(code, args));
    }
    Got<uint32_t> UnitWord() override {
        return From<uint32_t>("GET_UNIT", dac_.Unit(),
                              [](const hk::UnitInfo& u) { return u.word; });
    }
    Got<std::vector<uint32_t>> ConfigWords() override {
        // The order here is the order in which SYSTem:CONFig prints the numbers; clients tell them
        // apart by position alone.
        return From<std::vector<uint32_t>>("GET_CONFIG", dac_.Config(), [](const DacConfig& c) {
            return std::vector<uint32_t>{c.bits,     c.encoding, c.minRate, c.maxRate,
                                         c.outRange, c.fifoSize, c.chanCnt};
        });
    }
    Got<std::vector<uint8_t>> Record(uint32_t code, const std::vector<uint8_t>& in) override {
        // The size of the input is passed on as a length too, which is why the queries hand in a
        // zeroed record of full size instead of an empty one.
        return Same("RECORD", dac_.Raw(code, in, in.size()));
    }
    Outcome Save(const std::string& path, const std::string& section) override {
        return Only("WRITE_INI", dac_.Save(path, section));
    }
    Outcome Load(const std::string& path, const std::string& section, bool defaults) override {
        return Only("READ_INI", dac_.Load(path, section, defaults));
    }

    // Besides answering, this refreshes format_, which Preview decodes with. When the read gives
    // nothing, the earlier format stays in place.
    Got<DataFormat> Format() override {
        const hk::Result<hk::SampleFormat> r = dac_.ModuleFormat();
        if (r.applied) {
            format_ = *r.applied;
        }
        return From<DataFormat>("FORMAT", r, [](const hk::SampleFormat& f) {
            DataFormat d;
            d.codeType = f.codeType;
            d.bits = f.bits;
            d.rangeMv = f.rangeMv;
            d.channels = f.channels;
            // Counts the channels that take part in the data, which can be fewer than the module
            // has.
            d.selected = static_cast<uint32_t>(hk::SelectedChannels(f).size());
            return d;
        });
    }
    Outcome Put(const std::vector<uint8_t>& bytes) override {
        const hk::Result<hk::PutReport> r = dac_.PutData(bytes);
        // Must directly follow the put, because Keep reads what the session holds about the last
        // piece. It runs whatever the outcome was; Keep decides by itself whether data reached the
        // board.
        Keep();
        return Only("PUT_DATA", r);
    }
    Outcome PutVolts(const std::vector<double>& volts) override {
        // Called for its effect on format_, so that a later preview decodes these samples with the
        // format they were written in. Put leaves this to its caller, which reads the format once
        // per block.
        Format();
        const hk::Result<hk::PutReport> r = dac_.PutVolts(volts);
        Keep();
        return Only("PUT_DATA", r);
    }
    void StartReceived() override {
        received_.clear();
        total_ = 0;
    }
    // The reference is to the live buffer: the next put or StartReceived changes it, so a caller
    // that wants to keep or alter the bytes must copy them.
    const std::vector<uint8_t>& Received(uint64_t* total) override {
        *total = total_;
        return received_;
    }
    std::vector<double> Preview(uint32_t channel, std::size_t start, std::size_t count) override {
        // At least one channel, so that frame is never zero in the division below.
        const std::size_t channels = std::max<std::size_t>(1, hk::SelectedChannels(format_).size());
        // Two channels of 16 bits make a frame of 4 bytes; 10 received bytes then hold 2 frames,
        // and the 2 bytes left over are ignored.
        const std::size_t frame = channels * (format_.bits <= 16 ? 2 : 4);
        const std::size_t frames = received_.size() / frame;
        // Also keeps the unsigned subtraction frames - start below from wrapping.
        if (start >= frames) {
            return {};
        }
        // A count that is too large means "to the end": with 5 frames, start 1 and count 10 give
        // 4.
        const std::size_t n = std::min(count, frames - start);
        // Cut at frame boundaries, so the first word of the slice belongs to the first selected
        // channel.
        const std::vector<uint8_t> slice(
            received_.begin() + static_cast<std::ptrdiff_t>(start * frame),
            received_.begin() + static_cast<std::ptrdiff_t>((start + n) * frame));
        std::vector<double> volts;
        for (const hk::ChannelTrace& t : hk::Decode(slice, format_)) {
            // A channel outside the selection has no trace here, and its result stays empty.
            if (t.channel == channel) {
                volts.reserve(t.points.size());
                for (const auto& p : t.points) {
                    // The decoded points are in millivolts: 250 becomes 0.25 V.
                    volts.push_back(p.second / 1000.0);
                }
            }
        }
        return volts;
    }

private:
    // What the board received for the last piece, kept up to the bound.
    void Keep() {
        if (!session_.HaveData() || !session_.LastDataReached()) {
            return;
        }
        const std::vector<uint8_t>& d = session_.LastData();
        // Counts the whole piece, even when part of it finds no room below. A total larger than
        // the buffer is how callers see that data was cut.
        total_ += d.size();
        // With a bound of 16 bytes and 12 held, a piece of 8 adds its first 4 bytes while the
        // total grows by 8. The comparison guards the unsigned subtraction.
        const std::size_t room =
            opt_.keepBytes > received_.size() ? opt_.keepBytes - received_.size() : 0;
        received_.insert(received_.end(), d.begin(),
                         d.begin() + static_cast<std::ptrdiff_t>(std::min(room, d.size())));
    }

    DeviceOptions opt_;
    // Declared before dac_, which is built on it: members are constructed in this order and
    // destroyed in reverse, so the session outlives its user.
    hk::Session session_;
    hk::Dac dac_;
    Identity id_;
    hk::SampleFormat format_;
    std::vector<uint8_t> received_;
    uint64_t total_ = 0;
};

} // namespace

std::unique_ptr<Backend> OpenHostkitBackend(const DeviceOptions& opt, std::string* error) {
    auto b = std::make_unique<HostkitBackend>(opt);
    *error = b->Open();
    // On failure the backend is destroyed here together with its session. On success *error has
    // been set to empty, so a reused string keeps no old text.
    if (!error->empty()) {
        return nullptr;
    }
    return b;
}

} // namespace velmar_scpi
