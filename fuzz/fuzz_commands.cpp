// The command surface of a published module over a virtual board that answers arbitrary values
// and faults.
//
// Input: a configuration byte (channel count 0-4 in bits 0-2), register presets (count byte,
// then per preset: unit byte, register u16, value u32, kind byte), a fault byte (none, every
// access, a 64-access schedule, the n-th access) with its arguments, a value-stream length byte
// and that many u32 values the board loads into the register just accessed, then up to 64
// operations: side commands with records of their proper size, service commands with known or
// arbitrary codes and access modes, the object's own operations and the dialog entry. Records
// are heap blocks of exactly their size, so a read or write beyond one is caught.
#include <algorithm>
#include <set>
#include <string>

#include "FuzzHost.h"
#include "FuzzInput.h"
#include "device/MdacVelmar.h"
#include "module/Module.h"
#include "service/Service.h"

using mdac::fuzz::CopyField;
using mdac::fuzz::FuzzInput;
using mdac::fuzz::FuzzModule;
using mdac::fuzz::kSlot;

namespace {

enum Rec : uint32_t { kNone, kIni, kSpec, kData, kDialog };

// One row per command the module is expected to know. Command() builds the record from size or
// kind and uses flag to predict the status for access mode 2, so a wrong row shows up as a failed
// check.
struct Cmd {
    uint32_t code;
    uint32_t flag; // allowed in access mode 2
    uint32_t size; // plain record bytes (0 with a special kind)
    Rec kind = kNone;
};

// A row with size 0 and no kind, such as DAC_CMD_FIFO_RESET, is sent with a null record, because
// Block allocates nothing for 0 bytes. A row with a kind gets its record built in Command().
const Cmd kCmds[] = {
    {SRV_CMD_QUERY_AVAILABLE, 1, 8},
    {SRV_CMD_ACQUIRE, 1, 8},
    {SRV_CMD_RELINQUISH, 1, 8},
    {SRV_CMD_QUERY_UNIT, 1, 8},
    {DAC_CMD_SET_CHAN_MASK, 0, 4},
    {DAC_CMD_GET_CHAN_MASK, 1, 4},
    {DAC_CMD_SET_GAIN, 0, 12},
    {DAC_CMD_GET_GAIN, 1, 12},
    {DAC_CMD_SET_OUT_RANGE, 0, 12},
    {DAC_CMD_GET_OUT_RANGE, 1, 12},
    {DAC_CMD_SET_BIAS, 0, 12},
    {DAC_CMD_GET_BIAS, 1, 12},
    {DAC_CMD_SET_FORMAT, 0, 4},
    {DAC_CMD_GET_FORMAT, 1, 4},
    {DAC_CMD_SET_RATE, 0, 8},
    {DAC_CMD_GET_RATE, 1, 8},
    {DAC_CMD_SET_CLK_MODE, 0, 12},
    {DAC_CMD_GET_CLK_MODE, 1, 12},
    {DAC_CMD_SET_CLK_RATE, 0, 20},
    {DAC_CMD_GET_CLK_RATE, 1, 20},
    {DAC_CMD_SET_MASTER_MODE, 0, 4},
    {DAC_CMD_GET_MASTER_MODE, 1, 4},
    {DAC_CMD_SET_START_MODE, 0, 24},
    {DAC_CMD_GET_START_MODE, 1, 24},
    {DAC_CMD_SET_START_DELAY, 0, 8},
    {DAC_CMD_GET_START_DELAY, 1, 8},
    {DAC_CMD_SET_OUTPUT_SAMPLE, 0, 8},
    {DAC_CMD_GET_OUTPUT_SAMPLE, 1, 8},
    {DAC_CMD_SET_SKIP_SAMPLE, 0, 8},
    {DAC_CMD_GET_SKIP_SAMPLE, 1, 8},
    {DAC_CMD_SET_CTRL_BIT7, 0, 4},
    {DAC_CMD_GET_CTRL_BIT7, 1, 4},
    {DAC_CMD_SET_REG9_LOW, 0, 4},
    {DAC_CMD_GET_REG9_LOW, 1, 4},
    {DAC_CMD_AUX_ACTION, 0, 0},
    {DAC_CMD_SET_CODE_TYPE, 0, 4},
    {DAC_CMD_GET_CODE_TYPE, 1, 4},
    {DAC_CMD_GET_CONFIG, 1, 28},
    {DAC_CMD_WRITE_INI, 1, 0, kIni},
    {DAC_CMD_READ_INI, 0, 0, kIni},
    {DAC_CMD_SET_REG9_BIT7, 0, 4},
    {DAC_CMD_GET_REG9_BIT7, 1, 4},
    {DAC_CMD_SET_SPECIFIC, 0, 0, kSpec},
    {DAC_CMD_GET_SPECIFIC, 1, 16},
    {DAC_CMD_SET_AUX_PARAMS, 0, 24},
    {DAC_CMD_GET_AUX_PARAMS, 1, 24},
    {DAC_CMD_SET_AUX_BLOCK, 0, 68},
    {DAC_CMD_GET_AUX_BLOCK, 1, 68},
    {DAC_CMD_PROP_DIALOG, 0, 0, kDialog},
    {DAC_CMD_FIFO_RESET, 0, 0},
    {DAC_CMD_ENABLE, 0, 4},
    {DAC_CMD_GET_STATUS, 1, 4},
    {DAC_CMD_PUT_DATA, 0, 0, kData},
    {DAC_CMD_MAIN_PULSE, 0, 0},
    {DAC_CMD_GET_UNIT, 1, 4},
};
// Rows are picked by one input byte modulo this count. With 55 rows each is reachable; beyond 256
// the last ones would not be.
constexpr size_t kCmdCount = sizeof(kCmds) / sizeof(kCmds[0]);

// Null means the code is not in the table, and Command() then requires ERR_NOT_SUPPORTED for it.
const Cmd* Lookup(uint32_t code) {
    for (const Cmd& c : kCmds)
        if (c.code == code)
            return &c;
    return nullptr;
}

// Statuses the board can be told to fail with. Known() accepts them too, since an injected fault
// may come back to the caller unchanged.
const uint32_t kFaultStatuses[] = {1u, 0x80000000u, 0xC00F00AAu, 0xFFFFFFFFu};

// The weakest check on a call: any status the module, the testbed or an injected fault can produce
// passes, and any other value stops the run. A new status code has to be added here before a
// command may return it.
bool Known(StatusWord s) {
    static const std::set<StatusWord> known = {STATUS_OK,
                                               SIDE_OK,
                                               WARN_NOT_APPLICABLE,
                                               WARN_BAD_CHANNEL,
                                               ERR_NOT_PERMITTED,
                                               ERR_NULL_PTR,
                                               ERR_BUF_TOO_SMALL,
                                               ERR_CMD_UNSUPPORTED,
                                               ERR_FAILED,
                                               ERR_NOT_SUPPORTED,
                                               ERR_NO_MEMORY,
                                               ERR_EMPTY_NAME,
                                               mdac::testbed::kStatusBadOp,
                                               mdac::testbed::kStatusBadUnit,
                                               mdac::testbed::kStatusBadContext,
                                               mdac::testbed::kStatusTableFull};
    if (known.count(s))
        return true;
    return std::find(std::begin(kFaultStatuses), std::end(kFaultStatuses), s) !=
           std::end(kFaultStatuses);
}

// A heap block of exactly n bytes filled from the input (n 0 gives no block).
struct Block {
    // The block is zeroed before the input is copied in, so each byte is defined.
    std::unique_ptr<uint8_t[]> p;
    Block(FuzzInput& in, size_t n) {
        if (n) {
            p.reset(new uint8_t[n]());
            in.Bytes(p.get(), n);
        }
    }
    void* get() const { return p.get(); }
};

// The process id keeps fuzzers running side by side in one directory off each other's file. The
// name is built once and reused for every input of the process.
const std::string& IniFile() {
    static const std::string file = "./fuzz-cmd-" + std::to_string(getpid()) + ".ini";
    return file;
}

class Run {
public:
    Run(FuzzInput& in, FuzzModule& m) : in_(in), m_(m) {}

