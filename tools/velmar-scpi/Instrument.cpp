/*
 * Builds the command table of the SCPI instrument: rows that tie a header pattern to handlers
 * which read parameters, call the backend and reply. Families of similar commands come from static
 * tables, the rest are written out one by one. Where the device takes several fields at once, a
 * handler reads the present value, changes one field and writes the whole back. Outcomes that are
 * not good become SCPI errors in one place. Waveform blocks are streamed: a sink cuts them into
 * pieces, turns the byte order and hands each piece to the driver. Number format and byte order
 * belong to the connection, the received data to the device.
 */
#include "Instrument.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/stat.h>

#include "Server.h"
#include "scpi/Errors.h"
#include "scpi/Session.h"
#include "scpi/Standard.h"
#include <mdacvelmar/dac.h>

namespace velmar_scpi {

namespace scpi = mdac::scpi;
using scpi::Call;
using scpi::Row;

namespace {

// The cast is unchecked: the session's user pointer must hold a Connection before a handler runs.
Connection& Conn(Call& c) {
    return *static_cast<Connection*>(c.session().user);
}

// The SCPI error for a driver status, in one place: warnings are settings the driver did not
// take (-221, -222 for a channel it does not have), refusals are execution errors carrying the
// status name, faults of the host side are device errors.
int CodeOfStatus(const Outcome& o) {
    // Tested first, because a host error has no status name for the comparisons below.
    if (o.kind == Outcome::HostError) {
        return scpi::kDeviceSpecificError;
    }
    // Must stand before the general warning test, which would otherwise report a bad channel as a
    // settings conflict.
    if (o.status == "WARN_BAD_CHANNEL") {
        return scpi::kDataOutOfRange;
    }
    if (o.kind == Outcome::Warning) {
        return scpi::kSettingsConflict;
    }
    if (o.status == "ERR_NOT_PERMITTED") {
        return scpi::kCommandProtected;
    }
    if (o.status == "ERR_FAILED") {
        return scpi::kHardwareError;
    }
    if (o.status == "ERR_NULL_PTR" || o.status == "ERR_BUF_TOO_SMALL") {
        return scpi::kSystemError;
    }
    // What remains are driver errors without a code of their own. Check never comes here with a
    // good outcome.
    return scpi::kExecutionError;
}

// Queues the error of an outcome that is not good; true when it is good.
bool Check(Call& c, const Outcome& o) {
    if (o.good()) {
        return true;
    }
    // The text grows as command, status, note, joined by ": ", and empty parts leave no separator
    // behind. A host error, having no status, reads "SET_RATE: reason".
    std::string detail = o.command;
    if (!o.status.empty()) {
        detail += (detail.empty() ? "" : ": ") + o.status;
    }
    if (!o.note.empty()) {
        // The remark may start with the status name itself.
        const bool repeats = !o.status.empty() && o.note.rfind(o.status, 0) == 0;
        // With status ERR_X and note "ERR_X: too fast", the name and then the ": " are cut off, so
        // the result is "SET_RATE: ERR_X: too fast" and not the name twice.
        std::string note = repeats ? o.note.substr(o.status.size()) : o.note;
        if (repeats && note.rfind(": ", 0) == 0) {
            note.erase(0, 2);
        }
        detail += (detail.empty() ? "" : ": ") + note;
    }
    c.Fail(CodeOfStatus(o), detail);
    return false;
}

// A query's answer: the read-back when one was made (a warning is queued beside it).
template <class T, class F>
void Answer(Call& c, const Got<T>& g, F reply) {
    // The result is ignored on purpose: have decides about the reply. A warning with a read-back
    // gives both an error entry and an answer, an error gives the entry alone.
    Check(c, g);
    if (g.have) {
        reply(g.value);
    }
}

scpi::NumberLimits Plain(double min, double max, double def, const char* unit = "") {
    return scpi::NumberLimits{min, max, def, unit};
}

// No leading zeros: 31 gives "0x1F". The longest text, "0xFFFFFFFF", is 10 characters and fits the
// buffer.
std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// Fixed ASCII ranges, so the result does not depend on the locale. A slash is not among them,
// which is what keeps folders out of file names.
bool IsNameChar(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '.' || ch == '_' || ch == '-';
}

// Section names: the same characters, at most 32; empty means the service's default.
bool SectionOk(const std::string& s) {
    if (s.size() > 32) {
        return false;
    }
    for (char ch : s) {
        if (!IsNameChar(ch)) {
            return false;
        }
    }
    return true;
}

// Works in place and leaves a tail that fills no word untouched: of 5 bytes in 2-byte words, two
// pairs are swapped and the fifth stays. A width other than 2 is treated as 4.
void SwapWords(uint8_t* p, std::size_t n, uint32_t wordBytes) {
    if (wordBytes == 2) {
        for (std::size_t i = 0; i + 2 <= n; i += 2) {
            std::swap(p[i], p[i + 1]);
        }
        return;
    }
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        uint32_t w;
        // Copied through memcpy because p + i need not be aligned for a uint32_t.
        std::memcpy(&w, p + i, 4);
        w = __builtin_bswap32(w);
        std::memcpy(p + i, &w, 4);
    }
}

// Copies n bytes into dst at offset at (whole words counted from dst), each word's bytes in
// reverse order: a most significant byte first word becomes the board's little-endian one in
// the same pass as the copy. A word may arrive in two calls; dst has room for all of it.
void CopySwapped(uint8_t* dst, std::size_t at, const uint8_t* src, std::size_t n,
                 uint32_t wordBytes) {
    // XOR with wordBytes - 1 mirrors a position inside its word: for 4 bytes 0 goes to 3 and 1 to
    // 2, for 2 bytes 0 and 1 trade places. This needs a width that is a power of two and words
    // that start at multiples of it.
    const std::size_t flip = wordBytes - 1;
    while (n > 0 && at % wordBytes != 0) { // the rest of a word begun in the last call
        // With 4-byte words and at = 6, the two bytes still missing go to 6 ^ 3 = 5 and 7 ^ 3 = 4,
        // which completes the word in bytes 4 to 7.
        dst[at ^ flip] = *src++;
        ++at;
        --n;
    }
    // From here at lies on a word boundary, or nothing is left to copy, so whole words can be
    // turned without the mirror arithmetic.
    const std::size_t whole = n - n % wordBytes;
    if (wordBytes == 2) {
        for (std::size_t i = 0; i < whole; i += 2) {
            dst[at + i] = src[i + 1];
            dst[at + i + 1] = src[i];
        }
    } else {
        for (std::size_t i = 0; i < whole; i += 4) {
            uint32_t w;
            std::memcpy(&w, src + i, 4);
            w = __builtin_bswap32(w);
            std::memcpy(dst + at + i, &w, 4);
        }
    }
    for (std::size_t i = whole; i < n; ++i) { // the start of a word that ends in the next call
        // The first byte of a 4-byte word at offset 8 lands at 11. Until the next call fills the
        // gap, the word holds old bytes, so a buffer must not be sent with such a word in it.
        dst[(at + i) ^ flip] = src[i];
    }
}

// A waveform block: the code words go to the driver piece by piece as they arrive, turned to
// the board's little-endian order when the client sends them most significant byte first.
class Upload : public scpi::BlockSink {
public:
    Upload(InstrumentContext& ctx, Connection& conn, const DataFormat& f, int64_t length)
        : ctx_(ctx), conn_(conn), format_(f), announced_(length) {
        // Rounded down to a multiple of 4, so that a full piece ends on a word boundary for 2-byte
        // and 4-byte words alike: 1001 becomes 1000. pieceBytes must be at least 4, or the piece
        // would have no room.
        piece_ = ctx.pieceBytes - ctx.pieceBytes % 4;
    }
    // May be called with chunks of any size, which need not match words or pieces. False means
    // that the driver did not accept a piece; its error is queued by then.
    bool Data(const uint8_t* bytes, std::size_t n) override {
        arrived_ += n;
        while (n > 0) {
            // Takes effect with the first bytes of a block; afterwards the buffer keeps its size
            // until End.
            if (buf_.size() != piece_) {
                buf_.resize(piece_);
            }
            // Takes what the piece still has room for. With room for 3 bytes and 10 arriving, 3
            // complete the piece and 7 go into the next.
            const std::size_t k = std::min(n, piece_ - fill_);
            // A client in swapped order already sends the board's byte order, so a plain copy is
            // enough.
            if (conn_.swapped) {
                std::memcpy(buf_.data() + fill_, bytes, k);
            } else {
                // Pieces begin on a word boundary, so fill_ also tells how far into a word the
                // last chunk ended.
                CopySwapped(buf_.data(), fill_, bytes, k, format_.wordBytes());
            }
            fill_ += k;
            bytes += k;
            n -= k;
            if (fill_ == piece_ && !Flush()) {
                return false;
            }
        }
        return true;
    }
    // Sends the last, shorter piece. Full pieces have left from Data already.
    void End() override {
        const uint32_t w = format_.wordBytes();
        // With 2-byte words and 7 bytes in the piece, left is 1 and whole is 6. A block of
        // announced length was checked before the upload began, so a remainder comes from blocks
        // of indefinite length.
        const std::size_t left = fill_ % w;
        const std::size_t whole = fill_ - left;
        if (whole > 0) {
            buf_.resize(whole); // the piece's storage stays; the partial word is dropped
            Flush();
        }
        // Skipped after a failed flush, so that one upload does not report the lost tail on top of
        // the driver's refusal.
        if (failed_.empty() && left != 0) {
            conn_.session->Fail(scpi::kInvalidBlockData,
                                "the block is no whole number of " + std::to_string(w) +
                                    "-byte words; its last " + std::to_string(left) +
                                    " bytes were dropped");
        }
    }
    // Only logs. Bytes waiting in an unfinished piece are not sent, and pieces that were already
    // put are not taken back, which is why both counts are given.
    void Abort(const std::string& why) override {
        ctx_.log(
            conn_.peer + ": waveform upload ended early (" + why + ") after " +
            std::to_string(arrived_) + " of " +
            (announced_ < 0 ? std::string("an indefinite number of") : std::to_string(announced_)) +
            " bytes; " + std::to_string(sent_) + " bytes reached the board");
    }

private:
    // Hands buf_ (whole words, in the board's order) to the driver.
    bool Flush() {
        // Put takes the whole vector, so its size must equal the bytes to send: a full piece when
        // called from Data, the trimmed one from End.
        const Outcome o = ctx_.device->Put(buf_);
        const std::size_t n = buf_.size();
        // Reset on failure as well, so fill_ never refers to bytes that were already handed over.
        fill_ = 0;
        if (!o.good()) {
            // The status name is preferred; a host error has none and gives its note.
            failed_ = o.status.empty() ? o.note : o.status;
            conn_.session->Fail(CodeOfStatus(o), "PUT_DATA: " + failed_ + " after " +
                                                     std::to_string(sent_) + " bytes");
            return false;
        }
        // Grows after a success only, so the count in the error text covers the pieces before the
        // refused one.
        sent_ += n;
        return true;
    }

