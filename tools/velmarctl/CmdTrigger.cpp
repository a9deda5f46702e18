// Trigger and counters: output enable, the start-delay, output-sample and skip-sample
// counters, the FIFO reset and the pulse commands.
#include "CommandKit.h"
#include "Names.h"

namespace velmarctl {
namespace {

namespace hk = mdac::hostkit;

bool RunEnable(Session& s, const Params& p, Result& r, std::string*) {
    hk::Dac dac(s);
    // Without ON a read from the board, since the driver offers no command for it.
    hk::Result<bool> h = p.a.empty() ? dac.Enabled() : dac.Enable(BoolOf(p.a));
    Take(r, h);
    if (h.applied)
        r.Add("enable", *h.applied ? 1u : 0u, *h.applied ? "1" : "0");
    else if (h.asked)
        r.Add("asked", *h.asked ? 1u : 0u, *h.asked ? "1" : "0");
    return true;
}

CommandSpec CounterCommand(const hk::CounterRow& row) {
    CommandSpec c;
    c.name = row.name;
    c.help = row.help;
    c.setup = [](CLI::App* a, Params& p) {
        a->add_option("VALUE", p.a, "counter value (16 bits)")
            ->check(WidthCheck(16))
            ->type_name("WORD");
        a->add_option("--enable", p.enable, "counter enable (default on)")
            ->check(BoolCheck())
            ->type_name("ON|OFF");
    };
    c.run = [&row](Session& s, const Params& p, Result& r, std::string*) {
        hk::Dac dac(s);
        hk::Result<hk::Counter> h =
            p.a.empty() ? dac.GetCounter(row.id)
                        : dac.SetCounter(row.id, {p.enable.empty() || BoolOf(p.enable), Word(p.a)});
        Take(r, h);
        // What the driver reports; the request where it could not be read back.
        const hk::Counter cnt = h.applied ? *h.applied : *h.asked;
        r.Add("enable", cnt.enable ? 1u : 0u, cnt.enable ? "1" : "0");
        r.Add("counter", cnt.value, std::to_string(cnt.value));
        return true;
    };
    c.validate = [](const Params& p) {
        return p.a.empty() && !p.enable.empty()
                   ? std::string("--enable: needs the counter VALUE as well")
                   : std::string();
    };
    return c;
}

} // namespace

void AddTriggerCommands(CommandList& out) {
    out.push_back(
        {"enable",
         "DAC_CMD_ENABLE: start (on) or stop (off) the output; without ON: read the "
         "board's enable bit",
         [](CLI::App* a, Params& p) {
             a->add_option("ON", p.a, "on/off or 1/0")->check(BoolCheck())->type_name("ON|OFF");
         },
         RunEnable});
    for (const hk::CounterRow& row : hk::CounterRows())
        out.push_back(CounterCommand(row));
    for (const hk::PlainRow& row : hk::PlainRows())
        if (row.id == hk::PlainCommand::FifoReset || row.id == hk::PlainCommand::MainPulse ||
            row.id == hk::PlainCommand::AuxAction)
            out.push_back(PlainCommandSpec(row));
}

} // namespace velmarctl