    // Builds the record the command takes, sends it through SIDE_entry and checks the status
    // against what handle and table predict. A null cmd stands for an unlisted code and gets 68
    // arbitrary bytes, the largest plain size in the table.
    void Command(uint32_t code, const Cmd* cmd, uint32_t handle) {
        // Records whose fields point elsewhere get those blocks too.
        Block rec(in_, cmd ? cmd->size : 68);
        // These owners are declared outside the switch because params is a raw pointer into one of
        // them, and the memory must live until SIDE_entry has returned.
        std::unique_ptr<DacIniParam> ini;
        std::unique_ptr<SpecParams> subCmd;
        std::unique_ptr<uint32_t[]> specArgs;
        std::unique_ptr<DacDataBuf> data;
        std::unique_ptr<uint8_t[]> samples;
        std::unique_ptr<PropDlgParams> dialog;
        void* params = rec.get();
        switch (cmd ? cmd->kind : kNone) {
        case kIni:
            ini.reset(new DacIniParam());
            CopyField(ini->fileName, IniFile());
            CopyField(ini->section, in_.Text(255));
            params = ini.get();
            break;
        case kSpec:
            subCmd.reset(new SpecParams());
            // Gives codes 62 to 72, for example input byte 25 gives 62 + 3 = 65. If the next byte
            // has its top bit set, an arbitrary 32-bit code replaces it.
            subCmd->code = 62 + in_.U8() % 11;
            if (in_.U8() & 0x80)
                subCmd->code = in_.U32();
            // The argument array has 15 words whatever the code is, and the loop sets them all.
            specArgs.reset(new uint32_t[15]);
            for (int i = 0; i < 15; ++i)
                specArgs[i] = in_.U32();
            subCmd->args = specArgs.get();
            params = subCmd.get();
            break;
        case kData: {
            data.reset(new DacDataBuf());
            // The length runs from 0 to 4096 bytes. The samples themselves stay zero, which saves
            // input for the operations.
            data->bytes = in_.U16() % 4097;
            samples.reset(new uint8_t[data->bytes ? data->bytes : 1]());
            // The condition groups as (bytes or input bit), so a non-empty buffer has its pointer
            // set, and a zero length comes with either a valid or a null pointer. The extra input
            // byte is consumed only when the length is 0.
            data->data = data->bytes || (in_.U8() & 1) ? samples.get() : nullptr;
            params = data.get();
            break;
        }
        case kDialog:
            dialog.reset(new PropDlgParams());
            in_.Bytes(dialog.get(), sizeof(PropDlgParams));
            params = dialog.get();
            break;
        default:
            break;
        }
        SideCtrlParams ctrl{handle, in_.U32(), code, params};
        StatusWord s = SIDE_entry(m_.Module(), nullptr, SIDECMD_CTRL, &ctrl);
        FUZZ_CHECK(Known(s));
        // The slot sits in bits 16-21 and the access mode in bits 23-24. Handle 0x01030000, for
        // example, decodes to slot 3 and mode 2.
        const uint32_t slot = (handle >> 16) & 0x3F, mode = (handle >> 23) & 3;
        // The order of the two checks matters: a missing service, a foreign slot or an unlisted
        // code must give ERR_NOT_SUPPORTED even in mode 2. Only a command that reaches the service
        // can be refused with ERR_NOT_PERMITTED. Both must hold with board faults active as well.
        if (!hasService_ || slot != slot_ || !cmd)
            FUZZ_CHECK(s == ERR_NOT_SUPPORTED);
        else if (mode == 2 && !cmd->flag)
            FUZZ_CHECK(s == ERR_NOT_PERMITTED);
    }