    InstrumentContext& ctx_;
    Connection& conn_;
    // A copy taken at the start of the block: the word width stays the same for the whole upload.
    DataFormat format_;
    int64_t announced_;
    std::size_t piece_ = 0;
    std::vector<uint8_t> buf_; // one piece; fill_ bytes of it have arrived
    std::size_t fill_ = 0;
    uint64_t arrived_ = 0, sent_ = 0;
    std::string failed_;
};

// The rows of the words one command sets and another reads.
struct WordName {
    const char* pattern;
    Word word;
    std::vector<const char*> names; // named values (index = value), or none: a number
    bool flag;                      // a boolean
};

// The handlers keep references to these rows, so the table must have static lifetime. The position
// of a name is the value sent to the device: OBINary is 0 and TCOMplement is 1. The capital
// letters form the short form used in replies.
const WordName kWords[] = {
    {"OUTPut:MASK", Word::ChannelMask, {}, false},
    {"DEVice:FORMat", Word::Format, {}, false},
    {"TRACe:CODing", Word::CodeType, {"OBINary", "TCOMplement"}, false},
    {"[SOURce]:ROSCillator:MASTer", Word::Master, {"NONE", "DAC", "MAIN", "BOTH"}, false},
    {"DEVice:CTRL7", Word::CtrlBit7, {}, true},
    {"DEVice:REG9:LOW", Word::Reg9Low, {}, false},
    {"DEVice:REG9:BIT7", Word::Reg9Bit7, {}, true},
};

struct CounterName {
    const char* value;
    const char* state;
    Counter counter;
};

// Each counter has two headers, one for the number and one for its enable, while the device takes
// both together.
const CounterName kCounters[] = {
    {"TRIGger:DELay", "TRIGger:DELay:STATe", Counter::StartDelay},
    {"TRACe:COUNt", "TRACe:COUNt:STATe", Counter::OutputSample},
    {"TRACe:SKIP", "TRACe:SKIP:STATe", Counter::SkipSample},
};

struct ChannelName {
    const char* pattern;
    ChannelValue value;
    double scale;     // SCPI value * scale = the backend's value
    const char* unit; // "V" or ""
};

// The first two are volts in SCPI and millivolts in the backend, hence the factor 1000: 2.5 V is
// passed on as 2500. Gain goes through unchanged.
const ChannelName kChannels[] = {
    {"[SOURce#]:VOLTage[:AMPLitude]", ChannelValue::RangeMv, 1000, "V"},
    {"[SOURce#]:VOLTage:OFFSet", ChannelValue::BiasMv, 1000, "V"},
    {"[SOURce#]:GAIN", ChannelValue::Gain, 1, ""},
};

struct ActionName {
    const char* pattern;
    Action action;
};

const ActionName kActions[] = {
    {"TRACe:FIFO:RESet", Action::FifoReset},        {"DEVice:PULSe", Action::MainPulse},
    {"DEVice:AUXiliary", Action::AuxAction},        {"SYSTem:SERVice:ACQuire", Action::Acquire},
    {"SYSTem:SERVice:RELease", Action::Relinquish},
};

struct SubName {
    const char* pattern;
    Sub sub;
};

const SubName kSubs[] = {
    {"DEVice:REG9:FIELds", Sub::Reg9Fields}, {"DEVice:TABLe:OFF", Sub::TableOff},
    {"DEVice:REG9:BIT8", Sub::Reg9Bit8},     {"DEVice:REG9:INVert", Sub::Reg9Bit0Inv},
    {"DEVice:CTRL:WORD", Sub::CtrlWord},     {"DEVice:COUNt", Sub::Count},
};

// The fields of the start and stop conditions: pattern, member, width, names of 1-bit values.
struct StartField {
    const char* pattern;
    // A pointer to the member lets one pair of handlers serve all six rows of the table.
    uint32_t StartMode::*field;
    // Bounds the numbers accepted: 5 bits allow 0 to 31, 1 bit allows 0 and 1.
    unsigned bits;
    std::vector<const char*> names;
};

const StartField kStartFields[] = {
    {"TRIGger[:STARt]:SOURce", &StartMode::startSource, 5, {}},
    {"TRIGger[:STARt]:SLOPe", &StartMode::startInvert, 1, {"POSitive", "NEGative"}},
    {"TRIGger[:STARt]:MODE", &StartMode::startMode, 1, {}},
    {"TRIGger:STOP:SOURce", &StartMode::stopSource, 5, {}},
    {"TRIGger:STOP:SLOPe", &StartMode::stopInvert, 1, {"POSitive", "NEGative"}},
    {"TRIGger:STOP:FLAG", &StartMode::flag15, 1, {}},
};

// The index is the source number given to SetClock and compared with the one read back, so entries
// must not be reordered.
const std::vector<const char*> kClockSources = {"INTernal", "REF1", "REF2", "EXTernal"};

// Reads a word value: a named choice, a boolean or a number of the word's width.
bool WordValue(Call& c, const WordName& w, unsigned bits, uint32_t* out) {
    // Comes first, because the code below reads params()[0] without a further check.
    if (!c.Count(1, 1)) {
        return false;
    }
    if (w.flag) {
        bool b = false;
        if (!c.Bool(0, &b)) {
            return false;
        }
        *out = b ? 1 : 0;
        return true;
    }
    // Names are tried only when the parameter was written as a word. A number is still accepted
    // for a word that has names, within its bit width.
    if (!w.names.empty() && c.params()[0].kind == scpi::ParamKind::Character) {
        std::size_t i = 0;
        if (!c.Choice(0, w.names, &i)) {
            return false;
        }
        *out = static_cast<uint32_t>(i);
        return true;
    }
    int64_t v = 0;
    // A width of 5 gives 31. From 32 on the limit is fixed at 0xFFFFFFFF, since the result has to
    // fit a uint32_t.
    const int64_t max = bits >= 32 ? 0xFFFFFFFFll : (int64_t{1} << bits) - 1;
    if (!c.Integer(0, 0, max, &v)) {
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

void ReplyWord(Call& c, const WordName& w, uint32_t v) {
    // A value beyond the named ones is answered as a number, so an unexpected setting stays
    // readable. A coding of 1 gives "TCOM", a coding of 2 gives 2.
    if (!w.names.empty() && v < w.names.size()) {
        c.Reply(scpi::Mnemonic::Of(w.names[v]).shortForm);
    } else {
        c.ReplyInt(v);
    }
}

// The channel of a [SOURce#] or OUTPut# header, checked against the module's channels.
bool ChannelOf(Call& c, InstrumentContext& ctx, uint32_t* ch) {
    const uint32_t n = ctx.device->Identify().channels;
    const int s = c.suffix(0);
    // Headers count channels from 1 and the backend from 0, so OUTPut2 gives index 1. The test for
    // values below 1 comes first, before the cast to unsigned.
    if (s < 1 || static_cast<uint32_t>(s) > n) {
        c.Fail(scpi::kHeaderSuffixOutOfRange,
               "channel " + std::to_string(s) + "; the module has " + std::to_string(n));
        return false;
    }
    *ch = static_cast<uint32_t>(s - 1);
    return true;
}

// The volts of a preview as the connection wants them: ASCII numbers or a REAL,32 block.
void ReplyVolts(Call& c, const std::vector<double>& v) {
    if (!Conn(c).real) {
        std::string s;
        // An estimate of 10 characters per value that saves reallocations; longer numbers still
        // fit, as the string grows.
        s.reserve(v.size() * 10);
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) {
                s += ',';
            }
            s += scpi::FormatNumber(v[i]);
        }
        c.Reply(s.empty() ? "" : s);
        return;
    }
    std::vector<uint8_t> bytes(v.size() * 4);
    for (std::size_t i = 0; i < v.size(); ++i) {
        // The block holds 32-bit floats, so values are rounded to about 7 significant digits.
        const float f = static_cast<float>(v[i]);
        std::memcpy(&bytes[i * 4], &f, 4); // little-endian on every target we build
    }
    // The bytes are little-endian at this point. Normal order means most significant byte first,
    // so they are turned unless the connection asked for swapped.
    if (!Conn(c).swapped) {
        SwapWords(bytes.data(), bytes.size(), 4);
    }
    c.ReplyBlock(bytes.data(), bytes.size());
}

} // namespace

