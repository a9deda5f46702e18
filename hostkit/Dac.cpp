// The command rows, the begin and end of every typed call (the remarks that explain a status),
// and the word settings.
#include "hostkit/Dac.h"

#include <cstring>

#include "DacDetail.h"

namespace mdac::hostkit {

// Turns typed calls into driver control commands and their answers into results. Static tables tie
// each id to its name, command codes and help text, and RowOf looks the row up. A call clears the
// old trace with Begin, sends its command through the session, fills the result and passes it to
// End; Explain adds remarks drawn from the status and the trace. Setting a word also reads it
// back, after the trace has been taken, so the trace shows the write alone. Whether the units were
// found is kept in the session: QueryAvailable stores it and Explain reads it.
const char* MasterName(MasterUnit m) {
    static const char* const kNames[] = {"none", "dac", "main", "both"};
    return kNames[static_cast<uint32_t>(m) & 3];
}

// Accepts the exact lower-case names first, then a single digit 0-3. "main" and "2" both give the
// value 2, while "Main", "02" and "4" give nullopt.
std::optional<MasterUnit> ParseMasterUnit(const std::string& s) {
    for (uint32_t v = 0; v < 4; ++v)
        if (s == MasterName(static_cast<MasterUnit>(v)))
            return static_cast<MasterUnit>(v);
    if (s.size() == 1 && s[0] >= '0' && s[0] <= '3')
        return static_cast<MasterUnit>(s[0] - '0');
    return std::nullopt;
}

// A field added to StartMode has to be compared here too, or two modes that differ only in it
// count as equal.
bool operator==(const StartMode& a, const StartMode& b) {
    return a.startSource == b.startSource && a.startInvert == b.startInvert &&
           a.startMode == b.startMode && a.stopSource == b.stopSource &&
           a.stopInvert == b.stopInvert && a.flag15 == b.flag15;
}

// ----- the rows -----

const std::vector<WordRow>& WordRows() {
    // Built on the first call and kept until the program ends, so the references RowOf hands out
    // stay valid. The other row tables work the same way.
    static const std::vector<WordRow> kRows = {
        {WordSetting::ChannelMask, "mask", DAC_CMD_SET_CHAN_MASK, DAC_CMD_GET_CHAN_MASK,
         WordKind::Mask, 16,
         "Channel mask (DacUnit register 16, bits 0-15); without MASK: read it"},
        {WordSetting::Format, "format", DAC_CMD_SET_FORMAT, DAC_CMD_GET_FORMAT, WordKind::Number, 8,
         "Data format (DacUnit register 18, bits 0-7); without N: read it"},
        {WordSetting::CodeType, "code-type", DAC_CMD_SET_CODE_TYPE, DAC_CMD_GET_CODE_TYPE,
         WordKind::CodeType, 4,
         "Code type (DacUnit register 18, bits 8-11; 0 offset binary, 1 two's complement); "
         "without N: read it"},
        {WordSetting::CtrlBit7, "ctrl-bit7", DAC_CMD_SET_CTRL_BIT7, DAC_CMD_GET_CTRL_BIT7,
         WordKind::Flag, 32, "Bit 7 of the DacUnit control register; without ON: read it"},
        {WordSetting::Reg9Low, "reg9-low", DAC_CMD_SET_REG9_LOW, DAC_CMD_GET_REG9_LOW,
         WordKind::Number, 4, "Bits 0-3 of DacUnit register 9; without N: read them"},
        {WordSetting::Reg9Bit7, "reg9-bit7", DAC_CMD_SET_REG9_BIT7, DAC_CMD_GET_REG9_BIT7,
         WordKind::Flag, 32, "Bit 7 of DacUnit register 9; without ON: read it"},
        {WordSetting::Master, "master", DAC_CMD_SET_MASTER_MODE, DAC_CMD_GET_MASTER_MODE,
         WordKind::Master, 32,
         "Master unit: none, dac, main, both (or bits 0-3: bit 0 DacUnit, bit 1 MainUnit); "
         "without MODE: read it"},
    };
    return kRows;
}

const std::vector<ChannelRow>& ChannelRows() {
    static const std::vector<ChannelRow> kRows = {
        {ChannelValue::Gain, "gain", DAC_CMD_SET_GAIN, DAC_CMD_GET_GAIN, 1.0, "",
         "Gain code of channel CH (MainUnit control word); without VALUE: read it"},
        {ChannelValue::OutRange, "out-range", DAC_CMD_SET_OUT_RANGE, DAC_CMD_GET_OUT_RANGE, 1e-3,
         "mV", "Output range of channel CH in mV; without MV: read it"},
        {ChannelValue::Bias, "bias", DAC_CMD_SET_BIAS, DAC_CMD_GET_BIAS, 1e-3, "mV",
         "Bias of channel CH in mV; without MV: read it"},
    };
    return kRows;
}

const std::vector<CounterRow>& CounterRows() {
    static const std::vector<CounterRow> kRows = {
        {CounterKind::StartDelay, "delay", DAC_CMD_SET_START_DELAY, DAC_CMD_GET_START_DELAY,
         "Start-delay counter (DacUnit register 6, enable bit 8); without VALUE: read it"},
        {CounterKind::OutputSample, "output", DAC_CMD_SET_OUTPUT_SAMPLE, DAC_CMD_GET_OUTPUT_SAMPLE,
         "Output-sample counter (DacUnit register 7, enable bit 9); without VALUE: read it"},
        {CounterKind::SkipSample, "skip", DAC_CMD_SET_SKIP_SAMPLE, DAC_CMD_GET_SKIP_SAMPLE,
         "Skip-sample counter (DacUnit register 8, enable bit 10); without VALUE: read it"},
    };
    return kRows;
}

const std::vector<PlainRow>& PlainRows() {
    // The flag after the code says whether the command is expected to touch registers. Plain
    // passes it on, and with false, as for acquire, Explain does not remark on an empty trace.
    static const std::vector<PlainRow> kRows = {
        {PlainCommand::FifoReset, "fifo-reset", DAC_CMD_FIFO_RESET, true,
         "Reset the output FIFO (control bit 1 pulsed)"},
        {PlainCommand::MainPulse, "main-pulse", DAC_CMD_MAIN_PULSE, true,
         "Pulse bit 4 of MainUnit register 9"},
        {PlainCommand::AuxAction, "aux-action", DAC_CMD_AUX_ACTION, true,
         "Auxiliary action of the service"},
        {PlainCommand::Acquire, "acquire", SRV_CMD_ACQUIRE, false,
         "Standard command 2: acquire the service"},
        {PlainCommand::Relinquish, "relinquish", SRV_CMD_RELINQUISH, true,
         "Standard command 3: release the service (clears the channel mask)"},
    };
    return kRows;
}

const std::vector<SubRow>& SubRows() {
    // Argument names and the numbers after them go by position. As the text for write-ctrl-word
    // has it, INDEX 2 and VALUE 0x85 make (2 + 3) << 8 | 0x05 = 0x0505.
    static const std::vector<SubRow> kRows = {
        {SubCommand::SetReg9Fields,
         "set-reg9-fields",
         SPEC_SET_REG9_FIELDS,
         {"B1", "B2", "F34"},
         {1, 1, 2},
         "Sub-command 64: DacUnit register 9 bit 1 := B1, bit 2 := B2, bits 3-4 := F34"},
        {SubCommand::TableOff,
         "table-off",
         SPEC_TABLE_OFF,
         {},
         {},
         "Sub-command 66: clear bit 5 of DacUnit register 9"},
        {SubCommand::SetReg9Bit8,
         "set-reg9-bit8",
         SPEC_SET_REG9_BIT8,
         {"ON"},
         {},
         "Sub-command 67: bit 8 of DacUnit register 9 := (ON != 0)"},
        {SubCommand::SetReg9Bit0Inv,
         "set-reg9-bit0-inv",
         SPEC_SET_REG9_BIT0_INV,
         {"FLAG"},
         {},
         "Sub-command 68: bit 0 of DacUnit register 9 := (FLAG == 0)"},
        {SubCommand::WriteCtrlWord,
         "write-ctrl-word",
         SPEC_WRITE_CTRL_WORD,
         {"INDEX", "VALUE"},
         {32, 7},
         "Sub-command 69: MainUnit register 14 := (INDEX + 3) << 8 | (VALUE & 0x7F)"},
        {SubCommand::SetCount,
         "set-count",
         SPEC_SET_COUNT,
         {"N"},
         {},
         "Sub-command 70: count N (DacUnit registers 10/11 := N - 1, register 9 bit 7 := N != 0)"},
    };
    return kRows;
}

namespace {
template <class Row, class Id>
const Row& Find(const std::vector<Row>& rows, Id id) {
    for (const Row& r : rows)
        if (r.id == id)
            return r;
    // An id added to an enum without a row would silently get the first row, and with it the first
    // row's command codes, so add both together.
    return rows.front(); // every id has a row
}
} // namespace

const WordRow& RowOf(WordSetting id) {
    return Find(WordRows(), id);
}
const ChannelRow& RowOf(ChannelValue id) {
    return Find(ChannelRows(), id);
}
const CounterRow& RowOf(CounterKind id) {
    return Find(CounterRows(), id);
}
const PlainRow& RowOf(PlainCommand id) {
    return Find(PlainRows(), id);
}
const SubRow& RowOf(SubCommand id) {
    return Find(SubRows(), id);
}

std::string WordText(WordSetting id, uint32_t v) {
    switch (RowOf(id).kind) {
    case WordKind::Master:
        // MasterName looks at the low two bits only, so 5 prints as "5 (dac)"; the number in front
        // keeps the full value visible.
        return std::to_string(v) + " (" + MasterName(static_cast<MasterUnit>(v)) + ")";
    case WordKind::Mask:
        return Hex32(v);
    case WordKind::CodeType:
        // Only 0 and 1 are passed to CodeTypeName; higher values print as unknown.
        return std::to_string(v) + " (" + (v < 2 ? CodeTypeName(v) : "unknown") + ")";
    default:
        return std::to_string(v);
    }
}

// ----- begin and end of a call -----

void EndTrace(Session& s, ResultBase& r) {
    r.trace = s.TakeTrace();
    // Keeps Explain from taking the trace a second time, which would replace the command's own
    // accesses with those of a later read-back.
    r.traceTaken = true;
}

namespace {

// Sends a command of its own, so call it only once the result's trace has been taken. A failed
// read counts as no master.
bool HasMaster(Session& s) {
    uint32_t bits = 0;
    StatusWord st = s.Ctrl(DAC_CMD_GET_MASTER_MODE, &bits);
    return !MDAC_STATUS_IS_ERROR(st) && bits != 0;
}

// These are the commands whose "not applicable" status Explain puts down to the clock source or a
// missing master unit. The strings must match the names the calls pass in their CommandInfo.
bool ClockFamily(const std::string& name) {
    return name == "rate" || name == "clock" || name == "start-mode";
}

} // namespace

// Takes the trace first if the call has not done so, because HasMaster below would otherwise add
// its accesses to it. A result without a status gets its trace but no remarks.
void Explain(Session& s, const CommandInfo& c, ResultBase& r) {
    if (!r.traceTaken)
        EndTrace(s, r);
    if (!r.hasStatus)
        return;
    const bool unitsKnown = s.Available();
    // The explained flag lets a call that has already given its own reason suppress the general
    // one.
    if (r.status != STATUS_OK && r.status != SIDE_OK && !r.explained) {
        std::string why = StatusName(r.status) + ": " + StatusMeaning(r.status);
        // Tested first because unknown units override the more specific reasons below. The avail
        // command is exempt, being the one that finds the units.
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
            // Said only when the trace is empty; with register accesses on record the claim would
            // not be proven.
            why += "; nothing was set";
        }
        r.AddNote(why);
    }
    // Relies on a set call having taken its trace before reading back; otherwise the read-back
    // could hide that the write itself reached nothing.
    r.noRegister = c.registers && r.trace.empty() && c.name != "avail";
    if (r.noRegister)
        r.AddNote(unitsKnown ? "the command reached no register"
                             : "the command reached no register: the driver knows the units only "
                               "after avail has found them");
}