    // One byte steers the handle: bit 7 takes a slot from the input instead of the current one,
    // bits 0-1 are the access mode, and bit 6 adds noise. The mask 0x01BF0000 covers bits 16-21
    // and 23-24, so the noise cannot change the slot or mode that Command() decodes.
    uint32_t Handle() {
        uint8_t h = in_.U8();
        uint32_t slot = (h & 0x80) ? (in_.U8() & 0x3F) : slot_;
        return SIDE_HANDLE(slot, h & 3) | ((h & 0x40) ? (in_.U32() & ~0x01BF0000u) : 0);
    }

    // Calls one entry of the side command table with a record of the matching type. Where the
    // result follows from the record alone, the status or output is checked; elsewhere the call
    // only has to return.
    void SideCommand(int32_t index) {
        switch (index) {
        case SIDECMD_INIT: {
            // A name filling all 32 bytes without a terminator.
            SideInitParams init = m_.init;
            // Only the name is replaced; the other fields keep the values from m_.init, so the
            // module stays attached to its board.
            in_.Bytes(init.name, sizeof init.name);
            SIDE_entry(m_.Module(), nullptr, index, &init);
            return;
        }
        case SIDECMD_CLEANUP:
            return; // ends the object; done once at the end of the run
        case SIDECMD_GETINFO: {
            // The block holds 280 to 535 bytes.
            const uint32_t room = 280 + in_.U8();
            std::unique_ptr<uint8_t[]> buf(new uint8_t[room]());
            SideModuleInfo* info = reinterpret_cast<SideModuleInfo*>(buf.get());
            // The claimed size starts at 270 and never exceeds the block: with room 280 the
            // remainder is 0 to 10, giving 270 to 280. Sizes on both sides of the 280-byte limit
            // checked below are therefore reached.
            info->size = 270 + in_.U8() % (room - 269);
            SideInfoParams p{info};
            StatusWord s = SIDE_entry(m_.Module(), nullptr, index, &p);
            FUZZ_CHECK(s == (info->size < 280 ? ERR_BUF_TOO_SMALL : STATUS_OK));
            return;
        }
        case SIDECMD_CHECKNAME: {
            std::string name = in_.Text(40);
            SideNameParams p{0, name.c_str()};
            StatusWord s = SIDE_entry(m_.Module(), nullptr, index, &p);
            // Tests the first character and not name.empty(), because a text that begins with a
            // zero byte is an empty name to a reader of C strings.
            FUZZ_CHECK(s == (name.c_str()[0] ? SIDE_OK : ERR_EMPTY_NAME));
            return;
        }
        case SIDECMD_GETCOUNT: {
            // A non-zero start value, so the check below proves that the call really stored 0.
            uint32_t count = 0xDEAD;
            SideCountParams p{0, in_.U32(), &count};
            SIDE_entry(m_.Module(), nullptr, index, &p);
            FUZZ_CHECK(count == 0);
            return;
        }
        case SIDECMD_GETVERSION: {
            std::unique_ptr<SideVersionInfo> v(new SideVersionInfo());
            SideVersionParams p{v.get()};
            SIDE_entry(m_.Module(), nullptr, index, &p);
            return;
        }
        case SIDECMD_CTRL: {
            // An arbitrary code still gets the record its command takes, when it is one.
            uint32_t code = in_.U32();
            Command(code, Lookup(code), Handle());
            return;
        }
        case SIDECMD_SETSRVLIST:
        case SIDECMD_GETSRVLIST: {
            // The announced room is 0, 1 or 2 entries. At least one entry is allocated even for 0,
            // as the code below writes and reads entries[0].
            const uint32_t room = in_.U8() % 3;
            std::unique_ptr<SrvListEntry[]> entries(new SrvListEntry[room ? room : 1]());
            if (index == SIDECMD_SETSRVLIST) {
                // Names may fill all 16 bytes; the slot number moves the service.
                in_.Bytes(entries[0].name, sizeof entries[0].name);
                entries[0].slotNumber = (in_.U8() & 1) ? in_.U32() : (in_.U8() & 0x3F);
            }
            SrvListParams p{room, 0, entries.get()};
            // One byte value in 256 sends a null record, which must be refused.
            const bool null = in_.U8() == 0xFF;
            StatusWord s = SIDE_entry(m_.Module(), nullptr, index, null ? nullptr : &p);
            if (null)
                FUZZ_CHECK(s == ERR_NULL_PTR);
            // Follows the service to its new slot, otherwise later handles and the checks in
            // Command() would still use the old one. A slot number above 63 fits no handle, so
            // from then on Command() expects ERR_NOT_SUPPORTED.
            if (index == SIDECMD_SETSRVLIST && s == STATUS_OK && hasService_)
                slot_ = entries[0].slotNumber;
            return;
        }
        case SIDECMD_CHECKCMD: {
            // Braced initialisers are evaluated left to right, so the same input gives the same
            // fields with every compiler.
            SideCheckCmdParams p{(in_.U8() & 1) ? slot_ : in_.U32(), in_.U32(), in_.U32()};
            SIDE_entry(m_.Module(), nullptr, index, &p);
            return;
        }
        default: {
            // Indexes that read no record, or lie outside the table.
            uint8_t dummy[64] = {};
            StatusWord s = SIDE_entry(m_.Module(), nullptr, index, dummy);
            // Both negative indexes and those from SIDECMD_COUNT up must be refused.
            if (index < 0 || index >= SIDECMD_COUNT)
                FUZZ_CHECK(s == ERR_CMD_UNSUPPORTED);
            return;
        }
        }
    }

