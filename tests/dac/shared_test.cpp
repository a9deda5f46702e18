// The bring-up across processes: one per shared area, repeated by whichever process queries
// next after a generic Relinquish.
#include <gtest/gtest.h>

#include "DacTestEnv.h"
#include "TestPeer.h"
#include "device/MdacVelmar.h"

namespace mdac::dactest {
namespace {

// Publishes the service of a new object under `name` on `board` and sends standard command 1;
// returns the number of register writes the query made, or a negative number on failure.
int QueryOnce(testbed::VirtualBoard& board, const std::string& name, SideModule** keep) {
    SideModule* module = nullptr;
    if (SIDE_initAuto(&module, nullptr, nullptr, nullptr) < 0 || !module)
        return -1;
    SideInitParams init = board.InitParams();
    SrvListEntry entry{};
    std::strncpy(entry.name, name.c_str(), sizeof entry.name - 1);
    entry.slotNumber = kSlot;
    SrvListParams list{1, 0, &entry};
    if (SIDE_entry(module, nullptr, SIDECMD_INIT, &init) != STATUS_OK ||
        SIDE_entry(module, nullptr, SIDECMD_SETSRVLIST, &list) != STATUS_OK)
        return -2;
    board.ClearTrace();
    uint32_t words[2] = {0, 0};
    SideCtrlParams ctrl{SIDE_HANDLE(kSlot, 0), 0, SRV_CMD_QUERY_AVAILABLE, words};
    if (SIDE_entry(module, nullptr, SIDECMD_CTRL, &ctrl) != STATUS_OK || words[0] != 1)
        return -3;
    int writes = static_cast<int>(testbed::Writes(board.Trace()).size());
    if (keep)
        *keep = module;
    else
        SIDE_entry(module, nullptr, SIDECMD_CLEANUP, nullptr);
    return writes;
}

// argv: service name, board name. Exit code: the number of writes (at most 99), 100 and up on
// failure.
MDAC_CHILD(dac_query_once) {
    if (argc < 2)
        return 100;
    auto board = testbed::VirtualBoard::OpenShared(argv[1]);
    if (!board)
        return 101;
    int writes = QueryOnce(*board, argv[0], nullptr);
    if (writes < 0)
        return 110 - writes;
    return writes > 99 ? 99 : writes;
}

TEST(SharedBringUp, OncePerAreaAcrossProcessesAndAgainAfterTheGenericRelinquish) {
    const std::string name = test::UniqueName("S");
    const std::string boardName = test::UniqueName("board");
    auto board = testbed::VirtualBoard::OpenShared(boardName);
    ASSERT_NE(nullptr, board);

    // This process brings the hardware up and keeps its object, so the area stays.
    SideModule* first = nullptr;
    int writes = QueryOnce(*board, name, &first);
    ASSERT_GE(writes, 35) << "the reset sequence";

    auto child = test::ChildProcess::Start("dac_query_once", {name, boardName});
    EXPECT_EQ(0, child.Wait()) << "another process finds the area brought up";

    // A generic service of this process on the same area releases it...
    CmdacVelmar module;
    TestPeer::SetPid(module, static_cast<CmdacVelmar*>(first)->Pid()); // the area is named after it
    CDacSrv generic(&module);
    TestPeer::SetName(generic, name.c_str(), name.size() + 1);
    TestPeer::SetSlot(generic, static_cast<int32_t>(kSlot));
    SrvParamBlock image = DefaultBlock();
    generic.OpenSharedArea(&image, kParamBlockSize);
    ASSERT_NE(nullptr, generic.Block());
    EXPECT_EQ(1u, generic.Block()->initialised);
    uint32_t reply[2] = {0, 0};
    EXPECT_EQ(ERR_NOT_SUPPORTED,
              generic.DispatchCommand(&module, SRV_CMD_RELINQUISH, 0, nullptr, reply));
    EXPECT_EQ(0u, generic.Block()->initialised);

    // ...and the next process to query brings it up again.
    auto again = test::ChildProcess::Start("dac_query_once", {name, boardName});
    int code = again.Wait();
    EXPECT_GE(code, 35);
    EXPECT_LT(code, 100);
    EXPECT_EQ(1u, generic.Block()->initialised);

    SIDE_entry(first, nullptr, SIDECMD_CLEANUP, nullptr);
}

} // namespace
} // namespace mdac::dactest
