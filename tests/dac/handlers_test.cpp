// What the handlers hand to the service's operations (seen through a probe service that
// records its calls), the per-channel bound, missing records and a missing shared block.
#include <gtest/gtest.h>

#include "DacTestEnv.h"

namespace mdac::dactest {
namespace {

// Drives the command handlers through an environment's Send and checks which operation runs, with
// which arguments, and which status comes back. Probe stands in for the service: its overrides log
// the call and return a chosen status, so the tests see what a handler passed on without the
// operations doing any work. Commands that work on the units need QueryAvailable first, which the
// Handlers fixture does once per test. The later tests use the ordinary service instead and check
// the refusals: a null record, a refused shared block, unknown units, and the order in which these
// are tested.
class Probe : public CDacSrv {
public:
    using CDacSrv::CDacSrv;

    // One recorded operation. Arguments an operation does not have keep their defaults, so the
    // same record fits them all.
    struct Call {
        // The addresses in p and q are only for comparing with the caller's record. Text is copied
        // into s1 and s2 while the call is still running, because the names may lie in a buffer
        // that is gone once the handler returns.
        Call(std::string o, uint32_t a0 = 0, uint32_t b0 = 0, const void* p0 = nullptr,
             const void* q0 = nullptr, std::string t1 = {}, std::string t2 = {})
            : op(std::move(o)), a(a0), b(b0), p(p0), q(q0), s1(std::move(t1)), s2(std::move(t2)) {}
        std::string op;
        uint32_t a, b;
        const void* p;
        const void* q;
        std::string s1, s2;
    };
    std::vector<Call> calls;
    // A value no handler would produce by itself. When Send returns it, the status came from the
    // operation; when Send returns something else, the handler chose or replaced it.
    StatusWord result = 0xC0007777u;