// The trace is dropped last, so anything TouchBoard adds to it goes as well.
void Dac::Begin() {
    s_.TouchBoard();
    s_.TakeTrace(); // read-backs of the call before are no part of this one
}

void Dac::Explain(const CommandInfo& c, ResultBase& r) {
    // The qualified name is needed: inside the class, a plain Explain finds the member, which
    // hides the free function.
    mdac::hostkit::Explain(s_, c, r);
}

void Dac::EndTrace(ResultBase& r) {
    mdac::hostkit::EndTrace(s_, r);
}

// Uses neither Begin nor End, so it can run in the middle of another call. The record is zeroed
// first so that fields left unwritten read as 0, and a warning status counts as success.
bool ReadConfig(Session& s, DacConfig* cfg) {
    std::memset(cfg, 0, sizeof *cfg);
    return !MDAC_STATUS_IS_ERROR(s.Ctrl(DAC_CMD_GET_CONFIG, cfg));
}

// ----- words -----

namespace {

// With 2 channels, asking for 0x0005 leaves 5 >> 2 = 1 and warns, while 0x0003 leaves 0 and does
// not. Bits above 15 are ignored, and if the configuration cannot be read there is no warning.
void CheckMask(Session& s, ResultBase& r, uint32_t asked) {
    DacConfig cfg;
    // The test for less than 16 must precede the shift, since shifting a 32-bit value by 32 or
    // more is undefined. With 16 channels each mask bit names one, so there is nothing to warn
    // about.
    if (ReadConfig(s, &cfg) && cfg.chanCnt < 16 && (asked & 0xFFFFu) >> cfg.chanCnt)
        r.AddWarning("bits " + std::to_string(cfg.chanCnt) +
                     " and up name channels this module does "
                     "not have (it has " +
                     std::to_string(cfg.chanCnt) + "): they select nothing");
}

// A word's result as a typed one: the same status, remarks and trace, the values converted.
template <class T, class F>
Result<T> Convert(const Result<uint32_t>& w, F f) {
    Result<T> r;
    // Copies only the base part; the values follow one by one because their type differs.
    static_cast<ResultBase&>(r) = w;
    // An empty value stays empty, so a failed read-back is not turned into a converted zero.
    if (w.applied)
        r.applied = f(*w.applied);
    if (w.asked)
        r.asked = f(*w.asked);
    return r;
}

} // namespace

