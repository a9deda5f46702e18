// Availability and the one-time bring-up of the DAC registers, the generic Relinquish and the
// unit information word.
#include <gtest/gtest.h>

#include <algorithm>

#include "DacTestEnv.h"
#include "TestPeer.h"

namespace mdac::dactest {
namespace {

using testbed::RdInd;
using testbed::WrInd;

constexpr uint32_t kMainAt = testbed::VirtualBoard::kMainUnit; // 2

// Unit search for ID 1 on the default map: units 0, 1, then the MainUnit at 2.
std::vector<Expected> MainSearch() {
    // The search stops at the first match, so no read of unit 3 or above belongs here.
    return {RdInd(0, 0x100, 0), RdInd(1, 0x100, 0), RdInd(kMainAt, 0x100, 1)};
}

// The reset sequence on DacUnit 0 and the MainUnit, in its exact order.
std::vector<Expected> ResetSequence() {
    // Register 0 holds 1 while registers 1 to 31 are cleared, then goes back to 0. Register 4 is
    // cleared in the loop and must get its 2 afterwards. That makes 34 writes on the DacUnit and
    // one on the MainUnit.
    std::vector<Expected> e = {WrInd(0, 0, 1)};
    for (uint32_t r = 1; r <= 31; ++r)
        e.push_back(WrInd(0, r, 0));
    e.push_back(WrInd(0, 0, 0));
    e.push_back(WrInd(0, 4, 2));
    e.push_back(WrInd(kMainAt, 4, 2));
    return e;
}

// Joining the parts into one list also checks the order across their borders, not just within each
// part.
std::vector<Expected> Concat(std::vector<std::vector<Expected>> parts) {
    std::vector<Expected> all;
    for (auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Starts with both initialised and fifoSize at 0, so the first query has to measure the FIFO and
// run the reset sequence. A test that wants less changes the block before it queries.
class BringUp : public ::testing::Test {
protected:
    BringUp() : env(nullptr, /*initialised=*/false) {
        env.board.Set(0, 0x104, 1024); // FIFO depth in words
        env.board.Set(0, 0x105, 16);   // bits per word
        env.LocalBlock().fifoSize = 0;
    }
    GenericEnv env;
    // The fill pattern tells a word the service wrote as 0 from one it never touched.
    uint32_t words[2] = {0xEEEEEEEE, 0xEEEEEEEE};
};

TEST_F(BringUp, FirstQueryMeasuresFifoAndResetsInOrder) {
    EXPECT_EQ(STATUS_OK, env.QueryAvailable(words));
    EXPECT_EQ(1u, words[0]);
    EXPECT_EQ(0x1415u, words[1]);
    // The width is read before the depth, and both before the first reset write. 16 bits are 2
    // bytes, times 1024 words gives the 2048 checked below.
    testbed::ExpectTrace(
        env.board,
        Concat({MainSearch(), {RdInd(0, 0x105, 16), RdInd(0, 0x104, 1024)}, ResetSequence()}));
    EXPECT_EQ(1u, env.LocalBlock().initialised);
    EXPECT_EQ(2048u, env.LocalBlock().fifoSize);
    EXPECT_EQ(1u, env.Service().Available());
    EXPECT_EQ(static_cast<int32_t>(kMainAt), env.Service().MainUnit());
    EXPECT_EQ(0, env.Service().DacUnit());
    // The bytes right behind the parameter block must still hold their fill value, which shows
    // that the bring-up did not write past its end.
    EXPECT_TRUE(env.GuardIntact());
}

TEST_F(BringUp, ConfiguredFifoSizeIsNotMeasured) {
    // Any size other than 0 counts as configured: registers 0x105 and 0x104 are not read, although
    // the fixture has set them.
    env.LocalBlock().fifoSize = 8192;
    EXPECT_EQ(STATUS_OK, env.QueryAvailable(words));
    testbed::ExpectTrace(env.board, Concat({MainSearch(), ResetSequence()}));
    EXPECT_EQ(8192u, env.LocalBlock().fifoSize);
}

TEST_F(BringUp, SecondQueryOnlySearches) {
    ASSERT_EQ(STATUS_OK, env.QueryAvailable(words));
    env.board.ClearTrace();
    words[0] = words[1] = 0;
    EXPECT_EQ(STATUS_OK, env.QueryAvailable(words));
    EXPECT_EQ(1u, words[0]);
    EXPECT_EQ(0x1415u, words[1]);
    // The search is repeated on every query because availability is determined afresh; only the
    // reset sequence depends on the initialised flag.
    testbed::ExpectTrace(env.board, MainSearch());
}

TEST_F(BringUp, GenericRelinquishClearsTheFlagAndTheNextQueryRepeats) {
    ASSERT_EQ(STATUS_OK, env.QueryAvailable(words));
    env.board.ClearTrace();
    // Reported as not supported, although the flag is cleared.
    EXPECT_EQ(ERR_NOT_SUPPORTED, env.Send(SRV_CMD_RELINQUISH, nullptr));
    // The flag and the size are separate conditions: Relinquish resets the flag but leaves
    // fifoSize at 2048, so the next query resets without measuring.
    EXPECT_EQ(0u, env.LocalBlock().initialised);
    EXPECT_TRUE(env.board.Trace().empty());

    // The measured size stays: only the reset sequence is repeated.
    EXPECT_EQ(STATUS_OK, env.QueryAvailable(words));
    testbed::ExpectTrace(env.board, Concat({MainSearch(), ResetSequence()}));
    EXPECT_EQ(1u, env.LocalBlock().initialised);

    // A size that is 0 again is measured again.
    ASSERT_EQ(ERR_NOT_SUPPORTED, env.Send(SRV_CMD_RELINQUISH, nullptr));
    env.LocalBlock().fifoSize = 0;
    env.board.ClearTrace();
    EXPECT_EQ(STATUS_OK, env.QueryAvailable(words));
    testbed::ExpectTrace(
        env.board,
        Concat({MainSearch(), {RdInd(0, 0x105, 16), RdInd(0, 0x104, 1024)}, ResetSequence()}));
}

TEST_F(BringUp, AcquireIsAccepted) {
    EXPECT_EQ(STATUS_OK, env.Send(SRV_CMD_ACQUIRE, nullptr));
    EXPECT_TRUE(env.board.Trace().empty());
}

// Two services on one shared block: the second finds the hardware brought up.
TEST_F(BringUp, OncePerSharedBlock) {
    ASSERT_EQ(STATUS_OK, env.QueryAvailable(words));
    CDacSrv second(&env.module_);
    TestPeer::SetSlot(second, static_cast<int32_t>(kSlot));
    // Both services now see the same initialised flag, which the first query has already set to 1.
    TestPeer::SetBlock(second, &env.LocalBlock());
    env.board.ClearTrace();
    uint32_t w[2] = {0, 0};
    uint32_t reply[2] = {0, 0};
    EXPECT_EQ(STATUS_OK,
              second.DispatchCommand(&env.module_, SRV_CMD_QUERY_AVAILABLE, 0, w, reply));
    // The block belongs to env and is not a mapping, so it is detached before second is destroyed.
    TestPeer::SetBlock(second, nullptr);
    EXPECT_EQ(1u, w[0]);
    // Only writes are compared; the reads of the unit search are still allowed.
    testbed::ExpectWrites(env.board, {});
}

struct FifoCase {
    const char* name;
    uint32_t width; // register 0x105
    uint32_t depth; // register 0x104
    uint32_t bytes;
};

class FifoSize : public ::testing::TestWithParam<FifoCase> {};

// The width is divided by 8 with the remainder dropped, then multiplied by the depth in 32 bits.
// 12 bits count as 1 byte, so 10 words give 10; 7 bits count as 0 bytes. 4 bytes times 0x80000000
// is 0x200000000, whose low 32 bits are 0.
TEST_P(FifoSize, IsDepthTimesWholeBytesPerWord) {
    GenericEnv env(nullptr, false);
    env.LocalBlock().fifoSize = 0;
    env.board.Set(0, 0x105, GetParam().width);
    env.board.Set(0, 0x104, GetParam().depth);
    uint32_t words[2];
    ASSERT_EQ(STATUS_OK, env.QueryAvailable(words));
    EXPECT_EQ(GetParam().bytes, env.LocalBlock().fifoSize);
}

INSTANTIATE_TEST_SUITE_P(Cases, FifoSize,
                         ::testing::Values(FifoCase{"W16D1024", 16, 1024, 2048},
                                           FifoCase{"W32D4096", 32, 4096, 16384},
                                           FifoCase{"W12RoundsDown", 12, 10, 10},
                                           FifoCase{"W7IsZeroBytes", 7, 100, 0},
                                           FifoCase{"ProductWrapsTo32Bits", 32, 0x80000000u, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing MainUnit is an answer, not an error: the status is STATUS_OK and word 0 says 0. The
// flag stays 0, so the bring-up is still outstanding.
TEST(Availability, NoMainUnitMeansUnavailableWithoutWrites) {
    GenericEnv env(nullptr, false);
    env.board.ClearUnitIds();
    uint32_t words[2] = {0xEEEEEEEE, 0xEEEEEEEE};
    EXPECT_EQ(STATUS_OK, env.QueryAvailable(words));
    EXPECT_EQ(0u, words[0]);
    EXPECT_EQ(0x1415u, words[1]);
    EXPECT_EQ(16u, env.board.Trace().size()) << "all 16 units searched";
    testbed::ExpectWrites(env.board, {});
    EXPECT_EQ(0u, env.LocalBlock().initialised);
    // -1 stands for "no unit found"; 0 would be a valid unit number.
    EXPECT_EQ(-1, env.Service().MainUnit());
}

TEST(Availability, FallsBackToZeroWhenTheMainUnitDisappears) {
    // The default environment counts as initialised, so this test concerns the search alone. An
    // earlier success must not be remembered once no unit answers.
    GenericEnv env;
    uint32_t words[2];
    ASSERT_EQ(STATUS_OK, env.QueryAvailable(words));
    ASSERT_EQ(1u, words[0]);
    env.board.ClearUnitIds();
    EXPECT_EQ(STATUS_OK, env.QueryAvailable(words));
    EXPECT_EQ(0u, words[0]);
    EXPECT_EQ(0u, env.Service().Available());
}

TEST(Availability, FailedIdReadEndsTheSearch) {
    GenericEnv env(nullptr, false);
    // Unit 1 comes before the MainUnit at 2, so a search that went on after the failure would find
    // it and report 1.
    env.board.FailWhen([](const testbed::Access& a) { return a.unit == 1 && a.reg == 0x100; },
                       0xC0001111u);
    uint32_t words[2] = {0xEEEEEEEE, 0};
    EXPECT_EQ(STATUS_OK, env.QueryAvailable(words));
    EXPECT_EQ(0u, words[0]);
    // The failing read is the last access, and its status does not reach the caller: the query
    // reports "not available" with STATUS_OK.
    testbed::ExpectTrace(env.board, {RdInd(0, 0x100, 0), RdInd(1, 0x100).Status(0xC0001111u)});
    EXPECT_EQ(0u, env.LocalBlock().initialised);
}

TEST(Availability, AccessFailuresDuringBringUpAreIgnored) {
    GenericEnv env(nullptr, false);
    // Every indirect write fails, and so the whole reset sequence. The flag is set to 1 all the
    // same, which means that later queries will not repeat it.
    env.board.FailWhen([](const testbed::Access& a) { return a.op == RegWriteInd; }, 0xC0002222u);
    uint32_t words[2];
    EXPECT_EQ(STATUS_OK, env.QueryAvailable(words));
    EXPECT_EQ(1u, words[0]);
    EXPECT_EQ(1u, env.LocalBlock().initialised);
}

// Without its shared block the service cannot know whether the hardware was brought up: it
// reports a failure and touches no register beyond the search.
TEST(Availability, WithoutTheSharedBlock) {
    GenericEnv env(nullptr, false, GenericEnv::Area::Refused);
    uint32_t words[2] = {0xEEEEEEEE, 0};
    EXPECT_EQ(ERR_FAILED, env.QueryAvailable(words));
    // Word 0 is written here in spite of the error status, unlike after a failed InitDevice, where
    // it keeps its old value.
    EXPECT_EQ(0u, words[0]);
    EXPECT_EQ(0x1415u, words[1]);
    testbed::ExpectWrites(env.board, {});
    EXPECT_EQ(0u, env.Service().Available());
    // Relinquish has no flag to clear without the block, so it returns ERR_FAILED in place of its
    // usual ERR_NOT_SUPPORTED.
    EXPECT_EQ(ERR_FAILED, env.Send(SRV_CMD_RELINQUISH, nullptr));
}

// A device initialisation runs once, right after the reset sequence; its failure is the
// command's status and leaves the service initialised and available.
class InitProbe : public CDacSrv {
public:
    using CDacSrv::CDacSrv;
    // Counts the call, lets the test look at the board at that very moment, then returns the
    // status the test has chosen.
    StatusWord InitDevice(ModuleLink*) override {
        ++calls;
        if (onCall)
            onCall();
        return result;
    }
    int calls = 0;
    StatusWord result = STATUS_OK;
    std::function<void()> onCall;
};

TEST(InitDevice, RunsOnceAfterTheResetSequenceAndItsFailureIsReported) {
    InitProbe* probe = nullptr;
    GenericEnv env(
        [&](ModuleLink* m) {
            auto p = std::make_unique<InitProbe>(m);
            // The factory runs inside the GenericEnv constructor, so probe is set once env exists.
            // env owns the object; the raw pointer is valid only as long as env lives.
            probe = p.get();
            return p;
        },
        false);
    std::vector<testbed::Access> traceAtCall;
    probe->result = 0xC0005555u;
    // A copy is needed, since the board goes on recording after the call. Comparing it with the
    // final trace shows whether anything followed.
    probe->onCall = [&] { traceAtCall = env.board.TraceCopy(); };
    uint32_t words[2] = {0xEEEEEEEE, 0};
    EXPECT_EQ(0xC0005555u, env.QueryAvailable(words));
    EXPECT_EQ(1, probe->calls);
    // No FIFO reads are expected: this block keeps its default size, which is not 0.
    EXPECT_EQ("", testbed::DiffTrace(traceAtCall, Concat({MainSearch(), ResetSequence()})))
        << "called right after the reset sequence";
    EXPECT_EQ(traceAtCall.size(), env.board.Trace().size()) << "nothing after it";
    EXPECT_EQ(0xEEEEEEEEu, words[0]) << "word 0 is not written on failure";
    EXPECT_EQ(0x1415u, words[1]);
    // The flag is set despite the failure. That is why the second query below succeeds and does
    // not call InitDevice again.
    EXPECT_EQ(1u, env.LocalBlock().initialised);
    EXPECT_EQ(1u, env.Service().Available());

    env.board.ClearTrace();
    EXPECT_EQ(STATUS_OK, env.QueryAvailable(words));
    EXPECT_EQ(1u, words[0]);
    EXPECT_EQ(1, probe->calls);
    testbed::ExpectWrites(env.board, {});
}

// These three commands deliver their answer through the record, so without one they have nowhere
// to write.
TEST(StandardCommands, NullRecordsAreRefused) {
    GenericEnv env;
    EXPECT_EQ(ERR_NULL_PTR, env.Send(SRV_CMD_QUERY_AVAILABLE, nullptr));
    EXPECT_EQ(ERR_NULL_PTR, env.Send(SRV_CMD_QUERY_UNIT, nullptr));
    EXPECT_EQ(ERR_NULL_PTR, env.Send(DAC_CMD_GET_UNIT, nullptr));
}

// ---- the unit information word ----

struct UnitInfoCase {
    // Used as the test's name, where gtest accepts only letters, digits and underscores and wants
    // each one unique. It is kept apart from the service name, which may be empty.
    const char* label;
    const char* name;
    int32_t dacUnit;
    uint32_t word;
};

class UnitInfo : public ::testing::TestWithParam<UnitInfoCase> {};

// The low part of the word is the DacUnit; 0x00010000 is added when one of the last two characters
// is '1'. "DAC10" ends in "10" and is flagged, "DAC1XY" ends in "XY" and is not. The 16-character
// name is cut to 15 and so ends in "1X", which flags it. Unit -1 gives all ones, where the flag
// cannot be told apart.
TEST_P(UnitInfo, FlagsA1AmongTheLastTwoCharacters) {
    GenericEnv env;
    uint32_t words[2];
    ASSERT_EQ(STATUS_OK, env.QueryAvailable(words));
    // Name and unit are replaced after the query, so the commands below work on the values of this
    // case.
    TestPeer::SetName(env.Service(), GetParam().name, std::strlen(GetParam().name));
    TestPeer::SetDacUnit(env.Service(), GetParam().dacUnit);
    for (uint32_t code : {SRV_CMD_QUERY_UNIT, DAC_CMD_GET_UNIT}) {
        uint32_t word = 0xEEEEEEEE;
        EXPECT_EQ(STATUS_OK, env.Send(code, &word)) << code;
        EXPECT_EQ(GetParam().word, word) << std::hex << "code 0x" << code;
    }
    // The direct call must give the same word as both commands.
    EXPECT_EQ(GetParam().word, env.Service().GetUnitInfo(env.Module()));
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnitInfo,
    ::testing::Values(UnitInfoCase{"DAC1", "DAC1", 3, 0x00010003},
                      UnitInfoCase{"DAC10", "DAC10", 3, 0x00010003},
                      UnitInfoCase{"DAC0", "DAC0", 3, 0x00000003},
                      UnitInfoCase{"DAC1XY", "DAC1XY", 3, 0x00000003},
                      UnitInfoCase{"Single1", "1", 3, 0x00010003},
                      UnitInfoCase{"Empty", "", 3, 0x00000003},
                      UnitInfoCase{"DefaultName", "DACVELMAR", 0, 0x00000000},
                      UnitInfoCase{"Fifteen", "ABCDEFGHIJKLMN1", 7, 0x00010007},
                      // A name filling all 16 bytes counts as its first 15 characters.
                      UnitInfoCase{"SixteenUnterminated", "ABCDEFGHIJKLM1X2", 7, 0x00010007},
                      UnitInfoCase{"NoDacUnit", "DAC1", -1, 0xFFFFFFFF}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- through the host's entry point ----

TEST(EntryBringUp, FirstQueryThroughSideEntryResetsTheDeviceUnit) {
    // The constructor clears the trace after its query, so the bring-up is checked by what the
    // registers hold, not by the order of accesses.
    EntryEnv env; // published and queried once
    constexpr uint32_t D = testbed::VirtualBoard::kDacUnit;
    // The device's unit (ID 12) was brought up: registers cleared, dividers at 2.
    EXPECT_EQ(2u, env.board.Get(D, 4));
    EXPECT_EQ(2u, env.board.Get(kMainAt, 4));
    EXPECT_EQ(1u, env.Block()->initialised);
    // The next query writes nothing.
    uint32_t words[2] = {0, 0};
    EXPECT_EQ(STATUS_OK, env.Send(SRV_CMD_QUERY_AVAILABLE, words));
    EXPECT_EQ(1u, words[0]);
    EXPECT_EQ(0x1415u, words[1]);
    testbed::ExpectWrites(env.board, {});
    uint32_t unit = 0;
    EXPECT_EQ(STATUS_OK, env.Send(DAC_CMD_GET_UNIT, &unit));
    // The word equals the bare unit number only because the service name ends in "XY", which
    // leaves the flag for '1' clear.
    EXPECT_EQ(D, unit) << "service name " << env.ServiceName();
}

// A second module object publishing the same service name (same pid) opens the same shared
// area: its first query finds the hardware brought up.
TEST(EntryBringUp, OncePerSharedAreaAcrossModuleObjects) {
    // Has to outlive the second object's query: it provides the board, the service name and the
    // area that is already brought up.
    EntryEnv first;
    SideModule* second = nullptr;
    ASSERT_GE(SIDE_initAuto(&second, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(nullptr, second);
    // Taken from the first board, so both module objects drive the same registers and any repeated
    // reset would show in its trace.
    SideInitParams init = first.board.InitParams();
    ASSERT_EQ(STATUS_OK, SIDE_entry(second, nullptr, SIDECMD_INIT, &init));
    SrvListEntry entry{};
    // The entry is zeroed and at most size - 1 characters are copied, so the name stays
    // terminated.
    std::strncpy(entry.name, first.ServiceName().c_str(), sizeof entry.name - 1);
    entry.slotNumber = kSlot;
    SrvListParams list{1, 0, &entry};
    ASSERT_EQ(STATUS_OK, SIDE_entry(second, nullptr, SIDECMD_SETSRVLIST, &list));
    first.board.ClearTrace();
    uint32_t words[2] = {0, 0};
    // The slot in the handle must be the one published in the list above, as it selects the
    // service.
    SideCtrlParams ctrl{SIDE_HANDLE(kSlot, 0), 0, SRV_CMD_QUERY_AVAILABLE, words};
    EXPECT_EQ(STATUS_OK, SIDE_entry(second, nullptr, SIDECMD_CTRL, &ctrl));
    EXPECT_EQ(1u, words[0]);
    testbed::ExpectWrites(first.board, {});
    // This object was created without an EntryEnv, whose destructor would send the cleanup, so the
    // test sends it itself.
    SIDE_entry(second, nullptr, SIDECMD_CLEANUP, nullptr);
}

} // namespace
} // namespace mdac::dactest
