// The streaming session over a small command table: header forms and paths, compound
// messages, blocks in pieces, the bounds, the query errors and the status registers. Every
// message is also fed one byte at a time, which must give the same result as one piece.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scpi/Errors.h"
#include "scpi/Session.h"
#include "scpi/Standard.h"

namespace mdac::scpi {
namespace {

// What the handlers saw, in order: one line per call.
struct Log {
    std::vector<std::string> calls;
    // One entry per Data call, so the largest entry shows how much the session ever handed over at
    // once.
    std::vector<std::size_t> pieceSizes;
    // Bytes of every block appended together and never cleared, so the size that End logs is a
    // running total. It equals the block's own length only while a log sees a single block.
    std::string blockBytes;
};

// Writes into a Log it does not own. The tests declare the Log before the Table and the Session,
// so it is destroyed after them and the pointer stays valid even if a sink is still open when the
// session goes away.
class RecordingSink : public BlockSink {
public:
    RecordingSink(Log* log, std::string name) : log_(log), name_(std::move(name)) {}
    // Accepts every piece, so an abort in the log comes from the session and not from a refusal by
    // this sink.
    bool Data(const uint8_t* b, std::size_t n) override {
        log_->pieceSizes.push_back(n);
        log_->blockBytes.append(reinterpret_cast<const char*>(b), n);
        return true;
    }
    void End() override {
        log_->calls.push_back(name_ + " end " + std::to_string(log_->blockBytes.size()));
    }
    void Abort(const std::string& why) override { log_->calls.push_back(name_ + " abort: " + why); }

private:
    Log* log_;
    std::string name_;
};

// Adds the test commands to the standard rows. Fields are positional: pattern, command handler,
// query handler, block handler, flags, highest suffix. A null handler means the row lacks that
// form, which is why SYST:BEEP? is an undefined header. The handlers keep the raw log pointer, so
// the Log must outlive the table.
std::vector<Row> TestRows(Log* log) {
    std::vector<Row> rows = StandardRows();
    // Builds a handler that logs its name, two suffixes and the parameters. Only the name pointer
    // is captured, so pass string literals.
    const auto record = [log](const char* name) {
        return [log, name](Call& c) {
            std::string s = name;
            // Two suffixes are logged for every row, even one without a # in its pattern. One that
            // was not sent reads as 1, so OUTP2 ON gives "outp 2 1 [ON]" and FREQ 1 gives "freq 1
            // 1 [1]".
            for (std::size_t i = 0; i < 2; ++i) {
                s += " " + std::to_string(c.suffix(i));
            }
            for (const Param& p : c.params()) {
                // The brackets show where each parameter starts and ends. The text of a string
                // comes without its quotes: 'x;y' is logged as [x;y].
                s += " [" + p.text + "]";
            }
            log->calls.push_back(s);
        };
    };
    // FREQ carries kChanges and VOLT does not. The guard test counts on this difference, so keep
    // it when editing the rows.
    rows.push_back(Row{"[SOURce]:FREQuency[:CW]", record("freq"), [](Call& c) { c.Reply("1e6"); },
                       nullptr, kChanges});
    rows.push_back(Row{"[SOURce]:VOLTage", record("volt"), [](Call& c) { c.Reply("2"); }});
    // The last field allows suffixes up to 4, so OUTP5 is refused with kHeaderSuffixOutOfRange.
    // The query replies with the suffix it was given, which shows that OUTP? without a number
    // means output 1.
    rows.push_back(Row{"OUTPut#[:STATe]", record("outp"), [](Call& c) { c.ReplyInt(c.suffix(0)); },
                       nullptr, 0, 4});
    rows.push_back(Row{"OUTPut#:POLarity", record("pol"), nullptr, nullptr, 0, 4});
    rows.push_back(Row{"SYSTem:BEEPer", record("beep")});
    // After a response with this flag, a further query in the same message is refused: *IDN?;*OPC?
    // outputs only the identification.
    rows.push_back(Row{"*IDN", nullptr, [](Call& c) { c.Reply("MAKER,MODEL,0,1.0"); }, nullptr,
                       kIndefiniteResponse});
    rows.push_back(Row{"*RST", record("rst"), nullptr, nullptr, kChanges});
    // This row takes both plain parameters and a block. The data decides: 0.5,-0.5 goes to the
    // "ascii" handler, while #15hello goes to the block handler and its sink.
    rows.push_back(Row{"TRACe:DATA", record("ascii"), [](Call& c) { c.ReplyBlock("abc", 3); },
                       [log](Call& c, int64_t len) -> std::unique_ptr<BlockSink> {
                           // The length is -1 for an indefinite block (#0). The parameters counted
                           // are those sent ahead of the block: 1,2,#210... logs "block 10 params
                           // 2".
                           log->calls.push_back("block " + std::to_string(len) + " params " +
                                                std::to_string(c.params().size()));
                           return std::make_unique<RecordingSink>(log, "trace");
                       },
                       kChanges});
    // A handler that refuses the block with an error and no sink. The session then has to skip the
    // block's bytes itself, so that a following *OPC? still runs.
    rows.push_back(
        Row{"MEMory:DATA", nullptr, nullptr, [](Call& c, int64_t) -> std::unique_ptr<BlockSink> {
                c.Fail(kExecutionError, "refused");
                return nullptr;
            }});
    return rows;
}

// Copies of everything a run left behind, so it can be checked after the session and the log are
// gone.
struct Outcome {
    std::vector<std::string> calls;
    std::string output;
    std::vector<std::string> errors;
    bool closing = false;
    std::string blockBytes;
    std::size_t largestPiece = 0;
};

// Feeds the input in pieces of `piece` bytes (0: whole), then reads the error queue.
Outcome Drive(const std::string& input, std::size_t piece, const Limits& limits = {},
              bool eof = false) {
    Log log;
    Table table(TestRows(&log));
    Session s(table, limits);
    // Empty input with piece 0 would give a step of 0, but the loop below does not run then, so it
    // cannot spin.
    const std::size_t step = piece == 0 ? input.size() : piece;
    for (std::size_t i = 0; i < input.size(); i += step) {
        s.Feed(input.data() + i, std::min(step, input.size() - i));
    }
    if (eof) {
        s.Eof();
    }
    Outcome r;
    r.calls = log.calls;
    r.output = s.output();
    r.closing = s.closing();
    r.blockBytes = log.blockBytes;
    for (std::size_t n : log.pieceSizes) {
        r.largestPiece = std::max(r.largestPiece, n);
    }
    // Drains what is still queued after the input. Errors that the input itself read with
    // SYST:ERR? are gone by now, so the ErrorQueueByQuery case expects an empty list.
    while (s.errors().Count() > 0) {
        r.errors.push_back(s.errors().Next());
    }
    return r;
}

// The code of each queued error.
std::vector<int> Codes(const Outcome& r) {
    std::vector<int> out;
    for (const std::string& e : r.errors) {
        // stoi stops at the comma after the number, so -113,"Undefined header; FOO" yields -113.
        out.push_back(std::stoi(e));
    }
    return out;
}

// One input and all it must cause. The name becomes part of the gtest name, so it must be unique
// and use only letters, digits and underscores. The errors are the codes left in the queue at the
// end.
struct MessageCase {
    const char* name;
    std::string input;
    std::vector<std::string> calls;
    std::string output;
    std::vector<int> errors;
};

class Messages : public ::testing::TestWithParam<MessageCase> {};

// Each piece size gets a fresh session, so nothing carries over between runs. Size 1 splits the
// input at every possible place, inside headers, length digits and CR LF pairs. Size 7 mixes whole
// and split tokens.
TEST_P(Messages, WholeAndBytewiseAgree) {
    const MessageCase& c = GetParam();
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
        const Outcome r = Drive(c.input, piece);
        EXPECT_EQ(r.calls, c.calls) << "piece " << piece;
        EXPECT_EQ(r.output, c.output) << "piece " << piece;
        EXPECT_EQ(Codes(r), c.errors)
            << "piece " << piece << ": " << (r.errors.empty() ? "" : r.errors[0]);
    }
}

// In a block header the first digit tells how many length digits follow: #15hello is one digit, 5
// bytes, and #210 is two digits, 10 bytes. Those ten bytes, ;;x, a newline and 012345, hold
// separators that must not end the message. An indefinite block ends at the newline, and the CR
// before it counts as data, so ab;c plus CR logs 5 bytes. BinaryBytes builds its string with an
// explicit length because a plain literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Syntax, Messages,
    ::testing::Values(
        MessageCase{"ShortLongAnyCase",
                    "SOUR:FREQ 1;:source:frequency:cw 2\n",
                    {"freq 1 1 [1]", "freq 1 1 [2]"},
                    "",
                    {}},
        MessageCase{"OptionalNodesLeftOut", "FREQ 1 MHZ\r\n", {"freq 1 1 [1 MHZ]"}, "", {}},
        MessageCase{"Suffixes",
                    "OUTP2 ON;:OUTPut4:STAT OFF;:OUTP?\n",
                    {"outp 2 1 [ON]", "outp 4 1 [OFF]"},
                    "1\n",
                    {}},
        MessageCase{"RelativePathKeepsTheSuffix",
                    "OUTP3:STAT ON;POL NORM\n",
                    {"outp 3 1 [ON]", "pol 3 1 [NORM]"},
                    "",
                    {}},
        MessageCase{"RelativeFallsBackToRoot",
                    "SOUR:FREQ 1;VOLT 2;SYST:BEEP\n",
                    {"freq 1 1 [1]", "volt 1 1 [2]", "beep 1 1"},
                    "",
                    {}},
        MessageCase{"CommonCommandKeepsPath",
                    "OUTP2:STAT ON;*RST;POL INV\n",
                    {"outp 2 1 [ON]", "rst 1 1", "pol 2 1 [INV]"},
                    "",
                    {}},
        MessageCase{"QueriesJoinedBySemicolon", "FREQ?;VOLT?;*OPC?\n", {}, "1e6;2;1\n", {}},
        MessageCase{"EachMessageItsOwnLine", "FREQ?\nVOLT?\n", {}, "1e6\n2\n", {}},
        MessageCase{"EmptyMessagesIgnored", "\n\r\n  \n*OPC?;\n", {}, "1\n", {}},
        MessageCase{"SuffixOutOfRange", "OUTP5 ON\n", {}, "", {kHeaderSuffixOutOfRange}},
        MessageCase{"SuffixWhereNone", "SOUR2:VOLT 1\n", {}, "", {kHeaderSuffixOutOfRange}},
        MessageCase{"Undefined", "SOUR:FREQX 1;VOLT 3\n", {"volt 1 1 [3]"}, "", {kUndefinedHeader}},
        MessageCase{"NotAShortForm", "SOURC:FREQ 1\n", {}, "", {kUndefinedHeader}},
        MessageCase{"NoQueryForm", "SYST:BEEP?\n", {}, "", {kUndefinedHeader}},
        MessageCase{"MnemonicTooLong", "SOURCEFREQUENCY 1\n", {}, "", {kMnemonicTooLong}},
        MessageCase{"DoubleColon", "SOUR::FREQ 1\n", {}, "", {kSyntaxError}},
        MessageCase{"HeaderSeparator", "FREQ,1\n", {}, "", {kHeaderSeparatorError}},
        MessageCase{"StringWithSeparators",
                    "VOLT \"a;b\nc\"\n",
                    {},
                    "",
                    {kInvalidStringData, kHeaderSeparatorError}},
        MessageCase{"QuotedSemicolon", "VOLT 'x;y'\n", {"volt 1 1 [x;y]"}, "", {}},
        MessageCase{"AfterIdnNoQuery",
                    "*IDN?;*OPC?\n",
                    {},
                    "MAKER,MODEL,0,1.0\n",
                    {kQueryUnterminatedAfterIndefinite}},
        MessageCase{"ErrorQueueByQuery",
                    "FOO\nSYST:ERR?;:SYST:ERR:NEXT?\n",
                    {},
                    "-113,\"Undefined header; FOO\";0,\"No error\"\n",
                    {}},
        MessageCase{
            "DefiniteBlock", "TRAC:DATA #15hello\n", {"block 5 params 0", "trace end 5"}, "", {}},
        MessageCase{"BlockAfterParams",
                    "TRAC:DATA 1,2,#210;;x\n012345;*OPC?\n",
                    {"block 10 params 2", "trace end 10"},
                    "1\n",
                    {}},
        MessageCase{"EmptyBlock", "TRAC:DATA #10\n", {"block 0 params 0", "trace end 0"}, "", {}},
        MessageCase{"IndefiniteBlock",
                    "TRAC:DATA #0ab;c\r\n*OPC?\n",
                    {"block -1 params 0", "trace end 5"},
                    "1\n",
                    {}},
        MessageCase{"BlockResponse", "TRAC:DATA?\n", {}, "#13abc\n", {}},
        MessageCase{"BlockNotAllowed", "VOLT #13abc;VOLT?\n", {}, "2\n", {kBlockDataNotAllowed}},
        MessageCase{
            "BlockRefusedByHandler", "MEM:DATA #13abc;*OPC?\n", {}, "1\n", {kExecutionError}},
        MessageCase{"ShortLengthDigits", "TRAC:DATA #3ab\n*OPC?\n", {}, "1\n", {kInvalidBlockData}},
        MessageCase{"DataAfterBlock",
                    "TRAC:DATA #12ab x\n*OPC?\n",
                    {"block 2 params 0", "trace abort: data after the block"},
                    "1\n",
                    {kParameterNotAllowed}},
        MessageCase{"NonDecimalIsNoBlock", "VOLT #H10\n", {"volt 1 1 [#H10]"}, "", {}},
        MessageCase{
            "AsciiListWithoutBlock", "TRAC:DATA 0.5,-0.5\n", {"ascii 1 1 [0.5] [-0.5]"}, "", {}},
        MessageCase{"BinaryBytes",
                    std::string("TRAC:DATA #14\n\0;\xff\n", 19),
                    {"block 4 params 0", "trace end 4"},
                    "",
                    {}}),
    [](const ::testing::TestParamInfo<MessageCase>& i) { return std::string(i.param.name); });

