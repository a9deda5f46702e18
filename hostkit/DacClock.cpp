// Clock and rate, start and stop conditions, the output enable, the counters and the
// per-channel values.
#include <algorithm>
#include <cmath>

#include <mdacvelmar/registers.h>

#include "DacDetail.h"

namespace mdac::hostkit {

// Sends driver commands for the output settings and reports where the outcome departs from the
// request. A setter stores the request in asked, sends its command, calls EndTrace, and only then
// makes its follow-up look-ups, so those come after the command's own trace. What the driver or
// the board then holds goes into applied, and differences become notes or warnings on the result.
// CompareRate does this for SetRate and SetClock: it warns when the request lies outside what the
// divider reaches from the clock, then notes the nearest rate. A clock of 0 skips the range check
// but not the note.
void CompareRate(Session& s, ResultBase& r, double asked, double applied, double clock) {
    // The divider is a 32-bit word of at least 1: the clock itself is the highest rate.
    const double lowest = clock / 4294967295.0;
    std::string beyond;
    if (clock > 0 && asked > clock * (1 + 1e-12))
        beyond = "above the clock of " + Freq(clock) + ", the highest rate its divider gives";
    else if (clock > 0 && asked < lowest * (1 - 1e-12))
        beyond = "below " + Freq(lowest) +
                 ", the lowest rate the divider gives from the clock of " + Freq(clock);
    if (!beyond.empty()) {
        DacConfig cfg;
        if (ReadConfig(s, &cfg) && cfg.maxRate > 0 && (asked < cfg.minRate || asked > cfg.maxRate))
            beyond += "; outside the module's configured rate range " + Freq(cfg.minRate) + " to " +
                      Freq(cfg.maxRate) + " as well";
        r.AddWarning("asked " + Freq(asked) + ": " + beyond);
    }
    if (!(std::fabs(applied - asked) > 1e-9 * std::max(1.0, std::fabs(asked))))
        return;
    // As many digits as it takes to show the two apart.
    int digits = 5;
    while (digits < 12 && Freq(asked, digits) == Freq(applied, digits))
        ++digits;
    r.AddNote("asked " + Freq(asked, digits) + ", nearest " + Freq(applied, digits));
}

namespace {
// The clock source the driver holds: the master unit's clock-source register, which the
// generic operations read and the property block (and so the dialog) shows; 0 with no master
// unit. The device service selects no source: its clock-source operations leave the register
// and the record alone, so the record's number after a set is only the request.
uint32_t HeldSource(Session& s) {
    auto& b = s.Board();
    // The DacUnit is asked first, so its register wins if both units carry the master bit. A
    // missing unit gives a negative index, which has to be ruled out before the cast to unsigned.
    for (uint32_t id : {uint32_t{MDAC_DAC_UNIT_ID}, uint32_t{MDAC_MAIN_UNIT_ID}}) {
        const int u = s.UnitWithId(id);
        if (u >= 0 && (b.Get(static_cast<uint32_t>(u), MDAC_REG_CTRL) & MDAC_CTRL_MASTER))
            return b.Get(static_cast<uint32_t>(u), MDAC_REG_CLK_SOURCE);
    }
    return 0;
}
} // namespace

// The result's applied is filled whatever the status, so a caller has to look at the status first;
// the local starts at 0.0 for a command that writes nothing.
Result<double> Dac::Rate() {
    Begin();
    Result<double> r;
    double rate = 0.0;
    r.status = s_.Ctrl(DAC_CMD_GET_RATE, &rate);
    r.applied = rate;
    End({"rate"}, r);
    return r;
}

// The driver takes the rate by address and writes the rate it really set into the same variable.
// That is why a copy of hz is passed: hz must stay as asked for the comparison further down.
Result<double> Dac::SetRate(double hz) {
    Begin();
    Result<double> r;
    r.asked = hz;
    double rate = hz;
    r.status = s_.Ctrl(DAC_CMD_SET_RATE, &rate);
    EndTrace(r);
    if (r.status == STATUS_OK) { // else nothing was set: the record still holds the request
        r.applied = rate;
        // The clock is fetched only to give CompareRate the limits of the divider. With a clock of
        // 100 MHz these are 100 MHz at the top and about 0.0233 Hz at the bottom. If the clock
        // cannot be read, the rate is still reported as applied, without the comparison.
        DacClkParam clock{0, 0.0};
        if (!MDAC_STATUS_IS_ERROR(s_.Ctrl(DAC_CMD_GET_CLK_MODE, &clock)))
            CompareRate(s_, r, hz, rate, clock.clock);
    }
    End({"rate"}, r);
    return r;
}

// Uses the combined command when the rate is wanted and the clock-only command otherwise. The
// result's rateHz stays empty in the second case, so that a rate not asked for cannot be taken for
// a rate of 0.
Result<ClockReading> Dac::Clock(bool withRate) {
    Begin();
    Result<ClockReading> r;
    // The driver reports the clock frequency (and the rate), not the source.
    DacClkRateParam c{0, 0.0, 0.0};
    if (withRate) {
        r.status = s_.Ctrl(DAC_CMD_GET_CLK_RATE, &c);
    } else {
        DacClkParam m{0, 0.0};
        r.status = s_.Ctrl(DAC_CMD_GET_CLK_MODE, &m);
        // Carried over into the larger record so that the code below reads the clock from one
        // place for both commands.
        c.clock = m.clock;
    }
    ClockReading out;
    out.source = HeldSource(s_);
    out.clockHz = c.clock;
    if (withRate)
        out.rateHz = double{c.rate}; // a copy: the record is packed
    r.applied = out;
    End({"clock"}, r);
    return r;
}

// Picks the command by whether a rate was given, then reads the state back with the combined
// command in both cases. The returned status is that of the set command; a failed read-back adds a
// note and leaves applied empty.
Result<ClockReading> Dac::SetClock(double clockHz, ClockSource source,
                                   std::optional<double> rateHz) {
    Begin();
    Result<ClockReading> r;
    const uint32_t src = static_cast<uint32_t>(source);
    r.asked = ClockReading{src, clockHz, rateHz};
    double rate = 0;
    uint32_t sourceBack = src;
    if (rateHz) {
        DacClkRateParam c{src, clockHz, *rateHz};
        r.status = s_.Ctrl(DAC_CMD_SET_CLK_RATE, &c);
        // The record is read after the call, so this is the rate the driver wrote back and not the
        // one requested.
        rate = c.rate;
        sourceBack = c.source;
    } else {
        DacClkParam c{src, clockHz};
        r.status = s_.Ctrl(DAC_CMD_SET_CLK_MODE, &c);
        sourceBack = c.source;
    }
    EndTrace(r);
    // The source the driver holds, not the record's number (which this device leaves as the
    // request); the clock and rate as the driver now reports them.
    const uint32_t held = HeldSource(s_);
    // Either difference is enough for the note. Asking for source 2 while the register holds 0
    // gives it even though the record still says 2, because the record merely echoes the request.
    if (sourceBack != held || src != held)
        r.AddNote("asked clock source " + std::to_string(src) +
                  ": the device service selects no clock source (its clock is the device "
                  "clock); the driver holds source " +
                  std::to_string(held) + ", not used by this device");
    DacClkRateParam now{0, 0.0, 0.0};
    StatusWord got = s_.Ctrl(DAC_CMD_GET_CLK_RATE, &now);
    if (MDAC_STATUS_IS_ERROR(got)) {
        r.AddNote("reading the clock back failed with " + StatusText(got));
        End({"clock"}, r);
        return r;
    }
    ClockReading applied{held, now.clock, std::nullopt};
    // An exact comparison without tolerance: the smallest change to the clock is reported, unlike
    // a rate, which CompareRate lets differ by a billionth part.
    if (now.clock != clockHz)
        r.AddNote("asked clock " + Freq(clockHz) + ", the driver holds " + Freq(now.clock));
    if (rateHz) {
        applied.rateHz = double{now.rate}; // a copy: the record is packed
        // The comparison uses the rate returned by the set command together with the clock just
        // read back. After a warning or an error it is left out, since the record may then still
        // hold the request.
        if (r.status == STATUS_OK)
            CompareRate(s_, r, *rateHz, rate, now.clock);
    }
    r.applied = applied;
    End({"clock"}, r);
    return r;
}

namespace {
// The braces fill StartMode by position, so the order here has to follow its declaration.
// SetStartMode builds the driver's record in the same order the other way round; change the two
// together.
StartMode FromRecord(const DacStartMode& m) {
    return {m.startBaseSource, m.startBaseInverting, m.startMode,
            m.stopSource,      m.stopInverting,      m.flag15};
}
} // namespace

Result<StartMode> Dac::GetStartMode() {
    Begin();
    Result<StartMode> r;
    DacStartMode m{};
    r.status = s_.Ctrl(DAC_CMD_GET_START_MODE, &m);
    r.applied = FromRecord(m);
    End({"start-mode"}, r);
    return r;
}

// Sets all six fields in one record, reads them back and adds one note for each field that came
// back different. A caller who wants to change one field has to supply the present values of the
// others.
Result<StartMode> Dac::SetStartMode(const StartMode& asked) {
    Begin();
    Result<StartMode> r;
    r.asked = asked;
    DacStartMode m{asked.startSource, asked.startInvert, asked.startMode,
                   asked.stopSource,  asked.stopInvert,  asked.flag15};
    r.status = s_.Ctrl(DAC_CMD_SET_START_MODE, &m);
    EndTrace(r);
    DacStartMode now{};
    StatusWord got = s_.Ctrl(DAC_CMD_GET_START_MODE, &now);
    // Severity 1 is a warning, and here it counts as a failed read: the zeroed record may not have
    // been filled, so applied stays empty. The note is added only after a clean set, as otherwise
    // the set's own status already tells the caller that something went wrong.
    if (MDAC_STATUS_IS_ERROR(got) || MDAC_STATUS_SEVERITY(got) == 1) {
        if (r.status == STATUS_OK)
            r.AddNote("reading it back gave " + StatusText(got));
        End({"start-mode"}, r);
        return r;
    }
    const StartMode applied = FromRecord(now);
    r.applied = applied;
    struct Field {
        const char* name;
        uint32_t asked, applied;
    };
    // Pairs asked and applied under the name printed in the note. If a start source of 9 came back
    // as 1, the loop would add "asked start source 9, applied 1 (the field is narrower)".
    const Field fields[] = {
        {"start source", asked.startSource, applied.startSource},
        {"start invert", asked.startInvert, applied.startInvert},
        {"start mode", asked.startMode, applied.startMode},
        {"stop source", asked.stopSource, applied.stopSource},
        {"stop invert", asked.stopInvert, applied.stopInvert},
        {"flag15", asked.flag15, applied.flag15},
    };
    for (const Field& f : fields)
        if (f.asked != f.applied)
            r.AddNote(std::string("asked ") + f.name + " " + std::to_string(f.asked) +
                      ", applied " + std::to_string(f.applied) + " (the field is narrower)");
    End({"start-mode"}, r);
    return r;
}

namespace {
// The output enable as the board holds it: bit 5 of the DacUnit's control register (the
// driver has no command that reads it back).
bool BoardEnable(Session& s, bool* out) {
    // Without a DacUnit the function returns false and leaves *out untouched, so callers must test
    // the return value before using it.
    int dac = s.UnitWithId(MDAC_DAC_UNIT_ID);
    if (dac < 0)
        return false;
    *out = (s.Board().Get(static_cast<uint32_t>(dac), 0) & MDAC_CTRL_ENABLE) != 0;
    return true;
}
} // namespace

Result<bool> Dac::Enabled() {
    Begin();
    Result<bool> r;
    // The value comes from a board register and not from a driver command, so there is no driver
    // status to show.
    r.hasStatus = false;
    bool now = false;
    if (!BoardEnable(s_, &now)) {
        r.AddNote("the board has no DacUnit to read the enable bit from");
    } else {
        r.applied = now;
        r.AddNote("read from the board's DacUnit control register (bit 5); `enable on` starts "
                  "the output");
    }
    End({"enable"}, r);
    return r;
}

// Sends the enable word, then checks the board's own bit to see whether it took effect. On a board
// without a DacUnit applied stays empty and the master check is skipped too.
Result<bool> Dac::Enable(bool on) {
    Begin();
    Result<bool> r;
    r.asked = on;
    uint32_t w = on ? 1u : 0u;
    r.status = s_.Ctrl(DAC_CMD_ENABLE, &w);
    EndTrace(r);
    bool now = false;
    if (BoardEnable(s_, &now)) {
        r.applied = now;
        if (now != on)
            r.AddNote("asked " + std::to_string(on ? 1 : 0) + ", the board's enable bit is " +
                      std::to_string(now ? 1 : 0));
        const int dac = s_.UnitWithId(MDAC_DAC_UNIT_ID), main = s_.UnitWithId(MDAC_MAIN_UNIT_ID);
        auto& b = s_.Board();
        // One unit with the master bit is enough, whichever of the two it is. The warning is
        // limited to switching on while the service is available; switching off needs no sample
        // clock.
        const bool master =
            (dac >= 0 && (b.Get(static_cast<uint32_t>(dac), 0) & MDAC_CTRL_MASTER)) ||
            (main >= 0 && (b.Get(static_cast<uint32_t>(main), 0) & MDAC_CTRL_MASTER));
        if (on && !master && s_.Available())
            r.AddWarning(
                "no master unit: the output has no sample clock until `master dac` (or main)");
    }
    End({"enable"}, r);
    return r;
}

// RowOf supplies the command code and the printed name, so one body serves every counter kind. Any
// nonzero enable word from the driver is returned as true.
Result<Counter> Dac::GetCounter(CounterKind k) {
    const CounterRow& row = RowOf(k);
    Begin();
    Result<Counter> r;
    DacCounterParam cnt{};
    r.status = s_.Ctrl(row.getCode, &cnt);
    r.applied = Counter{cnt.enable != 0, cnt.value};
    End({row.name}, r);
    return r;
}

Result<Counter> Dac::SetCounter(CounterKind k, Counter c) {
    const CounterRow& row = RowOf(k);
    Begin();
    Result<Counter> r;
    r.asked = c;
    DacCounterParam cnt{c.enable ? 1u : 0u, c.value};
    r.status = s_.Ctrl(row.setCode, &cnt);
    EndTrace(r);
    DacCounterParam now{};
    // If the read-back fails, applied stays empty and the result carries just the status of the
    // set command.
    if (!MDAC_STATUS_IS_ERROR(s_.Ctrl(row.getCode, &now))) {
        r.applied = Counter{now.enable != 0, now.value};
        // Compares the raw enable word with exactly 1 or 0. An enable word of 2 would therefore
        // give a note although applied shows the counter as on.
        if (now.value != c.value || now.enable != (c.enable ? 1u : 0u))
            r.AddNote("asked enable=" + std::to_string(c.enable ? 1 : 0) + " counter=" +
                      std::to_string(c.value) + ", applied enable=" + std::to_string(now.enable) +
                      " counter=" + std::to_string(now.value));
    }
    End({row.name}, r);
    return r;
}

namespace {
// An empty unit string marks a plain number; any other unit text means the value is printed as
// millivolts.
std::string ChannelText(const ChannelRow& row, double v) {
    return *row.unit ? Mv(v) : Real(v);
}
} // namespace

Result<double> Dac::GetChannelValue(ChannelValue v, uint32_t channel) {
    const ChannelRow& row = RowOf(v);
    Begin();
    Result<double> r;
    DacChanParam ch{};
    ch.channel = channel;
    r.status = s_.Ctrl(row.getCode, &ch);
    // The row's toDriver factor turns the host's unit into the driver's, and dividing undoes it.
    // With a factor of 0.001, 250 is sent as 0.25 and read back as 250. The factor must not be 0.
    r.applied = ch.value / row.toDriver;
    End({row.name}, r);
    return r;
}

Result<double> Dac::SetChannelValue(ChannelValue v, uint32_t channel, double asked) {
    const ChannelRow& row = RowOf(v);
    Begin();
    Result<double> r;
    r.asked = asked;
    DacChanParam ch{};
    ch.channel = channel;
    ch.value = asked * row.toDriver;
    r.status = s_.Ctrl(row.setCode, &ch);
    EndTrace(r);
    DacChanParam now{};
    now.channel = channel;
    StatusWord got = s_.Ctrl(row.getCode, &now);
    // A bad channel is only a warning by its status code, but there is no such channel to have a
    // value, so it is handled like an error and applied stays empty.
    if (!MDAC_STATUS_IS_ERROR(got) && got != WARN_BAD_CHANNEL) {
        const double applied = now.value / row.toDriver;
        r.applied = applied;
        // The scaling there and back can leave rounding errors, so tiny differences are ignored:
        // up to 1e-9 for requests of magnitude 1 or less, and in proportion above that, for
        // example 5e-6 for 5000.
        if (std::fabs(applied - asked) > 1e-9 * std::max(1.0, std::fabs(asked)))
            r.AddNote("asked " + ChannelText(row, asked) + ", the driver holds " +
                      ChannelText(row, applied));
        DacConfig cfg;
        // Only values with a unit can be compared with the output range, which is in millivolts as
        // well. A range of 0 skips the check. The value has already been sent by now, so this
        // warns and does not hold anything back.
        if (*row.unit && ReadConfig(s_, &cfg) && cfg.outRange > 0 &&
            std::fabs(asked) > cfg.outRange)
            r.AddWarning("asked " + Mv(asked) + ": beyond the module's configured output range " +
                         Mv(cfg.outRange));
    }
    End({row.name}, r);
    return r;
}

} // namespace mdac::hostkit
