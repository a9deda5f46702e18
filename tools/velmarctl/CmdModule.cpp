// Module and service: identity, availability, unit and status words, the standard commands,
// command checks and raw records.
#include <algorithm>
#include <fstream>

#include "CommandKit.h"
#include "Names.h"
#include "Parse.h"

namespace velmarctl {
namespace {

using nlohmann::json;

// Writes two lowercase digits per byte, high half first, with a blank between bytes: 0x01 and 0xB3
// give "01 b3". No bytes give an empty string.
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

namespace hk = mdac::hostkit;

// Before the bring-up the configuration lacks what avail fills in; after it, whether the device
// clock can reach the configured rate range at all (the rate is the clock divided by 1 or more).
void InfoClockNotes(Session& s, const DacConfig& cfg, Result& r) {
    if (!s.Available()) {
        r.Note("before avail: the FIFO size (" + std::to_string(cfg.fifoSize) +
               " bytes here), the units, the device clock and the rate come with avail, which "
               "finds the units and brings the DAC up; info after avail shows them");
        return;
    }
    hk::Result<hk::ClockReading> c = hk::Dac(s).Clock();
    if (c.status != STATUS_OK || !c.applied || cfg.minRate == 0)
        return;
    if (c.applied->clockHz < static_cast<double>(cfg.minRate))
        r.Note("the device clock, " + Hz(c.applied->clockHz) +
               ", lies below the configured rate range " + Hz(cfg.minRate) + " to " +
               Hz(cfg.maxRate) +
               ": no rate in the range can be reached until `clock HZ` sets "
               "a clock of at least " +
               Hz(cfg.minRate));
}

bool RunInfo(Session& s, const Params&, Result& r, std::string*) {
    hk::Result<hk::ModuleInfo> h = hk::Dac(s).Info();
    Take(r, h);
    const hk::ModuleInfo& m = *h.applied;
    r.Add("model", m.model, m.model);
    r.Add("type_code", m.typeCode, Hex32(m.typeCode));
    r.Add("version", m.version, Hex32(m.version));
    r.block.push_back("module: " + StatusText(m.infoStatus) + " model=" + m.model +
                      " type_code=" + Hex32(m.typeCode) + " version=" + Hex32(m.version));
    r.block.push_back("driver version: " + StatusText(m.versionStatus) + " " +
                      Hex32(m.driverVersion));
    json services = json::array();
    r.block.push_back("services: " + StatusText(m.listStatus) +
                      " count=" + std::to_string(m.serviceCount));
    for (const hk::ServiceEntry& e : m.services) {
        services.push_back({{"name", e.name}, {"attributes", e.attributes}, {"slot", e.slot}});
        r.block.push_back("  " + e.name + " attributes=" + Hex32(e.attributes) +
                          " slot=" + std::to_string(e.slot));
    }
    r.extra["services"] = services;
    const DacConfig& cfg = m.config;
    r.extra["config"] = {
        {"status", StatusName(m.configStatus)}, {"bits", Val(cfg.bits)},
        {"encoding", Val(cfg.encoding)},        {"min_rate_hz", Val(cfg.minRate)},
        {"max_rate_hz", Val(cfg.maxRate)},      {"out_range_mv", Val(cfg.outRange)},
        {"fifo_bytes", Val(cfg.fifoSize)},      {"channels", Val(cfg.chanCnt)}};
    r.block.push_back(
        "configuration: " + StatusText(m.configStatus) + " bits=" + std::to_string(cfg.bits) +
        " encoding=" + std::to_string(cfg.encoding) + " min_rate=" + Hz(cfg.minRate) +
        " max_rate=" + Hz(cfg.maxRate) + " out_range=" + Mv(cfg.outRange) +
        " fifo=" + std::to_string(cfg.fifoSize) + " bytes channels=" + std::to_string(cfg.chanCnt));
    InfoClockNotes(s, cfg, r);
    r.extra["identity_report"] = m.identityReport;
    std::string oneLine = m.identityReport;
    std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
    while (!oneLine.empty() && oneLine.back() == ' ')
        oneLine.pop_back();
    r.block.push_back("identity: " + oneLine);
    const char* by = m.madeByInitAuto ? "SIDE_initAuto" : "SIDE_initData";
    r.block.push_back(std::string("created by: ") + by + " (result " +
                      Hex32(static_cast<uint32_t>(m.creationResult)) + ")");
    r.extra["created_by"] = by;
    r.block.push_back("library: " + m.library);
    r.extra["library"] = m.library;
    r.block.push_back("board: " + (m.board.empty() ? std::string("private to this run") : m.board));
    r.extra["board"] = m.board;
    return true;
}

bool RunAvail(Session& s, const Params&, Result& r, std::string*) {
    hk::Result<hk::Availability> h = hk::Dac(s).QueryAvailable();
    Take(r, h);
    r.Add("available", h.applied->word, std::to_string(h.applied->word));
    r.Add("attributes", h.applied->attributes, Hex32(h.applied->attributes));
    return true;
}

bool RunUnit(Session& s, const Params&, Result& r, std::string*) {
    hk::Result<hk::UnitInfo> h = hk::Dac(s).Unit();
    Take(r, h);
    const hk::UnitInfo& u = *h.applied;
    r.Add("unit_info", u.word, Hex32(u.word));
    if (u.dacUnit) {
        r.Add("dac_unit", *u.dacUnit, std::to_string(*u.dacUnit));
        r.Add("flag", u.flag ? 1u : 0u, u.flag ? "1" : "0");
    }
    return true;
}

bool RunStatus(Session& s, const Params&, Result& r, std::string*) {
    hk::Result<uint32_t> h = hk::Dac(s).Status();
    Take(r, h);
    r.Add("dac_status", *h.applied, Hex32(*h.applied));
    return true;
}

// Records that carry an address: the tool cannot know where a hex address would point, so
// these codes go through put-data and the sub-commands instead.
bool CarriesAddress(uint32_t code) {
    return code == DAC_CMD_SET_SPECIFIC || code == DAC_CMD_PUT_DATA;
}

// Joins the words before parsing, so "01 00" and "0100" give the same two bytes. Returns the
// parser's complaint, empty on success.
std::string JoinedHex(const Params& p, std::vector<uint8_t>* out) {
    std::string hex;
    for (const std::string& w : p.list)
        hex += w;
    return ParseHex(hex, out);
}

// Refuses codes whose record holds an address, then checks that the hex parses and that neither
// the record nor the requested size exceeds 4096 bytes. RunRaw relies on all of this.
std::string ValidateRaw(const Params& p) {
    uint32_t code = Word(p.a);
    if (CarriesAddress(code))
        return "CODE: " + Hex32(code) + " takes a record with an address; use " +
               (code == DAC_CMD_PUT_DATA ? "put-data" : "specific or the sub-commands");
    std::vector<uint8_t> given;
    std::string err = JoinedHex(p, &given);
    if (!err.empty())
        return "HEX: " + err;
    if (given.size() > 4096)
        return "HEX: at most 4096 bytes";
    if (!p.size.empty() && Word(p.size) > 4096)
        return "--size: at most 4096 bytes";
    return {};
}

bool RunRaw(Session& s, const Params& p, Result& r, std::string* error) {
    uint32_t code = Word(p.a);
    std::vector<uint8_t> given;
    JoinedHex(p, &given);
    size_t shown = p.size.empty() ? std::max<size_t>(given.size(), 32) : Word(p.size);
    hk::Result<std::vector<uint8_t>> h = hk::Dac(s).Raw(code, given, shown);
    if (!h.hostError.empty()) { // the parse refuses these codes already
        *error = h.hostError;
        return false;
    }
    Take(r, h);
    r.Add("code", code, Hex32(code));
    r.Add("record", HexBytes(h.applied->data(), h.applied->size()),
          HexBytes(h.applied->data(), h.applied->size()));
    return true;
}

bool RunWriteId(Session& s, const Params& p, Result& r, std::string* error) {
    std::ofstream out(p.a, std::ios::binary);
    const std::vector<uint8_t>& image = s.Image();
    // The length comes from ImageFileSize and not from the vector's own size, so the image has to
    // hold at least that many bytes.
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(s.ImageFileSize()));
    // Catches a file that couldn't be opened too, since the write then fails as well.
    if (!out) {
        *error = "FILE: cannot write '" + p.a + "'";
        return false;
    }
    r.hasStatus = false;
    r.Add("file", p.a, p.a);
    r.Add("bytes", static_cast<uint32_t>(s.ImageFileSize()), std::to_string(s.ImageFileSize()));
    return true;
}

// check CODE asks the service; check FILE (anything that is no number) checks a settings file.
bool RunCheck(Session& s, const Params& p, Result& r, std::string* error) {
    if (!ParseWord(p.a))
        return RunCheckSettings(s, p, r, error);
    const uint32_t code = Word(p.a);
    hk::Result<bool> h = hk::Dac(s).CheckCommand(code);
    Take(r, h);
    r.Add("code", code, Hex32(code));
    r.Add("supported", *h.applied, *h.applied ? "yes" : "no");
    return true;
}

// Stands in for the option setup of commands that take no arguments.
void NoArgs(CLI::App*, Params&) {}

} // namespace

