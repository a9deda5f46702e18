// The side-command table as the host sees it through SIDE_entry.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Driver.h"
#include "RawHost.h"
#include "hostkit/IdStream.h"

#include <mdacvelmar/dac.h>

namespace mdac::test {
namespace {

using testbed::IdStreamBuilder;

// Sends side commands to a module and compares the returned status and the bytes left in the
// caller's memory. In the parameterised suites a case list becomes test instances, and the body
// reads its row through GetParam(). The single tests use the same Driver fixture: Auto() supplies
// the module, Connect() comes before Publish(), and Publish() gives the service the name and slot
// number by which later commands find it. Buffers are often filled with a marker byte first, so
// that an untouched byte can be told from a written one.
struct SideCase {
    std::string name;
    int32_t index;
    StatusWord expected;
    bool inert; // the command reads nothing: a record of garbage stays as it is
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of SideCase. Without it a failing test would print its parameter as raw bytes.
void PrintTo(const SideCase& c, std::ostream* os) {
    *os << c.name;
}

// Every index once, plus indexes out of range. Commands that read their record get one of
// zeros: null pointers inside, capacity 0, handle and slot 0.
std::vector<SideCase> AllIndexes() {
    std::vector<SideCase> cases;
    auto add = [&](int32_t i, StatusWord s, bool inert) {
        // A GoogleTest name may not hold a minus sign, hence the word. Widening to 64 bits comes
        // before the negation because -INT_MIN overflows an int32_t; INT_MIN becomes
        // "Minus2147483648".
        std::string n = i < 0 ? "Minus" + std::to_string(-static_cast<int64_t>(i))
                              : "Index" + std::to_string(i);
        cases.push_back({n, i, s, inert});
    };
    // Running up to SIDECMD_COUNT makes a newly added index appear here by itself; until it gets a
    // case of its own it is expected to answer ERR_CMD_UNSUPPORTED.
    for (int32_t i = 0; i < SIDECMD_COUNT; ++i) {
        switch (i) {
        case SIDECMD_INIT:
            add(i, STATUS_OK, false);
            break;
        case SIDECMD_CLEANUP:
            add(i, STATUS_OK, true);
            break;
        case 2:
        case 3:
        case 12:
        case 13:
        case 16:
        case 17:
            add(i, STATUS_OK, true);
            break;
        case 6:
            add(i, SIDE_OK, true);
            break;
        // These find their zeroed record present but the pointer inside it null.
        case SIDECMD_GETINFO:
        case SIDECMD_CHECKNAME:
        case SIDECMD_GETCOUNT:
        case SIDECMD_GETVERSION:
            add(i, ERR_NULL_PTR, false);
            break;
        // The module has published nothing yet, so slot 0 with command code 0 matches no service.
        case SIDECMD_CTRL:
        case SIDECMD_CHECKCMD:
            add(i, ERR_NOT_SUPPORTED, false);
            break;
        // Capacity 0 is refused before the null array is looked at; with capacity 4 the same null
        // array gives ERR_NULL_PTR in NullPointersInsideRecords.
        case SIDECMD_SETSRVLIST:
        case SIDECMD_GETSRVLIST:
            add(i, ERR_BUF_TOO_SMALL, false);
            break;
        default:
            add(i, ERR_CMD_UNSUPPORTED, true);
            break; // 9, 10, 19 to 47
        }
    }
    // 48 is the first index past the table. If SIDECMD_COUNT grows this list must move with it,
    // since the loop would then add "Index48" too and GoogleTest rejects duplicate names.
    for (int32_t i : {-1, 48, 1000, INT_MAX, INT_MIN})
        add(i, ERR_CMD_UNSUPPORTED, true);
    return cases;
}

class SideTable : public Driver, public ::testing::WithParamInterface<SideCase> {};

TEST_P(SideTable, Result) {
    SideModule* m = Auto();
    ASSERT_NE(m, nullptr);
    // One buffer serves as the record of whichever command is under test, so it must be aligned
    // for pointers and no smaller than the largest of those records.
    alignas(8) uint8_t record[64];
    // A command wrongly marked inert would take 0xA5A5... for its pointers and counts, and so fail
    // visibly instead of passing on harmless zeros.
    std::memset(record, GetParam().inert ? 0xA5 : 0, sizeof record);
    uint8_t before[sizeof record];
    std::memcpy(before, record, sizeof record);
    // Cleanup ends the module's life, so the fixture is told beforehand, as it is before
    // RawDestroy in RawTableSlots.
    if (GetParam().index == SIDECMD_CLEANUP)
        Forget(m);
    EXPECT_EQ(Side(m, GetParam().index, record), GetParam().expected);
    // Only inert commands are held to this: others may write to their record, as the service lists
    // do with their count.
    if (GetParam().inert) {
        EXPECT_EQ(std::memcmp(record, before, sizeof record), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Indexes, SideTable, ::testing::ValuesIn(AllIndexes()),
                         [](const auto& info) { return info.param.name; });

// --- a null parameter record ---

struct NullCase {
    const char* name;
    int32_t index;
    StatusWord expected;
};
void PrintTo(const NullCase& c, std::ostream* os) {
    *os << c.name;
}

// The first nine rows are the commands that AllIndexes marks as reading their record. Ctrl and
// CheckCmd answer ERR_NOT_SUPPORTED to a zeroed record but ERR_NULL_PTR here, so the record
// pointer is tested before anything is routed.
const NullCase kNullCases[] = {
    {"Init", SIDECMD_INIT, ERR_NULL_PTR},
    {"GetInfo", SIDECMD_GETINFO, ERR_NULL_PTR},
    {"CheckName", SIDECMD_CHECKNAME, ERR_NULL_PTR},
    {"GetCount", SIDECMD_GETCOUNT, ERR_NULL_PTR},
    {"GetVersion", SIDECMD_GETVERSION, ERR_NULL_PTR},
    {"Ctrl", SIDECMD_CTRL, ERR_NULL_PTR},
    {"SetSrvList", SIDECMD_SETSRVLIST, ERR_NULL_PTR},
    {"GetSrvList", SIDECMD_GETSRVLIST, ERR_NULL_PTR},
    {"CheckCmd", SIDECMD_CHECKCMD, ERR_NULL_PTR},
    // Commands that read no record do what they always do.
    {"Index2", 2, STATUS_OK},
    {"Index6", 6, SIDE_OK},
    {"Index9", 9, ERR_CMD_UNSUPPORTED},
    {"Index19", 19, ERR_CMD_UNSUPPORTED},
};

class NullRecord : public Driver, public ::testing::WithParamInterface<NullCase> {};

TEST_P(NullRecord, ChangesNothing) {
    SideModule* m = Auto(IdStreamBuilder().Identity(0xFFFFFFFF, 0x21, 1).Build());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Side(m, GetParam().index, nullptr), GetParam().expected);
    // Still unconnected: no callback, service unnamed and unnumbered.
    RegAccess a{};
    // The same call answers STATUS_OK after Connect in RawTableSlots, so ERR_FAILED here shows
    // that a null SIDECMD_INIT left no callback behind.
    EXPECT_EQ(RawAccessRegister(m, RegReadInd, &a), ERR_FAILED);
    SrvListEntry e{};
    SrvListParams list{1, 0, &e};
    ASSERT_EQ(Side(m, SIDECMD_GETSRVLIST, &list), STATUS_OK);
    EXPECT_STREQ(e.name, "DACVELMAR");
    EXPECT_EQ(e.slotNumber, 0xFFFFFFFFu);
    EXPECT_TRUE(board_.Trace().empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, NullRecord, ::testing::ValuesIn(kNullCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Driver, NullPointersInsideRecords) {
    SideModule* m = Auto();
    SideInfoParams info{nullptr};
    EXPECT_EQ(Side(m, SIDECMD_GETINFO, &info), ERR_NULL_PTR);
    SideNameParams name{0, nullptr};
    EXPECT_EQ(Side(m, SIDECMD_CHECKNAME, &name), ERR_NULL_PTR);
    SideCountParams count{0, 5, nullptr};
    EXPECT_EQ(Side(m, SIDECMD_GETCOUNT, &count), ERR_NULL_PTR);
    SideVersionParams version{nullptr};
    EXPECT_EQ(Side(m, SIDECMD_GETVERSION, &version), ERR_NULL_PTR);
    // The service lists write the count before they find the array missing.
    for (int32_t index : {SIDECMD_GETSRVLIST, SIDECMD_SETSRVLIST}) {
        // Capacity 4 is enough for the one service, which leaves the null array as the only reason
        // to refuse. Count starts at 77 so that reading 1 afterwards proves a write.
        SrvListParams list{4, 77, nullptr};
        EXPECT_EQ(Side(m, index, &list), ERR_NULL_PTR);
        EXPECT_EQ(list.count, 1u);
    }
}

TEST_F(Driver, NullObject) {
    SideInfoParams info{nullptr};
    EXPECT_EQ(Side(nullptr, SIDECMD_GETINFO, &info), ERR_NULL_PTR);
    // Cleaning up a null module succeeds and does nothing further, much like delete on a null
    // pointer.
    EXPECT_EQ(Side(nullptr, SIDECMD_CLEANUP, nullptr), STATUS_OK);
    SideNameParams name{0, "x"};
    // The name check gives the same answer as with a live module, so it needs no module.
    EXPECT_EQ(Side(nullptr, SIDECMD_CHECKNAME, &name), SIDE_OK);
}

// --- SIDECMD_GETINFO ---

struct InfoCase {
    const char* name;
    uint32_t size;
    StatusWord expected;
};
void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name;
}

// The limit lies between 279 and 280. The 300 row shows that a larger size is accepted and then
// governs how far the record is filled.
const InfoCase kInfoCases[] = {
    {"TooSmall", 279, ERR_BUF_TOO_SMALL},
    {"Minimum", 280, STATUS_OK},
    {"Larger", 300, STATUS_OK},
};

class GetInfo : public Driver, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(GetInfo, Sizes) {
    SideModule* m = Auto(IdStreamBuilder().Identity(1, 0x4321, 2).Build());
    // With 300 as the largest declared size, at least 100 bytes stay behind the record to catch a
    // write past its end.
    alignas(8) uint8_t buf[400];
    std::memset(buf, 0xEE, sizeof buf);
    // The caller states the record's size in its first four bytes, which is why the untouched
    // check below starts at byte 4.
    std::memcpy(buf, &GetParam().size, 4);
    SideInfoParams p{reinterpret_cast<SideModuleInfo*>(buf)};
    EXPECT_EQ(Side(m, SIDECMD_GETINFO, &p), GetParam().expected);
    const uint32_t size = GetParam().size;
    if (GetParam().expected != STATUS_OK) {
        for (size_t i = 4; i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], 0xEE) << i;
        return;
    }
    const auto* info = reinterpret_cast<const SideModuleInfo*>(buf);
    EXPECT_EQ(info->size, size);
    // Left as the caller had it: the driver fills the fields around this one but does not clear
    // it.
    EXPECT_EQ(info->reserved, 0xEEEEEEEEu);
    EXPECT_EQ(info->typeCode, 0x4321u);
    EXPECT_STREQ(info->modelName, "EKODACVelmar");
    // sizeof counts the terminator, 13 bytes in all, so the rest of the name field, bytes 25 to
    // 159, must be zero.
    for (size_t i = 12 + sizeof "EKODACVelmar"; i < 160; ++i)
        ASSERT_EQ(buf[i], 0) << i;
    EXPECT_EQ(info->version, 0x00010000u);
    EXPECT_EQ(info->zero, 0u);
    // Clearing follows the declared size, not a fixed one: up to byte 279 for the 280 row and up
    // to byte 299 for the 300 row.
    for (size_t i = 168; i < size; ++i)
        ASSERT_EQ(buf[i], 0) << i;
    for (size_t i = size; i < sizeof buf; ++i)
        ASSERT_EQ(buf[i], 0xEE) << i;
}

INSTANTIATE_TEST_SUITE_P(Records, GetInfo, ::testing::ValuesIn(kInfoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Driver, CheckNameGetCountGetVersion) {
    SideModule* m = Auto();
    SideNameParams empty{0, ""};
    // An empty name has a status of its own, distinct from the ERR_NULL_PTR given for a missing
    // one.
    EXPECT_EQ(Side(m, SIDECMD_CHECKNAME, &empty), ERR_EMPTY_NAME);
    SideNameParams name{0, "a"};
    EXPECT_EQ(Side(m, SIDECMD_CHECKNAME, &name), SIDE_OK);

    // Starts at 99 so that the 0 below must have been written by the command.
    uint32_t count = 99;
    SideCountParams c{0, 0, &count};
    EXPECT_EQ(Side(m, SIDECMD_GETCOUNT, &c), STATUS_OK);
    EXPECT_EQ(count, 0u);

    SideVersionInfo v;
    // The marker shows which bytes the command writes: version and zero change, the reserved bytes
    // must still read 0x77.
    std::memset(&v, 0x77, sizeof v);
    SideVersionParams vp{&v};
    EXPECT_EQ(Side(m, SIDECMD_GETVERSION, &vp), STATUS_OK);
    EXPECT_EQ(v.version, 0x00010000u);
    EXPECT_EQ(v.zero, 0u);
    for (uint8_t b : v.reserved)
        EXPECT_EQ(b, 0x77);
}

// --- service lists ---

TEST_F(Driver, ServiceListBeforePublishing) {
    SideModule* m = Auto();
    // Two entries for one service: the second must keep its marker, so the driver copies as many
    // entries as it has services, not as many as fit.
    SrvListEntry e[2];
    std::memset(e, 0x5C, sizeof e);
    SrvListParams list{2, 0, e};
    ASSERT_EQ(Side(m, SIDECMD_GETSRVLIST, &list), STATUS_OK);
    EXPECT_EQ(list.count, 1u);
    EXPECT_STREQ(e[0].name, "DACVELMAR");
    EXPECT_EQ(e[0].attributes, 0x1415u);
    EXPECT_EQ(e[0].slotNumber, 0xFFFFFFFFu);
    EXPECT_EQ(e[1].slotNumber, 0x5C5C5C5Cu);
}

TEST_F(Driver, ServiceListsWithCapacityZero) {
    SideModule* m = Auto();
    SrvListEntry e;
    std::memset(&e, 0x5C, sizeof e);
    for (int32_t index : {SIDECMD_GETSRVLIST, SIDECMD_SETSRVLIST}) {
        SrvListParams list{0, 0, &e};
        EXPECT_EQ(Side(m, index, &list), ERR_BUF_TOO_SMALL);
        EXPECT_EQ(list.count, 1u);
        EXPECT_EQ(e.slotNumber, 0x5C5C5C5Cu);
    }
    // The refused SIDECMD_SETSRVLIST must not have taken 0x5C5C5C5C from the entry; the service
    // still answers to the number it has before publishing.
    EXPECT_EQ(RawIsSrvCmdSupported(m, 0xFFFFFFFFu, SRV_CMD_QUERY_AVAILABLE), STATUS_OK);

    // Without services (channel count 0) capacity 0 is enough.
    SideModule* none = WithKeys({}, testbed::InitKeys({{"daccnt", "0"}}));
    for (int32_t index : {SIDECMD_GETSRVLIST, SIDECMD_SETSRVLIST}) {
        // With no entry to copy, the null array is not an error, and the preset count of 9 is
        // still replaced by 0.
        SrvListParams list{0, 9, nullptr};
        EXPECT_EQ(Side(none, index, &list), STATUS_OK);
        EXPECT_EQ(list.count, 0u);
    }
    uint32_t reply[2] = {0, 0};
    EXPECT_EQ(RawRouteCommand(none, SIDE_HANDLE(0, 0), 1, nullptr, reply), ERR_NOT_SUPPORTED);
}

TEST_F(Driver, PublishingNamesAndNumbersTheService) {
    SideModule* m = Auto();
    ASSERT_EQ(Connect(m), STATUS_OK);
    const std::string longName = UniqueName("NAME_LONGER_THAN_15");
    ASSERT_EQ(Publish(m, longName, 9), STATUS_OK);
    SrvListEntry e{};
    SrvListParams list{1, 0, &e};
    ASSERT_EQ(Side(m, SIDECMD_GETSRVLIST, &list), STATUS_OK);
    // A longer name is not refused; its first 15 characters come back.
    EXPECT_EQ(std::string(e.name), longName.substr(0, 15));
    EXPECT_EQ(e.attributes, 0x1415u); // the caller's attribute word is not taken
    EXPECT_EQ(e.slotNumber, 9u);
}

TEST_F(Driver, RepublishingKeepsTheFirstArea) {
    // 0x1D is 29 in decimal, the suffix of the area names probed below. It is set before Connect
    // so that the module can take it up.
    board_.SetHostId(0x1D);
    SideModule* m = Auto();
    ASSERT_EQ(Connect(m), STATUS_OK);
    const std::string first = UniqueName("R1"), second = UniqueName("R2");
    ASSERT_EQ(Publish(m, first, 1), STATUS_OK);
    ASSERT_EQ(Publish(m, second, 2), STATUS_OK);
    SrvListEntry e{};
    SrvListParams list{1, 0, &e};
    ASSERT_EQ(Side(m, SIDECMD_GETSRVLIST, &list), STATUS_OK);
    // The list follows the second publication although the shared area keeps the first name, so
    // the listed name cannot be used to find the area after republishing.
    EXPECT_EQ(std::string(e.name), second);
    EXPECT_EQ(e.slotNumber, 2u);
    EXPECT_TRUE(AreaProbe("fm_" + first + "_29").Existed());
    EXPECT_FALSE(AreaProbe("fm_" + second + "_29").Existed());
}

// Commands follow the slot number of the latest SIDECMD_SETSRVLIST; a slot number beyond the
// handle's six bits is reached by no handle, not even one whose bits it shares.
TEST_F(Driver, CommandsFollowTheRepublishedSlot) {
    SideModule* m = Auto();
    ASSERT_EQ(Connect(m), STATUS_OK);
    const std::string name = UniqueName("RS");
    auto ctrl = [&](uint32_t slot) {
        // The record is null, so the service's own answer is left open; the checks only tell
        // "reached a service" from "reached none".
        SideCtrlParams p{SIDE_HANDLE(slot, 0), 0, SRV_CMD_QUERY_UNIT, nullptr};
        return Side(m, SIDECMD_CTRL, &p);
    };
    ASSERT_EQ(Publish(m, name, 3), STATUS_OK);
    EXPECT_NE(ctrl(3), ERR_NOT_SUPPORTED);
    ASSERT_EQ(Publish(m, name, 7), STATUS_OK);
    EXPECT_EQ(ctrl(3), ERR_NOT_SUPPORTED);
    EXPECT_NE(ctrl(7), ERR_NOT_SUPPORTED);
    // 71 has 7 as its low six bits. A driver that masked the slot number before comparing would
    // still answer at slot 7, which the loop would catch.
    ASSERT_EQ(Publish(m, name, 64 + 7), STATUS_OK);
    for (uint32_t slot = 0; slot < 64; ++slot)
        EXPECT_EQ(ctrl(slot), ERR_NOT_SUPPORTED) << slot;
}

// --- SIDECMD_CHECKCMD ---

TEST_F(Driver, CheckCmd) {
    SideModule* m = Auto();
    // This record carries a full 32-bit slot number, so unlike a handle it can name the
    // unpublished service's 0xFFFFFFFF.
    SideCheckCmdParams unnumbered{0xFFFFFFFFu, 0, SRV_CMD_QUERY_UNIT};
    EXPECT_EQ(Side(m, SIDECMD_CHECKCMD, &unnumbered), STATUS_OK);
    ASSERT_EQ(Connect(m), STATUS_OK);
    ASSERT_EQ(Publish(m, UniqueName("CC"), 9), STATUS_OK);
    for (uint32_t code : {1u, 2u, 3u, 4u, 0xB0Au}) {
        SideCheckCmdParams p{9, 0, code};
        EXPECT_EQ(Side(m, SIDECMD_CHECKCMD, &p), STATUS_OK) << code;
    }
    // In turn: code 0, an unknown code, a wrong slot, 73 whose low six bits are 9, and the number
    // the service had before publishing, which no longer matches.
    for (auto p : {SideCheckCmdParams{9, 0, 0}, SideCheckCmdParams{9, 0, 0x7777},
                   SideCheckCmdParams{8, 0, 1}, SideCheckCmdParams{9 + 64, 0, 1},
                   SideCheckCmdParams{0xFFFFFFFFu, 0, 1}})
        EXPECT_EQ(Side(m, SIDECMD_CHECKCMD, &p), ERR_NOT_SUPPORTED)
            << p.slotNumber << " " << p.code;
}

// --- SIDECMD_CTRL and the handle ---

struct CtrlCase {
    const char* name;
    uint32_t handle;
    uint32_t code;
    StatusWord expected;
};
void PrintTo(const CtrlCase& c, std::ostream* os) {
    *os << c.name;
}

// The slot sits in bits 16 to 21 and the mode starts at bit 23. So 0x00850000 is slot 5 in mode 1,
// 0x01450000 is slot 5 in mode 2 with the ignored bit 22 set, and 0x00860000 is slot 6. The low 16
// bits do not matter.
const CtrlCase kCtrlCases[] = {
    {"Slot5Mode1", 0x00850000, SRV_CMD_ACQUIRE, STATUS_OK},
    {"Bit22Ignored", 0x00450000, SRV_CMD_ACQUIRE, STATUS_OK},
    {"Mode2AllowsFlaggedCommand", 0x01450000, SRV_CMD_ACQUIRE, STATUS_OK},
    {"Mode2RefusesSetRate", 0x01450000, 0xB0A, ERR_NOT_PERMITTED},
    {"Mode2RefusesSetRateAnyLowBits", 0x0145ABCD, 0xB0A, ERR_NOT_PERMITTED},
    {"OtherSlot", 0x00860000, SRV_CMD_ACQUIRE, ERR_NOT_SUPPORTED},
    {"UnknownCode", 0x00050000, 0x7777, ERR_NOT_SUPPORTED},
};

class Ctrl : public Driver, public ::testing::WithParamInterface<CtrlCase> {};

TEST_P(Ctrl, RoutesByHandle) {
    SideModule* m = Auto();
    ASSERT_EQ(Connect(m), STATUS_OK);
    ASSERT_EQ(Publish(m, UniqueName("CT"), 5), STATUS_OK);
    double rate = 1000.0;
    // 0xABCD is a marker in the reserved word, checked at the end to show that the command leaves
    // it alone.
    SideCtrlParams p{GetParam().handle, 0xABCD, GetParam().code, &rate};
    EXPECT_EQ(Side(m, SIDECMD_CTRL, &p), GetParam().expected);
    // No service writes the reply pair, so the record keeps its code and parameter.
    EXPECT_EQ(p.code, GetParam().code);
    EXPECT_EQ(static_cast<void*>(p.params), static_cast<void*>(&rate));
    EXPECT_EQ(p.reserved, 0xABCDu);
}

INSTANTIATE_TEST_SUITE_P(Handles, Ctrl, ::testing::ValuesIn(kCtrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Driver, CtrlBeforePublishingReachesNothing) {
    SideModule* m = Auto();
    // Slot 63 is the telling one: the unpublished number 0xFFFFFFFF has 63 as its low six bits, so
    // a masked comparison would match there.
    for (uint32_t slot = 0; slot < 64; ++slot) {
        SideCtrlParams p{SIDE_HANDLE(slot, 0), 0, SRV_CMD_ACQUIRE, nullptr};
        ASSERT_EQ(Side(m, SIDECMD_CTRL, &p), ERR_NOT_SUPPORTED) << slot;
    }
}

// --- the raw table: slots 1 to 4 as a C host calls them ---

TEST_F(Driver, RawTableSlots) {
    SideModule* m = Auto(IdStreamBuilder().Identity(0x77, 0x21, 1).Build());
    RegAccess a{};
    a.unit = 5;
    a.reg = 0x100;
    EXPECT_EQ(RawAccessRegister(m, RegReadInd, &a), ERR_FAILED); // before SIDECMD_INIT
    EXPECT_TRUE(board_.Trace().empty());

    ASSERT_EQ(Connect(m), STATUS_OK);
    ASSERT_EQ(Publish(m, UniqueName("RAW"), 3), STATUS_OK);

    SrvListEntry e[1];
    RawListServices(m, e);
    EXPECT_EQ(e[0].slotNumber, 3u);
    EXPECT_EQ(e[0].attributes, 0x1415u);

    uint32_t reply[2] = {0, 0};
    EXPECT_EQ(RawRouteCommand(m, SIDE_HANDLE(3, 1), SRV_CMD_ACQUIRE, nullptr, reply), STATUS_OK);
    EXPECT_EQ(RawRouteCommand(m, SIDE_HANDLE(4, 1), SRV_CMD_ACQUIRE, nullptr, reply),
              ERR_NOT_SUPPORTED);
    // Mode 2 is enforced on this route as well, not just in SIDECMD_CTRL.
    EXPECT_EQ(RawRouteCommand(m, SIDE_HANDLE(3, 2), 0xB0A, nullptr, reply), ERR_NOT_PERMITTED);

    EXPECT_EQ(RawIsSrvCmdSupported(m, 3, SRV_CMD_RELINQUISH), STATUS_OK);
    EXPECT_EQ(RawIsSrvCmdSupported(m, 3, 0), ERR_NOT_SUPPORTED);

    // Drops what came before, so that the trace compared below holds just the two reads that
    // follow.
    board_.ClearTrace();
    a.slot = 3;
    EXPECT_EQ(RawAccessRegister(m, RegReadInd, &a), STATUS_OK);
    EXPECT_EQ(a.val, testbed::VirtualBoard::kDacUnitId);
    // Index 0 hits the next access although one read has already been made. The host's failure
    // status must reach the caller unchanged.
    board_.FailNth(0, 0xC0DE0002u);
    EXPECT_EQ(RawAccessRegister(m, RegReadInd, &a), 0xC0DE0002u);
    testbed::ExpectTrace(board_, {testbed::RdInd(5, 0x100, 12).Slot(3),
                                  testbed::RdInd(5, 0x100).Status(0xC0DE0002u)});

    Forget(m);
    RawDestroy(m);
}

} // namespace
} // namespace mdac::test
