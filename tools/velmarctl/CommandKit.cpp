#include "CommandKit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Names.h"
#include "Parse.h"

namespace velmarctl {

CLI::Validator WordCheck() {
    return CLI::Validator(
        [](std::string& s) {
            return ParseWord(s) ? std::string() : "'" + s + "' is not a 32-bit number";
        },
        "", "WORD");
}

CLI::Validator WidthCheck(unsigned bits) {
    return CLI::Validator(
        [bits](std::string& s) {
            auto v = ParseWord(s);
            if (!v)
                return "'" + s + "' is not a 32-bit number";
            const uint64_t max = (uint64_t{1} << bits) - 1;
            if (*v > max)
                return "'" + s + "' does not fit the field's " + std::to_string(bits) + " bit" +
                       (bits == 1 ? "" : "s") + " (0 to " + std::to_string(max) + ")";
            return std::string();
        },
        "", "WORD");
}

CLI::Validator FrequencyCheck() {
    return CLI::Validator(
        [](std::string& s) {
            auto v = ParseReal(s, "Hz");
            if (!v)
                return "'" + s +
                       "' is not a number (digits, 0x for hexadecimal, a scale k, M or G, then Hz "
                       "if you like)";
            if (!std::isfinite(*v) || *v <= 0)
                return "'" + s + "' is not a frequency above 0 Hz";
            return std::string();
        },
        "", "HZ");
}

CLI::Validator RealCheck(const std::string& unit) {
    return CLI::Validator(
        [unit](std::string& s) {
            if (ParseReal(s, unit))
                return std::string();
            return "'" + s + "' is not a number" +
                   (unit.empty() ? std::string()
                                 : " (digits, 0x for hexadecimal, a scale k, M or G, then " + unit +
                                       " if you like)");
        },
        "", "REAL");
}

CLI::Validator UnitCheck() {
    return CLI::Validator(
        [](std::string& s) {
            auto v = ParseWord(s);
            return v && *v <= 15 ? std::string() : "'" + s + "' is not a unit number 0 to 15";
        },
        "", "UNIT");
}

CLI::Validator BoolCheck() {
    return CLI::Validator(
        [](std::string& s) {
            return ParseBool(s) ? std::string() : "'" + s + "' is not 0/1 or on/off";
        },
        "", "BOOL");
}

CLI::Validator FileCheck() {
    return CLI::Validator(CLI::ExistingFile).description("");
}

uint32_t Word(const std::string& s) {
    return ParseWord(s).value_or(0);
}
double RealOf(const std::string& s, const std::string& unit) {
    return ParseReal(s, unit).value_or(0.0);
}
bool BoolOf(const std::string& s) {
    return ParseBool(s).value_or(false);
}

std::string Key(const std::string& name) {
    std::string key = name;
    std::replace(key.begin(), key.end(), '-', '_');
    return key;
}

void EndTrace(Session& s, Result& r) {
    r.trace = s.TakeTrace();
    r.traceTaken = true;
}

bool ReadConfig(Session& s, DacConfig* cfg) {
    std::memset(cfg, 0, sizeof *cfg);
    return !MDAC_STATUS_IS_ERROR(s.Ctrl(DAC_CMD_GET_CONFIG, cfg));
}

void CompareRate(Session& s, Result& r, double asked, double applied, double clock) {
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
        r.Warn("asked " + Freq(asked) + ": " + beyond);
    }
    if (!(std::fabs(applied - asked) > 1e-9 * std::max(1.0, std::fabs(asked))))
        return;
    // As many digits as it takes to show the two apart.
    int digits = 5;
    while (digits < 12 && Freq(asked, digits) == Freq(applied, digits))
        ++digits;
    r.Note("asked " + Freq(asked, digits) + ", nearest " + Freq(applied, digits));
}

namespace {

bool HasMaster(Session& s) {
    uint32_t bits = 0;
    StatusWord st = s.Ctrl(DAC_CMD_GET_MASTER_MODE, &bits);
    return !MDAC_STATUS_IS_ERROR(st) && bits != 0;
}

bool ClockFamily(const std::string& name) {
    return name == "rate" || name == "clock" || name == "start-mode";
}

} // namespace

