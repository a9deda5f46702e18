// Device sub-commands, raw records, the module's identity, and the sample data path.
#include <algorithm>
#include <cstring>

#include "DacDetail.h"

namespace mdac::hostkit {

namespace {

// Carries device sub-commands, raw records, identity queries and sample data to the driver. The
// sub-command methods all go through SendSpecific, which pads its own copy of the argument words
// and passes their address, valid only during the call. Sample data takes one path: PutVolts
// scales to millivolts, PutMillivolts encodes them with a given format or the one from
// ModuleFormat, and Hand sends the bytes and keeps what the board captured as the session's last
// data. PutData joins that path at Hand with bytes that are already encoded. Requests the host
// itself refuses carry a hostError and no status.
StatusWord SendSpecific(Session& s, uint32_t code, std::vector<uint32_t> args) {
    args.resize(std::max<size_t>(args.size(), 16), 0); // room beyond what any code reads
    SpecParams p{};
    p.code = code;
    p.args = args.data();
    return s.Ctrl(DAC_CMD_SET_SPECIFIC, &p);
}

} // namespace

// Checks the number of words and their widths against the command's row before anything is sent,
// so a refused call leaves the device as it was. Warnings from the driver still count as applied;
// only errors leave it empty.
Result<Nothing> Dac::Sub(SubCommand c, const std::vector<uint32_t>& args) {
    const SubRow& row = RowOf(c);
    Begin();
    Result<Nothing> r;
    if (args.size() != row.args.size()) {
        r.hostError = std::string(row.name) + ": takes " + std::to_string(row.args.size()) +
                      " argument words, not " + std::to_string(args.size());
        r.hasStatus = false;
        return r;
    }
    // A word fits if nothing is left after shifting out its field: for a 4-bit field 15 >> 4 is 0
    // and passes, 18 >> 4 is 1 and is refused. Widths of 32 are skipped because shifting a 32-bit
    // word by 32 is undefined, and words without a listed width are not checked.
    for (size_t i = 0; i < args.size(); ++i)
        if (i < row.bits.size() && row.bits[i] < 32 && (args[i] >> row.bits[i]) != 0) {
            r.hostError = std::string(row.name) + ": " + row.args[i] + " does not fit its " +
                          std::to_string(row.bits[i]) + "-bit field";
            r.hasStatus = false;
            return r;
        }
    r.status = SendSpecific(s_, row.code, args);
    if (!IsError(r.status))
        r.applied = Nothing{};
    End({row.name}, r);
    return r;
}

// The flag is word 0 and table entry i is word i + 1, in the order of the array.
Result<Nothing> Dac::LoadTable(uint32_t flag, const std::array<uint32_t, SPEC_TABLE_ENTRIES>& e) {
    Begin();
    Result<Nothing> r;
    std::vector<uint32_t> args{flag};
    args.insert(args.end(), e.begin(), e.end());
    r.status = SendSpecific(s_, SPEC_LOAD_TABLE, args);
    if (!IsError(r.status))
        r.applied = Nothing{};
    End({"load-table"}, r);
    return r;
}

// Unlike Sub, this checks neither the code nor the number or width of the words; missing words up
// to 16 reach the driver as 0.
Result<Nothing> Dac::Specific(uint32_t code, const std::vector<uint32_t>& args) {
    Begin();
    Result<Nothing> r;
    r.status = SendSpecific(s_, code, args);
    if (!IsError(r.status))
        r.applied = Nothing{};
    End({"specific"}, r);
    return r;
}

// Sends the caller's bytes as the record of any command that holds no address, and returns the
// first bytes of the record as the driver left it, whatever the status.
Result<std::vector<uint8_t>> Dac::Raw(uint32_t code, const std::vector<uint8_t>& record,
                                      size_t shown) {
    Begin();
    Result<std::vector<uint8_t>> r;
    if (code == DAC_CMD_SET_SPECIFIC || code == DAC_CMD_PUT_DATA) {
        // The host cannot know where an address in the record would point.
        r.hasStatus = false;
        r.hostError = Hex32(code) + " takes a record with an address; use " +
                      (code == DAC_CMD_PUT_DATA ? "put-data" : "specific or the sub-commands");
        return r;
    }
    // Raising shown to the record's size keeps the copy below inside the buffer and returns at
    // least as many bytes as were given. A record of 8 bytes with shown at 0 is sent in a buffer
    // of 1024 and comes back as 8 bytes.
    shown = std::max(shown, record.size());
    // Room well beyond any record of the command set, so that a short record is never read
    // past its end.
    std::vector<uint8_t> rec(std::max<size_t>(shown, 1024), 0);
    std::copy(record.begin(), record.end(), rec.begin());
    r.status = s_.Ctrl(code, rec.data());
    rec.resize(shown);
    r.applied = rec;
    End({"raw", false}, r);
    return r;
}

// Gathers the identity from several separate queries and goes on when one fails. Each query keeps
// its own status in the result, and the overall status is the worst of them.
Result<ModuleInfo> Dac::Info() {
    Begin();
    Result<ModuleInfo> r;
    ModuleInfo m;
    StatusWord worst = STATUS_OK;
    // An error replaces whatever was held before, so the last error wins. A warning is taken only
    // while no error is held: warning, error, warning ends as the error.
    auto note = [&](StatusWord st) {
        if (MDAC_STATUS_IS_ERROR(st) ||
            (MDAC_STATUS_SEVERITY(st) == 1 && !MDAC_STATUS_IS_ERROR(worst)))
            worst = st;
        return st;
    };
    SideModuleInfo info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    SideInfoParams ip{&info};
    m.infoStatus = note(s_.Side(SIDECMD_GETINFO, &ip));
    // Forces an end to the text, so that building the string cannot run past the array when the
    // name fills it completely.
    info.modelName[sizeof info.modelName - 1] = '\0';
    m.model = info.modelName;
    m.typeCode = info.typeCode;
    m.version = info.version;

    SideVersionInfo vi;
    std::memset(&vi, 0, sizeof vi);
    SideVersionParams vp{&vi};
    m.versionStatus = note(s_.Side(SIDECMD_GETVERSION, &vp));
    m.driverVersion = vi.version;

    std::vector<SrvListEntry> list(8);
    SrvListParams lp{static_cast<uint32_t>(list.size()), 0, list.data()};
    m.listStatus = note(s_.Side(SIDECMD_GETSRVLIST, &lp));
    m.serviceCount = lp.count;
    // The count comes from the driver and may exceed the eight entries offered, so both limits are
    // needed. With a count of 10, serviceCount says 10 and services lists 8.
    for (uint32_t i = 0; i < lp.count && i < list.size(); ++i) {
        list[i].name[sizeof list[i].name - 1] = '\0';
        m.services.push_back({list[i].name, list[i].attributes, list[i].slotNumber});
    }

    std::memset(&m.config, 0, sizeof m.config);
    m.configStatus = note(s_.Ctrl(DAC_CMD_GET_CONFIG, &m.config));
    m.identityReport = s_.IdentityReport();
    m.madeByInitAuto = s_.MadeByInitAuto();
    m.creationResult = s_.CreationResult();
    m.library = s_.LibraryPath();
    m.board = s_.Options().board;
    r.status = worst;
    r.applied = m;
    End({"info", false}, r);
    return r;
}

// ----- sample data -----

Result<SampleFormat> Dac::ModuleFormat() {
    Begin();
    Result<SampleFormat> r;
    r.hasStatus = false;
    SampleFormat f;
    DacConfig cfg;
    if (!ReadConfig(s_, &cfg)) {
        r.hostError = "the driver does not report the configuration";
        return r;
    }
    f.bits = cfg.bits;
    f.rangeMv = cfg.outRange;
    f.channels = cfg.chanCnt;
    StatusWord st = s_.Ctrl(DAC_CMD_GET_CODE_TYPE, &f.codeType);
    if (MDAC_STATUS_IS_ERROR(st)) {
        r.hostError = "reading the code type failed with " + StatusText(st);
        return r;
    }
    s_.Ctrl(DAC_CMD_GET_CHAN_MASK, &f.mask);
    double rate = 0;
    f.rateHz = s_.Ctrl(DAC_CMD_GET_RATE, &rate) == STATUS_OK ? rate : 0.0;
    r.applied = f; // the look-ups stay in the session's trace until the next call begins
    return r;
}

namespace {

// DAC_CMD_PUT_DATA with bytes: what the board received becomes the session's last data.
void Hand(Session& s, const std::vector<uint8_t>& bytes, Result<PutReport>& r, PutReport& rep) {
    s.TakeTrace(); // the look-ups before this are the host's; the trace shows the data command
    DacDataBuf buf{};
    buf.data = const_cast<uint8_t*>(bytes.data());
    buf.bytes = static_cast<uint32_t>(bytes.size());
    // Emptied first so that whatever TakeBuffers returns below was captured during this command
    // and not an earlier one.
    s.Board().ClearBuffers();
    r.status = s.Ctrl(DAC_CMD_PUT_DATA, &buf);
    // Read after the call, so the report shows the byte count as the driver left it in the record.
    rep.bytes = buf.bytes;
    // The board's capture becomes the last data as it lies, not copied once more.
    std::vector<std::vector<uint8_t>> handed = s.Board().TakeBuffers();
    rep.reached = !handed.empty();
    // If the board captured several buffers, the last one is kept; with none, the last data
    // becomes empty and is marked as absent. Moving the inner vector out does not change the size
    // of handed, so the second argument is right in either order of evaluation.
    s.SetLastData(handed.empty() ? std::vector<uint8_t>() : std::move(handed.back()),
                  !handed.empty());
    EndTrace(s, r);
}

} // namespace

Result<PutReport> Dac::PutData(const std::vector<uint8_t>& bytes) {
    Begin();
    Result<PutReport> r;
    PutReport rep;
    Hand(s_, bytes, r, rep);
    r.applied = rep;
    End({"put-data"}, r);
    return r;
}

// The code type and the width are checked before Encode runs, and a refusal sends nothing. Samples
// outside the range do not stop the call: they are clamped, counted in a warning and sent.
Result<PutReport> Dac::PutMillivolts(const std::vector<double>& mv,
                                     std::optional<SampleFormat> format) {
    Result<PutReport> r;
    if (!format) {
        // ModuleFormat calls Begin itself, so this has to come before the Begin of the present
        // call.
        Result<SampleFormat> f = ModuleFormat();
        if (!f.applied) {
            r.hasStatus = false;
            r.hostError = f.hostError;
            return r;
        }
        format = *f.applied;
    }
    Begin();
    const SampleFormat& f = *format;
    if (!CodeTypeKnown(f.codeType)) {
        r.hasStatus = false;
        r.hostError = "code type " + std::to_string(f.codeType) + " has no known sample encoding";
        return r;
    }
    if (f.bits < 1 || f.bits > 32) {
        r.hasStatus = false;
        r.hostError = "sample width " + std::to_string(f.bits) + " bits is not 1 to 32";
        return r;
    }
    PutReport rep;
    rep.format = f;
    rep.encoded = Encode(mv, f);
    if (rep.encoded->clipped)
        r.AddWarning(std::to_string(rep.encoded->clipped) +
                     " samples lie outside the output range and were clamped to its ends");
    Hand(s_, rep.encoded->bytes, r, rep);
    r.applied = rep;
    End({"put-data"}, r);
    return r;
}

// Only scales, so 1.25 V becomes 1250 mV. The checks, the clamping and the report are those of
// PutMillivolts.
Result<PutReport> Dac::PutVolts(const std::vector<double>& volts,
                                std::optional<SampleFormat> format) {
    std::vector<double> mv(volts.size());
    std::transform(volts.begin(), volts.end(), mv.begin(), [](double v) { return v * 1000.0; });
    return PutMillivolts(mv, format);
}

} // namespace mdac::hostkit
