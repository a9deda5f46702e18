// Settings: channel mask, data format and code type, the device's register fields, per-channel
// gain, range and bias, the device sub-commands, and saving and loading them as a file.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>

#include "CommandKit.h"
#include "Names.h"

namespace velmarctl {
namespace {

void CheckMask(Session& s, Result& r, uint32_t asked, uint32_t) {
    if (asked >> 16)
        r.Note("bits 16-31 are not in the channel mask register (bits 0-15): ignored");
    DacConfig cfg;
    if (ReadConfig(s, &cfg) && cfg.chanCnt < 16 && (asked & 0xFFFFu) >> cfg.chanCnt)
        r.Warn("bits " + std::to_string(cfg.chanCnt) +
               " and up name channels this module does "
               "not have (it has " +
               std::to_string(cfg.chanCnt) + "): they select nothing");
}

const WordRow kWordRows[] = {
    {"mask", DAC_CMD_SET_CHAN_MASK, DAC_CMD_GET_CHAN_MASK,
     "Channel mask (DacUnit register 16, bits 0-15); without MASK: read it", "MASK", WordRow::Mask,
     CheckMask},
    {"format", DAC_CMD_SET_FORMAT, DAC_CMD_GET_FORMAT,
     "Data format (DacUnit register 18, bits 0-7); without N: read it", "N", WordRow::Number,
     nullptr},
    {"code-type", DAC_CMD_SET_CODE_TYPE, DAC_CMD_GET_CODE_TYPE,
     "Code type (DacUnit register 18, bits 8-11; 0 offset binary, 1 two's complement); without "
     "N: read it",
     "N", WordRow::CodeType, nullptr},
    {"ctrl-bit7", DAC_CMD_SET_CTRL_BIT7, DAC_CMD_GET_CTRL_BIT7,
     "Bit 7 of the DacUnit control register; without ON: read it", "ON", WordRow::Flag, nullptr},
    {"reg9-low", DAC_CMD_SET_REG9_LOW, DAC_CMD_GET_REG9_LOW,
     "Bits 0-3 of DacUnit register 9; without N: read them", "N", WordRow::Number, nullptr},
    {"reg9-bit7", DAC_CMD_SET_REG9_BIT7, DAC_CMD_GET_REG9_BIT7,
     "Bit 7 of DacUnit register 9; without ON: read it", "ON", WordRow::Flag, nullptr},
};

// Per-channel values.
struct ChannelRow {
    const char* name;
    uint32_t setCode, getCode;
    const char* help;
    double toDriver; // value given * toDriver = value in the record
    const char* unit;
};
const ChannelRow kChannelRows[] = {
    {"gain", DAC_CMD_SET_GAIN, DAC_CMD_GET_GAIN,
     "Gain code of channel CH (MainUnit control word); without VALUE: read it", 1.0, ""},
    {"out-range", DAC_CMD_SET_OUT_RANGE, DAC_CMD_GET_OUT_RANGE,
     "Output range of channel CH in mV; without MV: read it", 1e-3, "mV"},
    {"bias", DAC_CMD_SET_BIAS, DAC_CMD_GET_BIAS, "Bias of channel CH in mV; without MV: read it",
     1e-3, "mV"},
};

std::string ChannelText(const ChannelRow& row, double v) {
    return *row.unit ? Mv(v) : Real(v);
}

CommandSpec ChannelCommand(const ChannelRow& row) {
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
        const std::string key = Key(row.name) + (*row.unit ? "_mv" : "");
        DacChanParam ch{};
        ch.channel = Word(p.a);
        r.Add("channel", ch.channel, std::to_string(ch.channel));
        if (p.b.empty()) {
            r.status = s.Ctrl(row.getCode, &ch);
            double shown = ch.value / row.toDriver;
            r.Add(key, shown, ChannelText(row, shown));
            return true;
        }
        const double asked = RealOf(p.b, row.unit);
        ch.value = asked * row.toDriver;
        r.status = s.Ctrl(row.setCode, &ch);
        EndTrace(s, r);
        DacChanParam now{};
        now.channel = Word(p.a);
        StatusWord got = s.Ctrl(row.getCode, &now);
        if (MDAC_STATUS_IS_ERROR(got) || got == WARN_BAD_CHANNEL) {
            r.Add("asked" + std::string(*row.unit ? "_mv" : ""), asked, ChannelText(row, asked));
            return true;
        }
        double applied = now.value / row.toDriver;
        r.Add(key, applied, ChannelText(row, applied));
        if (std::fabs(applied - asked) > 1e-9 * std::max(1.0, std::fabs(asked)))
            r.Note("asked " + ChannelText(row, asked) + ", the driver holds " +
                   ChannelText(row, applied));
        DacConfig cfg;
        if (*row.unit && ReadConfig(s, &cfg) && cfg.outRange > 0 && std::fabs(asked) > cfg.outRange)
            r.Warn("asked " + Mv(asked) + ": beyond the module's configured output range " +
                   Mv(cfg.outRange));
        return true;
    };
    return c;
}

// Device sub-commands of DAC_CMD_SET_SPECIFIC.
struct SpecRow {
    const char* name;
    uint32_t code;
    const char* help;
    std::vector<const char*> args;
};
const SpecRow kSpecRows[] = {
    {"set-reg9-fields",
     SPEC_SET_REG9_FIELDS,
     "Sub-command 64: DacUnit register 9 bit 1 := B1, bit 2 := B2, bits 3-4 := F34",
     {"B1", "B2", "F34"}},
    {"table-off", SPEC_TABLE_OFF, "Sub-command 66: clear bit 5 of DacUnit register 9", {}},
    {"set-reg9-bit8",
     SPEC_SET_REG9_BIT8,
     "Sub-command 67: bit 8 of DacUnit register 9 := (ON != 0)",
     {"ON"}},
    {"set-reg9-bit0-inv",
     SPEC_SET_REG9_BIT0_INV,
     "Sub-command 68: bit 0 of DacUnit register 9 := (FLAG == 0)",
     {"FLAG"}},
    {"write-ctrl-word",
     SPEC_WRITE_CTRL_WORD,
     "Sub-command 69: MainUnit register 14 := (INDEX + 3) << 8 | (VALUE & 0x7F)",
     {"INDEX", "VALUE"}},
    {"set-count",
     SPEC_SET_COUNT,
     "Sub-command 70: count N (DacUnit registers 10/11 := N - 1, register 9 bit 7 := N != 0)",
     {"N"}},
};

StatusWord Specific(Session& s, uint32_t code, std::vector<uint32_t> args) {
    args.resize(std::max<size_t>(args.size(), 16), 0); // room beyond what any code reads
    SpecParams p{};
    p.code = code;
    p.args = args.data();
    return s.Ctrl(DAC_CMD_SET_SPECIFIC, &p);
}

std::string Params::*const kSlots[] = {&Params::a, &Params::b, &Params::c};

CommandSpec SpecCommand(const SpecRow& row) {
    CommandSpec c;
    c.name = row.name;
    c.help = row.help;
    c.setup = [&row](CLI::App* a, Params& p) {
        for (size_t i = 0; i < row.args.size(); ++i)
            a->add_option(row.args[i], p.*kSlots[i], "word")
                ->required()
                ->check(WordCheck())
                ->type_name("WORD");
    };
    c.run = [&row](Session& s, const Params& p, Result& r, std::string*) {
        std::vector<uint32_t> args;
        for (size_t i = 0; i < row.args.size(); ++i) {
            args.push_back(Word(p.*kSlots[i]));
            std::string key = row.args[i];
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            r.Add(key, args.back(), std::to_string(args.back()));
        }
        r.status = Specific(s, row.code, args);
        return true;
    };
    return c;
}

// A bare file name would land in the Windows directory under the private-profile functions;
// the settings file belongs where the user runs the tool.
std::string LocalPath(const std::string& f) {
    if (f.find('/') != std::string::npos || f.find('\\') != std::string::npos)
        return f;
    return "./" + f;
}

std::string Lower(std::string s) {
    for (char& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\x1a"), e = s.find_last_not_of(" \t\r\x1a");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Whether the settings file has the section (names compare without regard to case, blanks
// inside the brackets trimmed, as the profile readers do).
bool HasSection(const std::string& file, const std::string& section) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        size_t close = t.rfind(']');
        if (t.size() >= 2 && t[0] == '[' && close != std::string::npos &&
            Lower(Trim(t.substr(1, close - 1))) == Lower(Trim(section)))
            return true;
    }
    return false;
}

bool RunIni(Session& s, const Params& p, Result& r, std::string* error, uint32_t code) {
    DacIniParam ini;
    std::memset(&ini, 0, sizeof ini);
    std::string file = LocalPath(p.a);
    std::string section = p.section.empty() ? s.DefaultSection() : p.section;
    if (file.size() >= sizeof ini.fileName || section.size() >= sizeof ini.section) {
        *error = "FILE or section longer than 259 characters";
        return false;
    }
    std::memcpy(ini.fileName, file.data(), file.size());
    std::memcpy(ini.section, section.data(), section.size());
    // Looked at before the driver reads: a missing file or section gives every setting its
    // default, which is how the driver treats it; the user should know.
    bool fileThere = mdac::testbed::FileExists(file);
    bool sectionThere = fileThere && HasSection(file, section);
    r.status = s.Ctrl(code, &ini);
    r.Add("file", file, file);
    r.Add("section", section, section);
    if (code == DAC_CMD_READ_INI && !fileThere)
        r.Warn(file + " does not exist: the driver applied its defaults to every setting");
    else if (code == DAC_CMD_READ_INI && !sectionThere)
        r.Warn(file + " has no section [" + section +
               "]: the driver applied its defaults to every setting");
    return true;
}

std::string ValidateIni(const Params& p) {
    if (LocalPath(p.a).size() >= sizeof(DacIniParam::fileName))
        return "FILE: longer than 259 characters";
    if (p.section.size() >= sizeof(DacIniParam::section))
        return "--section: longer than 259 characters";
    return {};
}

CommandSpec IniCommand(const char* name, const char* help, uint32_t code) {
    return {name, help,
            [](CLI::App* a, Params& p) {
                a->add_option("FILE", p.a, "settings file")->required()->type_name("FILE");
                a->add_option("--section", p.section,
                              "section (default: the --name given, else DACVELMAR)")
                    ->type_name("NAME");
            },
            [code](Session& s, const Params& p, Result& r, std::string* e) {
                return RunIni(s, p, r, e, code);
            },
            ValidateIni};
}

} // namespace

void AddSettingsCommands(CommandList& out) {
    for (const WordRow& row : kWordRows)
        out.push_back(WordCommand(row));
    for (const ChannelRow& row : kChannelRows)
        out.push_back(ChannelCommand(row));
    for (const SpecRow& row : kSpecRows)
        out.push_back(SpecCommand(row));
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
             std::vector<uint32_t> args{p.flag.empty() ? 0u : Word(p.flag)};
             for (const std::string& e : p.list)
                 args.push_back(Word(e));
             r.status = Specific(s, SPEC_LOAD_TABLE, args);
             r.Add("flag", args[0], std::to_string(args[0]));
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
                       r.status = Specific(s, code, args);
                       r.Add("code", code, std::to_string(code));
                       return true;
                   }});
    out.push_back(IniCommand("save",
                             "DAC_CMD_WRITE_INI: save the settings into a section of an "
                             "INI file",
                             DAC_CMD_WRITE_INI));
    out.push_back(IniCommand("load",
                             "DAC_CMD_READ_INI: load the settings from a section of an "
                             "INI file",
                             DAC_CMD_READ_INI));
}

} // namespace velmarctl