Result<uint32_t> Dac::GetWord(WordSetting w) {
    const WordRow& row = RowOf(w);
    Begin();
    Result<uint32_t> r;
    uint32_t v = 0;
    r.status = s_.Ctrl(row.getCode, &v);
    // Filled whatever the status, so after an error this can be just the initial 0; look at the
    // status before using it.
    r.applied = v;
    End({row.name}, r);
    return r;
}

Result<uint32_t> Dac::SetWord(WordSetting w, uint32_t value) {
    const WordRow& row = RowOf(w);
    Begin();
    Result<uint32_t> r;
    // The driver gets a pointer to a copy, so value stays as asked for the comparison below.
    uint32_t v = value;
    r.asked = value;
    r.status = s_.Ctrl(row.setCode, &v);
    // Must come before the read-back and CheckMask, whose commands would otherwise show up in the
    // trace as part of the write.
    EndTrace(r);
    uint32_t applied = 0;
    // Done even when the set failed, so that applied tells what is in force now. The status stays
    // that of the set.
    StatusWord got = s_.Ctrl(row.getCode, &applied);
    if (MDAC_STATUS_IS_ERROR(got)) {
        r.AddNote("reading it back failed with " + StatusText(got));
    } else {
        r.applied = applied;
        // A difference is a note, not an error. If the master word is asked as 5 and reads back as
        // 1, the note says "asked 5 (dac), applied 1 (dac)".
        if (applied != value)
            r.AddNote("asked " + WordText(w, value) + ", applied " + WordText(w, applied));
        if (w == WordSetting::ChannelMask)
            CheckMask(s_, r, value);
    }
    End({row.name}, r);
    return r;
}

