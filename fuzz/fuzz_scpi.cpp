// Arbitrary bytes through the SCPI session: the message framer, the header and parameter
// parsers, the command table with its paths and suffixes, blocks of every kind, and the bounds.
//
// Input: a byte giving the size of the pieces the rest is fed in (1 to 256), a byte choosing
// small or default limits, then the bytes a client would send. At the end the client closes
// its side. Checked: the error queue and the pending output stay within their bounds, and a
// block's sink sees exactly one ending.
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "scpi/Session.h"
#include "scpi/Standard.h"

using mdac::fuzz::FuzzInput;
namespace scpi = mdac::scpi;

namespace {

// Runs one scripted client against a session whose table joins the standard rows with a few test
// rows; between them these parse numbers, booleans, choices, integers, strings and blocks, and
// discard what they parse. The Counts object is shared by the sinks the TRACe row creates, through
// a pointer held in that row. It is declared outside the scope of the table and session, so sinks
// can still reach it while those are torn down. Only after that scope closes can the open count be
// judged.
struct Counts {
    int open = 0;
    // Summed over all sinks of one input and never reset, so the 65536 limit in Data covers the
    // blocks together.
    std::size_t bytes = 0;
};

class Sink : public scpi::BlockSink {
public:
    explicit Sink(Counts* c) : c_(c) { ++c_->open; }
    // A sink may be destroyed only after an ending or after it refused data; anything else means
    // the session dropped a block silently.
    ~Sink() override { FUZZ_CHECK(ended_ || gaveUp_); }
    bool Data(const uint8_t*, std::size_t n) override {
        FUZZ_CHECK(!ended_);
        c_->bytes += n;
        // A total of exactly 65536 is still accepted; the first byte beyond it makes the sink
        // refuse, which exercises the session's handling of a false return.
        if (c_->bytes > (1u << 16)) {
            gaveUp_ = true;
            return false;
        }
        return true;
    }
    void End() override { Finish(); }
    void Abort(const std::string&) override { Finish(); }

private:
    // Both kinds of ending come here, so End followed by Abort fails the check just as two End
    // calls do.
    void Finish() {
        FUZZ_CHECK(!ended_);
        ended_ = true;
        --c_->open;
    }
    Counts* c_;
    bool ended_ = false;
    bool gaveUp_ = false;
};

// The TRACe row keeps the counts pointer, so counts must outlive any table built from these rows.
std::vector<scpi::Row> Rows(Counts* counts) {
    std::vector<scpi::Row> rows = scpi::StandardRows();
    rows.push_back(scpi::Row{"[SOURce#]:FREQuency[:CW]",
                             [](scpi::Call& c) {
                                 double v = 0;
                                 if (c.Count(1, 1)) {
                                     c.Number(0, scpi::NumberLimits{1, 1e9, 1e6, "HZ"}, &v);
                                 }
                             },
                             [](scpi::Call& c) { c.ReplyNumber(1e6 * c.suffix(0)); }, nullptr,
                             scpi::kChanges, 2});
    rows.push_back(scpi::Row{"OUTPut#[:STATe]",
                             [](scpi::Call& c) {
                                 bool b = false;
                                 // The && keeps Bool from running when the count check has failed.
                                 c.Count(1, 1) && c.Bool(0, &b);
                             },
                             [](scpi::Call& c) { c.ReplyBool(true); }, nullptr, 0, 4});
    rows.push_back(scpi::Row{"ROSCillator:SOURce",
                             [](scpi::Call& c) {
                                 std::size_t i = 0;
                                 c.Count(1, 1) && c.Choice(0, {"INTernal", "EXTernal"}, &i);
                             },
                             [](scpi::Call& c) { c.Reply("INT"); }});
    rows.push_back(scpi::Row{"MMEMory:STORe:STATe", [](scpi::Call& c) {
                                 std::string s;
                                 int64_t n = 0;
                                 c.Count(2, 2) && c.Integer(0, 0, 9, &n) && c.String(1, &s);
                             }});
    rows.push_back(scpi::Row{"*IDN", nullptr, [](scpi::Call& c) { c.Reply("A,B,0,1"); }, nullptr,
                             scpi::kIndefiniteResponse});
    // The query's reply starts with a NUL byte, hence the explicit length of 3.
    rows.push_back(scpi::Row{"TRACe[:DATA]",
                             [](scpi::Call& c) {
                                 for (std::size_t i = 0; i < c.params().size(); ++i) {
                                     double v = 0;
                                     if (!c.Number(i, scpi::NumberLimits{-1, 1, 0, "V"}, &v)) {
                                         // Stops at the first bad value, so the parameters after
                                         // it are not parsed.
                                         break;
                                     }
                                 }
                             },
                             [](scpi::Call& c) { c.ReplyBlock("\0\1\2", 3); },
                             [counts](scpi::Call& c, int64_t) -> std::unique_ptr<scpi::BlockSink> {
                                 if (c.params().size() > 1) {
                                     c.Fail(scpi::kParameterNotAllowed);
                                     // No Sink is built on this path, so open is not raised and no
                                     // ending is owed.
                                     return nullptr;
                                 }
                                 return std::make_unique<Sink>(counts);
                             },
                             scpi::kChanges});
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // The + 1 maps 0-255 to 1-256; a piece of 0 would keep the feeding loop from advancing.
    const std::size_t piece = static_cast<std::size_t>(in.U8()) + 1;
    const uint8_t small = in.U8();
    std::size_t n = 0;
    const uint8_t* rest = in.Rest(&n);

    Counts counts;
    {
        scpi::Table t(Rows(&counts));
        scpi::Limits lim;
        // Small limits let short inputs reach the bounds.
        if (small & 1) {
            lim.maxUnit = 64;
            lim.maxBlock = 512;
            lim.errorQueue = 4;
            lim.maxPendingOutput = 128;
        }
        scpi::Session s(t, lim);
        bool locked = (small & 2) != 0;
        s.mayChange = [locked](std::string* why) {
            *why = "locked";
            return !locked;
        };
        std::size_t maxOutput = 0;
        for (std::size_t i = 0; i < n && !s.closing(); i += piece) {
            s.Feed(reinterpret_cast<const char*>(rest + i), std::min(piece, n - i));
            // Measured before the clear below, so the peak is recorded. With pieces of 4 and n =
            // 10 the feeds are 4, 4 and 2 bytes, and only the second is followed by a clear.
            maxOutput = std::max(maxOutput, s.output().size());
            // A client that reads half of the time.
            if ((i / piece) % 2 == 1) {
                s.output().clear();
            }
            FUZZ_CHECK(s.errors().Count() <= lim.errorQueue);
        }
        // Must come before the session is destroyed: a block cut off by the end of the input still
        // needs its ending.
        s.Eof();
        FUZZ_CHECK(maxOutput <= lim.maxPendingOutput + lim.maxUnit + 4096 + n);
        while (s.errors().Count() > 0) {
            const std::string e = s.errors().Next();
            FUZZ_CHECK(!e.empty() && e.find('\n') == std::string::npos);
        }
    }
    // Checked outside the scope, when the session and its sinks are gone; a nonzero count is a
    // block that never ended.
    FUZZ_CHECK(counts.open == 0);
    return 0;
}