int SettingsPath(const std::string& dir, const std::string& name, bool mustExist, std::string* path,
                 std::string* why) {
    // Barring a leading dot also rules out "." and ".." and keeps hidden names for the server's
    // own use. The name is cut to 70 characters in the message, since it can be longer than the
    // limit.
    if (name.empty() || name.size() > 64 || name[0] == '.') {
        *why = "'" + name.substr(0, 70) +
               "': a settings file is a plain name of 1 to 64 "
               "characters, not starting with '.'";
        return scpi::kFileNameError;
    }
    for (char ch : name) {
        if (!IsNameChar(ch)) {
            *why = "'" + name + "': letters, digits, '.', '_' and '-' only (no folders)";
            return scpi::kFileNameError;
        }
    }
    *path = dir + "/" + name;
    // lstat describes the entry itself, where stat would follow a symbolic link and the test below
    // could never see one.
    struct stat st {};
    if (lstat(path->c_str(), &st) != 0) {
        // A load needs the file; a store may name one that does not exist yet, so its absence is
        // then no error.
        if (mustExist) {
            *why = name + " is not in the settings folder";
            return scpi::kFileNameNotFound;
        }
        return 0;
    }
    if (S_ISLNK(st.st_mode)) {
        *why = name + " is a symbolic link; the server follows none";
        return scpi::kFileNameError;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = name + " is not a regular file";
        return scpi::kFileNameError;
    }
    // A hard link looks like a regular file and shows only in the link count. With more than one
    // name, a store could change a file that also appears in another folder.
    if (st.st_nlink != 1) {
        *why = name + " has other names (hard links); the server uses files with one name only";
        return scpi::kFileNameError;
    }
    // 0 means that *path may be used. With another code *path may already be set, so callers must
    // go by the code.
    return 0;
}