    // Takes one byte to choose the operation. Table commands have three of the ten values, so most
    // records get past the code lookup; the values 8 and 9 share the availability query.
    void Operation() {
        switch (in_.U8() % 10) {
        case 0:
        case 1:
        case 2: {
            const Cmd& cmd = kCmds[in_.U8() % kCmdCount];
            Command(cmd.code, &cmd, Handle());
            break;
        }
        case 3: {
            uint32_t code = in_.U32();
            Command(code, Lookup(code), Handle());
            break;
        }
        case 4:
            // Gives indexes from -3 to 50, so byte 0 becomes -3 and byte 53 becomes 50.
            SideCommand(static_cast<int32_t>(in_.U8() % 54) - 3);
            break;
        case 5: {
            // The object's own operations, as a host may call them directly.
            uint32_t reply[2] = {0, 0};
            // The record is made before the command is chosen, so it has the largest plain size,
            // 68 bytes, and fits whichever row is drawn.
            Block rec(in_, 68);
            uint32_t handle = Handle();
            // Only plain records here: pointer fields would point anywhere.
            const Cmd& cmd = kCmds[in_.U8() % kCmdCount];
            // Rows with a special kind are swapped for DAC_CMD_GET_CONFIG, whose 28 bytes fit in
            // the block.
            uint32_t code = cmd.kind == kNone ? cmd.code : DAC_CMD_GET_CONFIG;
            FUZZ_CHECK(Known(m_.Module()->RouteCommand(handle, code, rec.get(), reply)));
            FUZZ_CHECK(Known(m_.Module()->IsSrvCmdSupported(in_.U32(), in_.U32())));
            break;
        }
        case 6: {
            RegAccess a{};
            in_.Bytes(&a, sizeof a);
            uint32_t op = in_.U8() % 8;
            std::unique_ptr<uint8_t[]> buf(new uint8_t[64]());
            // Pointer and length are set after the raw fill, which overwrote both. The remainder
            // keeps the length at 0 to 64, within the 64-byte buffer.
            a.buf = buf.get();
            a.bytes %= 65;
            FUZZ_CHECK(Known(m_.Module()->AccessRegister(op, &a)));
            break;
        }
        case 7: {
            // The dialog's way back into the driver with an edited property block.
            auto* module =
                static_cast<mdac::CmdacVelmar*>(static_cast<mdac::CModule*>(m_.Module()));
            // Without a published service there is no Services()[0] to hand to the dialog entry.
            if (module->Services().empty())
                break;
            std::unique_ptr<PropBlock> prop(new PropBlock());
            in_.Bytes(prop.get(), sizeof(PropBlock));
            std::unique_ptr<DevPropBlock> dev(new DevPropBlock());
            in_.Bytes(dev.get(), sizeof(DevPropBlock));
            // Must follow the raw fill, which left arbitrary bytes in this pointer.
            dev->prop = prop.get();
            FUZZ_CHECK(SIDE_propDlg(m_.Module(), module->Services()[0], dev.get()) == STATUS_OK);
            break;
        }
        default: {
            uint32_t avail[2] = {0, 0};
            SideCtrlParams ctrl{SIDE_HANDLE(slot_, 0), 0, SRV_CMD_QUERY_AVAILABLE, avail};
            FUZZ_CHECK(Known(SIDE_entry(m_.Module(), nullptr, SIDECMD_CTRL, &ctrl)));
            break;
        }
        }
    }