TEST(SessionBlocks, ABlockReachesTheHandlerInPiecesNoLargerThanTheInput) {
    std::string data;
    for (int i = 0; i < 100000; ++i) {
        // The cast keeps the low byte of i * 7. As 7 is odd, this runs through all 256 byte
        // values, newline and semicolon included, so only the length can mark the block's end.
        data += static_cast<char>(i * 7);
    }
    // #6100000 means six length digits, then 100000 bytes.
    const std::string msg = "TRAC:DATA #6100000" + data + "\n";
    const Outcome r = Drive(msg, 4096);
    EXPECT_EQ(r.blockBytes, data);
    // The session may not gather the block into a larger buffer: with 4096 bytes fed at a time, no
    // Data call may exceed that.
    EXPECT_LE(r.largestPiece, 4096u);
    EXPECT_EQ(r.calls.back(), "trace end 100000");
}

TEST(SessionBounds, ALongLineIsAnOverrunAndTheNextMessageRuns) {
    Limits lim;
    lim.maxUnit = 64;
    // The unit outgrows 64 bytes while it is still arriving in pieces of 10, so the overrun must
    // be noticed before any separator is seen. VOLT 3 belongs to the same message and is lost with
    // it; *OPC? follows the newline and is answered.
    const Outcome r = Drive("VOLT " + std::string(1000, '1') + ";VOLT 3\n*OPC?\n", 10, lim);
    EXPECT_EQ(Codes(r), std::vector<int>{kInputBufferOverrun});
    EXPECT_TRUE(r.calls.empty()); // the rest of the overrun message is dropped
    EXPECT_EQ(r.output, "1\n");
    EXPECT_FALSE(r.closing);
}