// The handlers keep pointers to ctx and its device, so both must outlive the rows. The device
// pointer is read once here: ctx.device has to be set before this call and not exchanged
// afterwards.
std::vector<Row> InstrumentRows(InstrumentContext& ctx) {
    InstrumentContext* x = &ctx;
    Backend* dev = ctx.device;
    std::vector<Row> rows = scpi::StandardRows();
    const auto add = [&rows](Row r) { rows.push_back(std::move(r)); };

    // ---- Common commands that need the device.
    add(Row{"*IDN", nullptr,
            [x](Call& c) {
                // Four fields joined by commas: maker, model, serial number and driver version.
                // The serial number is the pid in hexadecimal, so 42 appears as 0x2A.
                const Identity id = x->device->Identify();
                c.Reply(x->maker + "," + id.model + "," + Hex(id.pid) + "," + id.driverVersion);
            },
            nullptr, scpi::kIndefiniteResponse});
    add(Row{"*RST",
            [x](Call& c) {
                if (!c.Count(0, 0)) {
                    return;
                }
                // The output goes off before the defaults are loaded, and a failure here does not
                // stop the steps after it. The file name used for the load starts with a dot,
                // which SettingsPath refuses, so no client can store a file under it.
                Check(c, x->device->Enable(false));
                // A load from a file that is not there gives every setting its default.
                Check(c,
                      x->device->Load(x->settingsDir + "/.velmar-scpi-no-such-file.ini", "", true));
                // Back to most significant byte first and ASCII, for this connection only; others
                // keep their own format.
                Conn(c).swapped = false;
                Conn(c).real = false;
            },
            nullptr, nullptr, scpi::kChanges});
    add(Row{"*TST", nullptr, [dev](Call& c) {
                const Got<bool> a = dev->Available();
                // Both parts are needed: have says that the device answered, value what it
                // answered.
                if (a.have && a.value) {
                    c.Reply("0");
                    return;
                }
                // Queues the driver's own reason if there is one; the self-test error follows in
                // any case. The reply "1" is given too, so a client waiting for a result gets one.
                Check(c, a);
                c.Fail(scpi::kSelfTestFailed, "the DAC service is not available on this board");
                c.Reply("1");
            }});

    // ---- Rate and clock.
    add(Row{"[SOURce]:FREQuency[:CW]",
            [dev](Call& c) {
                // The module's range; the driver itself refuses what its clock cannot divide to.
                const Identity id = dev->Identify();
                // The default is 1 MHz pulled into the module's range: a maximum of 500 kHz makes
                // it 500 kHz, a minimum of 2 MHz makes it 2 MHz.
                const double def = std::min(std::max(1e6, id.minRate), id.maxRate);
                double hz = 0;
                if (c.Count(1, 1) && c.Number(0, Plain(id.minRate, id.maxRate, def, "HZ"), &hz)) {
                    Check(c, dev->SetRate(hz));
                }
            },
            [dev](Call& c) { Answer(c, dev->Rate(), [&c](double v) { c.ReplyNumber(v); }); },
            nullptr, scpi::kChanges});
    add(Row{"[SOURce]:ROSCillator:FREQuency",
            [dev](Call& c) {
                // The device takes frequency and source together, so the present source is read in
                // order to send it back unchanged. Without a read-back, source 1 (REF1) is sent.
                const Got<ClockValue> now = dev->Clock();
                double hz = 0;
                if (c.Count(1, 1) && c.Number(0, Plain(1, 1e12, 100e6, "HZ"), &hz)) {
                    Check(c, dev->SetClock(hz, now.have ? now.value.source : 1));
                }
            },
            [dev](Call& c) {
                Answer(c, dev->Clock(), [&c](const ClockValue& v) { c.ReplyNumber(v.hz); });
            },
            nullptr, scpi::kChanges});
    add(Row{"[SOURce]:ROSCillator:SOURce",
            [dev](Call& c) {
                std::size_t src = 0;
                if (!c.Count(1, 1) || !c.Choice(0, kClockSources, &src)) {
                    return;
                }
                // The counterpart of the frequency command: the present frequency is kept. There
                // is no fallback here, so a clock reading that is not good ends the command before
                // anything is set.
                const Got<ClockValue> now = dev->Clock();
                if (Check(c, now)) {
                    Check(c, dev->SetClock(now.value.hz, static_cast<uint32_t>(src)));
                }
            },
            [dev](Call& c) {
                Answer(c, dev->Clock(), [&c](const ClockValue& v) {
                    // A source number without a name is answered as a number.
                    if (v.source < kClockSources.size()) {
                        c.Reply(scpi::Mnemonic::Of(kClockSources[v.source]).shortForm);
                    } else {
                        c.ReplyInt(v.source);
                    }
                });
            },
            nullptr, scpi::kChanges});

    // ---- Words.
    for (const WordName& w : kWords) {
        add(Row{w.pattern,
                [dev, &w](Call& c) {
                    uint32_t v = 0;
                    // The width is asked from the backend, so the accepted range follows the
                    // library's description of the word.
                    if (WordValue(c, w, dev->WordBits(w.word), &v)) {
                        Check(c, dev->SetWord(w.word, v));
                    }
                },
                [dev, &w](Call& c) {
                    Answer(c, dev->GetWord(w.word), [&c, &w](uint32_t v) { ReplyWord(c, w, v); });
                },
                nullptr, scpi::kChanges});
    }

    // ---- Outputs: the channel mask bit by bit, and the enable.
    add(Row{"OUTPut#[:STATe]",
            [x](Call& c) {
                uint32_t ch = 0;
                bool on = false;
                if (!c.Count(1, 1) || !ChannelOf(c, *x, &ch) || !c.Bool(0, &on)) {
                    // Parameter count, channel and boolean are checked before the mask is read, so
                    // a wrong command changes nothing.
                    return;
                }
                // The mask is one word for all channels, so one bit is changed and the rest
                // written back. With mask 0x1, OUTPut2 ON sets bit 0x2 and sends 0x3; OUTPut1 OFF
                // after that sends 0x2.
                const Got<uint32_t> mask = x->device->GetWord(Word::ChannelMask);
                if (Check(c, mask)) {
                    const uint32_t bit = 1u << ch;
                    Check(c, x->device->SetWord(Word::ChannelMask,
                                                on ? (mask.value | bit) : (mask.value & ~bit)));
                }
            },
            [x](Call& c) {
                uint32_t ch = 0;
                if (ChannelOf(c, *x, &ch)) {
                    Answer(c, x->device->GetWord(Word::ChannelMask),
                           [&c, ch](uint32_t m) { c.ReplyBool(((m >> ch) & 1u) != 0); });
                }
            },
            nullptr, scpi::kChanges, 16});
    add(Row{"OUTPut:ENABle",
            [dev](Call& c) {
                bool on = false;
                if (c.Count(1, 1) && c.Bool(0, &on)) {
                    Check(c, dev->Enable(on));
                }
            },
            [dev](Call& c) { Answer(c, dev->Enabled(), [&c](bool b) { c.ReplyBool(b); }); },
            nullptr, scpi::kChanges});
    add(Row{"INITiate[:IMMediate]",
            [dev](Call& c) {
                if (c.Count(0, 0)) {
                    // The same device call as OUTPut:ENABle ON; ABORt below is its OFF. The three
                    // headers act on one state.
                    Check(c, dev->Enable(true));
                }
            },
            nullptr, nullptr, scpi::kChanges});
    add(Row{"ABORt",
            [dev](Call& c) {
                if (c.Count(0, 0)) {
                    Check(c, dev->Enable(false));
                }
            },
            nullptr, nullptr, scpi::kChanges});

    // ---- Start and stop conditions.
    for (const StartField& f : kStartFields) {
        add(Row{f.pattern,
                [dev, &f](Call& c) {
                    if (!c.Count(1, 1)) {
                        return;
                    }
                    int64_t v = 0;
                    std::size_t i = 0;
                    // As with the words, a slope may be given by name or by number: NEGative and 1
                    // mean the same.
                    if (!f.names.empty() && c.params()[0].kind == scpi::ParamKind::Character) {
                        if (!c.Choice(0, f.names, &i)) {
                            return;
                        }
                        v = static_cast<int64_t>(i);
                    } else if (!c.Integer(0, 0, (int64_t{1} << f.bits) - 1, &v)) {
                        return;
                    }
                    // The device takes the six conditions as one record. The other five are sent
                    // back as they were read, so a failed read must end the command.
                    Got<StartMode> m = dev->GetStartMode();
                    if (Check(c, m)) {
                        m.value.*f.field = static_cast<uint32_t>(v);
                        Check(c, dev->SetStartMode(m.value));
                    }
                },
                [dev, &f](Call& c) {
                    Answer(c, dev->GetStartMode(), [&c, &f](const StartMode& m) {
                        const uint32_t v = m.*f.field;
                        if (!f.names.empty() && v < f.names.size()) {
                            c.Reply(scpi::Mnemonic::Of(f.names[v]).shortForm);
                        } else {
                            c.ReplyInt(v);
                        }
                    });
                },
                nullptr, scpi::kChanges});
    }

    // ---- Counters: the value and its enable.
    for (const CounterName& k : kCounters) {
        add(Row{k.value,
                [dev, &k](Call& c) {
                    int64_t v = 0;
                    if (!c.Count(1, 1) || !c.Integer(0, 0, 0xFFFFFFFFll, &v)) {
                        return;
                    }
                    // Setting the number keeps the enable. TRIGger:DELay 100 on a disabled counter
                    // stores 100 and leaves it off; TRIGger:DELay:STATe ON then sends 100 again
                    // with the enable set.
                    Got<CounterValue> now = dev->GetCounter(k.counter);
                    if (Check(c, now)) {
                        now.value.value = static_cast<uint32_t>(v);
                        Check(c, dev->SetCounter(k.counter, now.value));
                    }
                },
                [dev, &k](Call& c) {
                    Answer(c, dev->GetCounter(k.counter),
                           [&c](const CounterValue& v) { c.ReplyInt(v.value); });
                },
                nullptr, scpi::kChanges});
        add(Row{k.state,
                [dev, &k](Call& c) {
                    bool on = false;
                    if (!c.Count(1, 1) || !c.Bool(0, &on)) {
                        return;
                    }
                    // The mirror case: only the enable changes, and the number read from the
                    // device goes back with it.
                    Got<CounterValue> now = dev->GetCounter(k.counter);
                    if (Check(c, now)) {
                        now.value.enable = on;
                        Check(c, dev->SetCounter(k.counter, now.value));
                    }
                },
                [dev, &k](Call& c) {
                    Answer(c, dev->GetCounter(k.counter),
                           [&c](const CounterValue& v) { c.ReplyBool(v.enable); });
                },
                nullptr, scpi::kChanges});
    }

    // ---- Per-channel values.
    for (const ChannelName& n : kChannels) {
        add(Row{n.pattern,
                [x, &n](Call& c) {
                    uint32_t ch = 0;
                    double v = 0;
                    // The bounds of plus and minus 1e9 are a wide frame before scaling. A tighter
                    // refusal comes from the driver's answer, through Check.
                    if (c.Count(1, 1) && ChannelOf(c, *x, &ch) &&
                        c.Number(0, Plain(-1e9, 1e9, 0, n.unit), &v)) {
                        Check(c, x->device->SetChannel(n.value, ch, v * n.scale));
                    }
                },
                [x, &n](Call& c) {
                    uint32_t ch = 0;
                    if (ChannelOf(c, *x, &ch)) {
                        // Divides by the factor the setting multiplies with: 0.5 V is sent as 500
                        // and the read-back 500 is answered as 0.5. The answer is what the driver
                        // applied, which may differ from the request.
                        Answer(c, x->device->GetChannel(n.value, ch),
                               [&c, &n](double v) { c.ReplyNumber(v / n.scale); });
                    }
                },
                nullptr, scpi::kChanges, 16});
    }

    // ---- Plain commands and device sub-commands.
    for (const ActionName& a : kActions) {
        add(Row{a.pattern,
                [dev, &a](Call& c) {
                    if (c.Count(0, 0)) {
                        Check(c, dev->Do(a.action));
                    }
                },
                nullptr, nullptr, scpi::kChanges});
    }
    for (const SubName& s : kSubs) {
        add(Row{s.pattern,
                [dev, &s](Call& c) {
                    // The number of arguments differs between the sub-commands and comes from the
                    // backend. It must match exactly, so a sub-command with none accepts no
                    // parameter.
                    const std::size_t n = dev->SubArgs(s.sub);
                    if (!c.Count(n, n)) {
                        return;
                    }
                    // Filled completely before DoSub, so a bad third argument does not leave the
                    // first two applied.
                    std::vector<uint32_t> args(n);
                    for (std::size_t i = 0; i < n; ++i) {
                        int64_t v = 0;
                        if (!c.Integer(i, 0, 0xFFFFFFFFll, &v)) {
                            return;
                        }
                        args[i] = static_cast<uint32_t>(v);
                    }
                    Check(c, dev->DoSub(s.sub, args));
                },
                nullptr, nullptr, scpi::kChanges});
    }
    add(Row{"DEVice:TABLe:LOAD",
            [dev](Call& c) {
                // One flag and 14 entries. The flag is parameter 0, so entry i comes from
                // parameter i + 1.
                if (!c.Count(15, 15)) {
                    return;
                }
                std::array<uint32_t, 14> e{};
                int64_t flag = 0;
                if (!c.Integer(0, 0, 0xFFFFFFFFll, &flag)) {
                    return;
                }
                for (std::size_t i = 0; i < e.size(); ++i) {
                    int64_t v = 0;
                    if (!c.Integer(i + 1, 0, 0xFFFFFFFFll, &v)) {
                        return;
                    }
                    e[i] = static_cast<uint32_t>(v);
                }
                Check(c, dev->LoadTable(static_cast<uint32_t>(flag), e));
            },
            nullptr, nullptr, scpi::kChanges});
    add(Row{"DEVice:SPECific",
            [dev](Call& c) {
                // The first number is the code, followed by up to 16 arguments.
                if (!c.Count(1, 17)) {
                    return;
                }
                std::vector<uint32_t> v(c.params().size());
                for (std::size_t i = 0; i < v.size(); ++i) {
                    int64_t n = 0;
                    if (!c.Integer(i, 0, 0xFFFFFFFFll, &n)) {
                        return;
                    }
                    v[i] = static_cast<uint32_t>(n);
                }
                // v[0] exists because Count asked for at least one parameter. With a code alone,
                // the argument list is empty.
                Check(c, dev->Specific(v[0], std::vector<uint32_t>(v.begin() + 1, v.end())));
            },
            nullptr, nullptr, scpi::kChanges});
    add(Row{"STATus:DEVice", nullptr, [dev](Call& c) {
                Answer(c, dev->DeviceStatus(), [&c](uint32_t v) { c.Reply(Hex(v)); });
            }});
    add(Row{"SYSTem:SERVice:AVAilable", nullptr,
            [dev](Call& c) { Answer(c, dev->Available(), [&c](bool b) { c.ReplyBool(b); }); }});

    add(Row{"SYSTem:UNIT", nullptr,
            [dev](Call& c) { Answer(c, dev->UnitWord(), [&c](uint32_t v) { c.Reply(Hex(v)); }); }});
    add(Row{"SYSTem:CONFig", nullptr, [dev](Call& c) {
                // Prints the words in the order ConfigWords builds them: bits, encoding, minimum
                // and maximum rate, output range, FIFO size and channel count.
                Answer(c, dev->ConfigWords(), [&c](const std::vector<uint32_t>& v) {
                    std::string s;
                    for (uint32_t w : v) {
                        s += (s.empty() ? "" : ",") + std::to_string(w);
                    }
                    c.Reply(s);
                });
            }});
    // The record commands without a typed call; only these codes, whose records hold neither
    // an address nor a file name, go to the driver this way.
    add(Row{"DEVice:AUXiliary:PARameters",
            [dev](Call& c) {
                int64_t p0 = 0, p1 = 0;
                // The two integers pass through 64-bit variables, so that the full unsigned 32-bit
                // range can be checked, while the two doubles are read straight into the record.
                DacAuxParams a{};
                if (!c.Count(4, 4) || !c.Integer(0, 0, 0xFFFFFFFFll, &p0) ||
                    !c.Integer(1, 0, 0xFFFFFFFFll, &p1) ||
                    !c.Number(2, Plain(-1e300, 1e300, 0), &a.value0) ||
                    !c.Number(3, Plain(-1e300, 1e300, 0), &a.value1)) {
                    return;
                }
                a.param0 = static_cast<uint32_t>(p0);
                a.param1 = static_cast<uint32_t>(p1);
                // The record is the struct's bytes as they lie in memory, so its layout has to be
                // the one from the driver's header.
                std::vector<uint8_t> rec(sizeof a);
                std::memcpy(rec.data(), &a, sizeof a);
                Check(c, dev->Record(DAC_CMD_SET_AUX_PARAMS, rec));
            },
            [dev](Call& c) {
                Answer(
                    c,
                    dev->Record(DAC_CMD_GET_AUX_PARAMS, std::vector<uint8_t>(sizeof(DacAuxParams))),
                    [&c](const std::vector<uint8_t>& r) {
                        DacAuxParams a{};
                        // Copies no more than both sides hold: a short answer leaves the remaining
                        // fields at zero, a long one is cut.
                        std::memcpy(&a, r.data(), std::min(r.size(), sizeof a));
                        c.Reply(std::to_string(a.param0) + "," + std::to_string(a.param1) + "," +
                                scpi::FormatNumber(a.value0) + "," + scpi::FormatNumber(a.value1));
                    });
            },
            nullptr, scpi::kChanges});
    add(Row{"DEVice:AUXiliary:BLOCk",
            [dev](Call& c) {
                int64_t v = 0;
                if (c.Count(1, 1) && c.Integer(0, 0, 0xFFFFFFFFll, &v)) {
                    const auto w = static_cast<uint32_t>(v);
                    // This record is a single 32-bit word in host byte order.
                    std::vector<uint8_t> rec(4);
                    std::memcpy(rec.data(), &w, 4);
                    Check(c, dev->Record(DAC_CMD_SET_AUX_BLOCK, rec));
                }
            },
            [dev](Call& c) {
                Answer(c, dev->Record(DAC_CMD_GET_AUX_BLOCK, std::vector<uint8_t>(4)),
                       [&c](const std::vector<uint8_t>& r) {
                           uint32_t w = 0;
                           std::memcpy(&w, r.data(), std::min<std::size_t>(r.size(), 4));
                           c.ReplyInt(w);
                       });
            },
            nullptr, scpi::kChanges});
    // The query of DEVice:SPECific, which has a row apart from the setting above. It reads one
    // 32-bit word through the record path, whereas the setting goes through Specific.
    add(Row{"DEVice:SPECific", nullptr, [dev](Call& c) {
                Answer(c, dev->Record(DAC_CMD_GET_SPECIFIC, std::vector<uint8_t>(4)),
                       [&c](const std::vector<uint8_t>& r) {
                           uint32_t w = 0;
                           std::memcpy(&w, r.data(), std::min<std::size_t>(r.size(), 4));
                           c.ReplyInt(w);
                       });
            }});

    // ---- Settings files, in the settings folder only.
    const auto settings = [x](bool load) {
        // Store and load differ in one flag, so both rows get a handler from here. The handler
        // copies x and load and does not depend on this call's locals.
        return [x, load](Call& c) {
            std::string name, section, path, why;
            if (!c.Count(1, 2) || !c.String(0, &name) ||
                (c.params().size() == 2 && !c.String(1, &section))) {
                return;
            }
            // section stays empty when the second parameter is missing, and an empty name passes
            // this test.
            if (!SectionOk(section)) {
                c.Fail(scpi::kIllegalParameterValue,
                       "a section is at most 32 letters, digits, '.', '_' or '-'");
                return;
            }
            // load doubles as mustExist: loading needs the file, storing may create it. A code
            // other than 0 ends the command before the driver sees a path.
            if (const int code = SettingsPath(x->settingsDir, name, load, &path, &why)) {
                c.Fail(code, why);
                return;
            }
            // Loading does not ask for defaults here, in contrast to *RST, which relies on a
            // missing file.
            Check(c, load ? x->device->Load(path, section, false) : x->device->Save(path, section));
        };
    };
    add(Row{"MMEMory:STORe:STATe", settings(false), nullptr, nullptr, scpi::kChanges});
    add(Row{"MMEMory:LOAD:STATe", settings(true), nullptr, nullptr, scpi::kChanges});

    // ---- Sample data.
    add(Row{"TRACe[:DATA]",
            [dev](Call& c) {
                // An ASCII list of volts, frame by frame.
                if (!c.Count(1, 1u << 20)) {
                    return;
                }
                // Holds at most 1048576 values, the limit given to Count above.
                std::vector<double> v(c.params().size());
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (!c.Number(i, Plain(-1e6, 1e6, 0, "V"), &v[i])) {
                        return;
                    }
                }
                // Comes after the last value was read, so a list with a bad number leaves the data
                // of the previous upload in place.
                dev->StartReceived();
                Check(c, dev->PutVolts(v));
            },
            [dev](Call& c) {
                uint64_t total = 0;
                // A copy on purpose: the bytes may be turned below, while the backend's buffer
                // must stay in the board's order for the preview.
                std::vector<uint8_t> bytes = dev->Received(&total);
                const Got<DataFormat> f = dev->Format();
                if (!Conn(c).swapped && f.have) {
                    SwapWords(bytes.data(), bytes.size(), f.value.wordBytes());
                }
                // The block is still sent, with the part that was kept; the error beside it tells
                // the client that it is not the whole.
                if (total > bytes.size()) {
                    c.Fail(scpi::kTooMuchData, "the board received " + std::to_string(total) +
                                                   " bytes; the first " +
                                                   std::to_string(bytes.size()) + " were kept");
                }
                c.ReplyBlock(bytes.data(), bytes.size());
            },
            [x](Call& c, int64_t length) -> std::unique_ptr<scpi::BlockSink> {
                // Decides whether a block may start. Returning null turns it down, and each such
                // path queues an error first.
                if (!c.params().empty()) {
                    c.Fail(scpi::kParameterNotAllowed, "TRACe:DATA takes the block alone");
                    return nullptr;
                }
                // Gives the word width for the byte order and also refreshes the format kept in
                // the backend, which a later preview of this block decodes with.
                const Got<DataFormat> f = x->device->Format();
                if (!Check(c, f)) {
                    return nullptr;
                }
                // A negative length stands for a block of indefinite length, whose remainder can
                // only be checked at its end. A block announced with 5 bytes for 2-byte words is
                // refused here, before any byte goes to the device.
                if (length >= 0 && length % f.value.wordBytes() != 0) {
                    c.Fail(scpi::kInvalidBlockData,
                           std::to_string(length) + " bytes are no whole number of " +
                               std::to_string(f.value.wordBytes()) + "-byte words");
                    return nullptr;
                }
                // Forgets the previous upload only after the checks, so a refused block leaves it
                // readable.
                x->device->StartReceived();
                // The sink holds references to the context and the connection and must not outlive
                // either of them.
                return std::make_unique<Upload>(*x, Conn(c), f.value, length);
            },
            scpi::kChanges});
    add(Row{"TRACe:RECeived", nullptr, [dev](Call& c) {
                uint64_t total = 0;
                // Called for the total alone, which also counts bytes beyond the kept part.
                dev->Received(&total);
                c.ReplyInt(static_cast<int64_t>(total));
            }});
    add(Row{"TRACe:PREView", nullptr, [x](Call& c) {
                uint32_t ch = 0;
                // Defaults for the optional parameters: from frame 0, with a count so large that
                // the backend cuts it to the frames it has.
                int64_t chan = 1, start = 0, count = int64_t{1} << 40;
                const uint32_t n = x->device->Identify().channels;
                // The channel counts from 1 as in the headers, the start frame from 0. The two
                // later parameters are read only if present, otherwise the defaults stand.
                if (!c.Count(1, 3) || !c.Integer(0, 1, n, &chan) ||
                    (c.params().size() > 1 && !c.Integer(1, 0, int64_t{1} << 40, &start)) ||
                    (c.params().size() > 2 && !c.Integer(2, 0, int64_t{1} << 40, &count))) {
                    return;
                }
                ch = static_cast<uint32_t>(chan - 1);
                // Frame numbers past what size_t holds (32-bit builds) mean "to the end".
                const auto fit = [](int64_t v) {
                    const auto most =
                        static_cast<uint64_t>(std::numeric_limits<std::size_t>::max());
                    // v is never negative here because of the bounds above. With a 32-bit size_t,
                    // 2^40 becomes 4294967295; with a 64-bit one nothing changes.
                    return static_cast<std::size_t>(std::min(static_cast<uint64_t>(v), most));
                };
                ReplyVolts(c, x->device->Preview(ch, fit(start), fit(count)));
            }});
    add(Row{"FORMat[:DATA]",
            [](Call& c) {
                std::size_t i = 0;
                int64_t len = 32;
                if (!c.Count(1, 2) || !c.Choice(0, {"ASCii", "REAL"}, &i)) {
                    return;
                }
                if (c.params().size() == 2 && (!c.Integer(1, 0, 64, &len) || len != 32)) {
                    // Integer may have queued an error already, for a value such as 70. The
                    // message is added only for a number that was read but is not 32, so one
                    // mistake gives one error.
                    if (!c.failed()) {
                        c.Fail(scpi::kIllegalParameterValue, "REAL,32 is the one real format");
                    }
                    return;
                }
                // Kept per connection, so one client choosing REAL does not change the replies of
                // another.
                Conn(c).real = i == 1;
            },
            [](Call& c) { c.Reply(Conn(c).real ? "REAL,32" : "ASC"); }});
    add(Row{"FORMat:BORDer",
            [](Call& c) {
                std::size_t i = 0;
                if (c.Count(1, 1) && c.Choice(0, {"NORMal", "SWAPped"}, &i)) {
                    // SWAPped means least significant byte first. It governs waveform blocks sent
                    // in, the block TRACe:DATA? returns and REAL previews.
                    Conn(c).swapped = i == 1;
                }
            },
            [](Call& c) { c.Reply(Conn(c).swapped ? "SWAP" : "NORM"); }});

    // ---- The exclusive lock.
    add(Row{"SYSTem:LOCK:REQuest", nullptr,
            [x](Call& c) { c.ReplyBool(x->locks->RequestLock(&Conn(c))); }});
    add(Row{"SYSTem:LOCK:RELease", [x](Call& c) {
                // Only the connection that holds the lock can give it back; for another one
                // ReleaseLock returns false and an error is queued.
                if (c.Count(0, 0) && !x->locks->ReleaseLock(&Conn(c))) {
                    c.Fail(scpi::kExecutionError, "this connection holds no lock");
                }
            }});
    add(Row{"SYSTem:LOCK:OWNer", nullptr, [x](Call& c) {
                const Connection* o = x->locks->LockOwner();
                // Answers from the asker's point of view: NONE without an owner, SELF for this
                // connection, otherwise the peer text of the owner.
                c.ReplyString(o == nullptr ? "NONE" : o == &Conn(c) ? "SELF" : o->peer);
            }});
    return rows;
}

} // namespace velmar_scpi