    StatusWord WriteIniSettings(ModuleLink*, const char* file, const char* section) override {
        calls.push_back({"WriteIni", 0, 0, file, section, file, section});
        return result;
    }
    StatusWord ReadIniSettings(ModuleLink*, const char* file, const char* section) override {
        calls.push_back({"ReadIni", 0, 0, file, section, file, section});
        return result;
    }
    // Returns a failure different from result on purpose. The test still expects SetAuxValues to
    // be called and its status to be reported, so this one must neither stop the handler nor reach
    // the caller.
    StatusWord SetAuxParams(ModuleLink*, uint32_t p0, uint32_t p1) override {
        calls.push_back({"SetAuxParams", p0, p1});
        return 0xC0000001u;
    }
    // Logs the words as they arrive, then changes them: 11 and 22 become 111 and 222. The
    // following GetAuxValues call and the caller's record must both show the new values.
    StatusWord GetAuxParams(ModuleLink*, uint32_t* p0, uint32_t* p1) override {
        calls.push_back({"GetAuxParams", *p0, *p1});
        *p0 += 100;
        *p1 += 200;
        return 0xC0000001u;
    }
    StatusWord SetAuxValues(ModuleLink*, uint32_t p0, uint32_t p1, void* v0, void* v1) override {
        calls.push_back({"SetAuxValues", p0, p1, v0, v1});
        return result;
    }
    StatusWord GetAuxValues(ModuleLink*, uint32_t p0, uint32_t p1, void* v0, void* v1) override {
        calls.push_back({"GetAuxValues", p0, p1, v0, v1});
        return result;
    }
    // Logs the incoming word before overwriting it. The new value lets the test see whether the
    // word the operation leaves behind gets back into the caller's record.
    StatusWord SetAuxBlock(ModuleLink*, uint32_t* word, void* rest) override {
        calls.push_back({"SetAuxBlock", *word, 0, rest});
        *word = 0x5E7;
        return result;
    }
    // Leaves a different word from SetAuxBlock, so the test can tell which of the two operations
    // wrote the record last.
    StatusWord GetAuxBlock(ModuleLink*, uint32_t* word, void* rest) override {
        calls.push_back({"GetAuxBlock", *word, 0, rest});
        *word = 0x6E7;
        return result;
    }
    StatusWord SetGain(ModuleLink*, DacChanParam* param, uint32_t channel) override {
        calls.push_back({"SetGain", channel, 0, param});
        return result;
    }
    StatusWord GetGain(ModuleLink*, DacChanParam* param, uint32_t channel) override {
        calls.push_back({"GetGain", channel, 0, param});
        return result;
    }
    StatusWord SetBias(ModuleLink*, DacChanParam* param, uint32_t channel) override {
        calls.push_back({"SetBias", channel, 0, param});
        return result;
    }
    StatusWord GetOutRange(ModuleLink*, DacChanParam* param, uint32_t channel) override {
        calls.push_back({"GetOutRange", channel, 0, param});
        return result;
    }
    StatusWord SetSpecific(ModuleLink*, void* record) override {
        calls.push_back({"SetSpecific", 0, 0, record});
        return result;
    }
    StatusWord GetSpecific(ModuleLink*, void* record) override {
        calls.push_back({"GetSpecific", 0, 0, record});
        return result;
    }
    StatusWord AuxAction(ModuleLink*) override {
        calls.push_back({"AuxAction"});
        return result;
    }
};

// Fixture with a Probe as the service, the units already known and an empty access trace.
class Handlers : public ::testing::Test {
protected:
    Handlers()
        : env([this](ModuleLink* m) {
              // The environment takes ownership of the service, so the raw pointer is taken before
              // the unique_ptr is handed over. It stays valid only as long as env does.
              auto p = std::make_unique<Probe>(m);
              probe = p.get();
              return p;
          }) {
        uint32_t w[2];
        // Without this the unit numbers are unknown and commands on the units end in ERR_FAILED
        // before reaching the probe.
        EXPECT_EQ(STATUS_OK, env.QueryAvailable(w));
        // Drops the accesses made by the query, so a test that expects an empty trace judges its
        // own commands only.
        env.board.ClearTrace();
    }
    // Must stay declared before env. Members are initialized in declaration order, so with env
    // first this nullptr would overwrite a pointer stored while env was being built.
    Probe* probe = nullptr;
    GenericEnv env;
};

TEST_F(Handlers, SettingsCommandsPassFileAndSectionAndTheOperationsStatus) {
    DacIniParam ini{};
    std::strcpy(ini.fileName, "./dir/settings.ini");
    std::strcpy(ini.section, "DAC0");
    EXPECT_EQ(0xC0007777u, env.Send(DAC_CMD_WRITE_INI, &ini));
    EXPECT_EQ(0xC0007777u, env.Send(DAC_CMD_READ_INI, &ini));
    // Saving only reads the state and is allowed in access mode 2; loading is not.
    EXPECT_EQ(0xC0007777u, env.Send(DAC_CMD_WRITE_INI, &ini, 2));
    EXPECT_EQ(ERR_NOT_PERMITTED, env.Send(DAC_CMD_READ_INI, &ini, 2));
    // Four commands were sent, but the load refused in access mode 2 must not have reached the
    // service.
    ASSERT_EQ(3u, probe->calls.size());
    EXPECT_EQ("WriteIni", probe->calls[0].op);
    EXPECT_EQ("ReadIni", probe->calls[1].op);
    EXPECT_EQ("WriteIni", probe->calls[2].op);
    for (const auto& c : probe->calls) {
        EXPECT_EQ("./dir/settings.ini", c.s1);
        EXPECT_EQ("DAC0", c.s2);
    }
}

// Names are read within their 260-byte fields: one without a terminator is cut at 259
// characters, and nothing beyond the section's terminator is read.
TEST_F(Handlers, SettingsNamesAreBoundedAndTerminated) {
    // Left uninitialized because both name fields are filled to the last byte, which leaves
    // neither of them a terminator.
    DacIniParam ini;
    std::memset(ini.fileName, 'f', sizeof ini.fileName);
    std::memset(ini.section, 's', sizeof ini.section);
    EXPECT_EQ(0xC0007777u, env.Send(DAC_CMD_WRITE_INI, &ini));
    ASSERT_EQ(1u, probe->calls.size());
    EXPECT_EQ(std::string(259, 'f'), probe->calls[0].s1);
    EXPECT_EQ(std::string(259, 's'), probe->calls[0].s2);

    // A short section at the end of the caller's memory.
    struct {
        // Same layout as the start of the settings record, but the object ends two bytes into the
        // section. A handler that copied the whole 260-byte field would read past it.
        char file[260];
        char section[2];
    } tight{};
    std::strcpy(tight.file, "./a.ini");
    // The second byte is zero from the initializer and ends the name.
    tight.section[0] = 'X';
    EXPECT_EQ(0xC0007777u, env.Send(DAC_CMD_READ_INI, &tight));
    ASSERT_EQ(2u, probe->calls.size());
    EXPECT_EQ("./a.ini", probe->calls[1].s1);
    EXPECT_EQ("X", probe->calls[1].s2);
}

// The record holds two words at offsets 0 and 4 and two doubles at 8 and 16. The handler makes two
// calls, first with the words by value or address, then with the words and the addresses of the
// doubles inside the caller's own record.
TEST_F(Handlers, AuxParamsPassWordsAndValueAddresses) {
    Bytes rec = Counter(11, 22);
    Put(rec, 1.5);
    Put(rec, 2.5);
    EXPECT_EQ(0xC0007777u, env.Send(DAC_CMD_SET_AUX_PARAMS, rec.data()));
    ASSERT_EQ(2u, probe->calls.size());
    EXPECT_EQ("SetAuxParams", probe->calls[0].op);
    EXPECT_EQ(11u, probe->calls[0].a);
    EXPECT_EQ(22u, probe->calls[0].b);
    EXPECT_EQ("SetAuxValues", probe->calls[1].op);
    EXPECT_EQ(11u, probe->calls[1].a);
    EXPECT_EQ(rec.data() + 8, probe->calls[1].p);
    EXPECT_EQ(rec.data() + 16, probe->calls[1].q);

    // Restarts the log so that the indexes below count from the get command.
    probe->calls.clear();
    EXPECT_EQ(0xC0007777u, env.Send(DAC_CMD_GET_AUX_PARAMS, rec.data()));
    ASSERT_EQ(2u, probe->calls.size());
    EXPECT_EQ("GetAuxValues", probe->calls[1].op);
    EXPECT_EQ(111u, probe->calls[1].a) << "the words as GetAuxParams left them";
    EXPECT_EQ(222u, probe->calls[1].b);
    EXPECT_EQ(111u, Get<uint32_t>(rec, 0));
    EXPECT_EQ(222u, Get<uint32_t>(rec, 4));
    // The probe's GetAuxValues writes nothing, so the double must still be the one put there
    // before the set command.
    EXPECT_EQ(1.5, Get<double>(rec, 8));
}

TEST_F(Handlers, AuxBlockPassesACopyOfTheWordAndReportsOk) {
    Bytes rec = Counter(0x111, 0x222);
    // The probe returns its failure status here, yet the command reports success: the status of
    // the block operations is dropped.
    EXPECT_EQ(STATUS_OK, env.Send(DAC_CMD_SET_AUX_BLOCK, rec.data()));
    EXPECT_EQ(STATUS_OK, env.Send(DAC_CMD_GET_AUX_BLOCK, rec.data()));
    ASSERT_EQ(2u, probe->calls.size());
    EXPECT_EQ(0x111u, probe->calls[0].a);
    EXPECT_EQ(rec.data() + 4, probe->calls[0].p);
    // The word travels through both commands: the set receives 0x111 and leaves 0x5E7 in the
    // record, the get receives that 0x5E7 and leaves 0x6E7. The second word, passed by address as
    // the rest, keeps 0x222.
    EXPECT_EQ(0x5E7u, probe->calls[1].a);
    EXPECT_EQ(0x6E7u, Get<uint32_t>(rec, 0));
    EXPECT_EQ(0x222u, Get<uint32_t>(rec, 4));
}

TEST_F(Handlers, SpecificRecordsArePassedOnUnreadAndAuxActionRuns) {
    // Only three bytes long, so a handler that read the record as a larger structure would run
    // past the array.
    uint8_t rec[3] = {1, 2, 3};
    EXPECT_EQ(0xC0007777u, env.Send(DAC_CMD_SET_SPECIFIC, rec));
    EXPECT_EQ(0xC0007777u, env.Send(DAC_CMD_GET_SPECIFIC, rec));
    // This command takes no record, so a null pointer must not keep the operation from running.
    EXPECT_EQ(0xC0007777u, env.Send(DAC_CMD_AUX_ACTION, nullptr));
    ASSERT_EQ(3u, probe->calls.size());
    EXPECT_EQ(rec, probe->calls[0].p);
    EXPECT_EQ(rec, probe->calls[1].p);
    EXPECT_EQ("AuxAction", probe->calls[2].op);
}

// A channel count, an index and whether the operation is expected to run for that pair.
struct BoundCase {
    const char* name;
    uint8_t chanCnt;
    uint32_t channel;
    bool reaches;
};

// Handlers already derives from the gtest base class, so the parameter comes in through
// WithParamInterface rather than TestWithParam.
class ChannelBound : public Handlers, public ::testing::WithParamInterface<BoundCase> {};

// The index is compared unsigned with the block's channel count; within it the operation gets
// the caller's record and the index.
TEST_P(ChannelBound, DecidesWhetherTheOperationRuns) {
    // Written straight into the shared block, where the handlers look up the bound. The field is 8
    // bits wide, so 255 is the largest count and 254 the largest index that can pass.
    env.LocalBlock().chanCnt = GetParam().chanCnt;
    for (uint32_t code :
         {DAC_CMD_SET_GAIN, DAC_CMD_GET_GAIN, DAC_CMD_SET_BIAS, DAC_CMD_GET_OUT_RANGE}) {
        probe->calls.clear();
        Bytes rec = Chan(3.25, GetParam().channel);
        StatusWord s = env.Send(code, rec.data());
        if (!GetParam().reaches) {
            EXPECT_EQ(WARN_BAD_CHANNEL, s) << std::hex << code;
            EXPECT_TRUE(probe->calls.empty());
            // A refused command leaves both the value and the index in the record as they were.
            EXPECT_EQ(Chan(3.25, GetParam().channel), rec);
            continue;
        }
        // Bias reports success whatever its operation says.
        EXPECT_EQ(code == DAC_CMD_SET_BIAS ? STATUS_OK : 0xC0007777u, s) << std::hex << code;
        ASSERT_EQ(1u, probe->calls.size());
        EXPECT_EQ(GetParam().channel, probe->calls[0].a);
        EXPECT_EQ(rec.data(), probe->calls[0].p);
    }
    // Neither the bound check nor the handler itself may touch a register, whether the index is
    // accepted or refused.
    EXPECT_TRUE(env.board.Trace().empty());
}

// HighBitNotNegative and AllOnes catch a signed comparison: 0x80000000 taken as signed is negative
// and would pass as less than 2, while unsigned it is 2147483648 and is refused.
INSTANTIATE_TEST_SUITE_P(Cases, ChannelBound,
                         ::testing::Values(BoundCase{"FirstOfTwo", 2, 0, true},
                                           BoundCase{"LastOfTwo", 2, 1, true},
                                           BoundCase{"AtCount", 2, 2, false},
                                           BoundCase{"HighBitNotNegative", 2, 0x80000000u, false},
                                           BoundCase{"AllOnes", 2, 0xFFFFFFFFu, false},
                                           BoundCase{"NoChannels", 0, 0, false},
                                           BoundCase{"LastOf255", 255, 254, true},
                                           BoundCase{"AtCount255", 255, 255, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no block there is no channel count to compare with, so even index 0 is refused, just as
// with a count of zero.
TEST(HandlersWithoutBlock, EveryChannelIsOutOfRange) {
    Probe* probe = nullptr;
    GenericEnv env(
        [&probe](ModuleLink* m) {
            auto p = std::make_unique<Probe>(m);
            probe = p.get();
            return p;
        },
        true, GenericEnv::Area::Refused);
    uint32_t w[2];
    EXPECT_EQ(ERR_FAILED, env.QueryAvailable(w)); // the units are found all the same
    Bytes rec = Chan(1.0, 0);
    EXPECT_EQ(WARN_BAD_CHANNEL, env.Send(DAC_CMD_SET_GAIN, rec.data()));
    EXPECT_TRUE(probe->calls.empty());
}

// ---- missing records ----

// A command that needs a record and gets none is refused before anything happens.
TEST(NullRecords, AreRefusedWithoutAccess) {
    // The commands expected to insist on a record. One that works without a record, such as
    // DAC_CMD_AUX_ACTION, does not belong here, since it would not answer ERR_NULL_PTR.
    const uint32_t codes[] = {0xB00,
                              0xB01,
                              0xB02,
                              0xB03,
                              0xB04,
                              0xB05,
                              0xB06,
                              0xB07,
                              0xB08,
                              0xB09,
                              0xB0A,
                              0xB0B,
                              0xB0C,
                              0xB0D,
                              0xB0E,
                              0xB0F,
                              0xB10,
                              0xB11,
                              0xB12,
                              0xB13,
                              0xB14,
                              0xB15,
                              0xB16,
                              0xB17,
                              0xB18,
                              0xB19,
                              0xB1A,
                              0xB1B,
                              0xB28,
                              0xB29,
                              0xB34,
                              0xB35,
                              0xB37,
                              0xB38,
                              0xB39,
                              0xB3A,
                              0xB3B,
                              0xB3E,
                              0xB3F,
                              0xB40,
                              0xB41,
                              0xB81,
                              0xB82,
                              0xB83,
                              0xB8A,
                              SRV_CMD_QUERY_AVAILABLE,
                              SRV_CMD_QUERY_UNIT};
    GenericEnv generic;
    uint32_t words[2] = {0, 0};
    ASSERT_EQ(STATUS_OK, generic.QueryAvailable(words)); // the units, without which all fail
    EntryEnv entry;
    // Both environments are driven through their common base, so each code must give the same
    // answer by either route.
    for (DacEnv* env : {static_cast<DacEnv*>(&generic), static_cast<DacEnv*>(&entry)}) {
        for (uint32_t code : codes) {
            // Cleared for each code, so that an unexpected access is reported against the command
            // that made it.
            env->board.ClearTrace();
            EXPECT_EQ(ERR_NULL_PTR, env->Send(code, nullptr))
                << env->Name() << std::hex << " code 0x" << code;
            EXPECT_TRUE(env->board.Trace().empty()) << std::hex << code;
        }
    }
}

// ---- no shared block (its mapping failed) ----

TEST(NoBlock, OperationsThatNeedItFailWithNeutralValues) {
    // No probe here: the null factory leaves the ordinary service in place, so its own operations
    // meet the refused block.
    GenericEnv env(nullptr, true, GenericEnv::Area::Refused);
    uint32_t w[2];
    ASSERT_EQ(ERR_FAILED, env.QueryAvailable(w)); // the units are found all the same
    env.board.Set(0, 0, 0x10);                    // DacUnit master, clock source 0
    env.board.ClearTrace();

    // Filled with a nonzero pattern, so the zeros expected below prove that the failing command
    // cleared all 28 bytes instead of leaving them alone.
    Bytes config = Bytes(28, 0xEE);
    EXPECT_EQ(ERR_FAILED, env.Send(DAC_CMD_GET_CONFIG, config.data()));
    EXPECT_EQ(Zeros(28), config);

    // For each of these sources the get still reports the source read from the register, with the
    // frequency set to 0.0 in place of the 5.0 passed in, and only the status tells of the
    // failure.
    for (uint32_t source : {0u, 1u, 2u, 3u, 4u, 12u, 13u}) {
        env.board.Set(0, 3, source);
        Bytes clk = Clk(99, 5.0);
        EXPECT_EQ(ERR_FAILED, env.Send(DAC_CMD_GET_CLK_MODE, clk.data())) << source;
        EXPECT_EQ(Clk(source, 0.0), clk) << source;
        clk = Clk(source, 5.0);
        EXPECT_EQ(ERR_FAILED, env.Send(DAC_CMD_SET_CLK_MODE, clk.data())) << source;
    }
    // Sources without a configured frequency do not need the block.
    env.board.Set(0, 3, 5);
    Bytes clk = Clk(99, 5.0);
    EXPECT_EQ(STATUS_OK, env.Send(DAC_CMD_GET_CLK_MODE, clk.data()));
    EXPECT_EQ(Clk(5, 0.0), clk);

    Bytes range = Chan(9.0, 0);
    EXPECT_EQ(WARN_BAD_CHANNEL, env.Send(DAC_CMD_GET_OUT_RANGE, range.data()));
    // Register commands still work.
    uint32_t format = 0x12;
    // The format goes to register 18 of unit 0 and needs only the units, which the failed query
    // still found.
    EXPECT_EQ(STATUS_OK, env.Send(DAC_CMD_SET_FORMAT, &format));
    EXPECT_EQ(0x12u, env.board.Get(0, 18));
}

} // namespace
} // namespace mdac::dactest

namespace mdac::dactest {
namespace {

// Before the first QueryAvailable the unit numbers are unknown (-1): every command that works on
// the units fails with ERR_FAILED, reaches no register and leaves its record alone; only the
// configuration and the unit query answer. A save writes no file, a load applies nothing.
TEST(UnknownUnits, CommandsFailAndNoAccessReachesTheHost) {
    GenericEnv env; // no QueryAvailable yet
    ASSERT_EQ(-1, env.Service().DacUnit());
    ASSERT_EQ(-1, env.Service().MainUnit());
    // Walks the whole code range and lets FindCommand skip the gaps, so a command added within it
    // is covered without a change here.
    for (uint32_t code = 0xB00; code <= 0xB8A; ++code) {
        if (!env.Service().FindCommand(code) || code == DAC_CMD_GET_CONFIG ||
            code == DAC_CMD_GET_UNIT)
            continue;
        // Large enough for the settings record with its two 260-byte names. The fill pattern makes
        // a changed byte show up, provided the value written differs from 0x5A.
        uint8_t record[600];
        std::memset(record, 0x5A, sizeof record);
        EXPECT_EQ(ERR_FAILED, env.Send(code, record)) << std::hex << "code 0x" << code;
        for (uint8_t b : record)
            ASSERT_EQ(0x5A, b) << std::hex << "code 0x" << code << " changed its record";
    }
    DacConfig config{};
    EXPECT_EQ(STATUS_OK, env.Send(DAC_CMD_GET_CONFIG, &config));
    uint32_t unit = 0;
    EXPECT_EQ(STATUS_OK, env.Send(DAC_CMD_GET_UNIT, &unit));
    // The unknown unit number -1 as an unsigned word. The query reports it with STATUS_OK rather
    // than failing.
    EXPECT_EQ(0xFFFFFFFFu, unit);
    // The trace was not cleared in this test, so this covers everything since the environment was
    // built.
    EXPECT_TRUE(env.board.Trace().empty());

    // Once the units are known the same commands work.
    uint32_t words[2] = {0, 0};
    ASSERT_EQ(STATUS_OK, env.QueryAvailable(words));
    uint32_t format = 0x12;
    EXPECT_EQ(STATUS_OK, env.Send(DAC_CMD_SET_FORMAT, &format));
    EXPECT_EQ(0x12u, env.board.Get(0, 18));
}

// When a command misses more than one of its preconditions, the first in this order decides:
// the access mode, then the units, then the record.
TEST(UnknownUnits, PreconditionsAnswerInTheirOrder) {
    // One command sent with a null record; unitsKnown says whether the units are queried
    // beforehand.
    struct Case {
        uint32_t code;
        uint32_t mode;
        bool unitsKnown;
        StatusWord expected;
    };
    // Each row misses one or more preconditions and names the one that must answer.
    // DAC_CMD_GET_FORMAT in mode 2 gives ERR_FAILED, not ERR_NOT_PERMITTED, because reading is
    // allowed in that mode and the units are the next check.
    const Case cases[] = {
        {DAC_CMD_SET_FORMAT, 2, false, ERR_NOT_PERMITTED}, // mode before units and record
        {DAC_CMD_SET_FORMAT, 0, false, ERR_FAILED},        // units before record
        {DAC_CMD_GET_FORMAT, 2, false, ERR_FAILED},
        {DAC_CMD_GET_CONFIG, 0, false, ERR_NULL_PTR}, // needs no units
        {DAC_CMD_SET_FORMAT, 0, true, ERR_NULL_PTR},
        {DAC_CMD_FIFO_RESET, 2, true, ERR_NOT_PERMITTED},
    };
    for (const Case& c : cases) {
        // A new environment for each row, since units found for one row would otherwise still be
        // known in the next.
        GenericEnv env;
        if (c.unitsKnown) {
            uint32_t words[2] = {0, 0};
            ASSERT_EQ(STATUS_OK, env.QueryAvailable(words));
        }
        env.board.ClearTrace();
        EXPECT_EQ(c.expected, env.Send(c.code, nullptr, c.mode))
            << std::hex << "code 0x" << c.code << " mode " << c.mode;
        EXPECT_TRUE(env.board.Trace().empty()) << std::hex << "code 0x" << c.code;
    }
}

} // namespace
} // namespace mdac::dactest
