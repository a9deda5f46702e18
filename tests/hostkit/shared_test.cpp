// Shared mode: one register file in a named mapping, driven by several processes; trace,
// faults and capture stay with each process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "TraceMatchers.h"
#include "hostkit/VirtualBoard.h"

namespace mdac::testbed {
namespace {

using mdac::test::ChildProcess;

uint32_t Call(VirtualBoard& board, uint32_t op, uint32_t unit, uint32_t reg, uint32_t* val) {
    RegAccess a{1, unit, reg, *val, nullptr, 0};
    uint32_t s = board.Callback()(board.Context(), 0, op, &a);
    *val = a.val;
    return s;
}

#define CHILD_CHECK(cond, code)                                                                    \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "child check failed: %s\n", #cond);                               \
            return code;                                                                           \
        }                                                                                          \
    } while (0)

// argv: board name. Writes through the callback and with Set, then checks its own trace.
MDAC_CHILD(tb_shared_writer) {
    CHILD_CHECK(argc == 1, 2);
    auto board = VirtualBoard::OpenShared(argv[0]);
    CHILD_CHECK(board, 3);
    uint32_t v = 0x1234;
    CHILD_CHECK(Call(*board, RegWriteInd, 5, 4, &v) == 0, 4);
    board->SetDirect(5, 0, 0xD1D1);
    board->SetUnitId(9, 77);
    CHILD_CHECK(board->Trace().size() == 1, 5);
    return 0;
}

// argv: board name. Reports the IDs it reads through the callback as its exit code.
MDAC_CHILD(tb_shared_idreader) {
    CHILD_CHECK(argc == 1, 100);
    auto board = VirtualBoard::OpenShared(argv[0]);
    CHILD_CHECK(board, 101);
    uint32_t id0 = 0, id5 = 0;
    CHILD_CHECK(Call(*board, RegReadInd, 0, 0x100, &id0) == 0, 102);
    CHILD_CHECK(Call(*board, RegReadInd, 5, 0x100, &id5) == 0, 103);
    return static_cast<int>(id0 * 10 + id5);
}

// Start barrier in unit 15: each child sets its ready register, the parent then the start one.
constexpr uint32_t kBarrierUnit = 15, kStartReg = 0xFFFF0000, kReadyReg = 0xFFFF0010;
// Each child inserts kOwnRegs registers of its own (unit = who), which fills most of the table,
// and between those rewrites kCommonRegs registers of unit 6 that both children write.
constexpr uint32_t kOwnRegs = 3600, kCommonRegs = 300, kRounds = kOwnRegs / kCommonRegs;
constexpr uint32_t kBase = 0x1000; // clear of the read-only identification register

uint32_t OwnValue(uint32_t who, uint32_t reg) {
    return (who << 28) | (reg * 2654435761u >> 4);
}
uint32_t CommonValue(uint32_t who, uint32_t round, uint32_t reg) {
    return (who << 28) | (round << 16) | reg;
}

// argv: board name, who (1 or 2). All writes go through the callback, one register each.
MDAC_CHILD(tb_shared_hammer) {
    CHILD_CHECK(argc == 2, 2);
    auto board = VirtualBoard::OpenShared(argv[0]);
    CHILD_CHECK(board, 3);
    uint32_t who = static_cast<uint32_t>(std::atoi(argv[1]));
    board->SetTracing(false);
    board->Set(kBarrierUnit, kReadyReg + who, 1);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (board->Get(kBarrierUnit, kStartReg) != 1) {
        CHILD_CHECK(std::chrono::steady_clock::now() < until, 4);
        std::this_thread::yield();
    }
    for (uint32_t k = 0; k < kOwnRegs; ++k) {
        uint32_t w = OwnValue(who, k);
        CHILD_CHECK(Call(*board, RegWriteInd, who, kBase + k, &w) == 0, 5);
        uint32_t r = k % kCommonRegs;
        uint32_t v = CommonValue(who, k / kCommonRegs, r);
        CHILD_CHECK(Call(*board, RegWriteInd, 6, kBase + r, &v) == 0, 6);
    }
    return 0;
}

TEST(SharedBoard, ChildWritesParentReads) {
    std::string name = mdac::test::UniqueName("tb_shared");
    auto board = VirtualBoard::OpenShared(name);
    ASSERT_TRUE(board);
    EXPECT_TRUE(board->IsShared());
    auto child = ChildProcess::Start("tb_shared_writer", {name});
    ASSERT_TRUE(child.Valid());
    ASSERT_EQ(0, child.Wait());
    uint32_t v = 0;
    EXPECT_EQ(0u, Call(*board, RegReadInd, 5, 4, &v));
    EXPECT_EQ(0x1234u, v);
    EXPECT_EQ(0xD1D1u, board->GetDirect(5, 0));
    EXPECT_EQ(77u, board->UnitId(9));
    // Only this process's own access is in its trace.
    ExpectTrace(*board, {RdInd(5, 4, 0x1234)});
}

