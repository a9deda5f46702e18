// The virtual board itself: its registers as they stand, presets, and starting it afresh.
#include <algorithm>

#include "Board.h"
#include "CommandKit.h"
#include "Names.h"

namespace velmarctl {
namespace {

using nlohmann::json;

bool RunRegs(Session& s, const Params& p, Result& r, std::string*) {
    std::vector<uint32_t> units;
    // Without --unit the Main and Dac units are looked up by their ids. A negative index means
    // that the board has no such unit, and it is left out instead of being an error.
    if (!p.unit.empty()) {
        units.push_back(Word(p.unit));
    } else {
        for (uint32_t id : {MDAC_MAIN_UNIT_ID, MDAC_DAC_UNIT_ID}) {
            int u = s.UnitWithId(id);
            if (u >= 0)
                units.push_back(static_cast<uint32_t>(u));
        }
    }
// Expands the driver's register table to its number column alone, so a register added to that
// table shows up here without a change.
#define VELMARCTL_KNOWN_ROW_(cpp, c, number, dac, main, other) number,
    static const uint32_t kKnown[] = {MDAC_INDIRECT_REGISTERS(VELMARCTL_KNOWN_ROW_)};
#undef VELMARCTL_KNOWN_ROW_
    auto& board = s.Board();
    json ju = json::array();
    for (uint32_t u : units) {
        // The role decides the names, because one register number can mean different things in
        // different units.
        UnitRole role = RoleOfId(s.IdOfUnit(u));
        std::vector<uint32_t> regs;
        if (p.all)
            for (uint32_t i = 0; i < 32; ++i)
                regs.push_back(i);
        // With --all, 0 to 31 are already in the list, so a known register 5 is not added again,
        // while a known one above 31 is. Without --all a register is listed only if it has a real
        // name for this role: an empty name is skipped, and so is one that begins with "register
        // ", which is what rfind(..., 0) == 0 tests.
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
            // Pads to 14 columns so that the values line up. resize() would also cut a longer
            // text, so the number must stay shorter than that.
            line.resize(14, ' ');
            line += Hex32(v);
            if (!name.empty())
                line += "  " + name;
            r.block.push_back(line);
            jr.push_back({{"reg", reg}, {"name", name}, {"value", v}});
        }
        // Direct registers are a space of their own: direct 0 is not the register 0 that --all
        // lists. In the JSON the "direct" member tells the two apart.
        uint32_t st = board.GetDirect(u, 0);
        std::string line = "  direct 0";
        // "  direct 0" has 10 characters, so 4 blanks are added and the value stands under those
        // above.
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
    // The values come straight from the board and not from a driver call, so there is no driver
    // status to report.
    r.hasStatus = false;
    return true;
}

// Writes to the board itself, past the driver. --direct chooses the register space, so the same
// REG addresses a different register with and without it. The result repeats the parsed request;
// nothing is read back.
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

// Starts the board afresh: a named board loses its registers and the driver's shared service
// state with its board process (once no other velmarctl holds them; the next run starts a new
// board process); a private one is simply made again. The session goes on with the fresh board.
bool RunBoardReset(Session& s, const Params&, Result& r, std::string* error) {
    r.hasStatus = false;
    // Copied before the reset, so the report below names the board this run was started with.
    const HostOptions opt = s.Options();
    bool wasRunning = false;
    std::string err = s.ResetBoard(&wasRunning);
    // Nothing is added to the result on this path: the caller gets the text through *error, and
    // false says that the command could not be carried out.
    if (!err.empty()) {
        *error = err;
        return false;
    }
    // An empty name stands for a private board. The JSON value stays empty, and only the printed
    // text says "private".
    r.Add("board", opt.board, opt.board.empty() ? std::string("private") : opt.board);
    if (opt.board.empty()) {
        r.Note("this run's board is private: it is made afresh");
        return true;
    }
    // Reported for a named board only, since a private one has no board process that could outlive
    // a run.
    r.Add("was_running", wasRunning, wasRunning ? "yes" : "no");
    r.Note("registers and the driver's shared service state start afresh; the next avail "
           "brings the board up");
    return true;
}

} // namespace

void AddBoardCommands(CommandList& out) {
    out.push_back({"regs", "The virtual board's register state (not traced)",
                   [](CLI::App* a, Params& p) {
                       a->add_option("--unit", p.unit, "only this unit")
                           ->check(UnitCheck())
                           ->type_name("UNIT");
                       a->add_flag("--all", p.all, "registers 0-31 as well");
                   },
                   RunRegs, nullptr, false});
    out.push_back({"board-set",
                   "Preset a register of the virtual board (not traced), e.g. a status",
                   [](CLI::App* a, Params& p) {
                       // The positional arguments share the general fields a, b and c with other
                       // commands; RunBoardSet reads them in this same order. The checks run while
                       // parsing, before Word() converts the texts.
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
                   RunBoardSet, nullptr, false});
    out.push_back({"board",
                   "board reset: start the board afresh (with --board its registers and the "
                   "driver's shared state go)",
                   [](CLI::App* a, Params& p) {
                       // "reset" is the only word accepted, which is why RunBoardReset does not
                       // look at its Params. A second action would need a test there.
                       a->add_option("ACTION", p.a, "reset")
                           ->required()
                           ->check(CLI::IsMember({"reset"}))
                           ->type_name("reset");
                   },
                   RunBoardReset, nullptr, false});
}

} // namespace velmarctl
