// Several processes run commands of one service whose handler does a read-modify-write of a
// register on a board they share. The service's named mutex keeps every update; without it
// updates get lost.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Fixtures.h"
#include "TestPeer.h"
#include "TraceMatchers.h"
#include "hostkit/VirtualBoard.h"

namespace mdac::test {
namespace {

using testbed::VirtualBoard;

constexpr int kWorkers = 4;
constexpr int kCommands = 60;
constexpr uint32_t kBarrierUnit = 9; // register i: worker i is ready; register 0x40: go
constexpr uint32_t kGoReg = 0x40;

// argv: board service pid index locked
MDAC_CHILD(rmw_worker) {
    if (argc < 5)
        return 2;
    auto board = VirtualBoard::OpenShared(argv[0]);
    if (!board)
        return 3;
    const uint32_t index = static_cast<uint32_t>(std::stoul(argv[3]));
    const bool locked = std::string(argv[4]) == "1";
    TestModule* module = new TestModule(static_cast<uint32_t>(std::stoul(argv[2])));
    SideInitParams init = board->InitParams("WORKER");
    module->Connect(init.hostContext, init.callback, init.name, sizeof init.name);
    int result = 0;
    {
        CountingService s(module);
        s.Rename(argv[1]);
        TestPeer::SetSlot(s, 1);
        const SrvParamBlock block = BuildParamBlock(module->Clocks(), DefaultDacConfig());
        s.OpenSharedArea(&block, kParamBlockSize);
        if (!s.MutexHandle())
            result = 4;
        if (!locked) {
            plat::MutexClose(s.MutexHandle());
            TestPeer::DropMutex(s);
        }
        // Start together, so that the workers' commands overlap in time.
        board->Set(kBarrierUnit, index, 1);
        while (board->Get(kBarrierUnit, kGoReg) == 0)
            plat::SleepMs(1);
        uint32_t reply[2] = {0, 0};
        for (int i = 0; i < kCommands; ++i)
            if (s.DispatchCommand(module, g_cmdIncrement.code, 0, nullptr, reply) != STATUS_OK)
                result = 5;
    }
    module->Destroy();
    return result;
}

// Runs the workers and returns the counter they left.
uint32_t RunWorkers(bool locked) {
    const std::string boardName = UniqueName("rmwboard");
    auto board = VirtualBoard::OpenShared(boardName);
    EXPECT_NE(board, nullptr);
    if (!board)
        return 0;
    board->Set(kCounterUnit, kCounterReg, 0);
    const std::string service = UniqueName("RMW");
    std::vector<ChildProcess> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.push_back(ChildProcess::Start(
            "rmw_worker", {boardName, service, "77", std::to_string(i), locked ? "1" : "0"}));
    // Wait until every worker is ready (or has died), then let them go.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (int i = 0; i < kWorkers; ++i)
        while (board->Get(kBarrierUnit, static_cast<uint32_t>(i)) == 0 && workers[i].Running() &&
               std::chrono::steady_clock::now() < until)
            plat::SleepMs(5);
    board->Set(kBarrierUnit, kGoReg, 1);
    for (auto& w : workers)
        EXPECT_EQ(w.Wait(), 0);
    return board->Get(kCounterUnit, kCounterReg);
}

TEST(Contention, MutexKeepsEveryUpdate) {
    EXPECT_EQ(RunWorkers(true), static_cast<uint32_t>(kWorkers * kCommands));
}

// The same workers without the mutex: the test itself is able to see lost updates.
TEST(Contention, WithoutMutexUpdatesGetLost) {
    EXPECT_LT(RunWorkers(false), static_cast<uint32_t>(kWorkers * kCommands));
}

} // namespace
} // namespace mdac::test