TEST(SessionBounds, ABlockPastTheLimitClosesWithTooMuchData) {
    Limits lim;
    lim.maxBlock = 1000;
    // The header announces 1001 bytes against a limit of 1000. The length alone is enough to
    // refuse, so the block handler is not called, and *OPC? gets no answer because the session is
    // closing.
    const Outcome r = Drive("TRAC:DATA #41001xxxx\n*OPC?\n", 0, lim);
    EXPECT_TRUE(r.closing);
    EXPECT_EQ(Codes(r), std::vector<int>{kTooMuchData});
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(r.calls.empty());
    // An indefinite block announces no length, so its sink is already open when the count passes
    // 1000. The sink must then be told through Abort.
    const Outcome ind = Drive("TRAC:DATA #0" + std::string(2000, 'x'), 100, lim);
    EXPECT_TRUE(ind.closing);
    EXPECT_EQ(ind.calls.back(), "trace abort: too much data");
}

TEST(SessionBounds, APartialBlockThenEndOfInputAborts) {
    // Ten bytes are announced and three arrive before the end of input, so the open sink gets
    // Abort and never End.
    const Outcome r = Drive("TRAC:DATA #210abc", 0, {}, true);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"block 10 params 0",
                                                 "trace abort: the client closed the connection "
                                                 "inside the block"}));
}