void Explain(Session& s, const CommandSpec& c, Result& r) {
    if (!r.traceTaken)
        EndTrace(s, r);
    if (!r.hasStatus)
        return;
    const bool unitsKnown = s.Available();
    if (r.status != STATUS_OK && r.status != SIDE_OK && !r.explained) {
        std::string why = StatusName(r.status) + ": " + StatusMeaning(r.status);
        if (!unitsKnown && c.registers && c.name != "avail") {
            why += "; the service was not brought up in this session, so the driver knows no "
                   "unit: run avail first";
        } else if (r.status == WARN_NOT_APPLICABLE && ClockFamily(c.name)) {
            why += HasMaster(s) ? "; the device service keeps its own clock source: nothing "
                                  "was set"
                                : "; there is no master unit: set one with `master dac` (or "
                                  "`master main`); nothing was set";
        } else if (r.status == ERR_NOT_PERMITTED) {
            why += " (access mode " + std::to_string(s.Options().accessMode) +
                   " of the handle; see --access-mode)";
        } else if (r.status == ERR_NOT_SUPPORTED && r.trace.empty()) {
            why += "; nothing was set";
        }
        r.Note(why);
    }
    r.noRegister = c.registers && r.trace.empty() && c.name != "avail";
    if (r.noRegister)
        r.Note(unitsKnown ? "the command reached no register"
                          : "the command reached no register: the driver knows the units only "
                            "after avail has found them");
}

} // namespace velmarctl

namespace velmarctl {

bool ParseMaster(const std::string& s, uint32_t* out) {
    static const std::pair<const char*, uint32_t> kNames[] = {
        {"none", 0}, {"dac", 1}, {"main", 2}, {"both", 3}};
    for (auto& [n, v] : kNames)
        if (s == n) {
            *out = v;
            return true;
        }
    auto w = ParseWord(s);
    if (!w || *w > 3)
        return false;
    *out = *w;
    return true;
}

namespace {

const char* MasterName(uint32_t m) {
    static const char* const kNames[] = {"none", "dac", "main", "both"};
    return kNames[m & 3];
}

std::string WordText(const WordRow& row, uint32_t v) {
    switch (row.kind) {
    case WordRow::Master:
        return std::to_string(v) + " (" + MasterName(v) + ")";
    case WordRow::Mask:
        return Hex32(v);
    case WordRow::CodeType: {
        static const char* const kTypes[] = {"offset binary", "two's complement"};
        return std::to_string(v) + " (" + (v < 2 ? kTypes[v] : "unknown") + ")";
    }
    default:
        return std::to_string(v);
    }
}

} // namespace

CommandSpec WordCommand(const WordRow& row) {
    CommandSpec c;
    c.name = row.name;
    c.help = row.help;
    c.setup = [&row](CLI::App* a, Params& p) {
        auto* o = a->add_option(row.arg, p.a, "value to set");
        if (row.kind == WordRow::Master)
            o->check(CLI::Validator(
                         [](std::string& s) {
                             uint32_t v;
                             return ParseMaster(s, &v)
                                        ? std::string()
                                        : "'" + s + "' is not none, dac, main, both or 0 to 3";
                         },
                         "", ""))
                ->type_name("MODE");
        else if (row.kind == WordRow::Flag)
            o->check(BoolCheck())->type_name("ON|OFF");
        else
            o->check(row.bits < 32 ? WidthCheck(row.bits) : WordCheck())->type_name("WORD");
    };
    c.run = [&row](Session& s, const Params& p, Result& r, std::string*) {
        uint32_t w = 0;
        const std::string key = Key(row.name);
        if (p.a.empty()) {
            r.status = s.Ctrl(row.getCode, &w);
            r.Add(key, w, WordText(row, w));
            return true;
        }
        if (row.kind == WordRow::Master)
            ParseMaster(p.a, &w);
        else if (row.kind == WordRow::Flag)
            w = BoolOf(p.a) ? 1 : 0;
        else
            w = Word(p.a);
        const uint32_t asked = w;
        r.status = s.Ctrl(row.setCode, &w);
        EndTrace(s, r);
        uint32_t applied = 0;
        StatusWord got = s.Ctrl(row.getCode, &applied);
        if (MDAC_STATUS_IS_ERROR(got)) {
            r.Add("asked", asked, WordText(row, asked));
            r.Note("reading it back failed with " + StatusText(got));
            return true;
        }
        r.Add(key, applied, WordText(row, applied));
        if (applied != asked)
            r.Note("asked " + WordText(row, asked) + ", applied " + WordText(row, applied));
        if (row.check)
            row.check(s, r, asked, applied);
        return true;
    };
    return c;
}

} // namespace velmarctl