Result<ChannelSet> Dac::ChannelMask() {
    // Bit n of the word becomes element n of the set; bits above 15 are dropped.
    return Convert<ChannelSet>(GetWord(WordSetting::ChannelMask),
                               [](uint32_t v) { return ChannelSet(v & 0xFFFFu); });
}
Result<ChannelSet> Dac::SetChannelMask(ChannelSet channels) {
    return Convert<ChannelSet>(
        SetWord(WordSetting::ChannelMask, static_cast<uint32_t>(channels.to_ulong())),
        [](uint32_t v) { return ChannelSet(v & 0xFFFFu); });
}
Result<uint32_t> Dac::Format() {
    return GetWord(WordSetting::Format);
}
Result<uint32_t> Dac::SetFormat(uint32_t format) {
    return SetWord(WordSetting::Format, format);
}
Result<CodeType> Dac::GetCodeType() {
    // The cast does not check the range, so a word other than 0 or 1 comes through as a CodeType
    // without a name.
    return Convert<CodeType>(GetWord(WordSetting::CodeType),
                             [](uint32_t v) { return static_cast<CodeType>(v); });
}
Result<CodeType> Dac::SetCodeType(CodeType t) {
    return Convert<CodeType>(SetWord(WordSetting::CodeType, static_cast<uint32_t>(t)),
                             [](uint32_t v) { return static_cast<CodeType>(v); });
}
Result<MasterUnit> Dac::Master() {
    return Convert<MasterUnit>(GetWord(WordSetting::Master),
                               [](uint32_t v) { return static_cast<MasterUnit>(v); });
}
Result<MasterUnit> Dac::SetMaster(MasterUnit m) {
    return Convert<MasterUnit>(SetWord(WordSetting::Master, static_cast<uint32_t>(m)),
                               [](uint32_t v) { return static_cast<MasterUnit>(v); });
}
Result<bool> Dac::CtrlBit7() {
    return Convert<bool>(GetWord(WordSetting::CtrlBit7), [](uint32_t v) { return v != 0; });
}
Result<bool> Dac::SetCtrlBit7(bool on) {
    // The flag is sent as exactly 0 or 1, so SetWord compares the read-back with one of these two,
    // whereas any nonzero word converts to true.
    return Convert<bool>(SetWord(WordSetting::CtrlBit7, on ? 1u : 0u),
                         [](uint32_t v) { return v != 0; });
}
Result<uint32_t> Dac::Reg9Low() {
    return GetWord(WordSetting::Reg9Low);
}
Result<uint32_t> Dac::SetReg9Low(uint32_t v) {
    return SetWord(WordSetting::Reg9Low, v);
}
Result<bool> Dac::Reg9Bit7() {
    return Convert<bool>(GetWord(WordSetting::Reg9Bit7), [](uint32_t v) { return v != 0; });
}
Result<bool> Dac::SetReg9Bit7(bool on) {
    return Convert<bool>(SetWord(WordSetting::Reg9Bit7, on ? 1u : 0u),
                         [](uint32_t v) { return v != 0; });
}