TEST(SessionBounds, AnUnterminatedQueryAtEndOfInputIsUnterminated) {
    // Without a newline the message is incomplete. At the end of input an unfinished query queues
    // an error, while an unfinished command is dropped without one.
    EXPECT_EQ(Codes(Drive("*OPC?", 0, {}, true)), std::vector<int>{kQueryUnterminated});
    EXPECT_EQ(Codes(Drive("SOUR:FREQ 1", 0, {}, true)), std::vector<int>{});
    EXPECT_TRUE(Drive("SOUR:FREQ 1", 0, {}, true).calls.empty()); // never run half a message
}

TEST(SessionBounds, UnreadResponsesAreDroppedWithQueryInterrupted) {
    Limits lim;
    // Each FREQ? adds the four bytes "1e6" and a newline, and nothing reads the output during the
    // single Feed. Twenty replies would make 80 bytes.
    lim.maxPendingOutput = 10;
    std::string in;
    for (int i = 0; i < 20; ++i) {
        in += "FREQ?\n";
    }
    const Outcome r = Drive(in, 0, lim);
    // One reply may cross the limit before the session reacts, hence the extra 4 bytes.
    EXPECT_LE(r.output.size(), 10u + 4u);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(Codes(r)[0], kQueryInterrupted);
}

TEST(SessionBounds, TheQueueOverflowsIntoMinus350) {
    std::string in;
    for (int i = 0; i < 100; ++i) {
        in += "NOPE\n";
    }
    const Outcome r = Drive(in + "SYST:ERR:COUN?\n", 0);
    // Of 100 errors the queue keeps 32, and its newest entry is replaced by the overflow error.
    // Asking for the count removes nothing, so that entry is still last when Drive drains the
    // queue.
    EXPECT_EQ(r.output, "32\n");
    EXPECT_EQ(Codes(r).back(), kQueueOverflow);
}