    // The slot the service is believed to occupy; SideCommand() updates it when a service list is
    // accepted.
    uint32_t slot_ = kSlot;
    // Cleared by the fuzz entry for a module with 0 channels. Command() then expects
    // ERR_NOT_SUPPORTED for everything.
    bool hasService_ = true;

private:
    FuzzInput& in_;
    FuzzModule& m_;
};

} // namespace

// The module is created first, on a board without presets or faults. Presets, fault plan and value
// stream are then read in that order, and what is left of the input drives the operations.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t cfg = in.U8();
    FuzzModule m(cfg % 5, false);
    mdac::testbed::VirtualBoard& board = *m.board;

    for (size_t i = 0, n = in.U8() % 32; i < n; ++i) {
        uint32_t unit = in.U8() % 16;
        uint32_t reg = in.U16();
        uint32_t val = in.U32();
        // The board keeps direct registers apart from ordinary ones, and the low bit picks which
        // of them the preset goes to.
        if (in.U8() & 1)
            board.SetDirect(unit, reg, val);
        else
            board.Set(unit, reg, val);
    }

    const uint8_t fault = in.U8();
    // Bits 0-1 of the fault byte choose the plan and bits 2-3 the status. Byte 0x0A, for example,
    // gives the 64-access schedule with status 0xC00F00AA.
    const uint32_t status = kFaultStatuses[(fault >> 2) % 4];
    switch (fault & 3) {
    case 1:
        board.FailAll(status);
        break;
    case 2: {
        // Shared ownership lets each copy of the lambda advance the same count, and keeps the
        // count alive as long as the board holds the lambda.
        auto counter = std::make_shared<uint64_t>(0);
        const uint64_t mask = static_cast<uint64_t>(in.U32()) | (uint64_t(in.U32()) << 32);
        board.FailWhen(
            [counter, mask](const mdac::testbed::Access&) {
                // Bit i of the mask decides access i, and the pattern repeats after 64. With mask
                // 5, accesses 0, 2, 64 and 66 fail.
                return (mask >> ((*counter)++ % 64)) & 1;
            },
            status);
        break;
    }
    case 3:
        board.FailNth(in.U8(), status);
        break;
    default:
        break;
    }

    // Reads answer arbitrary values: after each access the board loads the next value of the
    // stream into the register just used.
    std::vector<uint32_t> values(in.U8() % 64);
    for (auto& v : values)
        v = in.U32();
    // An empty stream installs no hook, which also keeps the remainder below from dividing by
    // zero.
    if (!values.empty()) {
        auto next = std::make_shared<size_t>(0);
        board.OnAccess([&board, values, next](const mdac::testbed::Access& a) {
            // Units past 15 and the id register are left alone, so the stream cannot change how
            // the board identifies itself.
            if (a.unit >= 16 || a.reg == mdac::testbed::VirtualBoard::kIdRegister)
                return;
            uint32_t v = values[(*next)++ % values.size()];
            // The value must go to the same kind of register the access used, or the next read of
            // it would not see the value.
            if (a.op == RegReadDir || a.op == RegWriteDirBuf)
                board.SetDirect(a.unit, a.reg, v);
            else
                board.Set(a.unit, a.reg, v);
        });
    }

    Run run(in, m);
    run.hasService_ = cfg % 5 != 0;
    // Stops after 64 operations or when the input runs out, whichever is first.
    for (int i = 0; i < 64 && !in.Empty(); ++i)
        run.Operation();
    // Hook and faults are removed before run, module and board go out of scope, so the teardown
    // does not run into injected failures.
    board.OnAccess(nullptr);
    board.ClearFaults();
    // Deletes the file a DAC_CMD_WRITE_INI may have left, so the next input does not load settings
    // from this one. Nothing happens if there is none.
    std::remove(IniFile().c_str());
    return 0;
}
