// Clock and rate: the sampling rate, the clock source and frequency, the master unit and the
// start and stop conditions.
#include "CommandKit.h"
#include "Names.h"

namespace velmarctl {
namespace {

// Describes a one-word command as data; WordCommand turns it into a list entry in
// AddClockCommands, so there is no run function for it here. The set code stands before the get
// code.
const WordRow kMaster = {
    "master",
    DAC_CMD_SET_MASTER_MODE,
    DAC_CMD_GET_MASTER_MODE,
    "Master unit: none, dac, main, both (or bits 0-3: bit 0 DacUnit, bit 1 MainUnit); without "
    "MODE: read it",
    "MODE",
    WordRow::Master,
    nullptr};

// Reads the rate when HZ is absent, otherwise sets it and compares the outcome with the request. A
// driver failure is reported through r.status while the function still returns true.
bool RunRate(Session& s, const Params& p, Result& r, std::string*) {
    if (p.a.empty()) {
        double rate = 0.0;
        r.status = s.Ctrl(DAC_CMD_GET_RATE, &rate);
        r.Add("rate_hz", rate, Hz(rate));
        return true;
    }
    // The request is kept apart because the driver gets the address of rate and can overwrite it
    // with the rate it applied. Without the copy there would be nothing left to compare with.
    const double asked = RealOf(p.a, "Hz");
    double rate = asked;
    r.status = s.Ctrl(DAC_CMD_SET_RATE, &rate);
    // EndTrace stands between the command the user asked for and the tool's own follow-up query.
    // Keep later queries below it.
    EndTrace(s, r);
    if (r.status != STATUS_OK) {
        // Nothing was set: the record still holds the request.
        r.Add("asked_hz", asked, Hz(asked));
        return true;
    }
    r.Add("rate_hz", rate, Hz(rate));
    // CompareRate also needs the clock frequency. If that can't be read, the comparison is skipped
    // and r.status keeps the result of the set.
    DacClkParam clock{0, 0.0};
    if (!MDAC_STATUS_IS_ERROR(s.Ctrl(DAC_CMD_GET_CLK_MODE, &clock)))
        CompareRate(s, r, asked, rate, clock.clock);
    return true;
}

// Chooses among four driver commands: read or set, each with or without the sampling rate. An
// absent HZ makes it a read, whatever else was given.
bool RunClock(Session& s, const Params& p, Result& r, std::string*) {
    if (p.a.empty()) {
        // A read. The driver reports the clock frequency (and the rate), not the source.
        DacClkRateParam c{0, 0.0, 0.0};
        if (p.withRate) {
            r.status = s.Ctrl(DAC_CMD_GET_CLK_RATE, &c);
        } else {
            // The plain clock record has no rate field, so its clock is copied into c and the
            // reporting below serves both cases.
            DacClkParam m{0, 0.0};
            r.status = s.Ctrl(DAC_CMD_GET_CLK_MODE, &m);
            c.clock = m.clock;
        }
        r.Add("clock_hz", c.clock, Hz(c.clock));
        if (p.withRate)
            r.Add("rate_hz", c.rate, Hz(c.rate));
        return true;
    }
    // A set without --source uses source 1.
    const uint32_t source = p.source.empty() ? 1u : Word(p.source);
    const double clock = RealOf(p.a, "Hz");
    double asked = 0, rate = 0;
    uint32_t sourceBack = source;
    if (!p.rate.empty()) {
        asked = RealOf(p.rate, "Hz");
        // Clock and rate go to the driver in one record. The rate and source it leaves there are
        // picked up afterwards, since both may differ from the request.
        DacClkRateParam c{source, clock, asked};
        r.status = s.Ctrl(DAC_CMD_SET_CLK_RATE, &c);
        rate = c.rate;
        sourceBack = c.source;
    } else {
        DacClkParam c{source, clock};
        r.status = s.Ctrl(DAC_CMD_SET_CLK_MODE, &c);
        sourceBack = c.source;
    }
    EndTrace(s, r);
    // The source as the driver returned the record; the clock and rate as it now reports them.
    r.Add("source", sourceBack, std::to_string(sourceBack));
    DacClkRateParam now{0, 0.0, 0.0};
    // Reads clock and rate back even if only the clock was set. The result goes to got, so that
    // r.status still tells how the set itself went.
    StatusWord got = s.Ctrl(DAC_CMD_GET_CLK_RATE, &now);
    if (MDAC_STATUS_IS_ERROR(got)) {
        // The key differs from clock_hz so that a reader of the output can't take the request for
        // a confirmed frequency.
        r.Add("asked_clock_hz", clock, Hz(clock));
        r.Note("reading the clock back failed with " + StatusText(got));
        return true;
    }
    r.Add("clock_hz", now.clock, Hz(now.clock));
    // The comparison is exact, so even a difference of 1 Hz is noted: asked 10000001 and held
    // 10000000 gives a note, equal values give none.
    if (now.clock != clock)
        r.Note("asked clock " + Freq(clock) + ", the driver holds " + Freq(now.clock));
    if (!p.rate.empty()) {
        r.Add("rate_hz", now.rate, Hz(now.rate));
        // Compared only after a clean set. The rate passed on is the one from the set record,
        // while rate_hz above shows the one read back.
        if (r.status == STATUS_OK)
            CompareRate(s, r, asked, rate, now.clock);
    }
    return true;
}

// Used for the plain read and for the read-back after a set, so that both report the same keys.
void AddStartMode(Result& r, const DacStartMode& m) {
    r.Add("start_source", m.startBaseSource, std::to_string(m.startBaseSource));
    r.Add("start_invert", m.startBaseInverting, std::to_string(m.startBaseInverting));
    r.Add("start_mode", m.startMode, std::to_string(m.startMode));
    r.Add("stop_source", m.stopSource, std::to_string(m.stopSource));
    r.Add("stop_invert", m.stopInverting, std::to_string(m.stopInverting));
    r.Add("flag15", m.flag15, std::to_string(m.flag15));
}

// With no option given it reads the conditions; with at least one it writes the whole record,
// reads it back and notes each field that came out different.
bool RunStartMode(Session& s, const Params& p, Result& r, std::string*) {
    // Starts from zeros, not from the driver's present settings. Giving only a stop source of 3
    // therefore sends 3 there and 0 in the other five fields, clearing what they held.
    DacStartMode m{};
    bool set = false;
    // An empty string means the option was absent. "0" is not empty, so a lone --mode 0 is a write
    // of zeros and not a read.
    auto take = [&](const std::string& v, uint32_t* field) {
        if (!v.empty()) {
            *field = Word(v);
            set = true;
        }
    };
    take(p.startSource, &m.startBaseSource);
    take(p.startInvert, &m.startBaseInverting);
    take(p.startMode, &m.startMode);
    take(p.stopSource, &m.stopSource);
    take(p.stopInvert, &m.stopInverting);
    take(p.flag15, &m.flag15);
    if (!set) {
        r.status = s.Ctrl(DAC_CMD_GET_START_MODE, &m);
        AddStartMode(r, m);
        return true;
    }
    // Copied before the call, since the driver gets the address of m and may change it.
    const DacStartMode asked = m;
    r.status = s.Ctrl(DAC_CMD_SET_START_MODE, &m);
    EndTrace(s, r);
    DacStartMode now{};
    StatusWord got = s.Ctrl(DAC_CMD_GET_START_MODE, &now);
    // Severity 1 is no error, yet the record isn't relied on then either. The note is left out if
    // the set had already gone wrong, as r.status tells that.
    if (MDAC_STATUS_IS_ERROR(got) || MDAC_STATUS_SEVERITY(got) == 1) {
        if (r.status == STATUS_OK)
            r.Note("reading it back gave " + StatusText(got));
        return true;
    }
    AddStartMode(r, now);
    struct Field {
        const char* name;
        uint32_t asked, applied;
    };
    const Field fields[] = {
        {"start source", asked.startBaseSource, now.startBaseSource},
        {"start invert", asked.startBaseInverting, now.startBaseInverting},
        {"start mode", asked.startMode, now.startMode},
        {"stop source", asked.stopSource, now.stopSource},
        {"stop invert", asked.stopInverting, now.stopInverting},
        {"flag15", asked.flag15, now.flag15},
    };
    // Asked 3 and applied 1 for the start source gives the note "asked start source 3, applied 1";
    // equal fields stay silent.
    for (const Field& f : fields)
        if (f.asked != f.applied)
            r.Note(std::string("asked ") + f.name + " " + std::to_string(f.asked) + ", applied " +
                   std::to_string(f.applied) + " (the field is narrower)");
    return true;
}

} // namespace

// rate and start-mode have no parameter check. clock needs one because some of its options make
// sense only together with HZ.
void AddClockCommands(CommandList& out) {
    out.push_back({"rate", "Sampling rate in Hz (divider of the master unit); without HZ: read it",
                   [](CLI::App* a, Params& p) {
                       a->add_option("HZ", p.a, "rate, e.g. 1000000, 1M or 1MHz")
                           ->check(FrequencyCheck())
                           ->type_name("HZ");
                   },
                   RunRate});
    out.push_back(
        {"clock",
         "Clock source and frequency; with --rate also the sampling rate; without HZ: read them",
         [](CLI::App* a, Params& p) {
             a->add_option("HZ", p.a, "clock frequency")->check(FrequencyCheck())->type_name("HZ");
             a->add_option("--source", p.source, "clock source number to set (default 1)")
                 ->check(WordCheck())
                 ->type_name("WORD");
             a->add_option("--rate", p.rate, "sampling rate to set with the clock")
                 ->check(FrequencyCheck())
                 ->type_name("HZ");
             // RunClock looks at this flag in its read branch only; a set reports the rate when
             // --rate was given.
             a->add_flag("--with-rate", p.withRate, "when reading: read the rate as well");
         },
         RunClock,
         [](const Params& p) {
             // Without these two checks RunClock would take the read branch on an empty HZ and
             // drop the given rate or source without a word.
             if (!p.rate.empty() && p.a.empty())
                 return std::string("--rate: needs the clock frequency HZ as well");
             if (!p.source.empty() && p.a.empty())
                 return std::string("--source: needs the clock frequency HZ as well (a read "
                                    "takes no source: the driver reports its own)");
             return std::string();
         }});
    out.push_back(WordCommand(kMaster));
    out.push_back(
        {"start-mode",
         "Start and stop conditions (master unit register 5); no option: read them; fields not "
         "given are set to 0",
         [](CLI::App* a, Params& p) {
             struct Opt {
                 const char* name;
                 // A pointer to member, so that the one loop below can bind each option to its own
                 // string in Params.
                 std::string Params::*field;
                 const char* help;
                 unsigned bits;
             };
             static const Opt kOpts[] = {
                 {"--start-source", &Params::startSource, "start source (5 bits)", 5},
                 {"--start-invert", &Params::startInvert, "start inversion (0/1)", 1},
                 {"--mode", &Params::startMode, "start mode bit (0/1)", 1},
                 {"--stop-source", &Params::stopSource, "stop source (5 bits)", 5},
                 {"--stop-invert", &Params::stopInvert, "stop inversion (0/1)", 1},
                 {"--flag15", &Params::flag15, "bit 15 of the start-mode register (0/1)", 1},
             };
             // The bit count sets the range allowed by the check: 5 bits hold 0 to 31, 1 bit holds
             // 0 or 1.
             for (const Opt& o : kOpts)
                 a->add_option(o.name, p.*o.field, o.help)
                     ->check(WidthCheck(o.bits))
                     ->type_name("WORD");
         },
         RunStartMode});
}

} // namespace velmarctl
