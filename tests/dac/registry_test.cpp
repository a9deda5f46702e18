// The DAC service's command registry: which codes it answers, with which access-mode flag.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "DacTestEnv.h"

namespace mdac::dactest {
namespace {

// Compares the service's registered commands with a hand-kept table of codes and flags. The table
// drives most of the checks: it is matched exactly against the records, its gaps are probed for
// codes that must not be answered, and its commands are sent in access mode 2, both directly and
// through the host entry point. Refused commands must also leave the virtual board's trace empty.
// A command added to or dropped from the service needs the same change in the table.
struct CodeFlag {
    uint32_t code;
    uint32_t flag;
};

// Flag 1: the command only reads the hardware or the service's state.
const std::vector<CodeFlag> kDacCommands = {
    {0xB00, 0}, {0xB01, 1}, {0xB02, 0}, {0xB03, 1}, {0xB04, 0}, {0xB05, 1}, {0xB06, 0}, {0xB07, 1},
    {0xB08, 0}, {0xB09, 1}, {0xB0A, 0}, {0xB0B, 1}, {0xB0C, 0}, {0xB0D, 1}, {0xB0E, 0}, {0xB0F, 1},
    {0xB10, 0}, {0xB11, 1}, {0xB12, 0}, {0xB13, 1}, {0xB14, 0}, {0xB15, 1}, {0xB16, 0}, {0xB17, 1},
    {0xB18, 0}, {0xB19, 1}, {0xB1A, 0}, {0xB1B, 1}, {0xB28, 0}, {0xB29, 1}, {0xB2E, 0}, {0xB34, 0},
    {0xB35, 1}, {0xB37, 1}, {0xB38, 1}, {0xB39, 0}, {0xB3A, 0}, {0xB3B, 1}, {0xB3C, 0}, {0xB3D, 1},
    {0xB3E, 0}, {0xB3F, 1}, {0xB40, 0}, {0xB41, 1}, {0xB7F, 0}, {0xB80, 0}, {0xB81, 0}, {0xB82, 1},
    {0xB83, 0}, {0xB89, 0}, {0xB8A, 1},
};

std::set<uint32_t> RegisteredCodes() {
    std::set<uint32_t> s;
    for (const CodeFlag& c : kDacCommands)
        s.insert(c.code);
    return s;
}

TEST(DacRegistry, StandardCommandsFirstThenExactlyTheDacCodesWithTheirFlags) {
    GenericEnv env;
    CDacSrv& srv = env.Service();
    // Stops the test on a wrong count. Together with the duplicate check and the lookups below, an
    // equal count also rules out extra codes.
    ASSERT_EQ(4u + kDacCommands.size(), srv.Commands().size());
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(i + 1, srv.Commands()[i]->code);
        EXPECT_EQ(kAllowedInMode2, srv.Commands()[i]->flags & kAllowedInMode2);
    }
    std::map<uint32_t, uint32_t> actual;
    for (size_t i = 4; i < srv.Commands().size(); ++i) {
        const CommandRecord* r = srv.Commands()[i];
        // emplace reports false when the code is already in the map, so a second record for one
        // code fails here instead of vanishing.
        EXPECT_TRUE(actual.emplace(r->code, r->flags & kAllowedInMode2).second)
            << "code twice: " << r->code;
        EXPECT_NE(nullptr, r->handler);
    }
    for (const CodeFlag& c : kDacCommands) {
        auto it = actual.find(c.code);
        ASSERT_NE(actual.end(), it) << std::hex << "missing 0x" << c.code;
        // The masked flag is compared directly with the table's 0 or 1, which relies on
        // kAllowedInMode2 being 1.
        EXPECT_EQ(c.flag, it->second) << std::hex << "flag of 0x" << c.code;
        EXPECT_EQ(STATUS_OK, srv.IsCmdSupported(c.code));
    }
    EXPECT_EQ(0x1415u, srv.Attributes());
}

TEST(DacRegistry, OtherCodesInTheRangeAreNotSupported) {
    GenericEnv env;
    const std::set<uint32_t> known = RegisteredCodes();
    uint8_t record[600] = {};
    // Runs from one below the first DAC code to six past the last, 0xB8A, so both edges are probed
    // along with the gaps.
    for (uint32_t code = 0xAFF; code <= 0xB90; ++code) {
        if (known.count(code))
            continue;
        EXPECT_EQ(ERR_NOT_SUPPORTED, env.Service().IsCmdSupported(code)) << std::hex << code;
        EXPECT_EQ(ERR_NOT_SUPPORTED, env.Send(code, record)) << std::hex << code;
    }
    // 0 and 5 lie just outside the standard codes 1 to 4; the other three are gaps between DAC
    // codes.
    for (uint32_t code : {0xB1Cu, 0xB36u, 0xB84u, 0u, 5u})
        EXPECT_EQ(ERR_NOT_SUPPORTED, env.Service().IsCmdSupported(code)) << std::hex << code;
    EXPECT_TRUE(env.board.Trace().empty());
}

// In access mode 2 only the flagged commands run; the others are refused before their handler.
TEST(DacRegistry, AccessMode2RunsOnlyFlaggedCommands) {
    GenericEnv env;
    uint32_t words[2];
    ASSERT_EQ(STATUS_OK, env.QueryAvailable(words));
    for (const CodeFlag& c : kDacCommands) {
        if (c.code == DAC_CMD_WRITE_INI)
            continue; // would write a settings file; its flag is checked above
        // A fresh zeroed record for each command keeps one command's output from becoming the next
        // one's input.
        uint8_t record[600] = {};
        env.board.ClearTrace();
        StatusWord s = env.Send(c.code, record, 2);
        if (c.flag == 0) {
            EXPECT_EQ(ERR_NOT_PERMITTED, s) << std::hex << c.code;
            EXPECT_TRUE(env.board.Trace().empty()) << std::hex << c.code;
        } else {
            // A flagged command may still fail on a zeroed record for its own reasons, so only the
            // mode refusal is excluded.
            EXPECT_NE(ERR_NOT_PERMITTED, s) << std::hex << c.code;
        }
    }
}

TEST(DacRegistry, UnflaggedCommandsRunInModes013) {
    GenericEnv env;
    uint32_t words[2];
    ASSERT_EQ(STATUS_OK, env.QueryAvailable(words));
    for (uint32_t mode : {0u, 1u, 3u}) {
        // Resetting register 18 fixes the expected read at 0, while the format differs by mode
        // (0x10, 0x11, 0x13), so each round must make its own write.
        env.board.Set(0, 18, 0);
        env.board.ClearTrace();
        uint32_t format = 0x10 + mode;
        EXPECT_EQ(STATUS_OK, env.Send(DAC_CMD_SET_FORMAT, &format, mode));
        testbed::ExpectTrace(env.board, env.Resolve({Rd(kD, 18, 0), Wr(kD, 18, 0x10 + mode)}));
    }
}

// The records are process-wide: a second service binds the same handlers into them.
TEST(DacRegistry, TwoServicesShareTheRecords) {
    GenericEnv one;
    GenericEnv two;
    ASSERT_EQ(one.Service().Commands(), two.Service().Commands());
    uint32_t w[2];
    ASSERT_EQ(STATUS_OK, one.QueryAvailable(w));
    ASSERT_EQ(STATUS_OK, two.QueryAvailable(w));
    uint32_t mask = 0;
    // Different values on the two boards show which hardware a command reached: a handler bound to
    // the wrong service would return the other board's mask.
    one.board.Set(0, 16, 0x77);
    two.board.Set(0, 16, 0x55);
    EXPECT_EQ(STATUS_OK, one.Send(DAC_CMD_GET_CHAN_MASK, &mask));
    EXPECT_EQ(0x77u, mask);
    EXPECT_EQ(STATUS_OK, two.Send(DAC_CMD_GET_CHAN_MASK, &mask));
    EXPECT_EQ(0x55u, mask);
}

// The host sees the same registry: SIDECMD_CHECKCMD answers per code, SIDECMD_CTRL refuses
// unflagged commands in mode 2.
TEST(DacRegistry, ThroughSideEntry) {
    EntryEnv env;
    const std::set<uint32_t> known = RegisteredCodes();
    for (uint32_t code = 0xB00; code <= 0xB8A; ++code) {
        SideCheckCmdParams check{kSlot, 0, code};
        EXPECT_EQ(known.count(code) ? STATUS_OK : ERR_NOT_SUPPORTED,
                  SIDE_entry(env.module_, nullptr, SIDECMD_CHECKCMD, &check))
            << std::hex << code;
    }
    for (const CodeFlag& c : kDacCommands) {
        // Flagged commands are left out because this loop checks only the refusal in mode 2.
        if (c.flag != 0)
            continue;
        uint8_t record[600] = {};
        env.board.ClearTrace();
        EXPECT_EQ(ERR_NOT_PERMITTED, env.Send(c.code, record, 2)) << std::hex << c.code;
        EXPECT_TRUE(env.board.Trace().empty());
    }
    uint8_t record[16] = {};
    EXPECT_EQ(ERR_NOT_SUPPORTED, env.Send(0xB36, record));
}

} // namespace
} // namespace mdac::dactest