TEST(SharedBoard, FirstOpenerSetsTheDefaultMapLaterOpenersKeepItsState) {
    std::string name = mdac::test::UniqueName("tb_shared");
    auto board = VirtualBoard::OpenShared(name);
    ASSERT_TRUE(board);
    EXPECT_EQ(1u, board->UnitId(VirtualBoard::kMainUnit));
    EXPECT_EQ(12u, board->UnitId(VirtualBoard::kDacUnit));
    // The child sees the default map: unit 0 answers 0, unit 5 answers 12.
    auto child = ChildProcess::Start("tb_shared_idreader", {name});
    EXPECT_EQ(12, child.Wait());
    board->ClearUnitIds();
    board->SetUnitId(0, 3);
    board->SetUnitId(5, 4);
    auto second = ChildProcess::Start("tb_shared_idreader", {name});
    EXPECT_EQ(34, second.Wait());
}

TEST(SharedBoard, SameNameSharesOtherNameDoesNotWithinOneProcess) {
    std::string name = mdac::test::UniqueName("tb_shared");
    auto a = VirtualBoard::OpenShared(name);
    auto b = VirtualBoard::OpenShared(name);
    auto c = VirtualBoard::OpenShared(name + "_other");
    ASSERT_TRUE(a && b && c);
    a->Set(3, 7, 70);
    EXPECT_EQ(70u, b->Get(3, 7));
    EXPECT_EQ(0u, c->Get(3, 7));
    // Faults are per board object.
    a->FailAll(0xC0DE0001u);
    uint32_t v = 0;
    EXPECT_EQ(0u, Call(*b, RegReadInd, 3, 7, &v));
    EXPECT_EQ(70u, v);
}

// One run: two children write at once, then the parent checks every register.
void HammerOnce() {
    std::string name = mdac::test::UniqueName("tb_shared");
    auto board = VirtualBoard::OpenShared(name);
    ASSERT_TRUE(board);
    auto one = ChildProcess::Start("tb_shared_hammer", {name, "1"});
    auto two = ChildProcess::Start("tb_shared_hammer", {name, "2"});
    ASSERT_TRUE(one.Valid() && two.Valid());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (board->Get(kBarrierUnit, kReadyReg + 1) != 1 ||
           board->Get(kBarrierUnit, kReadyReg + 2) != 1) {
        ASSERT_TRUE(one.Running() && two.Running());
        ASSERT_LT(std::chrono::steady_clock::now(), until);
        std::this_thread::yield();
    }
    board->Set(kBarrierUnit, kStartReg, 1);
    EXPECT_EQ(0, one.Wait());
    EXPECT_EQ(0, two.Wait());
    for (uint32_t who = 1; who <= 2; ++who)
        for (uint32_t k = 0; k < kOwnRegs; ++k)
            ASSERT_EQ(OwnValue(who, k), board->Get(who, kBase + k))
                << "unit " << who << " reg " << k;
    for (uint32_t r = 0; r < kCommonRegs; ++r) {
        uint32_t v = board->Get(6, kBase + r);
        EXPECT_TRUE(v == CommonValue(1, kRounds - 1, r) || v == CommonValue(2, kRounds - 1, r))
            << "reg " << r << " holds 0x" << std::hex << v;
    }
    // The default map survived the inserts.
    EXPECT_EQ(12u, board->UnitId(VirtualBoard::kDacUnit));
}

// Clashing inserts are rare events: a few runs make a faulty table show reliably.
TEST(SharedBoard, ConcurrentSingleWritesFromTwoProcessesDoNotCorruptTheTable) {
    for (int run = 0; run < 3 && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        HammerOnce();
    }
}

TEST(SharedBoard, FullTableRefusesNewRegistersButKeepsOldOnes) {
    auto board = VirtualBoard::OpenShared(mdac::test::UniqueName("tb_shared"));
    ASSERT_TRUE(board);
    board->SetTracing(false);
    uint32_t stored = 0, status = 0;
    for (uint32_t r = 0; r < 20000 && status == 0; ++r) {
        uint32_t v = r + 1;
        status = Call(*board, RegWriteInd, 3, r, &v);
        if (status == 0)
            ++stored;
    }
    EXPECT_EQ(kStatusTableFull, status);
    EXPECT_GT(stored, 4000u);
    uint32_t v = 0;
    EXPECT_EQ(0u, Call(*board, RegReadInd, 3, stored - 1, &v));
    EXPECT_EQ(stored, v);
    v = 5; // an existing register can still be rewritten
    EXPECT_EQ(0u, Call(*board, RegWriteInd, 3, 0, &v));
    EXPECT_EQ(5u, board->Get(3, 0));
}

} // namespace
} // namespace mdac::testbed