// ----- plain and standard commands -----

Result<Nothing> Dac::Plain(PlainCommand c) {
    const PlainRow& row = RowOf(c);
    Begin();
    Result<Nothing> r;
    // One zeroed record serves all the plain commands, whether or not a command uses it.
    uint32_t rec[4] = {};
    r.status = s_.Ctrl(row.code, rec);
    // applied carries no data here: its presence alone says that the command did not fail, and a
    // warning still sets it.
    if (!IsError(r.status))
        r.applied = Nothing{};
    End({row.name, row.registers}, r);
    return r;
}

Result<Availability> Dac::QueryAvailable() {
    Begin();
    Result<Availability> r;
    uint32_t rec[2] = {0, 0};
    r.status = s_.Ctrl(SRV_CMD_QUERY_AVAILABLE, rec);
    // Only a first word of exactly 1 counts as available; both raw words are kept so that other
    // answers can be shown.
    r.applied = Availability{rec[0] == 1, rec[0], rec[1]};
    // Later calls depend on this when Explain words their remarks. A failed query also clears an
    // earlier success.
    s_.SetAvailable(r.status == STATUS_OK && rec[0] == 1);
    // Warns only if the query itself worked; otherwise its status already tells what went wrong.
    if (r.status == STATUS_OK && rec[0] != 1)
        r.AddWarning("the driver did not find a MainUnit (ID 1) and a DacUnit (ID 12) on the "
                     "board; every other command reaches no register (see --units)");
    End({"avail"}, r);
    return r;
}

Result<UnitInfo> Dac::Unit() {
    Begin();
    Result<UnitInfo> r;
    uint32_t w = 0;
    r.status = s_.Ctrl(DAC_CMD_GET_UNIT, &w);
    UnitInfo u;
    u.word = w;
    // All ones must be ruled out before decoding, or it would pass for unit 65535 with the flag
    // set. A word of 0x0001000C gives unit 12 and flag true.
    if (w != 0xFFFFFFFFu) {
        u.dacUnit = w & 0xFFFF;
        u.flag = ((w >> 16) & 1) != 0;
    } else {
        r.AddNote("0xFFFFFFFF: the driver knows no DacUnit yet (avail finds it)");
    }
    r.applied = u;
    // The false marks a command that need not touch registers, so an empty trace draws no remark.
    End({"unit", false}, r);
    return r;
}

Result<uint32_t> Dac::Status() {
    Begin();
    Result<uint32_t> r;
    uint32_t w = 0;
    r.status = s_.Ctrl(DAC_CMD_GET_STATUS, &w);
    r.applied = w;
    End({"status"}, r);
    return r;
}

Result<DacConfig> Dac::Config() {
    Begin();
    Result<DacConfig> r;
    DacConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    // Sent directly rather than through ReadConfig, which reduces the status to a bool while the
    // result needs it whole.
    r.status = s_.Ctrl(DAC_CMD_GET_CONFIG, &cfg);
    r.applied = cfg;
    End({"config", false}, r);
    return r;
}

Result<bool> Dac::CheckCommand(uint32_t code) {
    Begin();
    Result<bool> r;
    SideCheckCmdParams c{s_.Options().slot, 0, code};
    r.status = s_.Side(SIDECMD_CHECKCMD, &c);
    // Only STATUS_OK reads as true; a warning gives false just as an error does, and the status
    // tells them apart.
    r.applied = r.status == STATUS_OK;
    End({"check", false}, r);
    return r;
}

} // namespace mdac::hostkit
