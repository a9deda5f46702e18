// Module and service: identity, availability, unit and status words, the standard commands,
// command checks and raw records.
#include <algorithm>
#include <cstring>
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

// Runs its queries one after another and goes on after a failure, so that one bad answer doesn't
// hide the rest. Each text line shows its own status, and the gravest one becomes the status of
// the command.
bool RunInfo(Session& s, const Params&, Result& r, std::string*) {
    StatusWord worst = STATUS_OK;
    // An error replaces whatever was kept, while severity 1 does so only as long as no error was
    // seen. The sequence warning, error, warning thus ends as the error.
    auto note = [&](StatusWord st) {
        if (MDAC_STATUS_IS_ERROR(st) ||
            (MDAC_STATUS_SEVERITY(st) == 1 && !MDAC_STATUS_IS_ERROR(worst)))
            worst = st;
    };

    SideModuleInfo info;
    std::memset(&info, 0, sizeof info);
    // The record states its own size, which has to be filled in after the memset and before the
    // call.
    info.size = sizeof info;
    SideInfoParams ip{&info};
    StatusWord st = s.Side(SIDECMD_GETINFO, &ip);
    note(st);
    // Forces an end to the name, because the lines below read it as a C string.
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
    // Passes the room for 8 entries along with the array; the count in the second field is left
    // for the driver to fill.
    SrvListParams lp{static_cast<uint32_t>(list.size()), 0, list.data()};
    st = s.Side(SIDECMD_GETSRVLIST, &lp);
    note(st);
    json services = json::array();
    r.block.push_back("services: " + StatusText(st) + " count=" + std::to_string(lp.count));
    // Bounded by both numbers: a count above 8 would otherwise run past the array. The count
    // printed above is the one reported, so it can exceed the entries listed.
    for (uint32_t i = 0; i < lp.count && i < list.size(); ++i) {
        // As with the model name, the last byte is set to zero before the name is used as a
        // string.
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
    // Zeroed so that a failed query prints zeros and not leftover memory; the status on the same
    // line tells which it was.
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
    // The text output needs a single line, so line breaks become blanks and those at the end are
    // trimmed. The JSON keeps the report as it came.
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
    // The text spells out what an empty board name means; the JSON passes on the empty name
    // itself.
    std::string board = s.Options().board.empty() ? "private to this run" : s.Options().board;
    r.block.push_back("board: " + board);
    r.extra["board"] = s.Options().board;
    r.status = worst;
    return true;
}

// Besides reporting the answer, this records it in the session, where other commands can ask for
// it through Available().
bool RunAvail(Session& s, const Params&, Result& r, std::string*) {
    uint32_t rec[2] = {0, 0};
    r.status = s.Ctrl(SRV_CMD_QUERY_AVAILABLE, rec);
    r.Add("available", rec[0], std::to_string(rec[0]));
    r.Add("attributes", rec[1], Hex32(rec[1]));
    // Both conditions are needed: a call can succeed and still report that the units weren't
    // found. The flag is also taken back if a later query fails.
    s.SetAvailable(r.status == STATUS_OK && rec[0] == 1);
    if (r.status == STATUS_OK && rec[0] != 1)
        r.Warn("the driver did not find a MainUnit (ID 1) and a DacUnit (ID 12) on the board; "
               "every other command reaches no register (see --units)");
    return true;
}

// Splits the word into the unit number in the low 16 bits and a flag in bit 16: 0x00010002 gives
// unit 2 and flag 1.
bool RunUnit(Session& s, const Params&, Result& r, std::string*) {
    uint32_t w = 0;
    r.status = s.Ctrl(DAC_CMD_GET_UNIT, &w);
    r.Add("unit_info", w, Hex32(w));
    // All bits set is a marker, not data. Split like any other word it would show unit 65535 with
    // the flag set.
    if (w != 0xFFFFFFFFu) {
        r.Add("dac_unit", w & 0xFFFF, std::to_string(w & 0xFFFF));
        r.Add("flag", (w >> 16) & 1, std::to_string((w >> 16) & 1));
    } else {
        r.Note("0xFFFFFFFF: the driver knows no DacUnit yet (avail finds it)");
    }
    return true;
}

bool RunStatus(Session& s, const Params&, Result& r, std::string*) {
    // Starts at zero, so a reported 0 means something only together with the status of the call.
    uint32_t w = 0;
    r.status = s.Ctrl(DAC_CMD_GET_STATUS, &w);
    r.Add("dac_status", w, Hex32(w));
    return true;
}

// Serves acquire and relinquish, which differ only in their code. The driver gets four zeroed
// words to work with; what it leaves there is dropped and just the status is reported.
bool RunPlain(Session& s, uint32_t code, Result& r) {
    uint32_t rec[4] = {};
    r.status = s.Ctrl(code, rec);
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

bool RunRaw(Session& s, const Params& p, Result& r, std::string*) {
    uint32_t code = Word(p.a);
    std::vector<uint8_t> given;
    // The returned error is not looked at because ValidateRaw has already parsed the same words.
    JoinedHex(p, &given);
    // Without --size at least 32 bytes are shown; the next line then raises the count to cover all
    // bytes given. Four bytes alone show 32, and four bytes with --size 2 show 4.
    size_t shown = p.size.empty() ? std::max<size_t>(given.size(), 32) : Word(p.size);
    shown = std::max(shown, given.size());
    // Room well beyond any record of the command set, so that a short record is never read
    // past its end.
    std::vector<uint8_t> rec(std::max<size_t>(shown, 1024), 0);
    // The given bytes always fit, since rec is at least as long as shown and shown at least as
    // long as given. The rest of the record stays zero.
    std::copy(given.begin(), given.end(), rec.begin());
    r.status = s.Ctrl(code, rec.data());
    r.Add("code", code, Hex32(code));
    // Printed after the call, so it shows what the driver left in the record and not just what was
    // sent.
    r.Add("record", HexBytes(rec.data(), shown), HexBytes(rec.data(), shown));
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

bool RunCheck(Session& s, const Params& p, Result& r, std::string*) {
    // Asks about the slot this session was opened with; the answer may differ for another slot.
    SideCheckCmdParams c{s.Options().slot, 0, Word(p.a)};
    r.status = s.Side(SIDECMD_CHECKCMD, &c);
    r.Add("code", c.code, Hex32(c.code));
    // Any status but STATUS_OK counts as "no", so a check that itself went wrong looks the same
    // here. The status shown with it tells the two apart.
    r.Add("supported", r.status == STATUS_OK, r.status == STATUS_OK ? "yes" : "no");
    return true;
}

// Stands in for the option setup of commands that take no arguments.
void NoArgs(CLI::App*, Params&) {}

} // namespace

// Puts the module and service commands on the list. Only raw has a parameter check; the others
// rely on the checks of their single options or take none.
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
    out.push_back({"acquire", "Standard command 2: acquire the service", NoArgs,
                   [](Session& s, const Params&, Result& r, std::string*) {
                       // The lambda fixes the command code, so that RunPlain fits the common
                       // signature of a run function.
                       return RunPlain(s, SRV_CMD_ACQUIRE, r);
                   },
                   nullptr, false});
    out.push_back({"relinquish",
                   "Standard command 3: release the service (clears the channel mask)", NoArgs,
                   [](Session& s, const Params&, Result& r, std::string*) {
                       return RunPlain(s, SRV_CMD_RELINQUISH, r);
                   }});
    out.push_back(
        {"raw", "Any command CODE with a record given in hex; prints the record afterwards",
         [](CLI::App* a, Params& p) {
             a->add_option("CODE", p.a, "command code, e.g. 0xB37")
                 ->required()
                 ->check(WordCheck())
                 ->type_name("WORD");
             // Takes any number of words, so the bytes can be typed with blanks between them. It
             // isn't required: without it the record is sent as zeros.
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
    out.push_back({"check", "SIDECMD_CHECKCMD: does the service answer CODE",
                   [](CLI::App* a, Params& p) {
                       a->add_option("CODE", p.a, "command code")
                           ->required()
                           ->check(WordCheck())
                           ->type_name("WORD");
                   },
                   RunCheck, nullptr, false});
}

} // namespace velmarctl
