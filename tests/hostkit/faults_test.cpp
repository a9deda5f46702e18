// Fault injection and capture of buffer writes.
#include <gtest/gtest.h>

#include "TraceMatchers.h"
#include "hostkit/VirtualBoard.h"

namespace mdac::testbed {
namespace {

constexpr uint32_t kErr = 0xC0DE0001u, kErr2 = 0xC0DE0002u;

// preset fills val before the call, and val is copied out whatever the status, so a caller can
// tell whether a failed read left it alone.
uint32_t Read(VirtualBoard& board, uint32_t reg, uint32_t* val, uint32_t preset = 0x5A5A) {
    RegAccess a{1, 5, reg, preset, nullptr, 0};
    uint32_t s = board.Callback()(board.Context(), 0, RegReadInd, &a);
    *val = a.val;
    return s;
}

uint32_t Write(VirtualBoard& board, uint32_t reg, uint32_t val) {
    RegAccess a{1, 5, reg, val, nullptr, 0};
    return board.Callback()(board.Context(), 0, RegWriteInd, &a);
}

uint32_t WriteBuf(VirtualBoard& board, const void* buf, uint32_t bytes) {
    // The record's buffer field is not const, so the cast is needed to pass read-only data.
    RegAccess a{1, 5, 1, 0, const_cast<void*>(buf), bytes};
    return board.Callback()(board.Context(), 0, RegWriteDirBuf, &a);
}

TEST(BoardFaults, FailedReadLeavesValAndFailedWriteStoresNothing) {
    VirtualBoard board;
    board.Set(5, 4, 0x1111);
    board.FailAll(kErr);
    uint32_t v = 0;
    EXPECT_EQ(kErr, Read(board, 4, &v, 0x5A5A));
    EXPECT_EQ(0x5A5Au, v);
    EXPECT_EQ(kErr, Write(board, 4, 0x2222));
    EXPECT_EQ(0x1111u, board.Get(5, 4));
    // A failed read is traced with the preset it was given, because no register value was
    // delivered; a failed write keeps the value it tried to store.
    ExpectTrace(board, {RdInd(5, 4, 0x5A5A).Status(kErr), WrInd(5, 4, 0x2222).Status(kErr)});
    board.ClearFaults();
    EXPECT_EQ(0u, Read(board, 4, &v));
    EXPECT_EQ(0x1111u, v);
}

// FailNth counts from the call, every access included, and fires once.
struct NthCase {
    const char* name;
    std::vector<size_t> nth; // FailNth calls, in order, before any access
    std::vector<bool> fails; // which of the following accesses fail
};

class BoardFailNth : public ::testing::TestWithParam<NthCase> {};

TEST_P(BoardFailNth, ChosenAccessesFail) {
    const NthCase& c = GetParam();
    VirtualBoard board;
    uint32_t v;
    // If FailNth counted from the board's creation, this read would shift each expected failure by
    // one place.
    Read(board, 0, &v); // earlier accesses do not count
    for (size_t n : c.nth)
        board.FailNth(n, kErr);
    for (size_t i = 0; i < c.fails.size(); ++i) {
        // Reads and writes alternate, so the count has to run across both kinds of access.
        uint32_t s = (i % 2) ? Write(board, 9, static_cast<uint32_t>(i)) : Read(board, 9, &v);
        EXPECT_EQ(c.fails[i] ? kErr : 0u, s) << "access " << i;
    }
}

// The index starts at 0, so {2} fails the third access. {3, 1} is given out of order and both
// count from the same point, failing accesses 1 and 3. Asking for the same access twice gives one
// failure, and the repeat does not carry over to the next access.
const NthCase kNthCases[] = {
    {"First", {0}, {true, false, false}},
    {"Third", {2}, {false, false, true, false}},
    {"TwoPending", {3, 1}, {false, true, false, true, false}},
    {"SameTwiceFiresOnce", {1, 1}, {false, true, false}},
};

INSTANTIATE_TEST_SUITE_P(Faults, BoardFailNth, ::testing::ValuesIn(kNthCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardFaults, FailNthCountsFromTheCallAfterEarlierAccesses) {
    VirtualBoard board;
    uint32_t v;
    Read(board, 0, &v);
    Read(board, 0, &v);
    board.ClearTrace(); // does not move the count
    // Two reads have already happened. Index 1 lets the next read pass and fails the one after it.
    board.FailNth(1, kErr);
    EXPECT_EQ(0u, Read(board, 0, &v));
    EXPECT_EQ(kErr, Read(board, 0, &v));
}

TEST(BoardFaults, FailWhenSeesTheRequestAndPersists) {
    VirtualBoard board;
    board.Set(5, 0x100, 0); // request fields, not register contents, decide
    board.FailWhen([](const Access& a) { return a.op == RegWriteInd && a.reg == 4; }, kErr);
    board.FailWhen([](const Access& a) { return a.val == 0x77; }, kErr2);
    // Two failures in a row show that a FailWhen rule stays active after it fires, unlike FailNth.
    EXPECT_EQ(kErr, Write(board, 4, 1));
    EXPECT_EQ(kErr, Write(board, 4, 2));
    EXPECT_EQ(0u, Write(board, 5, 3));
    // Register 6 does not match the first rule, so the status comes from the second, which looks
    // at the value.
    EXPECT_EQ(kErr2, Write(board, 6, 0x77));
    uint32_t v;
    // The rule on register 4 names the write operation, so a read of the same register passes, and
    // it finds that neither failed write was stored.
    EXPECT_EQ(0u, Read(board, 4, &v));
    EXPECT_EQ(0u, board.Get(5, 4));
    EXPECT_EQ(3u, board.Get(5, 5));
    EXPECT_EQ(0u, board.Get(5, 6));
    board.ClearFaults();
    EXPECT_EQ(0u, Write(board, 4, 8));
    EXPECT_EQ(8u, board.Get(5, 4));
}

TEST(BoardFaults, FailedBufferWriteIsNotCaptured) {
    VirtualBoard board;
    board.SetCaptureBuffers(true);
    uint8_t data[4] = {1, 2, 3, 4};
    board.FailNth(0, kErr);
    EXPECT_EQ(kErr, WriteBuf(board, data, 4));
    EXPECT_TRUE(board.Buffers().empty());
    // The single fault is used up, so the same write now succeeds and is the only one captured.
    EXPECT_EQ(0u, WriteBuf(board, data, 4));
    EXPECT_EQ(1u, board.Buffers().size());
}

TEST(BoardCapture, CopiesEachBufferWriteWhenOn) {
    VirtualBoard board;
    board.SetCaptureBuffers(true);
    std::vector<uint8_t> a = {1, 2, 3}, b = {9, 8, 7, 6, 5};
    WriteBuf(board, a.data(), 3);
    // The captured copy must still begin with 1 after this change, while the trace entry keeps
    // just the pointer to the caller's data.
    a[0] = 0x55; // the copy is taken at the access
    WriteBuf(board, b.data(), 5);
    // An empty write still adds an entry, which keeps captured buffers in step with the successful
    // buffer writes.
    WriteBuf(board, nullptr, 0);
    ASSERT_EQ(3u, board.Buffers().size());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), board.Buffers()[0]);
    EXPECT_EQ(b, board.Buffers()[1]);
    EXPECT_TRUE(board.Buffers()[2].empty());
    ExpectTrace(board, {WrBuf(5, 1, 3).Buf(a.data()), WrBuf(5, 1, 5).Buf(b.data()),
                        WrBuf(5, 1, 0).Buf(nullptr)});
    board.ClearBuffers();
    EXPECT_TRUE(board.Buffers().empty());
}

TEST(BoardCapture, WithoutCaptureTheBufferIsNeverRead) {
    VirtualBoard board;
    // An address that cannot be read: a board that touched it would crash here.
    const void* unreadable = reinterpret_cast<const void*>(static_cast<uintptr_t>(0x10));
    // The length is 1 GiB, and it must be accepted and traced as given without the memory being
    // looked at.
    EXPECT_EQ(0u, WriteBuf(board, unreadable, 0x40000000));
    EXPECT_TRUE(board.Buffers().empty());
    ExpectTrace(board, {WrBuf(5, 1, 0x40000000).Buf(unreadable)});
}

} // namespace
} // namespace mdac::testbed