TEST(SessionGuard, ChangingRowsAskTheGuardQueriesDoNot) {
    Log log;
    Table table(TestRows(&log));
    Session s(table);
    int asked = 0;
    // The session asks this before it runs a command form whose row has kChanges. Returning false
    // blocks the command, and the text in why becomes the detail of the -203 error.
    s.mayChange = [&asked](std::string* why) {
        ++asked;
        *why = "locked by 127.0.0.1:5";
        return false;
    };
    const std::string in = "FREQ 1;FREQ?;VOLT 2;TRAC:DATA #13abc;*RST\n";
    s.Feed(in.data(), in.size());
    // FREQ 1, the TRAC:DATA block and *RST ask. FREQ? does not, although its row has the flag, and
    // VOLT 2 does not because its row lacks it. The refused block never reaches its handler, so
    // only volt is logged.
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(log.calls, std::vector<std::string>{"volt 1 1 [2]"});
    EXPECT_EQ(s.output(), "1e6\n");
    EXPECT_EQ(s.errors().Next(), "-203,\"Command protected; locked by 127.0.0.1:5\"");
}

// *ESR? bits after errors of each class, the summary in *STB? through *ESE, *CLS.
TEST(SessionStatus, EventBitsEnablesAndTheStatusByte) {
    Log log;
    Table table(TestRows(&log));
    Session s(table);
    // Output piles up in the session, so it is cleared first to return only this message's reply.
    // The session itself is shared by all the steps, so their order matters.
    const auto ask = [&s](const std::string& m) {
        s.output().clear();
        s.Feed(m.data(), m.size());
        return s.output();
    };
    EXPECT_EQ(ask("*ESR?\n"), "128\n"); // power on, cleared by the read
    EXPECT_EQ(ask("*ESR?\n"), "0\n");
    // FOO raises a command error and the query after *IDN? a query error. OUTP 7 is valid, since 7
    // is a parameter here and not a suffix. The register therefore reads 32 + 4 = 36.
    ask("FOO\nOUTP 7\n*IDN?;*OPC?\n");
    EXPECT_EQ(ask("*ESR?\n"), std::to_string(kEsrCommandError | kEsrQueryError) + "\n");
    EXPECT_EQ(ask("*STB?\n"), "4\n"); // the error queue is not empty
    // 36 enables the command error (32) and query error (4) bits. *OPC sets bit 1, which the mask
    // leaves out, so the summary bit stays off.
    ask("*ESE 36;*OPC\n");
    EXPECT_EQ(ask("*ESE?\n"), "36\n");
    EXPECT_EQ(ask("*STB?\n"), "4\n"); // OPC is not enabled
    ask("FOO\n");
    EXPECT_EQ(ask("*STB?\n"), "36\n"); // ESB: command error enabled
    // Enabling the summary bit (32) for service requests adds 64 to the status byte: 36 + 64 =
    // 100.
    ask("*SRE 32\n");
    EXPECT_EQ(ask("*STB?\n"), "100\n"); // with RQS
    ask("*CLS\n");
    EXPECT_EQ(ask("*STB?;SYST:ERR?\n"), "0;0,\"No error\"\n");
    // The enable register has 8 bits, so 300 is out of range. *CLS and the read above emptied the
    // queue, which makes this error the next one out.
    ask("*ESE 300\n");
    EXPECT_EQ(s.errors().Next().substr(0, 4), "-222");
}

