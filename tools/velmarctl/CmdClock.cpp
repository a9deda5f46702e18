// Clock and rate: the sampling rate, the clock source and frequency, the master unit and the
// start and stop conditions.
#include <optional>

#include "CommandKit.h"
#include "Names.h"

namespace velmarctl {
namespace {

namespace hk = mdac::hostkit;

bool RunRate(Session& s, const Params& p, Result& r, std::string*) {
    hk::Dac dac(s);
    // An empty text means that HZ was not given, which makes the command a read. Asking for 0 is
    // not empty and goes to SetRate.
    if (p.a.empty()) {
        hk::Result<double> h = dac.Rate();
        Take(r, h);
        r.Add("rate_hz", *h.applied, Hz(*h.applied));
        return true;
    }
    // The rate comes from a divider, so what was applied can differ from the request; the row
    // below shows the applied one.
    hk::Result<double> h = dac.SetRate(RealOf(p.a, "Hz"));
    Take(r, h);
    // The two cases use different keys, so a script that reads rate_hz never takes a mere request
    // for the rate in force.
    if (h.applied)
        r.Add("rate_hz", *h.applied, Hz(*h.applied));
    else // nothing was set: the request
        r.Add("asked_hz", *h.asked, Hz(*h.asked));
    return true;
}

bool RunClock(Session& s, const Params& p, Result& r, std::string*) {
    hk::Dac dac(s);
    if (p.a.empty()) {
        // A read. The driver reports the clock frequency (and the rate), not the source.
        hk::Result<hk::ClockReading> h = dac.Clock(p.withRate);
        Take(r, h);
        r.Add("clock_hz", h.applied->clockHz, Hz(h.applied->clockHz));
        if (h.applied->rateHz)
            r.Add("rate_hz", *h.applied->rateHz, Hz(*h.applied->rateHz));
        return true;
    }
    // The default source 1 counts only when a clock is being set; the read above has returned
    // already.
    const uint32_t source = p.source.empty() ? 1u : Word(p.source);
    // Stays empty without --rate, so SetClock can tell "no rate given" from a rate of some value.
    std::optional<double> rate;
    if (!p.rate.empty())
        rate = RealOf(p.rate, "Hz");
    hk::Result<hk::ClockReading> h =
        dac.SetClock(RealOf(p.a, "Hz"), static_cast<hk::ClockSource>(source), rate);
    Take(r, h);
    // The source the driver holds (this device selects none: not the request, which a note
    // names), the clock and rate as the driver now reports them.
    if (!h.applied) {
        r.Add("asked_source", h.asked->source, std::to_string(h.asked->source));
        r.Add("asked_clock_hz", h.asked->clockHz, Hz(h.asked->clockHz));
        return true;
    }
    r.Add("source", h.applied->source, std::to_string(h.applied->source));
    r.Add("clock_hz", h.applied->clockHz, Hz(h.applied->clockHz));
    if (h.applied->rateHz)
        r.Add("rate_hz", *h.applied->rateHz, Hz(*h.applied->rateHz));
    return true;
}

// Used for reading and for setting, so both give the same rows under the same keys.
void AddStartMode(Result& r, const hk::StartMode& m) {
    r.Add("start_source", m.startSource, std::to_string(m.startSource));
    r.Add("start_invert", m.startInvert, std::to_string(m.startInvert));
    r.Add("start_mode", m.startMode, std::to_string(m.startMode));
    r.Add("stop_source", m.stopSource, std::to_string(m.stopSource));
    r.Add("stop_invert", m.stopInvert, std::to_string(m.stopInvert));
    r.Add("flag15", m.flag15, std::to_string(m.flag15));
}

// One option is enough to turn the read into a write, and the write covers the whole register: it
// is not merged with what is there. With only --start-source 3, the start source becomes 3 and the
// other five fields 0. To change one field and keep the rest, read first and pass all of them.
bool RunStartMode(Session& s, const Params& p, Result& r, std::string*) {
    hk::StartMode m;
    bool set = false;
    auto take = [&](const std::string& v, uint32_t* field) {
        // The test is on the text and not on the number, so an explicit "--mode 0" counts as given
        // and causes a write.
        if (!v.empty()) {
            *field = Word(v);
            set = true;
        }
    };
    take(p.startSource, &m.startSource);
    take(p.startInvert, &m.startInvert);
    take(p.startMode, &m.startMode);
    take(p.stopSource, &m.stopSource);
    take(p.stopInvert, &m.stopInvert);
    take(p.flag15, &m.flag15);
    hk::Dac dac(s);
    hk::Result<hk::StartMode> h = set ? dac.SetStartMode(m) : dac.GetStartMode();
    Take(r, h);
    // Unlike rate and clock, this adds no rows for the request when nothing was applied.
    if (h.applied)
        AddStartMode(r, *h.applied);
    return true;
}

} // namespace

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
             a->add_flag("--with-rate", p.withRate, "when reading: read the rate as well");
         },
         RunClock,
         [](const Params& p) {
             // RunClock takes a missing HZ as a read and would drop --rate or --source without a
             // word, so "clock --rate 1M" is refused here. An empty string means that the options
             // fit together.
             if (!p.rate.empty() && p.a.empty())
                 return std::string("--rate: needs the clock frequency HZ as well");
             if (!p.source.empty() && p.a.empty())
                 return std::string("--source: needs the clock frequency HZ as well (a read "
                                    "takes no source: the driver reports its own)");
             return std::string();
         }});
    out.push_back(WordCommand(hk::WordSetting::Master));
    out.push_back(
        {"start-mode",
         "Start and stop conditions (master unit register 5); no option: read them; fields not "
         "given are set to 0",
         [](CLI::App* a, Params& p) {
             struct Opt {
                 const char* name;
                 std::string Params::*field;
                 const char* help;
                 unsigned bits;
             };
             // Each row ties an option to the Params member that RunStartMode reads, through a
             // pointer to member. The width bounds the value: 5 bits hold 0 to 31, 1 bit holds 0
             // or 1. A new field needs a row here, a take() call there and a row in AddStartMode.
             static const Opt kOpts[] = {
                 {"--start-source", &Params::startSource, "start source (5 bits)", 5},
                 {"--start-invert", &Params::startInvert, "start inversion (0/1)", 1},
                 {"--mode", &Params::startMode, "start mode bit (0/1)", 1},
                 {"--stop-source", &Params::stopSource, "stop source (5 bits)", 5},
                 {"--stop-invert", &Params::stopInvert, "stop inversion (0/1)", 1},
                 {"--flag15", &Params::flag15, "bit 15 of the start-mode register (0/1)", 1},
             };
             for (const Opt& o : kOpts)
                 a->add_option(o.name, p.*o.field, o.help)
                     ->check(WidthCheck(o.bits))
                     ->type_name("WORD");
         },
         RunStartMode});
}

} // namespace velmarctl