void AddModuleCommands(CommandList& out) {
    out.push_back({"info", "Module info, services, configuration and identity report", NoArgs,
                   RunInfo, nullptr, false});
    out.push_back({"avail",
                   "Standard command 1: query availability (the driver's unit search; the first "
                   "one on a board brings the DAC up)",
                   NoArgs, RunAvail});
    out.push_back(
        {"unit", "DAC_CMD_GET_UNIT: the unit information word", NoArgs, RunUnit, nullptr, false});
    out.push_back({"status", "DAC_CMD_GET_STATUS: the DacUnit status register (direct register 0)",
                   NoArgs, RunStatus});
    out.push_back(PlainCommandSpec(hk::RowOf(hk::PlainCommand::Acquire)));
    out.push_back(PlainCommandSpec(hk::RowOf(hk::PlainCommand::Relinquish)));
    out.push_back(
        {"raw", "Any command CODE with a record given in hex; prints the record afterwards",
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
         RunRaw, ValidateRaw, false});
    out.push_back({"write-id",
                   "Write the identification image the module was made from (for editing and --id)",
                   [](CLI::App* a, Params& p) {
                       a->add_option("FILE", p.a, "output file")->required()->type_name("FILE");
                   },
                   RunWriteId, nullptr, false});
    out.push_back({"check",
                   "SIDECMD_CHECKCMD: does the service answer CODE; check FILE: what a load of "
                   "the settings file would not apply as written (no board needed; exit 0 when "
                   "it applies exactly what the file says)",
                   [](CLI::App* a, Params& p) {
                       a->add_option("CODE|FILE", p.a, "command code, or a settings file")
                           ->required()
                           ->type_name("CODE|FILE");
                       a->add_option("--section", p.section,
                                     "the settings file's section (default: the --name given, "
                                     "else DACVELMAR)")
                           ->type_name("NAME");
                   },
                   RunCheck, nullptr, false});
}

} // namespace velmarctl