TEST(SessionStatus, OperationConditionsLatchThroughTheTransitionFilters) {
    Log log;
    Table table(TestRows(&log));
    Session s(table);
    uint16_t cond = 0;
    // The session calls this while it handles a message, so a change of cond below is seen at the
    // next query without further action.
    s.updateConditions = [&cond](StatusRegisters& st) { st.operation.SetCondition(cond); };
    const auto ask = [&s](const std::string& m) {
        s.output().clear();
        s.Feed(m.data(), m.size());
        return s.output();
    };
    // NTR is found relative to STAT:OPER. Bit 256 now reaches the summary and also latches on a
    // falling edge; the rising edge passes through the positive filter, which is not set here.
    ask("STAT:OPER:ENAB 256;NTR 256\n");
    cond = 256;
    EXPECT_EQ(ask("STAT:OPER:COND?\n"), "256\n");
    // 128 is the operation summary bit, on because the latched event is also enabled.
    EXPECT_EQ(ask("*STB?\n"), "128\n");
    EXPECT_EQ(ask("STAT:OPER?\n"), "256\n"); // read clears the event
    EXPECT_EQ(ask("STAT:OPER:EVEN?\n"), "0\n");
    cond = 0;
    EXPECT_EQ(ask("STAT:OPER?\n"), "256\n"); // the falling edge through NTR
    ask("STAT:PRES\n");
    // The leading colon returns to the root, since the path is still STAT:OPER. After the preset,
    // rising edges pass for all 15 usable bits (32767) and falling edges for none.
    EXPECT_EQ(ask("STAT:OPER:ENAB?;PTR?;NTR?;:STAT:QUES:ENAB?\n"), "0;32767;0;0\n");
    EXPECT_EQ(ask("SYST:VERS?\n"), "1999.0\n");
}

TEST(TableTest, BadPatternsAreRefusedAtConstruction) {
    // In order: an empty pattern, a bracket never closed, an empty node and a character not
    // allowed in a mnemonic. The row has a handler, so only the pattern can be at fault.
    for (const char* p : {"", "[SOURce:FREQ", "SOUR::FREQ", "SOUR:FR-EQ"}) {
        EXPECT_THROW(Table(std::vector<Row>{Row{p, [](Call&) {}}}), std::invalid_argument) << p;
    }
}

TEST(TableTest, AHandlerExceptionBecomesASystemError) {
    Table table(std::vector<Row>{Row{"BOOM", [](Call&) { throw std::runtime_error("bad"); }}});
    Session s(table);
    // Feed must catch what a handler throws. The exception's text becomes the detail of the -310
    // error.
    s.Feed("BOOM\n", 5);
    EXPECT_EQ(s.errors().Next(), "-310,\"System error; bad\"");
}

} // namespace
} // namespace mdac::scpi
