// Trigger and counters: output enable, the start-delay, output-sample and skip-sample
// counters, the FIFO reset and the pulse commands.
#include "CommandKit.h"
#include "Names.h"

namespace velmarctl {
namespace {

// Builds the commands that start and stop the output, set its counters and send single pulse or
// reset codes. AddTriggerCommands adds enable by hand and the rest from two tables, whose rows the
// lambdas reference and which must therefore stay static. A set goes to the driver through
// Session::Ctrl and is then checked: counters with their get code, enable by looking at the
// board's register, as there is no driver command for it. Differences between asked and applied
// values end up as notes.
constexpr uint32_t kCtrlMaster = MDAC_CTRL_MASTER, kCtrlEnable = MDAC_CTRL_ENABLE;

struct CounterRow {
    const char* name;
    uint32_t setCode, getCode;
    const char* help;
};
const CounterRow kCounterRows[] = {
    {"delay", DAC_CMD_SET_START_DELAY, DAC_CMD_GET_START_DELAY,
     "Start-delay counter (DacUnit register 6, enable bit 8); without VALUE: read it"},
    {"output", DAC_CMD_SET_OUTPUT_SAMPLE, DAC_CMD_GET_OUTPUT_SAMPLE,
     "Output-sample counter (DacUnit register 7, enable bit 9); without VALUE: read it"},
    {"skip", DAC_CMD_SET_SKIP_SAMPLE, DAC_CMD_GET_SKIP_SAMPLE,
     "Skip-sample counter (DacUnit register 8, enable bit 10); without VALUE: read it"},
};

struct PlainRow {
    const char* name;
    uint32_t code;
    const char* help;
};
const PlainRow kPlainRows[] = {
    {"fifo-reset", DAC_CMD_FIFO_RESET, "Reset the output FIFO (control bit 1 pulsed)"},
    {"main-pulse", DAC_CMD_MAIN_PULSE, "Pulse bit 4 of MainUnit register 9"},
    {"aux-action", DAC_CMD_AUX_ACTION, "Auxiliary action of the service"},
};

// The output enable as the board holds it: bit 5 of the DacUnit's control register (the
// driver has no command that reads it back).
bool BoardEnable(Session& s, uint32_t* out) {
    // A negative index means the board has no such unit; the function then returns false and
    // leaves *out untouched. Otherwise *out is exactly 0 or 1, which lets RunEnable compare it
    // directly with the word it sent.
    int dac = s.UnitWithId(12);
    if (dac < 0)
        return false;
    *out = (s.Board().Get(static_cast<uint32_t>(dac), 0) & kCtrlEnable) ? 1u : 0u;
    return true;
}

bool RunEnable(Session& s, const Params& p, Result& r, std::string*) {
    uint32_t now = 0;
    if (p.a.empty()) {
        // A read: from the board, since the driver offers no command for it.
        r.hasStatus = false;
        if (!BoardEnable(s, &now)) {
            r.Note("the board has no DacUnit to read the enable bit from");
            return true;
        }
        r.Add("enable", now, std::to_string(now));
        r.Note("read from the board's DacUnit control register (bit 5); `enable on` starts "
               "the output");
        return true;
    }
    uint32_t w = BoolOf(p.a) ? 1u : 0u;
    r.status = s.Ctrl(DAC_CMD_ENABLE, &w);
    EndTrace(s, r);
    // When the bit cannot be read, the value is reported as "asked", so it is not mistaken for the
    // board's state. r.status still holds the driver's answer.
    if (!BoardEnable(s, &now)) {
        r.Add("asked", w, std::to_string(w));
        return true;
    }
    r.Add("enable", now, std::to_string(now));
    if (now != w)
        r.Note("asked " + std::to_string(w) + ", the board's enable bit is " + std::to_string(now));
    int dac = s.UnitWithId(12), main = s.UnitWithId(1);
    // The master bit in either unit is enough. Each index is tested before the cast, because a
    // negative one would turn into a huge unsigned number.
    bool master = (dac >= 0 && (s.Board().Get(static_cast<uint32_t>(dac), 0) & kCtrlMaster)) ||
                  (main >= 0 && (s.Board().Get(static_cast<uint32_t>(main), 0) & kCtrlMaster));
    // Warns only when switching on: stopping needs no clock, and without the service there is a
    // more basic problem to report.
    if (w && !master && s.Available())
        r.Warn("no master unit: the output has no sample clock until `master dac` (or main)");
    return true;
}

CommandSpec CounterCommand(const CounterRow& row) {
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
        DacCounterParam cnt{};
        if (p.a.empty()) {
            r.status = s.Ctrl(row.getCode, &cnt);
        } else {
            // A value given without --enable also switches the counter on: "delay 100" sends
            // enable 1, and "delay 100 --enable off" sends 0.
            cnt.enable = p.enable.empty() || BoolOf(p.enable) ? 1 : 0;
            cnt.value = Word(p.a);
            // Kept apart because cnt is handed to the driver by pointer and later replaced by the
            // read-back; the comparison needs the request as it was.
            const DacCounterParam asked = cnt;
            r.status = s.Ctrl(row.setCode, &cnt);
            EndTrace(s, r);
            DacCounterParam now{};
            // If the read-back fails, cnt stays as the set left it and is what gets reported;
            // r.status belongs to the set in both cases.
            if (!MDAC_STATUS_IS_ERROR(s.Ctrl(row.getCode, &now))) {
                cnt = now;
                if (now.value != asked.value || now.enable != asked.enable)
                    r.Note("asked enable=" + std::to_string(asked.enable) +
                           " counter=" + std::to_string(asked.value) + ", applied enable=" +
                           std::to_string(now.enable) + " counter=" + std::to_string(now.value));
            }
        }
        r.Add("enable", cnt.enable, std::to_string(cnt.enable));
        r.Add("counter", cnt.value, std::to_string(cnt.value));
        return true;
    };
    // Without VALUE the command is a read, where --enable would have no effect, so the pair is
    // refused instead of being ignored.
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
    for (const CounterRow& row : kCounterRows)
        out.push_back(CounterCommand(row));
    for (const PlainRow& row : kPlainRows)
        out.push_back({row.name, row.help, [](CLI::App*, Params&) {},
                       [&row](Session& s, const Params&, Result& r, std::string*) {
                           // These commands take no arguments, so the driver gets a zeroed record,
                           // and nothing is read from it afterwards; only the status is reported.
                           uint32_t rec[4] = {};
                           r.status = s.Ctrl(row.code, rec);
                           return true;
                       }});
}

} // namespace velmarctl
