// Expected-trace helpers: matching rules and the diff a failing comparison prints.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "TraceMatchers.h"
#include "hostkit/VirtualBoard.h"

namespace mdac::testbed {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// A board with a short known history: read 5/0 (0x10), write 5/0 (0x11), buffer write 5/1.
class TraceHelpers : public ::testing::Test {
protected:
    // The order here fixes the trace indexes [0] to [2] that the tests name. Set() leaves no trace
    // entry, so the starting value does not shift them.
    void SetUp() override {
        board.Set(5, 0, 0x10);
        // The value passed in is 0, but the trace records what the read returned, 0x10.
        Do(RegReadInd, 0, 0);
        Do(RegWriteInd, 0, 0x11);
        RegAccess a{3, 5, 1, 0, data, sizeof data};
        board.Callback()(board.Context(), 0, RegWriteDirBuf, &a);
    }
    // Uses slot 3 and unit 5 throughout; the slot cases below depend on that number.
    void Do(uint32_t op, uint32_t reg, uint32_t val) {
        RegAccess a{3, 5, reg, val, nullptr, 0};
        board.Callback()(board.Context(), 0, op, &a);
    }
    VirtualBoard board;
    // A member rather than a local of SetUp(), so that its address is still valid when a test
    // compares the recorded buffer pointer. Its size is the 6 in WrBuf(5, 1, 6).
    uint8_t data[6] = {};
};

TEST_F(TraceHelpers, MatchingTraceGivesNoDiff) {
    EXPECT_EQ("", DiffTrace(board.Trace(), {RdInd(5, 0, 0x10), WrInd(5, 0, 0x11), WrBuf(5, 1, 6)}));
    // Optional fields: any read value, slot, buffer address, status.
    EXPECT_EQ("", DiffTrace(board.Trace(), {RdInd(5, 0).Slot(3), WrInd(5, 0, 0x11).Status(0),
                                            WrBuf(5, 1, 6).Buf(data)}));
    ExpectTrace(board, {RdInd(5, 0, 0x10), WrInd(5, 0, 0x11), WrBuf(5, 1, 6)});
    // A buffer write counts as a write; only the read is dropped before comparing.
    ExpectWrites(board, {WrInd(5, 0, 0x11), WrBuf(5, 1, 6)});
    // The listed accesses must occur in this order, but others may lie between them, here the
    // write at [1].
    ExpectTraceContains(board, {RdInd(5, 0), WrBuf(5, 1, 6)});
}

// Each of these differs from the trace in one field.
struct MismatchCase {
    const char* name;
    Expected wrong; // replaces the middle access (the write)
};

// TraceHelpers already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TraceMismatch : public TraceHelpers, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(TraceMismatch, IsReportedAsOneMissingAndOneExtraLine) {
    std::string diff =
        DiffTrace(board.Trace(), {RdInd(5, 0, 0x10), GetParam().wrong, WrBuf(5, 1, 6)});
    // A "-" line is an expected access that did not occur and has no index. A "+" line is one that
    // occurred unexpectedly, with its index in the real trace.
    EXPECT_THAT(diff, HasSubstr("  - " + FormatExpected(GetParam().wrong)));
    EXPECT_THAT(diff, HasSubstr("  + [1] " + FormatAccess(board.Trace()[1])));
    // The accesses that match stay common lines.
    EXPECT_THAT(diff, HasSubstr("    [0] " + FormatAccess(board.Trace()[0])));
    EXPECT_THAT(diff, HasSubstr("    [2] " + FormatAccess(board.Trace()[2])));
}

// The recorded write is unit 5, register 0, value 0x11, slot 3, status 0. Each row changes one of
// these or the operation, so a field that the comparison skipped would fail its own row.
const MismatchCase kMismatches[] = {
    {"Value", WrInd(5, 0, 0x12)},        {"Unit", WrInd(4, 0, 0x11)},
    {"Register", WrInd(5, 1, 0x11)},     {"Operation", RdInd(5, 0, 0x11)},
    {"Slot", WrInd(5, 0, 0x11).Slot(4)}, {"Status", WrInd(5, 0, 0x11).Status(1)},
};

INSTANTIATE_TEST_SUITE_P(Fields, TraceMismatch, ::testing::ValuesIn(kMismatches),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TraceHelpers, MissingAndExtraAccessesShowAsSingleLines) {
    // The diff realigns after a gap: the buffer write is fourth in the expected list and third in
    // the trace, yet it still pairs up, so no "+" line appears.
    std::string missing = DiffTrace(
        board.Trace(), {RdInd(5, 0, 0x10), WrInd(5, 0, 0x11), WrInd(5, 7, 1), WrBuf(5, 1, 6)});
    EXPECT_THAT(missing, HasSubstr("expected 4 accesses, got 3"));
    EXPECT_THAT(missing, HasSubstr("  - " + FormatExpected(WrInd(5, 7, 1))));
    EXPECT_THAT(missing, Not(HasSubstr("  +")));
    std::string extra = DiffTrace(board.Trace(), {RdInd(5, 0, 0x10), WrBuf(5, 1, 6)});
    EXPECT_THAT(extra, HasSubstr("  + [1] " + FormatAccess(board.Trace()[1])));
    EXPECT_THAT(extra, Not(HasSubstr("  -")));
}

