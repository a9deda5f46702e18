// The virtual board as the driver sees it: the four register operations, the unit map, the
// host context and what the trace records of each access.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "TraceMatchers.h"
#include "hostkit/VirtualBoard.h"

namespace mdac::testbed {
namespace {

// One call of the host callback as the driver makes it.
uint32_t Call(VirtualBoard& board, uint32_t op, RegAccess& a) {
    // The record goes in by pointer, so whatever the callback writes to it is visible in the
    // caller's variable afterwards.
    return board.Callback()(board.Context(), 0, op, &a);
}

RegAccess Req(uint32_t slot, uint32_t unit, uint32_t reg, uint32_t val = 0, void* buf = nullptr,
              uint32_t bytes = 0) {
    return RegAccess{slot, unit, reg, val, buf, bytes};
}

// Sentinels a read must leave alone.
void* const kBufSentinel = reinterpret_cast<void*>(static_cast<uintptr_t>(0xB0F0));
constexpr uint32_t kBytesSentinel = 0xB7E5;

TEST(BoardUnitMap, DefaultPutsMainAndDacUnitsAwayFromUnitZero) {
    VirtualBoard board;
    for (uint32_t u = 0; u < VirtualBoard::kUnits; ++u) {
        // Unit 2 should answer 1, unit 5 should answer 12 and the others 0. The value is checked
        // through register 0x100 and through UnitId, so both views have to agree.
        uint32_t want = u == 2 ? 1u : u == 5 ? 12u : 0u;
        RegAccess a = Req(0, u, 0x100);
        ASSERT_EQ(0u, Call(board, RegReadInd, a)) << "unit " << u;
        EXPECT_EQ(want, a.val) << "unit " << u;
        EXPECT_EQ(want, board.UnitId(u));
    }
    // Units whose ID is 0 get no line in the description.
    EXPECT_EQ("unit  2: ID 1 (MainUnit)\nunit  5: ID 12 (DacUnit)\n", board.DescribeUnitMap());
}

TEST(BoardUnitMap, SetAndClearIds) {
    VirtualBoard board;
    board.ClearUnitIds();
    for (uint32_t u = 0; u < VirtualBoard::kUnits; ++u)
        EXPECT_EQ(0u, board.UnitId(u));
    board.SetUnitId(15, 12);
    board.SetUnitId(0, 1);
    RegAccess a = Req(0, 15, 0x100);
    Call(board, RegReadInd, a);
    EXPECT_EQ(12u, a.val);
    EXPECT_EQ(1u, board.Get(0, 0x100)); // Set/Get on 0x100 is the ID
    // Restoring the default replaces the whole map rather than adding to it: unit 15 loses the 12
    // set above and unit 5 gets its 12 back.
    board.SetDefaultUnitMap();
    EXPECT_EQ(0u, board.UnitId(15));
    EXPECT_EQ(12u, board.UnitId(5));
}

TEST(BoardUnitMap, IdRegisterIsReadOnlyThroughTheCallback) {
    VirtualBoard board;
    RegAccess w = Req(0, 5, 0x100, 99);
    // The write reports success but is dropped. The trace still shows the requested 99, with 12 as
    // the value before the access.
    EXPECT_EQ(0u, Call(board, RegWriteInd, w));
    EXPECT_EQ(12u, board.UnitId(5));
    ExpectTrace(board, {WrInd(5, 0x100, 99)});
    EXPECT_EQ(12u, board.Trace()[0].before);
}

// Each operation: what it does to the caller's record, to the registers and to the trace.
struct OpCase {
    const char* name;
    uint32_t op;
    uint32_t indirect, direct; // register contents before (unit 7, register 0x21)
    RegAccess req;
    RegAccess after; // the caller's record after the call
    uint32_t indirectAfter, directAfter;
    uint32_t before; // trace: register value before the access
};

class BoardOps : public ::testing::TestWithParam<OpCase> {};

TEST_P(BoardOps, RecordRegistersAndTrace) {
    const OpCase& c = GetParam();
    VirtualBoard board;
    board.Set(7, 0x21, c.indirect);
    board.SetDirect(7, 0x21, c.direct);
    RegAccess a = c.req;
    EXPECT_EQ(0u, Call(board, c.op, a));
    EXPECT_EQ(c.after.slot, a.slot);
    EXPECT_EQ(c.after.unit, a.unit);
    EXPECT_EQ(c.after.reg, a.reg);
    EXPECT_EQ(c.after.val, a.val);
    EXPECT_EQ(c.after.buf, a.buf);
    EXPECT_EQ(c.after.bytes, a.bytes);
    EXPECT_EQ(c.indirectAfter, board.Get(7, 0x21));
    EXPECT_EQ(c.directAfter, board.GetDirect(7, 0x21));
    ASSERT_EQ(1u, board.Trace().size());
    const Access& t = board.Trace()[0];
    // The trace entry is compared with the record after the call, not with the request. For a read
    // this means the traced val is the value returned, not the one passed in.
    EXPECT_EQ(c.op, t.op);
    EXPECT_EQ(a.slot, t.slot);
    EXPECT_EQ(a.unit, t.unit);
    EXPECT_EQ(a.reg, t.reg);
    EXPECT_EQ(a.val, t.val);
    EXPECT_EQ(a.buf, t.buf);
    EXPECT_EQ(a.bytes, t.bytes);
    EXPECT_EQ(c.before, t.before);
    EXPECT_EQ(0u, t.status);
}

// The case table below stores this array's address and the test compares it later, so the array
// has to outlive the table's initialization.
uint8_t g_data[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// Reads replace the 0xEEEE placeholder with the register's value and leave buf and bytes alone.
// WriteIndirect changes 0x1234 to 0xABCD and keeps the direct value. WriteBuffer changes neither
// register, and its trace takes the earlier value from the direct set, 0x5678.
const OpCase kOpCases[] = {
    {"ReadIndirect", RegReadInd, 0x1234, 0x5678,
     Req(3, 7, 0x21, 0xEEEE, kBufSentinel, kBytesSentinel),
     Req(3, 7, 0x21, 0x1234, kBufSentinel, kBytesSentinel), 0x1234, 0x5678, 0x1234},
    {"ReadDirect", RegReadDir, 0x1234, 0x5678,
     Req(3, 7, 0x21, 0xEEEE, kBufSentinel, kBytesSentinel),
     Req(3, 7, 0x21, 0x5678, kBufSentinel, kBytesSentinel), 0x1234, 0x5678, 0x5678},
    {"WriteIndirect", RegWriteInd, 0x1234, 0x5678, Req(3, 7, 0x21, 0xABCD), Req(3, 7, 0x21, 0xABCD),
     0xABCD, 0x5678, 0x1234},
    {"WriteBuffer", RegWriteDirBuf, 0x1234, 0x5678, Req(3, 7, 0x21, 0x77, g_data, 8),
     Req(3, 7, 0x21, 0x77, g_data, 8), 0x1234, 0x5678, 0x5678},
};

// The case name becomes part of the test name, so it may hold only letters, digits and underscores
// and must be unique in the table.
INSTANTIATE_TEST_SUITE_P(Ops, BoardOps, ::testing::ValuesIn(kOpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardRegisters, SparseUnsetReadZeroAndUnitsAreSeparate) {
    VirtualBoard board;
    // The highest possible register number is used with two units and both register sets. Each of
    // the three values must survive, and the neighbouring register must still read 0.
    board.Set(3, 0xFFFFFFFF, 1);
    board.Set(4, 0xFFFFFFFF, 2);
    board.SetDirect(3, 0xFFFFFFFF, 3);
    EXPECT_EQ(1u, board.Get(3, 0xFFFFFFFF));
    EXPECT_EQ(2u, board.Get(4, 0xFFFFFFFF));
    EXPECT_EQ(3u, board.GetDirect(3, 0xFFFFFFFF));
    EXPECT_EQ(0u, board.Get(3, 0xFFFFFFFE));
    EXPECT_EQ(0u, board.GetDirect(4, 0xFFFFFFFF));
    EXPECT_TRUE(board.Trace().empty()); // Get and Set are not traced
    board.Set(16, 1, 5);                // outside the board: ignored
    EXPECT_EQ(0u, board.Get(16, 1));
}

// Requests the board cannot serve: a nonzero status, nothing stored, and a trace line.
struct BadCase {
    const char* name;
    uint32_t op;
    uint32_t unit;
    uint32_t status;
};

class BoardBadRequests : public ::testing::TestWithParam<BadCase> {};

TEST_P(BoardBadRequests, FailAndAreRecorded) {
    const BadCase& c = GetParam();
    VirtualBoard board;
    RegAccess a = Req(1, c.unit, 0x21, 0x4444, kBufSentinel, kBytesSentinel);
    EXPECT_EQ(c.status, Call(board, c.op, a));
    EXPECT_EQ(0x4444u, a.val);
    EXPECT_EQ(kBufSentinel, a.buf);
    EXPECT_EQ(kBytesSentinel, a.bytes);
    // Scanning every valid unit catches a bad unit number that was wrapped onto a real one, such
    // as 16 landing on unit 0.
    for (uint32_t u = 0; u < VirtualBoard::kUnits; ++u) {
        EXPECT_EQ(0u, board.Get(u, 0x21));
        EXPECT_EQ(0u, board.GetDirect(u, 0x21));
    }
    ExpectTrace(board, {AnyOp(c.op, c.unit, 0x21).Status(c.status)});
}

// Each case has one thing wrong: the bad operations use the valid unit 5 and the bad units use
// valid operations. The table therefore does not settle which status wins when both are wrong.
const BadCase kBadCases[] = {
    {"Op1", 1, 5, kStatusBadOp},
    {"Op3", 3, 5, kStatusBadOp},
    {"Op4", 4, 5, kStatusBadOp},
    {"Op7", 7, 5, kStatusBadOp},
    {"OpAllOnes", 0xFFFFFFFF, 5, kStatusBadOp},
    {"ReadIndUnit16", RegReadInd, 16, kStatusBadUnit},
    {"ReadDirUnit16", RegReadDir, 16, kStatusBadUnit},
    {"WriteIndUnit16", RegWriteInd, 16, kStatusBadUnit},
    {"WriteBufUnitAllOnes", RegWriteDirBuf, 0xFFFFFFFF, kStatusBadUnit},
};

INSTANTIATE_TEST_SUITE_P(Requests, BoardBadRequests, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardContext, HostIdAtByteOffset48) {
    VirtualBoard board;
    board.SetHostId(0xA1B2C3D4);
    uint32_t word;
    // The ID is read at a raw byte offset, as code that knows only the context pointer would read
    // it; memcpy avoids any alignment or aliasing assumption.
    std::memcpy(&word, static_cast<const char*>(board.Context()) + SIDE_HOST_CONTEXT_ID_OFFSET,
                sizeof word);
    EXPECT_EQ(0xA1B2C3D4u, word);
    EXPECT_EQ(0xA1B2C3D4u, board.HostId());
}

TEST(BoardContext, EachBoardAnswersThroughItsOwnContext) {
    VirtualBoard a, b;
    a.Set(5, 1, 10);
    b.Set(5, 1, 20);
    EXPECT_EQ(a.Callback(), b.Callback());
    RegAccess r = Req(0, 5, 1);
    // The callback is the same function for both boards, so the context alone selects the board.
    // Calling through a with b's context must return b's 20 and leave a trace entry only in b.
    a.Callback()(b.Context(), 0, RegReadInd, &r);
    EXPECT_EQ(20u, r.val);
    EXPECT_TRUE(a.Trace().empty());
    EXPECT_EQ(1u, b.Trace().size());
}

TEST(BoardContext, UnusableContextOrRecordFailsWithoutCrashing) {
    VirtualBoard board;
    RegAccess r = Req(0, 5, 1);
    // This memory is readable but belongs to no board, so the callback has to recognize a foreign
    // context as well as a null one.
    uint8_t foreign[64] = {};
    EXPECT_EQ(kStatusBadContext, board.Callback()(nullptr, 0, RegReadInd, &r));
    EXPECT_EQ(kStatusBadContext, board.Callback()(foreign, 0, RegReadInd, &r));
    EXPECT_EQ(kStatusBadContext, board.Callback()(board.Context(), 0, RegReadInd, nullptr));
    EXPECT_TRUE(board.Trace().empty());
}

TEST(BoardContext, InitParamsCarryContextCallbackAndName) {
    VirtualBoard board;
    SideInitParams p = board.InitParams();
    EXPECT_EQ(board.Context(), p.hostContext);
    EXPECT_EQ(board.Callback(), p.callback);
    EXPECT_STREQ("CMODULE_0000", p.name);
    // The name is cut to 31 characters and stays terminated, which the std::string comparison
    // relies on.
    std::string longName(40, 'n');
    p = board.InitParams(longName.c_str());
    EXPECT_EQ(std::string(31, 'n'), std::string(p.name));
}

TEST(BoardTrace, ClearTraceTracingOffAndCount) {
    VirtualBoard board;
    RegAccess r = Req(0, 5, 1);
    Call(board, RegReadInd, r);
    Call(board, RegReadInd, r);
    board.ClearTrace();
    EXPECT_TRUE(board.Trace().empty());
    // Clearing the trace does not reset the access count.
    EXPECT_EQ(2u, board.AccessCount());
    board.SetTracing(false);
    r.val = 3;
    // With tracing off the write is still carried out and counted; only the trace entry is left
    // out.
    Call(board, RegWriteInd, r);
    EXPECT_TRUE(board.Trace().empty());
    EXPECT_EQ(3u, board.Get(5, 1));
    EXPECT_EQ(3u, board.AccessCount());
}

TEST(BoardTrace, HookSeesEachAccessAndMayChangeRegisters) {
    VirtualBoard board;
    std::vector<uint32_t> seen;
    // Like a self-clearing reset bit: whatever is written to bit 0 reads back as 0.
    board.OnAccess([&](const Access& a) {
        seen.push_back(a.op);
        if (a.op == RegWriteInd && a.reg == 0)
            board.Set(a.unit, 0, a.val & ~1u);
    });
    RegAccess r = Req(0, 5, 0, 3);
    Call(board, RegWriteInd, r);
    Call(board, RegReadInd, r);
    EXPECT_EQ(2u, r.val);
    EXPECT_EQ((std::vector<uint32_t>{RegWriteInd, RegReadInd}), seen);
    // Passing nullptr removes the hook, so the 1 written next keeps its low bit.
    board.OnAccess(nullptr);
    r.val = 1;
    Call(board, RegWriteInd, r);
    EXPECT_EQ(1u, board.Get(5, 0));
}

// Several host threads on one private board: each access is served whole and traced once.
TEST(BoardThreads, ConcurrentAccessesAreEachServedAndTraced) {
    VirtualBoard board;
    constexpr uint32_t kPerThread = 2000;
    auto worker = [&](uint32_t unit) {
        for (uint32_t r = 0; r < kPerThread; ++r) {
            // r stays below 2000, so r ^ 0x5500 is never 0 and a lost write cannot look like an
            // unset register. Each thread uses its own unit, so neither overwrites the other's
            // registers.
            RegAccess w = Req(unit, unit, 0x1000 + r, r ^ 0x5500);
            Call(board, RegWriteInd, w);
            RegAccess rd = Req(unit, unit, 0x1000 + r);
            Call(board, RegReadInd, rd);
        }
    };
    std::thread a(worker, 3), b(worker, 4);
    // Both threads must finish before the trace and registers are examined.
    a.join();
    b.join();
    // Two threads each make a write and a read per register: 2 * 2 * 2000 = 8000 entries.
    EXPECT_EQ(4 * kPerThread, board.Trace().size());
    for (uint32_t unit : {3u, 4u}) {
        // The two threads may interleave in any order, but filtering by unit restores one thread's
        // own sequence. Despite its name, reads holds writes too: register step r has its write at
        // 2r and its read at 2r + 1, so step 3 is entries 6 and 7.
        auto reads = OnUnit(board.Trace(), unit);
        ASSERT_EQ(2 * kPerThread, reads.size());
        for (uint32_t r = 0; r < kPerThread; ++r) {
            EXPECT_EQ(r ^ 0x5500, board.Get(unit, 0x1000 + r));
            EXPECT_EQ(r ^ 0x5500, reads[2 * r + 1].val) << "unit " << unit << " reg " << r;
        }
    }
}

} // namespace
} // namespace mdac::testbed
