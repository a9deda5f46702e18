// Settings: channel mask, data format and code type, the device's register fields, per-channel
// gain, range and bias, the device sub-commands, and saving and loading them as a file.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "CommandKit.h"
#include "Names.h"
#include "platform/Platform.h"

namespace velmarctl {
namespace {

namespace fs = std::filesystem;

// Turns tables of rows into command-line commands that read or change the settings through driver
// control codes. AddSettingsCommands, the entry point at the end, appends one CommandSpec per row
// and adds the few commands that fit no table. In a spec, setup binds the words typed by the user
// to fields of Params, and run turns them into a driver record, sends it with Session::Ctrl and
// fills Result. The lambdas keep references to their table rows, so the tables must have static
// storage. Channel sets are read back, so the result shows what the driver holds rather than what
// was asked.
const char* const kDeviceGroup = "Device registers";

// Looks at the low 16 bits of the mask only and shifts away those that have a channel; what is
// left names missing ones. With 4 channels, 0x13 >> 4 is 1 and warns, while 0x0F >> 4 is 0 and
// passes. With 16 or more channels all 16 bits are usable, so the test is skipped. It only warns,
// and stays silent if the configuration cannot be read.
void CheckMask(Session& s, Result& r, uint32_t asked, uint32_t) {
    DacConfig cfg;
    if (ReadConfig(s, &cfg) && cfg.chanCnt < 16 && (asked & 0xFFFFu) >> cfg.chanCnt)
        r.Warn("bits " + std::to_string(cfg.chanCnt) +
               " and up name channels this module does "
               "not have (it has " +
               std::to_string(cfg.chanCnt) + "): they select nothing");
}

// The number that ends a row agrees with the width of the register field in its help: 16 for bits
// 0-15, 4 for bits 8-11. The on/off rows give none. A row added here lands in the device group
// unless AddSettingsCommands exempts its set code.
const WordRow kWordRows[] = {
    {"mask", DAC_CMD_SET_CHAN_MASK, DAC_CMD_GET_CHAN_MASK,
     "Channel mask (DacUnit register 16, bits 0-15); without MASK: read it", "MASK", WordRow::Mask,
     CheckMask, 16},
    {"format", DAC_CMD_SET_FORMAT, DAC_CMD_GET_FORMAT,
     "Data format (DacUnit register 18, bits 0-7); without N: read it", "N", WordRow::Number,
     nullptr, 8},
    {"code-type", DAC_CMD_SET_CODE_TYPE, DAC_CMD_GET_CODE_TYPE,
     "Code type (DacUnit register 18, bits 8-11; 0 offset binary, 1 two's complement); without "
     "N: read it",
     "N", WordRow::CodeType, nullptr, 4},
    {"ctrl-bit7", DAC_CMD_SET_CTRL_BIT7, DAC_CMD_GET_CTRL_BIT7,
     "Bit 7 of the DacUnit control register; without ON: read it", "ON", WordRow::Flag, nullptr},
    {"reg9-low", DAC_CMD_SET_REG9_LOW, DAC_CMD_GET_REG9_LOW,
     "Bits 0-3 of DacUnit register 9; without N: read them", "N", WordRow::Number, nullptr, 4},
    {"reg9-bit7", DAC_CMD_SET_REG9_BIT7, DAC_CMD_GET_REG9_BIT7,
     "Bit 7 of DacUnit register 9; without ON: read it", "ON", WordRow::Flag, nullptr},
};

// Per-channel values.
struct ChannelRow {
    // Serves both as the command's name and, through Key, as the name of the value in the result.
    const char* name;
    uint32_t setCode, getCode;
    const char* help;
    double toDriver; // value given * toDriver = value in the record
    // The first character is tested in several places to choose option name, check, result key and
    // text, so this must never be null; an empty string means a value without a unit.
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

// One command does both reading and setting: the second argument is optional, and leaving it out
// makes run a read. The lambdas capture the row by reference and run long after this function has
// returned, so only a row that outlives the command list may be passed in.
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
        // Values with a unit get a "_mv" suffix in their key, so that a reader of the result knows
        // the scale; the number added under it is in mV as well, not in the record's scale.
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
        // The read-back uses a record and a status of its own, so that r.status keeps the outcome
        // of the set and the comparison below is not made against the value just sent.
        DacChanParam now{};
        now.channel = Word(p.a);
        StatusWord got = s.Ctrl(row.getCode, &now);
        // Without a usable read-back nothing is known about the value in force, so the number is
        // reported under "asked" instead of the setting's own key. A bad-channel warning counts as
        // no answer too.
        if (MDAC_STATUS_IS_ERROR(got) || got == WARN_BAD_CHANNEL) {
            r.Add("asked" + std::string(*row.unit ? "_mv" : ""), asked, ChannelText(row, asked));
            return true;
        }
        double applied = now.value / row.toDriver;
        r.Add(key, applied, ChannelText(row, applied));
        // Scaling to the record and back can change the last digits, so equality is tested with a
        // tolerance: relative for large values (5000 allows 5e-6) and never below 1e-9, which
        // keeps it useful near zero.
        if (std::fabs(applied - asked) > 1e-9 * std::max(1.0, std::fabs(asked)))
            r.Note("asked " + ChannelText(row, asked) + ", the driver holds " +
                   ChannelText(row, applied));
        DacConfig cfg;
        // Applies only to rows with a unit, as both sides are compared in mV. The sign is dropped,
        // so with a configured range of 5000 a request of -6000 warns just as 6000 does. The set
        // has already been sent by now: this informs and does not hold it back.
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
    // Names of the arguments in the order the driver gets them. Each takes one entry of kSlots, so
    // a row can have three at most.
    std::vector<const char*> args;
    std::vector<unsigned> bits = {}; // width of each argument's field (none given: 32 bits)
};
// The words go to the driver unshifted; the bit positions in the help describe what becomes of
// them. For write-ctrl-word, INDEX 2 and VALUE 0x10 are sent as those two words, and by the
// formula in its help the register gets (2 + 3) << 8 | 0x10 = 0x510.
const SpecRow kSpecRows[] = {
    {"set-reg9-fields",
     SPEC_SET_REG9_FIELDS,
     "Sub-command 64: DacUnit register 9 bit 1 := B1, bit 2 := B2, bits 3-4 := F34",
     {"B1", "B2", "F34"},
     {1, 1, 2}},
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
     {"INDEX", "VALUE"},
     {32, 7}},
    {"set-count",
     SPEC_SET_COUNT,
     "Sub-command 70: count N (DacUnit registers 10/11 := N - 1, register 9 bit 7 := N != 0)",
     {"N"}},
};

// Takes the list by value, so the padding never shows in the caller's copy. Three words grow to 16
// with zeros, while a list of 20 keeps its 20, because a plain resize to 16 would cut it. The
// record only points into this local vector, which therefore has to live until Ctrl returns.
StatusWord Specific(Session& s, uint32_t code, std::vector<uint32_t> args) {
    args.resize(std::max<size_t>(args.size(), 16), 0); // room beyond what any code reads
    SpecParams p{};
    p.code = code;
    p.args = args.data();
    return s.Ctrl(DAC_CMD_SET_SPECIFIC, &p);
}

// Maps argument position to a field of Params. Setup and run of SpecCommand both go through it,
// which guarantees that run reads the field setup has filled.
std::string Params::*const kSlots[] = {&Params::a, &Params::b, &Params::c};

// Every argument is required, since these sub-commands only write and have no read form. The row
// is captured by reference, as in ChannelCommand.
CommandSpec SpecCommand(const SpecRow& row) {
    CommandSpec c;
    c.name = row.name;
    c.help = row.help;
    c.setup = [&row](CLI::App* a, Params& p) {
        // A width under 32 gets a check for that many bits, and a missing or full width gets the
        // plain word check. In {32, 7} the first argument may be any word and the second must fit
        // 7 bits. The size test comes first because bits may be empty or shorter than args.
        for (size_t i = 0; i < row.args.size(); ++i)
            a->add_option(row.args[i], p.*kSlots[i], "word")
                ->required()
                ->check(i < row.bits.size() && row.bits[i] < 32 ? WidthCheck(row.bits[i])
                                                                : WordCheck())
                ->type_name("WORD");
    };
    c.run = [&row](Session& s, const Params& p, Result& r, std::string*) {
        std::vector<uint32_t> args;
        for (size_t i = 0; i < row.args.size(); ++i) {
            args.push_back(Word(p.*kSlots[i]));
            std::string key = row.args[i];
            // The result key is the argument name in lower case, F34 becoming f34. The lambda
            // takes unsigned char because tolower is undefined for negative values.
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            // Echoes the word as it is sent; nothing is read back for these sub-commands.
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
    // Either kind of slash marks a path the user has chosen, which is left alone: "cfg/a.ini"
    // stays, "a.ini" becomes "./a.ini". An empty name turns into "./", which Unusable then reports
    // as a folder.
    if (f.find('/') != std::string::npos || f.find('\\') != std::string::npos)
        return f;
    return "./" + f;
}

// What stands at the path, when it is not something a settings file can be (empty when it is
// a regular file or nothing is there).
std::string Unusable(const std::string& file) {
    std::error_code ec;
    // The status call follows symbolic links, so a link is judged by its target. The error_code
    // form keeps a failed query from throwing.
    const fs::file_status st = fs::status(file, ec);
    switch (st.type()) {
    case fs::file_type::not_found:
    case fs::file_type::regular:
    case fs::file_type::none:
        return {};
    case fs::file_type::directory:
        return file + " is a folder, not a settings file";
    case fs::file_type::fifo:
        return file + " is a FIFO (named pipe), not a settings file";
    case fs::file_type::socket:
        return file + " is a socket, not a settings file";
    case fs::file_type::block:
    case fs::file_type::character:
        return file + " is a device, not a settings file";
    default:
        return ec ? file + " cannot be examined (" + ec.message() + ")" : std::string();
    }
}

// A query that fails counts as not there. A folder or a device does count as existing, which is
// why RunIni also asks Unusable.
bool Exists(const std::string& file) {
    std::error_code ec;
    return fs::status(file, ec).type() != fs::file_type::not_found && !ec;
}

// A name without a folder part has an empty parent, which the file system calls could not examine,
// so "." stands in for it.
std::string FolderOf(const std::string& file) {
    fs::path parent = fs::path(file).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Why the driver refused to save or load the file, as the path shows it now: the platform
// layer's own reason for not opening it where it gives one, else what the folder and the disk
// say.
std::string WhyRefused(const std::string& file, uint32_t code) {
    // The tests run from the file outward to the folder, then to the platform layer, and last to
    // disk and permissions; the first that finds a cause ends the search. Each looks at the path
    // again, as it may have changed since RunIni checked it.
    const bool save = code == DAC_CMD_WRITE_INI;
    std::string what = Unusable(file);
    if (!what.empty())
        return what;
    const std::string folder = FolderOf(file);
    std::error_code ec;
    const fs::file_type folderType = fs::status(folder, ec).type();
    if (folderType == fs::file_type::not_found)
        return "the folder " + folder + " does not exist";
    if (folderType != fs::file_type::directory)
        return folder + " is not a folder";
    mdac::plat::Failure why;
    // Opens the file in the same mode as the refused command, only to obtain the reason. If the
    // open works, the session is closed at once and the search goes on.
    if (mdac::plat::ProfileSession* session = mdac::plat::ProfileOpen(
            file.c_str(),
            save ? mdac::plat::ProfileOpenMode::Save : mdac::plat::ProfileOpenMode::Load, &why))
        mdac::plat::ProfileClose(session);
    else if (why.text[0])
        return why.text;
    // Reached when the platform layer gave no reason. A query that sets ec is passed over for disk
    // space and folder, so that a failed look is not reported as a cause. The permission tests
    // consider the owner's write bit alone.
    if (save) {
        const fs::space_info room = fs::space(folder, ec);
        if (!ec && room.available == 0)
            return "no room is left on the disk of " + folder;
        const fs::perms perms = fs::status(folder, ec).permissions();
        if (!ec && (perms & fs::perms::owner_write) == fs::perms::none)
            return "the folder " + folder + " cannot be written";
        if (Exists(file) &&
            (fs::status(file, ec).permissions() & fs::perms::owner_write) == fs::perms::none)
            return file + " is read-only";
    }
    // Empty means no cause was found; RunIni then adds no note and does not mark the result as
    // explained.
    return {};
}

// A value the settings file can give back: read with the reader the driver loads with.
std::string FileValue(const std::string& file, const std::string& section, const char* key) {
    char buf[128] = {};
    mdac::plat::ProfileSession* session =
        mdac::plat::ProfileOpen(file.c_str(), mdac::plat::ProfileOpenMode::Load);
    // A file that cannot be opened gives an empty string, which NoteRoundTrip takes as having
    // nothing to compare.
    if (!session)
        return {};
    mdac::plat::ProfileSessionRead(session, section.c_str(), key, "", buf, sizeof buf);
    mdac::plat::ProfileClose(session);
    return buf;
}

// Whether the section holds any key, as the driver's reader finds it (the key list of the
// section; an empty list is a missing section or one without keys).
bool SectionHasKeys(const std::string& file, const std::string& section) {
    // Eight bytes are enough, because only the first character of the key list is looked at and a
    // cut-off list still has it.
    char buf[8] = {};
    mdac::plat::ProfileSession* session =
        mdac::plat::ProfileOpen(file.c_str(), mdac::plat::ProfileOpenMode::Load);
    if (!session)
        return false;
    mdac::plat::ProfileSessionRead(session, section.c_str(), nullptr, "", buf, sizeof buf);
    mdac::plat::ProfileClose(session);
    return buf[0] != '\0';
}

// After a save: the settings that a load of the file will not bring back, one line each.
void NoteRoundTrip(Session& s, Result& r, const std::string& file, const std::string& section) {
    uint32_t codeType = 0;
    const std::string saved = FileValue(file, section, "CodeType");
    // Compares text, with the driver's number written in decimal. If the driver holds 1 and the
    // file says 0, the note tells that a load sets 0. A failed read or an empty file value gives
    // no note.
    if (!MDAC_STATUS_IS_ERROR(s.Ctrl(DAC_CMD_GET_CODE_TYPE, &codeType)) && !saved.empty() &&
        saved != std::to_string(codeType))
        r.Note("code type " + std::to_string(codeType) + " is saved as CodeType=" + saved +
               ", the module's configured encoding: a load sets " + saved);
    struct Counter {
        const char* what;
        uint32_t code;
    };
    static const Counter kNotLoaded[] = {{"output-sample", DAC_CMD_GET_OUTPUT_SAMPLE},
                                         {"skip-sample", DAC_CMD_GET_SKIP_SAMPLE}};
    for (const Counter& c : kNotLoaded) {
        DacCounterParam cnt{};
        // A counter that is off and zero has nothing to lose and is passed over; one that is off
        // but holds 100 is still noted, as "(100, off)".
        if (!MDAC_STATUS_IS_ERROR(s.Ctrl(c.code, &cnt)) && (cnt.enable || cnt.value))
            r.Note(std::string("the ") + c.what + " counter (" + std::to_string(cnt.value) +
                   (cnt.enable ? ", on" : ", off") +
                   ") is saved, but a load does not apply it: the board keeps its own");
    }
    DacStartMode mode{};
    if (!MDAC_STATUS_IS_ERROR(s.Ctrl(DAC_CMD_GET_START_MODE, &mode)) && mode.flag15)
        r.Note("start-mode bit 15 (--flag15) has no key in the file: a load keeps the board's");
}

// Does both save and load, told apart by code. It returns false with *error filled only before the
// driver has been called; after that it returns true even if the driver refused, and the outcome
// is in r.status and the notes.
bool RunIni(Session& s, const Params& p, Result& r, std::string* error, uint32_t code) {
    DacIniParam ini;
    std::memset(&ini, 0, sizeof ini);
    std::string file = LocalPath(p.a);
    std::string section = p.section.empty() ? s.DefaultSection() : p.section;
    // The copies below bring no terminator: the zeroed record supplies it, so one byte must stay
    // free, hence >= and not >. The "./" from LocalPath counts as well, so a bare name can have
    // two characters fewer than the limit in the message.
    if (file.size() >= sizeof ini.fileName || section.size() >= sizeof ini.section) {
        *error = "FILE or section longer than 259 characters";
        return false;
    }
    std::memcpy(ini.fileName, file.data(), file.size());
    std::memcpy(ini.section, section.data(), section.size());
    const bool load = code == DAC_CMD_READ_INI;
    // The driver gives every setting its default when the file is missing (hosts rely on it);
    // from the command line that is far more often a typo, so it takes asking for.
    const bool there = Exists(file);
    if (load && !there && !p.defaultsIfMissing) {
        *error = file + " does not exist: nothing loaded (--defaults-if-missing loads the "
                        "driver's defaults for every setting)";
        return false;
    }
    // Neither the driver nor velmarctl opens what cannot be a settings file.
    std::string what = Unusable(file);
    if (!what.empty()) {
        *error = what + ": nothing " + (load ? "loaded" : "saved");
        return false;
    }
    r.status = s.Ctrl(code, &ini);
    // Shows the path and section really used, after "./" was added or the default section filled
    // in.
    r.Add("file", file, file);
    r.Add("section", section, section);
    if (MDAC_STATUS_IS_ERROR(r.status)) {
        if (!s.Available())
            return true; // the explanation says to bring the service up first
        std::string why = WhyRefused(file, code);
        if (!why.empty()) {
            r.Note(StatusName(r.status) + ": " + why + ": nothing " + (load ? "loaded" : "saved"));
            r.explained = true;
        }
        return true;
    }
    // A status that is neither an error nor STATUS_OK stops here, since the notes below describe a
    // save or load that went through in full.
    if (r.status != STATUS_OK)
        return true;
    if (!load) {
        NoteRoundTrip(s, r, file, section);
    } else if (!there) {
        // The existence test was made before the driver call, so this tells what the load met,
        // whatever is at the path now.
        r.Note(file + " does not exist: as asked, the driver applied its defaults to every "
                      "setting");
    } else if (!SectionHasKeys(file, section)) {
        r.Warn(file + " has no section [" + section +
               "] (or no key in it): the driver applied its defaults to every setting");
    }
    return true;
}

// Checks the lengths from Params alone, with no session. The default section is only known to
// RunIni, which is why the same limits are tested again there.
std::string ValidateIni(const Params& p) {
    if (LocalPath(p.a).size() >= sizeof(DacIniParam::fileName))
        return "FILE: longer than 259 characters";
    if (p.section.size() >= sizeof(DacIniParam::section))
        return "--section: longer than 259 characters";
    return {};
}

// The code is captured by value because it is a parameter and would be gone when the lambdas run.
// The braces fill CommandSpec by position, so their order has to follow its members.
CommandSpec IniCommand(const char* name, const char* help, uint32_t code) {
    CommandSpec c{name, help,
                  [code](CLI::App* a, Params& p) {
                      a->add_option("FILE", p.a, "settings file")->required()->type_name("FILE");
                      a->add_option("--section", p.section,
                                    "section (default: the --name given, else DACVELMAR)")
                          ->type_name("NAME");
                      // Offered for a load only; RunIni looks at the flag only when loading.
                      if (code == DAC_CMD_READ_INI)
                          a->add_flag("--defaults-if-missing", p.defaultsIfMissing,
                                      "a missing FILE loads the driver's default for every "
                                      "setting (without it a missing FILE is an error)");
                  },
                  [code](Session& s, const Params& p, Result& r, std::string* e) {
                      return RunIni(s, p, r, e, code);
                  },
                  ValidateIni};
    c.group = "Settings file and dialog";
    return c;
}

} // namespace

void AddSettingsCommands(CommandList& out) {
    for (const WordRow& row : kWordRows) {
        out.push_back(WordCommand(row));
        // These three keep the group WordCommand gave them; the other word rows are moved to the
        // device group.
        if (row.setCode != DAC_CMD_SET_CHAN_MASK && row.setCode != DAC_CMD_SET_FORMAT &&
            row.setCode != DAC_CMD_SET_CODE_TYPE)
            out.back().group = kDeviceGroup;
    }
    for (const ChannelRow& row : kChannelRows)
        out.push_back(ChannelCommand(row));
    // Remembers where the device sub-commands begin, so that one loop below can group them all. It
    // has to be taken after the channel commands and used before save and load are added, as those
    // have a group of their own.
    const size_t device = out.size();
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
             // The flag word goes first and the entries follow, so 14 entries make 15 words.
             // Without --flag a zero is sent in its place, which keeps the entries from moving up
             // by one.
             std::vector<uint32_t> args{p.flag.empty() ? 0u : Word(p.flag)};
             for (const std::string& e : p.list)
                 args.push_back(Word(e));
             r.status = Specific(s, SPEC_LOAD_TABLE, args);
             r.Add("flag", args[0], std::to_string(args[0]));
             r.Add("entries", static_cast<uint32_t>(p.list.size()), std::to_string(p.list.size()));
             return true;
         }});
    // Sends the words as given, with no field widths checked: code 70 with the word 5 sends what
    // set-count 5 does. WORDS may be left out, as Specific pads the list with zeros.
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
    for (size_t i = device; i < out.size(); ++i)
        out[i].group = kDeviceGroup;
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