TEST_F(TraceHelpers, ExpectTraceFailsWithTheDiff) {
    // The macro passes only if the statement causes exactly one non-fatal failure whose message
    // contains the text.
    EXPECT_NONFATAL_FAILURE(ExpectTrace(board, {RdInd(5, 0, 0x10), WrBuf(5, 1, 6)}), "+ [1] WrInd");
    EXPECT_NONFATAL_FAILURE(ExpectWrites(board, {WrInd(5, 0, 0x99), WrBuf(5, 1, 6)}),
                            "- WrInd   unit 5 reg 0x0 val 0x99");
    // The buffer write is found at [2], the end of the trace, so no read can follow it and the
    // search stops after one match.
    EXPECT_NONFATAL_FAILURE(ExpectTraceContains(board, {WrBuf(5, 1, 6), RdInd(5, 0)}),
                            "found the first 1 of 2");
}

TEST_F(TraceHelpers, Matchers) {
    EXPECT_THAT(board.Trace(), TraceIs({RdInd(5, 0, 0x10), WrInd(5, 0, 0x11), WrBuf(5, 1, 6)}));
    // TraceIs() wants the whole trace; a correct beginning is not enough.
    EXPECT_THAT(board.Trace(), Not(TraceIs({RdInd(5, 0, 0x10)})));
    EXPECT_THAT(board.Trace(), TraceContains({RdInd(5, 0, 0x10), WrBuf(5, 1, 6)}));
    EXPECT_THAT(board.Trace(), Not(TraceContains({WrBuf(5, 1, 6), RdInd(5, 0, 0x10)})));
    EXPECT_THAT(board.Trace(), Contains(IsAccess(WrInd(5, 0, 0x11))));
    EXPECT_THAT(board.Trace(), Not(Contains(IsAccess(WrInd(5, 0, 0x12)))));
    ::testing::StringMatchResultListener listener;
    // The expected write pairs with [1], which leaves the read at [0] as an extra line in the
    // explanation.
    EXPECT_FALSE(
        ::testing::ExplainMatchResult(TraceIs({WrInd(5, 0, 0x11)}), board.Trace(), &listener));
    EXPECT_THAT(listener.str(), HasSubstr("+ [0] RdInd"));
}

TEST_F(TraceHelpers, Filters) {
    EXPECT_EQ("", DiffTrace(Writes(board.Trace()), {WrInd(5, 0, 0x11), WrBuf(5, 1, 6)}));
    // Both unit and register must fit, so the buffer write to register 1 of the same unit is left
    // out.
    EXPECT_EQ("", DiffTrace(OnRegister(board.Trace(), 5, 0), {RdInd(5, 0), WrInd(5, 0, 0x11)}));
    EXPECT_TRUE(OnUnit(board.Trace(), 4).empty());
    EXPECT_EQ(3u, OnUnit(board.Trace(), 5).size());
}

TEST(TraceFormat, ReadableLines) {
    // The last number is the earlier register value. It equals the value read, and the line shows
    // no "(was ...)" part.
    Access rd{RegReadInd, 1, 5, 0x100, 12, nullptr, 0, 12};
    EXPECT_EQ("RdInd   unit 5 reg 0x100 val 0xC slot 1", FormatAccess(rd));
    // Here the earlier value 0x10 and a non-zero status are given, and both are printed.
    Access wr{RegWriteInd, 2, 2, 4, 0x30, nullptr, 0, 0x10, 0xC0DE0001u};
    EXPECT_EQ("WrInd   unit 2 reg 0x4 val 0x30 (was 0x10) slot 2 -> status 0xC0DE0001",
              FormatAccess(wr));
    // An operation code without a name is printed as its number.
    Access odd{9, 0, 0, 0, 0, nullptr, 0, 0};
    EXPECT_THAT(FormatAccess(odd), HasSubstr("op9"));
    EXPECT_EQ("RdDir   unit 5 reg 0x0 val *", FormatExpected(RdDir(5, 0)));
    // The text stands behind a four-character indent, which substr() skips.
    EXPECT_EQ("(no accesses)", DumpTrace({}).substr(4, 13));
}

} // namespace
} // namespace mdac::testbed
