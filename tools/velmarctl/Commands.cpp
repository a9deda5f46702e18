#include "Commands.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Names.h"
#include "Parse.h"
#include "Waveform.h"

namespace velmarctl {
namespace {

using nlohmann::json;

// ---- argument checks (CLI11 puts the option name before the message) ----

CLI::Validator WordCheck() {
    return CLI::Validator(
        [](std::string& s) {
            return ParseWord(s) ? std::string() : "'" + s + "' is not a 32-bit number";
        },
        "", "WORD");
}

CLI::Validator RealCheck(const std::string& unit) {
    return CLI::Validator(
        [unit](std::string& s) {
            return ParseReal(s, unit) ? std::string() : "'" + s + "' is not a number";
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

uint32_t Word(const std::string& s) {
    return ParseWord(s).value_or(0);
}
double RealOf(const std::string& s, const std::string& unit = "") {
    return ParseReal(s, unit).value_or(0.0);
}
bool BoolOf(const std::string& s) {
    return ParseBool(s).value_or(false);
}

// Master bits by name or number.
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

CLI::Validator MasterCheck() {
    return CLI::Validator(
        [](std::string& s) {
            uint32_t v;
            return ParseMaster(s, &v) ? std::string()
                                      : "'" + s + "' is not none, dac, main, both or 0 to 3";
        },
        "", "MASTER");
}

const char* MasterName(uint32_t m) {
    static const char* const kNames[] = {"none", "dac", "main", "both"};
    return kNames[m & 3];
}

std::string HexBytes(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// A copy of a packed record field (never bind a reference to one).
template <class T>
T Val(T v) {
    return v;
}

std::string Hz(double v) {
    return Real(v) + " Hz";
}
std::string Mv(double v) {
    return Real(v) + " mV";
}

// A bare file name would land in the Windows directory under the private-profile functions;
// the settings file belongs where the user runs the tool.
std::string LocalPath(const std::string& f) {
    if (f.find('/') != std::string::npos || f.find('\\') != std::string::npos)
        return f;
    return "./" + f;
}

// ---- rows of the simple command families ----

// A word that one code sets and another gets.
struct WordRow {
    const char* name;
    uint32_t setCode, getCode;
    const char* help;
    const char* arg;
    enum Kind { Number, Flag, Master } kind;
};
const WordRow kWordRows[] = {
    {"mask", DAC_CMD_SET_CHAN_MASK, DAC_CMD_GET_CHAN_MASK,
     "Channel mask (DacUnit register 16, bits 0-15); without MASK: read it", "MASK",
     WordRow::Number},
    {"format", DAC_CMD_SET_FORMAT, DAC_CMD_GET_FORMAT,
     "Data format (DacUnit register 18, bits 0-7); without N: read it", "N", WordRow::Number},
    {"code-type", DAC_CMD_SET_CODE_TYPE, DAC_CMD_GET_CODE_TYPE,
     "Code type (DacUnit register 18, bits 8-11; 0 offset binary, 1 two's complement); without "
     "N: read it",
     "N", WordRow::Number},
    {"master", DAC_CMD_SET_MASTER_MODE, DAC_CMD_GET_MASTER_MODE,
     "Master unit: none, dac, main, both (or bits 0-3: bit 0 DacUnit, bit 1 MainUnit); without "
     "MODE: read it",
     "MODE", WordRow::Master},
    {"ctrl-bit7", DAC_CMD_SET_CTRL_BIT7, DAC_CMD_GET_CTRL_BIT7,
     "Bit 7 of the DacUnit control register; without ON: read it", "ON", WordRow::Flag},
    {"reg9-low", DAC_CMD_SET_REG9_LOW, DAC_CMD_GET_REG9_LOW,
     "Bits 0-3 of DacUnit register 9; without N: read them", "N", WordRow::Number},
    {"reg9-bit7", DAC_CMD_SET_REG9_BIT7, DAC_CMD_GET_REG9_BIT7,
     "Bit 7 of DacUnit register 9; without ON: read it", "ON", WordRow::Flag},
};

void AddWordValue(Result& r, const WordRow& row, uint32_t v) {
    std::string key = row.name;
    std::replace(key.begin(), key.end(), '-', '_');
    switch (row.kind) {
    case WordRow::Master:
        r.Add(key, v, std::to_string(v) + " (" + MasterName(v) + ")");
        break;
    case WordRow::Flag:
        r.Add(key, v, std::to_string(v));
        break;
    case WordRow::Number:
        if (row.setCode == DAC_CMD_SET_CHAN_MASK)
            r.Add(key, v, Hex32(v));
        else if (row.setCode == DAC_CMD_SET_CODE_TYPE)
            r.Add(key, v, std::to_string(v) + " (" + CodeTypeName(v) + ")");
        else
            r.Add(key, v, std::to_string(v));
        break;
    }
}

// Start-delay, output-sample and skip-sample counters.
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

// Commands without a record.
struct PlainRow {
    const char* name;
    uint32_t code;
    const char* help;
};
const PlainRow kPlainRows[] = {
    {"fifo-reset", DAC_CMD_FIFO_RESET, "Reset the output FIFO (control bit 1 pulsed)"},
    {"main-pulse", DAC_CMD_MAIN_PULSE, "Pulse bit 4 of MainUnit register 9"},
    {"aux-action", DAC_CMD_AUX_ACTION, "Auxiliary action of the service"},
    {"acquire", SRV_CMD_ACQUIRE, "Standard command 2: acquire the service"},
    {"relinquish", SRV_CMD_RELINQUISH,
     "Standard command 3: release the service (clears the channel mask)"},
};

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

std::string* Slot(Params& p, int i) {
    return i == 0 ? &p.a : i == 1 ? &p.b : &p.c;
}
const std::string& SlotC(const Params& p, int i) {
    return i == 0 ? p.a : i == 1 ? p.b : p.c;
}

// ---- commands that need more than a row ----

bool RunInfo(Session& s, const Params&, Result& r, std::string*) {
    StatusWord worst = STATUS_OK;
    auto note = [&](StatusWord st) {
        if (MDAC_STATUS_IS_ERROR(st) ||
            (MDAC_STATUS_SEVERITY(st) == 1 && !MDAC_STATUS_IS_ERROR(worst)))
            worst = st;
    };

    SideModuleInfo info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    SideInfoParams ip{&info};
    StatusWord st = s.Side(SIDECMD_GETINFO, &ip);
    note(st);
    info.modelName[sizeof info.modelName - 1] = '\0';
    r.Add("model", std::string(info.modelName), info.modelName);
    r.Add("type_code", info.typeCode, Hex32(info.typeCode));
    r.Add("version", info.version, Hex32(info.version));
    r.block.push_back("module: " + StatusText(st) + " model=" + info.modelName +
                      " type_code=" + Hex32(info.typeCode) + " version=" + Hex32(info.version));

    SideVersionInfo vi;
    std::memset(&vi, 0, sizeof vi);
    SideVersionParams vp{&vi};
    st = s.Side(SIDECMD_GETVERSION, &vp);
    note(st);
    r.block.push_back("driver version: " + StatusText(st) + " " + Hex32(vi.version));

    std::vector<SrvListEntry> list(8);
    SrvListParams lp{static_cast<uint32_t>(list.size()), 0, list.data()};
    st = s.Side(SIDECMD_GETSRVLIST, &lp);
    note(st);
    json services = json::array();
    r.block.push_back("services: " + StatusText(st) + " count=" + std::to_string(lp.count));
    for (uint32_t i = 0; i < lp.count && i < list.size(); ++i) {
        list[i].name[sizeof list[i].name - 1] = '\0';
        services.push_back({{"name", std::string(list[i].name)},
                            {"attributes", Val(list[i].attributes)},
                            {"slot", Val(list[i].slotNumber)}});
        r.block.push_back(std::string("  ") + list[i].name +
                          " attributes=" + Hex32(list[i].attributes) +
                          " slot=" + std::to_string(list[i].slotNumber));
    }
    r.extra["services"] = services;

    DacConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    st = s.Ctrl(DAC_CMD_GET_CONFIG, &cfg);
    note(st);
    r.extra["config"] = {{"status", StatusName(st)},        {"bits", Val(cfg.bits)},
                         {"encoding", Val(cfg.encoding)},   {"min_rate_hz", Val(cfg.minRate)},
                         {"max_rate_hz", Val(cfg.maxRate)}, {"out_range_mv", Val(cfg.outRange)},
                         {"fifo_bytes", Val(cfg.fifoSize)}, {"channels", Val(cfg.chanCnt)}};
    r.block.push_back("configuration: " + StatusText(st) + " bits=" + std::to_string(cfg.bits) +
                      " encoding=" + std::to_string(cfg.encoding) + " min_rate=" + Hz(cfg.minRate) +
                      " max_rate=" + Hz(cfg.maxRate) + " out_range=" + Mv(cfg.outRange) +
                      " fifo=" + std::to_string(cfg.fifoSize) +
                      " bytes channels=" + std::to_string(cfg.chanCnt));

    std::string report = s.IdentityReport();
    r.extra["identity_report"] = report;
    std::string oneLine = report;
    std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
    while (!oneLine.empty() && oneLine.back() == ' ')
        oneLine.pop_back();
    r.block.push_back("identity: " + oneLine);
    r.block.push_back(std::string("created by: ") +
                      (s.MadeByInitAuto() ? "SIDE_initAuto" : "SIDE_initData") + " (result " +
                      Hex32(static_cast<uint32_t>(s.CreationResult())) + ")");
    r.extra["created_by"] = s.MadeByInitAuto() ? "SIDE_initAuto" : "SIDE_initData";
    r.block.push_back("library: " + s.LibraryPath());
    r.extra["library"] = s.LibraryPath();
    r.status = worst;
    return true;
}

bool RunAvail(Session& s, const Params&, Result& r, std::string*) {
    uint32_t rec[2] = {0, 0};
    r.status = s.Ctrl(SRV_CMD_QUERY_AVAILABLE, rec);
    r.Add("available", rec[0], std::to_string(rec[0]));
    r.Add("attributes", rec[1], Hex32(rec[1]));
    return true;
}

bool RunUnit(Session& s, const Params&, Result& r, std::string*) {
    uint32_t w = 0;
    r.status = s.Ctrl(DAC_CMD_GET_UNIT, &w);
    r.Add("unit_info", w, Hex32(w));
    if (w != 0xFFFFFFFFu) {
        r.Add("dac_unit", w & 0xFFFF, std::to_string(w & 0xFFFF));
        r.Add("flag", (w >> 16) & 1, std::to_string((w >> 16) & 1));
    }
    return true;
}

bool RunStatus(Session& s, const Params&, Result& r, std::string*) {
    uint32_t w = 0;
    r.status = s.Ctrl(DAC_CMD_GET_STATUS, &w);
    r.Add("dac_status", w, Hex32(w));
    return true;
}

bool RunEnable(Session& s, const Params& p, Result& r, std::string*) {
    uint32_t w = p.a.empty() ? 1u : (BoolOf(p.a) ? 1u : 0u);
    r.status = s.Ctrl(DAC_CMD_ENABLE, &w);
    r.Add("enable", w, std::to_string(w));
    return true;
}

bool RunRate(Session& s, const Params& p, Result& r, std::string*) {
    double rate = p.a.empty() ? 0.0 : RealOf(p.a, "Hz");
    r.status = s.Ctrl(p.a.empty() ? DAC_CMD_GET_RATE : DAC_CMD_SET_RATE, &rate);
    r.Add("rate_hz", rate, Hz(rate));
    return true;
}

bool RunClock(Session& s, const Params& p, Result& r, std::string*) {
    uint32_t source = p.source.empty() ? 1u : Word(p.source);
    if (!p.a.empty() && !p.rate.empty()) {
        DacClkRateParam c{source, RealOf(p.a, "Hz"), RealOf(p.rate, "Hz")};
        r.status = s.Ctrl(DAC_CMD_SET_CLK_RATE, &c);
        r.Add("source", c.source, std::to_string(c.source));
        r.Add("clock_hz", c.clock, Hz(c.clock));
        r.Add("rate_hz", c.rate, Hz(c.rate));
    } else if (!p.a.empty()) {
        DacClkParam c{source, RealOf(p.a, "Hz")};
        r.status = s.Ctrl(DAC_CMD_SET_CLK_MODE, &c);
        r.Add("source", c.source, std::to_string(c.source));
        r.Add("clock_hz", c.clock, Hz(c.clock));
    } else if (p.withRate) {
        DacClkRateParam c{source, 0.0, 0.0};
        r.status = s.Ctrl(DAC_CMD_GET_CLK_RATE, &c);
        r.Add("source", c.source, std::to_string(c.source));
        r.Add("clock_hz", c.clock, Hz(c.clock));
        r.Add("rate_hz", c.rate, Hz(c.rate));
    } else {
        DacClkParam c{source, 0.0};
        r.status = s.Ctrl(DAC_CMD_GET_CLK_MODE, &c);
        r.Add("source", c.source, std::to_string(c.source));
        r.Add("clock_hz", c.clock, Hz(c.clock));
    }
    return true;
}

bool RunStartMode(Session& s, const Params& p, Result& r, std::string*) {
    DacStartMode m{};
    bool set = false;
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
    r.status = s.Ctrl(set ? DAC_CMD_SET_START_MODE : DAC_CMD_GET_START_MODE, &m);
    r.Add("start_source", m.startBaseSource, std::to_string(m.startBaseSource));
    r.Add("start_invert", m.startBaseInverting, std::to_string(m.startBaseInverting));
    r.Add("start_mode", m.startMode, std::to_string(m.startMode));
    r.Add("stop_source", m.stopSource, std::to_string(m.stopSource));
    r.Add("stop_invert", m.stopInverting, std::to_string(m.stopInverting));
    r.Add("flag15", m.flag15, std::to_string(m.flag15));
    return true;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool RunPutData(Session& s, const Params& p, Result& r, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!p.file.empty()) {
        if (!ReadFile(p.file, &bytes)) {
            *error = "--file: cannot read '" + p.file + "'";
            return false;
        }
        r.Add("source", p.file, p.file);
    } else {
        std::vector<double> mv;
        if (!p.text.empty()) {
            std::vector<uint8_t> raw;
            if (!ReadFile(p.text, &raw)) {
                *error = "--text: cannot read '" + p.text + "'";
                return false;
            }
            std::string content(raw.begin(), raw.end());
            std::replace(content.begin(), content.end(), ',', '\n');
            std::istringstream in(content);
            std::string line;
            int n = 0;
            while (std::getline(in, line)) {
                ++n;
                std::vector<std::string> words;
                SplitLine(line, &words);
                for (const std::string& w : words) {
                    auto v = ParseReal(w, "mV");
                    if (!v) {
                        *error = "--text: line " + std::to_string(n) + ": '" + w +
                                 "' is not a value in mV";
                        return false;
                    }
                    mv.push_back(*v);
                }
            }
            r.Add("source", p.text, p.text);
        } else {
            Wave wave = Wave::Sine;
            WaveFromName(p.a, &wave);
            uint32_t count = p.samples.empty() ? 1024u : Word(p.samples);
            double periods = p.periods.empty() ? 1.0 : RealOf(p.periods);
            double offset = p.offset.empty() ? 0.0 : RealOf(p.offset, "mV");
            double amplitude = p.amplitude.empty() ? -1.0 : RealOf(p.amplitude, "mV");
            if (amplitude < 0) {
                // Default: half the output range.
                DacConfig cfg{};
                s.Ctrl(DAC_CMD_GET_CONFIG, &cfg);
                amplitude = (p.range.empty() ? cfg.outRange : RealOf(p.range, "mV")) / 2.0;
            }
            mv = Generate(wave, count, amplitude, offset, periods);
            r.Add("wave", p.a, p.a);
            r.Add("amplitude_mv", amplitude, Mv(amplitude));
            r.Add("offset_mv", offset, Mv(offset));
        }
        // Encoding after the module: its code type register and its sample width and range.
        uint32_t codeType = 0, bits = 16;
        double range = 500;
        if (p.codeType.empty()) {
            StatusWord st = s.Ctrl(DAC_CMD_GET_CODE_TYPE, &codeType);
            if (MDAC_STATUS_IS_ERROR(st)) {
                r.status = st;
                *error =
                    "reading the code type failed with " + StatusText(st) + "; give --code-type";
                return false;
            }
        } else {
            codeType = Word(p.codeType);
        }
        if (p.bits.empty() || p.range.empty()) {
            DacConfig cfg{};
            StatusWord st = s.Ctrl(DAC_CMD_GET_CONFIG, &cfg);
            if (MDAC_STATUS_IS_ERROR(st)) {
                r.status = st;
                *error = "reading the configuration failed with " + StatusText(st) +
                         "; give --bits and --range";
                return false;
            }
            bits = cfg.bits;
            range = cfg.outRange;
        }
        if (!p.bits.empty())
            bits = Word(p.bits);
        if (!p.range.empty())
            range = RealOf(p.range, "mV");
        if (!CodeTypeKnown(codeType)) {
            *error = "code type " + std::to_string(codeType) +
                     " has no known sample encoding; give --code-type 0 or 1";
            return false;
        }
        if (bits < 1 || bits > 32) {
            *error = "sample width " + std::to_string(bits) + " bits is not 1 to 32; give --bits";
            return false;
        }
        Encoded e = Encode(mv, codeType, bits, range);
        bytes = e.bytes;
        r.Add("samples", static_cast<uint32_t>(mv.size()), std::to_string(mv.size()));
        r.Add("code_type", codeType,
              std::to_string(codeType) + " (" + CodeTypeName(codeType) + ")");
        r.Add("bits", bits, std::to_string(bits));
        r.Add("range_mv", range, Mv(range));
        r.Add("min_code", e.minCode, std::to_string(e.minCode));
        r.Add("max_code", e.maxCode, std::to_string(e.maxCode));
        if (e.clipped)
            r.Add("clipped", e.clipped, std::to_string(e.clipped));
    }
    if (bytes.empty()) {
        *error = "no samples to write";
        return false;
    }
    DacDataBuf buf{};
    buf.data = bytes.data();
    buf.bytes = static_cast<uint32_t>(bytes.size());
    r.status = s.Ctrl(DAC_CMD_PUT_DATA, &buf);
    r.Add("bytes", buf.bytes, std::to_string(buf.bytes));
    return true;
}

bool RunIni(Session& s, const Params& p, Result& r, std::string* error, uint32_t code) {
    DacIniParam ini;
    std::memset(&ini, 0, sizeof ini);
    std::string file = LocalPath(p.a);
    std::string section = p.section.empty() ? s.Options().serviceName : p.section;
    if (file.size() >= sizeof ini.fileName || section.size() >= sizeof ini.section) {
        *error = "FILE or section longer than 259 characters";
        return false;
    }
    std::memcpy(ini.fileName, file.data(), file.size());
    std::memcpy(ini.section, section.data(), section.size());
    r.status = s.Ctrl(code, &ini);
    r.Add("file", file, file);
    r.Add("section", section, section);
    return true;
}

std::string ValidateIni(const Params& p) {
    if (LocalPath(p.a).size() >= sizeof(DacIniParam::fileName))
        return "FILE: longer than 259 characters";
    if (p.section.size() >= sizeof(DacIniParam::section))
        return "--section: longer than 259 characters";
    return {};
}

bool RunDialog(Session& s, const Params&, Result& r, std::string*) {
    PropDlgParams d;
    std::memset(&d, 0, sizeof d);
    r.status = s.Ctrl(DAC_CMD_PROP_DIALOG, &d);
    r.Add("result", d.result, std::to_string(d.result));
    r.Add("library_loaded", d.library != nullptr, d.library ? "yes" : "no");
    r.Add("value", d.value, Hex32(d.value));
    // After success the library stays loaded and its handle is the host's to release.
    if (r.status == STATUS_OK && d.library)
        s.KeepLibrary(d.library);
    return true;
}

bool RunRegs(Session& s, const Params& p, Result& r, std::string*) {
    std::vector<uint32_t> units;
    if (!p.unit.empty()) {
        units.push_back(Word(p.unit));
    } else {
        for (uint32_t id : {1u, 12u}) {
            int u = s.UnitWithId(id);
            if (u >= 0)
                units.push_back(static_cast<uint32_t>(u));
        }
    }
    static const uint32_t kKnown[] = {0x00, 0x03, 0x04, 0x05, 0x06,  0x07,  0x08,  0x09,  0x0A,
                                      0x0B, 0x0E, 0x10, 0x12, 0x100, 0x104, 0x105, 0x201, 0x202};
    auto& board = s.Board();
    json ju = json::array();
    for (uint32_t u : units) {
        UnitRole role = RoleOfId(s.IdOfUnit(u));
        std::vector<uint32_t> regs;
        if (p.all)
            for (uint32_t i = 0; i < 32; ++i)
                regs.push_back(i);
        for (uint32_t reg : kKnown)
            if (std::find(regs.begin(), regs.end(), reg) == regs.end() &&
                (p.all || (!RegisterName(role, reg, false).empty() &&
                           RegisterName(role, reg, false).rfind("register ", 0) != 0)))
                regs.push_back(reg);
        r.block.push_back(UnitLabel(role, u) + ":");
        json jr = json::array();
        for (uint32_t reg : regs) {
            uint32_t v = board.Get(u, reg);
            std::string name = RegisterName(role, reg, false);
            std::string line = "  " + RegisterNumber(reg);
            line.resize(14, ' ');
            line += Hex32(v);
            if (!name.empty())
                line += "  " + name;
            r.block.push_back(line);
            jr.push_back({{"reg", reg}, {"name", name}, {"value", v}});
        }
        uint32_t st = board.GetDirect(u, 0);
        std::string line = "  direct 0";
        line.resize(14, ' ');
        r.block.push_back(line + Hex32(st) + (role == UnitRole::Dac ? "  status" : ""));
        jr.push_back({{"reg", 0}, {"direct", true}, {"value", st}});
        ju.push_back({{"unit", u},
                      {"name", role == UnitRole::Main  ? "Main"
                               : role == UnitRole::Dac ? "Dac"
                                                       : "unit"},
                      {"registers", jr}});
    }
    r.extra["units"] = ju;
    r.hasStatus = false;
    return true;
}

bool RunBoardSet(Session& s, const Params& p, Result& r, std::string*) {
    uint32_t u = Word(p.a), reg = Word(p.b), v = Word(p.c);
    if (p.direct)
        s.Board().SetDirect(u, reg, v);
    else
        s.Board().Set(u, reg, v);
    r.hasStatus = false;
    r.Add("unit", u, std::to_string(u));
    r.Add("reg", reg, p.direct ? "direct " + std::to_string(reg) : RegisterNumber(reg));
    r.Add("value", v, Hex32(v));
    return true;
}

// Records that carry an address: the tool cannot know where a hex address would point, so
// these codes go through put-data and the sub-commands instead.
bool CarriesAddress(uint32_t code) {
    return code == DAC_CMD_SET_SPECIFIC || code == DAC_CMD_PUT_DATA;
}

std::string ValidateRaw(const Params& p) {
    uint32_t code = Word(p.a);
    if (CarriesAddress(code))
        return "CODE: " + Hex32(code) + " takes a record with an address; use " +
               (code == DAC_CMD_PUT_DATA ? "put-data" : "specific or the sub-commands");
    std::string hex;
    for (const std::string& w : p.list)
        hex += w;
    std::vector<uint8_t> given;
    std::string err = ParseHex(hex, &given);
    if (!err.empty())
        return "HEX: " + err;
    if (given.size() > 4096)
        return "HEX: at most 4096 bytes";
    if (!p.size.empty() && Word(p.size) > 4096)
        return "--size: at most 4096 bytes";
    return {};
}

bool RunRaw(Session& s, const Params& p, Result& r, std::string*) {
    uint32_t code = Word(p.a);
    std::string hex;
    for (const std::string& w : p.list)
        hex += w;
    std::vector<uint8_t> given;
    ParseHex(hex, &given);
    size_t shown = p.size.empty() ? std::max<size_t>(given.size(), 32) : Word(p.size);
    shown = std::max(shown, given.size());
    // Room well beyond any record of the command set, so that a short record is never read
    // past its end.
    std::vector<uint8_t> rec(std::max<size_t>(shown, 1024), 0);
    std::copy(given.begin(), given.end(), rec.begin());
    r.status = s.Ctrl(code, rec.data());
    r.Add("code", code, Hex32(code));
    r.Add("record", HexBytes(rec.data(), shown), HexBytes(rec.data(), shown));
    return true;
}

bool RunSpecific(Session& s, const Params& p, Result& r, std::string*) {
    uint32_t code = Word(p.a);
    std::vector<uint32_t> args;
    for (const std::string& w : p.list)
        args.push_back(Word(w));
    r.status = Specific(s, code, args);
    r.Add("code", code, std::to_string(code));
    return true;
}

bool RunWriteId(Session& s, const Params& p, Result& r, std::string* error) {
    std::ofstream out(p.a, std::ios::binary);
    const std::vector<uint8_t>& image = s.Image();
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(s.ImageFileSize()));
    if (!out) {
        *error = "FILE: cannot write '" + p.a + "'";
        return false;
    }
    r.hasStatus = false;
    r.Add("file", p.a, p.a);
    r.Add("bytes", static_cast<uint32_t>(s.ImageFileSize()), std::to_string(s.ImageFileSize()));
    return true;
}

bool RunCheck(Session& s, const Params& p, Result& r, std::string*) {
    SideCheckCmdParams c{s.Options().slot, 0, Word(p.a)};
    r.status = s.Side(SIDECMD_CHECKCMD, &c);
    r.Add("code", c.code, Hex32(c.code));
    r.Add("supported", r.status == STATUS_OK, r.status == STATUS_OK ? "yes" : "no");
    return true;
}

std::vector<CommandSpec> BuildCommands() {
    std::vector<CommandSpec> cmds;
    auto add = [&](CommandSpec c) { cmds.push_back(std::move(c)); };

    add({"info", "Module info, services, configuration and identity report",
         [](CLI::App*, Params&) {}, RunInfo});
    add({"avail", "Standard command 1: query availability (the first one brings the DAC up)",
         [](CLI::App*, Params&) {}, RunAvail});
    add({"unit", "DAC_CMD_GET_UNIT: the unit information word", [](CLI::App*, Params&) {},
         RunUnit});
    add({"status", "DAC_CMD_GET_STATUS: the DacUnit status register (direct register 0)",
         [](CLI::App*, Params&) {}, RunStatus});
    add({"enable", "DAC_CMD_ENABLE: start (on, the default) or stop (off) the output",
         [](CLI::App* a, Params& p) {
             a->add_option("ON", p.a, "on/off or 1/0 (default on)")
                 ->check(BoolCheck())
                 ->type_name("ON|OFF");
         },
         RunEnable});
    add({"rate", "Sampling rate in Hz (divider of the master unit); without HZ: read it",
         [](CLI::App* a, Params& p) {
             a->add_option("HZ", p.a, "rate, e.g. 1000000, 1M or 1MHz")
                 ->check(RealCheck("Hz"))
                 ->type_name("HZ");
         },
         RunRate});
    add({"clock",
         "Clock source and frequency; with --rate also the sampling rate; without HZ: read them",
         [](CLI::App* a, Params& p) {
             a->add_option("HZ", p.a, "clock frequency")->check(RealCheck("Hz"))->type_name("HZ");
             a->add_option("--source", p.source, "clock source number (default 1)")
                 ->check(WordCheck())
                 ->type_name("WORD");
             a->add_option("--rate", p.rate, "sampling rate to set with the clock")
                 ->check(RealCheck("Hz"))
                 ->type_name("HZ");
             a->add_flag("--with-rate", p.withRate, "when reading: read the rate as well");
         },
         RunClock,
         [](const Params& p) {
             return !p.rate.empty() && p.a.empty()
                        ? std::string("--rate: needs the clock frequency HZ as well")
                        : std::string();
         }});
    add({"start-mode",
         "Start and stop conditions (master unit register 5); no option: read them; fields not "
         "given are set to 0",
         [](CLI::App* a, Params& p) {
             a->add_option("--start-source", p.startSource, "start source (5 bits)")
                 ->check(WordCheck())
                 ->type_name("WORD");
             a->add_option("--start-invert", p.startInvert, "start inversion (0/1)")
                 ->check(WordCheck())
                 ->type_name("WORD");
             a->add_option("--mode", p.startMode, "start mode bit (0/1)")
                 ->check(WordCheck())
                 ->type_name("WORD");
             a->add_option("--stop-source", p.stopSource, "stop source (5 bits)")
                 ->check(WordCheck())
                 ->type_name("WORD");
             a->add_option("--stop-invert", p.stopInvert, "stop inversion (0/1)")
                 ->check(WordCheck())
                 ->type_name("WORD");
             a->add_option("--flag15", p.flag15, "bit 15 of the start-mode register (0/1)")
                 ->check(WordCheck())
                 ->type_name("WORD");
         },
         RunStartMode});

    for (const WordRow& row : kWordRows) {
        add({row.name, row.help,
             [&row](CLI::App* a, Params& p) {
                 auto* o = a->add_option(row.arg, p.a, "value to set");
                 if (row.kind == WordRow::Master)
                     o->check(MasterCheck())->type_name("MODE");
                 else if (row.kind == WordRow::Flag)
                     o->check(BoolCheck())->type_name("ON|OFF");
                 else
                     o->check(WordCheck())->type_name("WORD");
             },
             [&row](Session& s, const Params& p, Result& r, std::string*) {
                 uint32_t w = 0;
                 if (p.a.empty()) {
                     r.status = s.Ctrl(row.getCode, &w);
                 } else {
                     if (row.kind == WordRow::Master)
                         ParseMaster(p.a, &w);
                     else if (row.kind == WordRow::Flag)
                         w = BoolOf(p.a) ? 1 : 0;
                     else
                         w = Word(p.a);
                     r.status = s.Ctrl(row.setCode, &w);
                 }
                 AddWordValue(r, row, w);
                 return true;
             }});
    }
    for (const CounterRow& row : kCounterRows) {
        add({row.name, row.help,
             [](CLI::App* a, Params& p) {
                 a->add_option("VALUE", p.a, "counter value")
                     ->check(WordCheck())
                     ->type_name("WORD");
                 a->add_option("--enable", p.enable, "counter enable (default on)")
                     ->check(BoolCheck())
                     ->type_name("ON|OFF");
             },
             [&row](Session& s, const Params& p, Result& r, std::string*) {
                 DacCounterParam c{};
                 if (p.a.empty()) {
                     r.status = s.Ctrl(row.getCode, &c);
                 } else {
                     c.enable = p.enable.empty() || BoolOf(p.enable) ? 1 : 0;
                     c.value = Word(p.a);
                     r.status = s.Ctrl(row.setCode, &c);
                 }
                 r.Add("enable", c.enable, std::to_string(c.enable));
                 r.Add("counter", c.value, std::to_string(c.value));
                 return true;
             },
             [](const Params& p) {
                 return p.a.empty() && !p.enable.empty()
                            ? std::string("--enable: needs the counter VALUE as well")
                            : std::string();
             }});
    }
    for (const ChannelRow& row : kChannelRows) {
        add({row.name, row.help,
             [&row](CLI::App* a, Params& p) {
                 a->add_option("CH", p.a, "channel index (0-based)")
                     ->required()
                     ->check(WordCheck())
                     ->type_name("WORD");
                 a->add_option(*row.unit ? "MV" : "VALUE", p.b, "value to set")
                     ->check(RealCheck(row.unit))
                     ->type_name(*row.unit ? "MV" : "REAL");
             },
             [&row](Session& s, const Params& p, Result& r, std::string*) {
                 DacChanParam c{};
                 c.channel = Word(p.a);
                 if (p.b.empty()) {
                     r.status = s.Ctrl(row.getCode, &c);
                 } else {
                     c.value = RealOf(p.b, row.unit) * row.toDriver;
                     r.status = s.Ctrl(row.setCode, &c);
                 }
                 std::string key = row.name;
                 std::replace(key.begin(), key.end(), '-', '_');
                 double shown = c.value / row.toDriver;
                 r.Add("channel", c.channel, std::to_string(c.channel));
                 if (*row.unit)
                     r.Add(key + "_mv", shown, Mv(shown));
                 else
                     r.Add(key, shown, Real(shown));
                 return true;
             }});
    }
    for (const PlainRow& row : kPlainRows) {
        add({row.name, row.help, [](CLI::App*, Params&) {},
             [&row](Session& s, const Params&, Result& r, std::string*) {
                 uint32_t rec[4] = {};
                 r.status = s.Ctrl(row.code, rec);
                 return true;
             }});
    }
    for (const SpecRow& row : kSpecRows) {
        add({row.name, row.help,
             [&row](CLI::App* a, Params& p) {
                 for (size_t i = 0; i < row.args.size(); ++i)
                     a->add_option(row.args[i], *Slot(p, static_cast<int>(i)), "word")
                         ->required()
                         ->check(WordCheck())
                         ->type_name("WORD");
             },
             [&row](Session& s, const Params& p, Result& r, std::string*) {
                 std::vector<uint32_t> args;
                 for (size_t i = 0; i < row.args.size(); ++i) {
                     args.push_back(Word(SlotC(p, static_cast<int>(i))));
                     std::string key = row.args[i];
                     std::transform(key.begin(), key.end(), key.begin(),
                                    [](unsigned char c) { return std::tolower(c); });
                     r.Add(key, args.back(), std::to_string(args.back()));
                 }
                 r.status = Specific(s, row.code, args);
                 return true;
             }});
    }
    add({"load-table",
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
    add({"specific", "DAC_CMD_SET_SPECIFIC with any sub-command CODE and argument words",
         [](CLI::App* a, Params& p) {
             a->add_option("CODE", p.a, "sub-command code")
                 ->required()
                 ->check(WordCheck())
                 ->type_name("WORD");
             a->add_option("WORDS", p.list, "argument words")
                 ->check(WordCheck())
                 ->type_name("WORD");
         },
         RunSpecific});
    add({"put-data",
         "DAC_CMD_PUT_DATA: samples from a file, or a generated sine, square or ramp encoded "
         "per the module's code type",
         [](CLI::App* a, Params& p) {
             a->add_option("WAVE", p.a, "sine, square or ramp")
                 ->check(CLI::IsMember({"sine", "square", "ramp"}));
             a->add_option("--samples", p.samples, "number of samples (default 1024)")
                 ->check(WordCheck())
                 ->type_name("WORD")
                 ->check(CLI::Validator(
                     [](std::string& s) {
                         auto v = ParseWord(s);
                         return v && *v >= 1 && *v <= (1u << 24) ? std::string()
                                                                 : "must be 1 to 16777216";
                     },
                     "", ""));
             a->add_option("--amplitude", p.amplitude, "amplitude in mV (default half the range)")
                 ->check(RealCheck("mV"))
                 ->type_name("MV");
             a->add_option("--offset", p.offset, "offset in mV (default 0)")
                 ->check(RealCheck("mV"))
                 ->type_name("MV");
             a->add_option("--periods", p.periods, "periods in the buffer (default 1)")
                 ->check(RealCheck(""))
                 ->type_name("REAL");
             a->add_option("--file", p.file, "binary file sent as it stands")
                 ->check(CLI::ExistingFile)
                 ->type_name("FILE");
             a->add_option("--text", p.text, "text file of sample values in mV")
                 ->check(CLI::ExistingFile)
                 ->type_name("FILE");
             a->add_option("--code-type", p.codeType, "encode with this code type (0 or 1)")
                 ->check(WordCheck())
                 ->type_name("WORD");
             a->add_option("--bits", p.bits, "sample width (default: the module's)")
                 ->check(WordCheck())
                 ->type_name("WORD");
             a->add_option("--range", p.range, "output range in mV (default: the module's)")
                 ->check(RealCheck("mV"))
                 ->type_name("MV");
         },
         RunPutData,
         [](const Params& p) {
             int sources = (!p.a.empty()) + (!p.file.empty()) + (!p.text.empty());
             if (sources != 1)
                 return std::string(
                     "WAVE: give exactly one of a waveform (sine, square, ramp), --file or --text");
             if (!p.codeType.empty() && !CodeTypeKnown(Word(p.codeType)))
                 return "--code-type: " + p.codeType + " has no known encoding (0 or 1)";
             if (!p.bits.empty() && (Word(p.bits) < 1 || Word(p.bits) > 32))
                 return "--bits: " + p.bits + " is not 1 to 32";
             return std::string();
         }});
    add({"save", "DAC_CMD_WRITE_INI: save the settings into a section of an INI file",
         [](CLI::App* a, Params& p) {
             a->add_option("FILE", p.a, "settings file")->required()->type_name("FILE");
             a->add_option("--section", p.section, "section (default: the service name)")
                 ->type_name("NAME");
         },
         [](Session& s, const Params& p, Result& r, std::string* e) {
             return RunIni(s, p, r, e, DAC_CMD_WRITE_INI);
         },
         ValidateIni});
    add({"load", "DAC_CMD_READ_INI: load the settings from a section of an INI file",
         [](CLI::App* a, Params& p) {
             a->add_option("FILE", p.a, "settings file")->required()->type_name("FILE");
             a->add_option("--section", p.section, "section (default: the service name)")
                 ->type_name("NAME");
         },
         [](Session& s, const Params& p, Result& r, std::string* e) {
             return RunIni(s, p, r, e, DAC_CMD_READ_INI);
         },
         ValidateIni});
    add({"dialog",
         "DAC_CMD_PROP_DIALOG: open the property dialog library (init key dlgtype names it)",
         [](CLI::App*, Params&) {}, RunDialog});
    add({"regs", "The virtual board's register state (not traced)",
         [](CLI::App* a, Params& p) {
             a->add_option("--unit", p.unit, "only this unit")
                 ->check(UnitCheck())
                 ->type_name("UNIT");
             a->add_flag("--all", p.all, "registers 0-31 as well");
         },
         RunRegs});
    add({"board-set", "Preset a register of the virtual board (not traced), e.g. a status",
         [](CLI::App* a, Params& p) {
             a->add_option("UNIT", p.a, "unit number")
                 ->required()
                 ->check(UnitCheck())
                 ->type_name("UNIT");
             a->add_option("REG", p.b, "register number")
                 ->required()
                 ->check(WordCheck())
                 ->type_name("WORD");
             a->add_option("VALUE", p.c, "value")
                 ->required()
                 ->check(WordCheck())
                 ->type_name("WORD");
             a->add_flag("--direct", p.direct, "a direct register");
         },
         RunBoardSet});
    add({"raw", "Any command CODE with a record given in hex; prints the record afterwards",
         [](CLI::App* a, Params& p) {
             a->add_option("CODE", p.a, "command code, e.g. 0xB37")
                 ->required()
                 ->check(WordCheck())
                 ->type_name("WORD");
             a->add_option("HEX", p.list, "record bytes in hex, e.g. 01000000")->type_name("HEX");
             a->add_option("--size", p.size, "record size in bytes to print (default 32)")
                 ->check(WordCheck())
                 ->type_name("WORD");
         },
         RunRaw, ValidateRaw});
    add({"write-id",
         "Write the identification image the module was made from (for editing and --id)",
         [](CLI::App* a, Params& p) {
             a->add_option("FILE", p.a, "output file")->required()->type_name("FILE");
         },
         RunWriteId});
    add({"check", "SIDECMD_CHECKCMD: does the service answer CODE",
         [](CLI::App* a, Params& p) {
             a->add_option("CODE", p.a, "command code")
                 ->required()
                 ->check(WordCheck())
                 ->type_name("WORD");
         },
         RunCheck});
    return cmds;
}

} // namespace

const std::vector<CommandSpec>& Commands() {
    static const std::vector<CommandSpec> kCommands = BuildCommands();
    return kCommands;
}

void AddCommands(CLI::App& app, std::vector<Invocation>* picked) {
    for (const CommandSpec& command : Commands()) {
        auto params = std::make_shared<Params>();
        CLI::App* sub = app.add_subcommand(command.name, command.help);
        command.setup(sub, *params);
        const CommandSpec* sp = &command;
        sub->callback([picked, sp, params] {
            if (sp->validate) {
                std::string err = sp->validate(*params);
                if (!err.empty())
                    throw CLI::ValidationError(sp->name, err);
            }
            picked->push_back({sp, params, "", 0});
        });
    }
}

} // namespace velmarctl
