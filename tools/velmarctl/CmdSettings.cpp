// Settings: channel mask, data format and code type, the device's register fields, per-channel
// gain, range and bias, the device sub-commands, and saving and loading them as a file. The
// commands are the host library's rows (hostkit/Dac.h); this file gives them their arguments.
#include <algorithm>
#include <array>
#include <cctype>

#include "CommandKit.h"
#include "Names.h"

namespace velmarctl {
namespace {

namespace hk = mdac::hostkit;

// Turns tables of rows into command-line commands that read or change the settings through driver
// control codes. AddSettingsCommands, the entry point at the end, appends one CommandSpec per row
// and adds the few commands that fit no table. In a spec, setup binds the words typed by the user
// to fields of Params, and run turns them into a driver record, sends it with Session::Ctrl and
// fills Result. The lambdas keep references to their table rows, so the tables must have static
// storage. Channel sets are read back, so the result shows what the driver holds rather than what
// was asked.
const char* const kDeviceGroup = "Device registers";

std::string ChannelText(const hk::ChannelRow& row, double v) {
    return *row.unit ? Mv(v) : Real(v);
}

CommandSpec ChannelCommand(const hk::ChannelRow& row) {
    CommandSpec c;
    c.name = row.name;
    c.help = row.help;
    c.setup = [&row](CLI::App* a, Params& p) {
        a->add_option("CH", p.a, "channel index (0-based)")
            ->required()
            ->check(WordCheck())
            ->type_name("WORD");
        a->add_option(*row.unit ? "MV" : "VALUE", p.b, "value to set")
            ->check(RealCheck(row.unit))
            ->type_name(*row.unit ? "MV" : "REAL");
    };
    c.run = [&row](Session& s, const Params& p, Result& r, std::string*) {
        const std::string unit = *row.unit ? "_mv" : "";
        const uint32_t channel = Word(p.a);
        r.Add("channel", channel, std::to_string(channel));
        hk::Dac dac(s);
        hk::Result<double> h = p.b.empty()
                                   ? dac.GetChannelValue(row.id, channel)
                                   : dac.SetChannelValue(row.id, channel, RealOf(p.b, row.unit));
        Take(r, h);
        if (h.applied)
            r.Add(Key(row.name) + unit, *h.applied, ChannelText(row, *h.applied));
        else
            r.Add("asked" + unit, *h.asked, ChannelText(row, *h.asked));
        return true;
    };
    return c;
}

// Maps argument position to a field of Params. Setup and run of SpecCommand both go through it,
// which guarantees that run reads the field setup has filled.
std::string Params::*const kSlots[] = {&Params::a, &Params::b, &Params::c};

CommandSpec SubCommandSpec(const hk::SubRow& row) {
    CommandSpec c;
    c.name = row.name;
    c.help = row.help;
    c.setup = [&row](CLI::App* a, Params& p) {
        for (size_t i = 0; i < row.args.size(); ++i)
            a->add_option(row.args[i], p.*kSlots[i], "word")
                ->required()
                ->check(i < row.bits.size() && row.bits[i] < 32 ? WidthCheck(row.bits[i])
                                                                : WordCheck())
                ->type_name("WORD");
    };
    c.run = [&row](Session& s, const Params& p, Result& r, std::string* error) {
        std::vector<uint32_t> args;
        for (size_t i = 0; i < row.args.size(); ++i) {
            args.push_back(Word(p.*kSlots[i]));
            std::string key = row.args[i];
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            r.Add(key, args.back(), std::to_string(args.back()));
        }
        hk::Result<hk::Nothing> h = hk::Dac(s).Sub(row.id, args);
        if (!h.hostError.empty()) { // the parse checks the widths already
            *error = h.hostError;
            return false;
        }
        Take(r, h);
        return true;
    };
    return c;
}

bool RunIni(Session& s, const Params& p, Result& r, std::string* error, bool load) {
    hk::Dac dac(s);
    hk::Result<hk::IniPlace> h =
        load ? dac.Load(p.a, p.section, p.defaultsIfMissing) : dac.Save(p.a, p.section);
    if (!h.hostError.empty()) {
        *error = h.hostError;
        return false;
    }
    Take(r, h);
    r.Add("file", h.asked->file, h.asked->file);
    r.Add("section", h.asked->section, h.asked->section);
    return true;
}

std::string ValidateIni(const Params& p) {
    if (hk::LocalSettingsPath(p.a).size() >= sizeof(DacIniParam::fileName))
        return "FILE: longer than 259 characters";
    if (p.section.size() >= sizeof(DacIniParam::section))
        return "--section: longer than 259 characters";
    return {};
}

CommandSpec IniCommand(const char* name, const char* help, bool load) {
    CommandSpec c{name, help,
                  [load](CLI::App* a, Params& p) {
                      a->add_option("FILE", p.a, "settings file")->required()->type_name("FILE");
                      a->add_option("--section", p.section,
                                    "section (default: the --name given, else DACVELMAR)")
                          ->type_name("NAME");
                      if (load)
                          a->add_flag("--defaults-if-missing", p.defaultsIfMissing,
                                      "a missing FILE loads the driver's default for every "
                                      "setting (without it a missing FILE is an error)");
                  },
                  [load](Session& s, const Params& p, Result& r, std::string* e) {
                      return RunIni(s, p, r, e, load);
                  },
                  ValidateIni};
    c.group = "Settings file and dialog";
    return c;
}

} // namespace

void AddSettingsCommands(CommandList& out) {
    for (const hk::WordRow& row : hk::WordRows()) {
        if (row.id == hk::WordSetting::Master)
            continue; // with the clock commands
        out.push_back(WordCommand(row.id));
        if (row.id != hk::WordSetting::ChannelMask && row.id != hk::WordSetting::Format &&
            row.id != hk::WordSetting::CodeType)
            out.back().group = kDeviceGroup;
    }
    for (const hk::ChannelRow& row : hk::ChannelRows())
        out.push_back(ChannelCommand(row));
    const size_t device = out.size();
    for (const hk::SubRow& row : hk::SubRows())
        out.push_back(SubCommandSpec(row));
    out.push_back(
        {"load-table",
         "Sub-command 65: load the 14 table entries (DacUnit registers 0x202/0x201) and switch "
         "the table on",
         [](CLI::App* a, Params& p) {
             a->add_option("ENTRIES", p.list, "the 14 table entries")
                 ->required()
                 ->expected(SPEC_TABLE_ENTRIES)
                 ->check(WordCheck())
                 ->type_name("WORD");
             a->add_option("--flag", p.flag, "flag word (bit 6 of register 9 when non-zero)")
                 ->check(WordCheck())
                 ->type_name("WORD");
         },
         [](Session& s, const Params& p, Result& r, std::string*) {
             const uint32_t flag = p.flag.empty() ? 0u : Word(p.flag);
             std::array<uint32_t, SPEC_TABLE_ENTRIES> entries{};
             for (size_t i = 0; i < p.list.size() && i < entries.size(); ++i)
                 entries[i] = Word(p.list[i]);
             Take(r, hk::Dac(s).LoadTable(flag, entries));
             r.Add("flag", flag, std::to_string(flag));
             r.Add("entries", static_cast<uint32_t>(p.list.size()), std::to_string(p.list.size()));
             return true;
         }});
    out.push_back({"specific", "DAC_CMD_SET_SPECIFIC with any sub-command CODE and argument words",
                   [](CLI::App* a, Params& p) {
                       a->add_option("CODE", p.a, "sub-command code")
                           ->required()
                           ->check(WordCheck())
                           ->type_name("WORD");
                       a->add_option("WORDS", p.list, "argument words")
                           ->check(WordCheck())
                           ->type_name("WORD");
                   },
                   [](Session& s, const Params& p, Result& r, std::string*) {
                       uint32_t code = Word(p.a);
                       std::vector<uint32_t> args;
                       for (const std::string& w : p.list)
                           args.push_back(Word(w));
                       Take(r, hk::Dac(s).Specific(code, args));
                       r.Add("code", code, std::to_string(code));
                       return true;
                   }});
    for (size_t i = device; i < out.size(); ++i)
        out[i].group = kDeviceGroup;
    out.push_back(IniCommand("save",
                             "DAC_CMD_WRITE_INI: save the settings into a section of an "
                             "INI file",
                             false));
    out.push_back(IniCommand("load",
                             "DAC_CMD_READ_INI: load the settings from a section of an "
                             "INI file",
                             true));
}

} // namespace velmarctl
