// Creation through SIDE_initData and SIDE_initAuto: the type code, the identity check, the
// identity report, the merged configuration as the published block shows it, and SIDECMD_INIT.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DefaultParamBlock.h"
#include "Driver.h"
#include "hostkit/IdStream.h"
#include "service/Service.h"

#include <mdacvelmar/dac.h>

namespace mdac::test {
namespace {

using testbed::IdStreamBuilder;
using testbed::InitKeys;

// Checks module creation from the host's side, using only what a host can observe: the return
// code, the out pointer, the report text and the bytes of the named shared area. Most checks are
// tables of cases run through one test body, which builds an identification stream and init keys,
// creates the module and compares the outcome. Tests of the shared area go on to connect and then
// publish, since the pid settled by then is part of the area's name. The last test adds child
// processes to show how two publishers share one area.
SideModule* const kUntouched = reinterpret_cast<SideModule*>(uintptr_t{0x5150});

TEST_F(Driver, InitAutoWithoutAnything) {
    SideModule* m = kUntouched;
    // With no stream the type code is 0xFFFF. It is positive in the 32-bit result, so it cannot be
    // mistaken for an error, which is negative.
    ASSERT_EQ(lib_->initAuto(&m, nullptr, nullptr, nullptr), 0xFFFF);
    ASSERT_NE(m, kUntouched);
    // The module came straight from lib_, not through Auto(), so TearDown() does not know it and
    // the test has to destroy it.
    EXPECT_EQ(Side(m, SIDECMD_CLEANUP, nullptr), STATUS_OK);
}

TEST_F(Driver, CreationReturnsTheTypeCode) {
    // 0xBEEF has its top 16-bit set, so a sign-extended type code would come back negative and
    // fail the comparison.
    const auto stream = IdStreamBuilder().Identity(3, 0xBEEF, 2).Build();
    SideModule* m = nullptr;
    EXPECT_EQ(lib_->initAuto(&m, stream.data(), nullptr, nullptr), 0xBEEF);
    EXPECT_EQ(Side(m, SIDECMD_CLEANUP, nullptr), STATUS_OK);
    const auto keys = InitKeys({{"eko", "0xBEEF"}});
    EXPECT_EQ(lib_->initData(&m, stream.data(), keys.data(), 1), 0xBEEF);
    EXPECT_EQ(Side(m, SIDECMD_CLEANUP, nullptr), STATUS_OK);
    // A null key array is valid when the count is 0.
    EXPECT_EQ(lib_->initData(&m, stream.data(), nullptr, 0), 0xBEEF);
    EXPECT_EQ(Side(m, SIDECMD_CLEANUP, nullptr), STATUS_OK);
}

TEST_F(Driver, CreationWithoutOutPointer) {
    EXPECT_EQ(static_cast<uint32_t>(lib_->initAuto(nullptr, nullptr, nullptr, nullptr)),
              ERR_NULL_PTR);
    EXPECT_EQ(static_cast<uint32_t>(lib_->initData(nullptr, nullptr, nullptr, 0)), ERR_NULL_PTR);
}

// --- identity check: exactly one key decides, in the order pid, eko, ver ---

struct IdentityCase {
    // Also becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters and digits.
    const char* name;
    bool withStream; // module pid 0x100, type 0x20, version 3
    std::vector<InitDataEntry> keys;
    bool passes;
};
// GoogleTest finds this by argument type and prints the name in messages instead of the raw bytes
// of the case.
void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

// The first key that counts as given decides alone. With pid 0x101 against 0x100 creation fails
// although eko matches, while pid 256 equals 0x100 and passes in spite of the wrong eko. A pid of
// -1, an empty pid or one between #begin and #end counts as not given, so the next key decides, or
// nothing does.
const IdentityCase kIdentityCases[] = {
    {"NoKeys", true, InitKeys({}), true},
    {"PidZeroPassesAnyModule", true, InitKeys({{"pid", "0"}}), true},
    {"PidMatches", true, InitKeys({{"pid", "0x100"}}), true},
    {"PidWrongEvenWithMatchingEko", true, InitKeys({{"pid", "0x101"}, {"eko", "0x20"}}), false},
    {"PidDecidesOverWrongEko", true, InitKeys({{"pid", "256"}, {"eko", "0x21"}}), true},
    {"EkoMatches", true, InitKeys({{"eko", "0x20"}}), true},
    {"EkoWrong", true, InitKeys({{"eko", "0x21"}}), false},
    {"EkoDecidesOverWrongVer", true, InitKeys({{"eko", "32"}, {"ver", "4"}}), true},
    {"VerMatches", true, InitKeys({{"ver", "3"}}), true},
    {"VerWrong", true, InitKeys({{"ver", "4"}}), false},
    {"PidMinusOneIsNotGiven", true, InitKeys({{"pid", "-1"}, {"eko", "0x21"}}), false},
    {"PidEmptyIsNotGiven", true, InitKeys({{"pid", ""}, {"ver", "3"}}), true},
    {"PidInBlockIsNotGiven", true, InitKeys({{"#begin", ""}, {"pid", "5"}, {"#end", ""}}), true},
    {"NoStreamNoCheck", false, InitKeys({{"pid", "5"}, {"eko", "1"}}), true},
};

class IdentityCheck : public Driver, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityCheck, Creation) {
    const auto stream = IdStreamBuilder().Identity(0x100, 0x20, 3).Build();
    // Starts from a non-null marker, so that a pointer left alone can be told from one set to
    // null. It is only compared, never dereferenced.
    SideModule* m = kUntouched;
    const int32_t r =
        lib_->initData(&m, GetParam().withStream ? stream.data() : nullptr, GetParam().keys.data(),
                       static_cast<int32_t>(GetParam().keys.size()));
    if (GetParam().passes) {
        EXPECT_EQ(r, GetParam().withStream ? 0x20 : 0xFFFF);
        ASSERT_NE(m, kUntouched);
        EXPECT_EQ(Side(m, SIDECMD_CLEANUP, nullptr), STATUS_OK);
    } else {
        // A refused creation yields no object and leaves the out pointer as it was, so there is
        // nothing to clean up here.
        EXPECT_EQ(static_cast<uint32_t>(r), ERR_FAILED);
        EXPECT_EQ(m, kUntouched);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, IdentityCheck, ::testing::ValuesIn(kIdentityCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Driver, ModuleWithoutPidIsNotChecked) {
    // A pid of 0xFFFFFFFF stands for no pid. The check is then skipped altogether, and the eko key
    // 0x99 does not clash with type 0x20.
    const auto stream = IdStreamBuilder().Identity(0xFFFFFFFF, 0x20, 3).Build();
    const auto keys = InitKeys({{"eko", "0x99"}});
    SideModule* m = nullptr;
    EXPECT_EQ(lib_->initData(&m, stream.data(), keys.data(), 1), 0x20);
    Side(m, SIDECMD_CLEANUP, nullptr);
}

// --- identity report: stream sections, offsets and the length word as the host sees them ---

struct ReportCase {
    const char* name;
    // A function, so the stream is built when the test runs and not during static initialisation.
    // An empty result means that no stream is passed.
    std::function<std::vector<uint8_t>()> stream;
    const char* report;
    int32_t type;
};
void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

const ReportCase kReportCases[] = {
    {"Identity", [] { return IdStreamBuilder().Identity(0xABCDEF01, 0x1234, 5).Build(); },
     "type=0x1234\nversion=0x5\npid=0xABCDEF01\n", 0x1234},
    {"NoStream", [] { return std::vector<uint8_t>(); },
     "type=0xFFFF\nversion=0xFF\npid=0xFFFFFFFF\n", 0xFFFF},
    {"Zeros", [] { return IdStreamBuilder().Identity(0, 0, 0).Build(); },
     "type=0x0\nversion=0x0\npid=0x0\n", 0},
    {"AfterSection1Entries",
     [] {
         // The identity comes after entries of other kinds, one of them unknown with a five-byte
         // payload, so the reader has to step over each correctly to reach it.
         return IdStreamBuilder()
             .Carrier(1, 2)
             .Unknown1(0x4444, {1, 2, 3, 4, 5})
             .Fifo(1, 1)
             .Identity(0x10, 0x11, 0x12)
             .Build();
     },
     "type=0x11\nversion=0x12\npid=0x10\n", 0x11},
    {"Section1WithoutTerminator",
     [] {
         // The identity is present, but without the terminators the expected report equals that of
         // no stream at all.
         return IdStreamBuilder()
             .Identity(0x10, 0x11, 0x12)
             .OmitTerminator1()
             .OmitTerminator2()
             .Build();
     },
     "type=0xFFFF\nversion=0xFF\npid=0xFFFFFFFF\n", 0xFFFF},
    {"LengthWordCutsIdentity",
     [] {
         auto s = IdStreamBuilder().Identity(0x10, 0x11, 0x12).OmitTerminator2().Build();
         // The driver receives only a pointer, so the length word at offset 4 is its sole bound.
         // Declaring one byte less than the stream holds makes the identity unusable, and the
         // defaults are reported.
         testbed::PutLe16(s, 4, static_cast<uint16_t>(s.size() - 1));
         return s;
     },
     "type=0xFFFF\nversion=0xFF\npid=0xFFFFFFFF\n", 0xFFFF},
    {"LastIdentityCounts",
     [] { return IdStreamBuilder().Identity(1, 1, 1).Identity(0x2A, 0x2B, 0x2C).Build(); },
     "type=0x2B\nversion=0x2C\npid=0x2A\n", 0x2B},
};

class IdentityReport : public Driver, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(IdentityReport, Text) {
    const auto stream = GetParam().stream();
    char report[200];
    // The filler shows how far the driver writes. It also makes the string comparison below depend
    // on the driver's own terminator.
    std::memset(report, 'Q', sizeof report);
    SideModule* m = nullptr;
    EXPECT_EQ(lib_->initAuto(&m, stream.empty() ? nullptr : stream.data(), report, nullptr),
              GetParam().type);
    Side(m, SIDECMD_CLEANUP, nullptr);
    EXPECT_STREQ(report, GetParam().report);
    // The report may use the first 128 bytes of the buffer; everything from there on must still
    // hold the filler.
    for (size_t i = 128; i < sizeof report; ++i)
        ASSERT_EQ(report[i], 'Q') << i;
}

INSTANTIATE_TEST_SUITE_P(Streams, IdentityReport, ::testing::ValuesIn(kReportCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the merged configuration, read from the published shared block ---

struct BlockCase {
    const char* name;
    std::function<std::vector<uint8_t>()> stream;
    // No value selects SIDE_initAuto, a key list selects SIDE_initData.
    std::optional<std::vector<InitDataEntry>> keys;
    std::function<void(SrvParamBlock&)> expect; // changes from the all-defaults block
    int32_t pid;                                // names the area
};
void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

SrvParamBlock DefaultBlock() {
    return test::DefaultParamBlock();
}

// Shared by two cases, so that the one with init keys shows which values the keys replace and
// which stay as the stream gave them.
IdStreamBuilder FullStream() {
    return IdStreamBuilder()
        .Carrier(11000000, 12000000)
        .Fifo(12, 3)
        .Identity(0x3003, 7, 1)
        .DacModule(1, 2, 3, 4)
        .DacDescription(14, 0, 1000, 200000000, 2000);
}

const BlockCase kBlockCases[] = {
    {"Defaults", [] { return std::vector<uint8_t>(); }, std::nullopt, [](SrvParamBlock&) {},
     0x6006},
    {"IdentificationData", [] { return FullStream().Build(); }, std::nullopt,
     [](SrvParamBlock& b) {
         b.freqSource1 = 11000000;
         b.freqSource2 = 12000000;
         b.sampleBits = 14;
         b.encoding = 0;
         b.minRate = 1000;
         b.maxRate = 200000000;
         b.outRange = 2000;
         b.fifoSize = 1u << 14;
         b.chanCnt = 3;
     },
     0x3003},
    {"InitDataOverIdentification", [] { return FullStream().Build(); },
     InitKeys({{"refgen1", "5"},
               {"extclk", "6"},
               {"bits", "272"},
               {"outrange", "70000"},
               {"dacfifosize", "0x100"},
               {"daccnt", "1"},
               {"dlgtype", "otherdlg"}}),
     [](SrvParamBlock& b) {
         // The whole field is cleared first because the test compares every byte, and strcpy alone
         // could leave the end of the default name behind the terminator.
         std::memset(b.dialogLibrary, 0, sizeof b.dialogLibrary);
         std::strcpy(b.dialogLibrary, "otherdlg");
         b.freqSource1 = 5;
         // No key is given for this source, so the value from the stream stays, while refgen1
         // replaces the first one.
         b.freqSource2 = 12000000;
         b.externalClock = 6;
         // The key says 272, of which the block holds the low eight bits: 272 - 256 = 16.
         b.sampleBits = 16;
         b.encoding = 0;
         b.minRate = 1000;
         b.maxRate = 200000000;
         // Likewise reduced to 16 bits: 70000 - 65536 = 4464.
         b.outRange = 4464;
         b.fifoSize = 0x100;
         b.chanCnt = 1;
     },
     0x3003},
    {"DacModuleWithoutDescriptionGivesFifoZero",
     [] { return IdStreamBuilder().Identity(0x3004, 7, 1).DacModule(1, 2, 3, 4).Build(); },
     std::nullopt,
     [](SrvParamBlock& b) {
         // A DAC module entry without a description sets the size to 0 instead of leaving the
         // default.
         b.fifoSize = 0;
         b.chanCnt = 3;
     },
     0x3004},
};

class PublishedBlock : public Driver, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(PublishedBlock, HoldsTheMergedConfiguration) {
    // Used only by the case without a stream, whose module has no pid of its own. The other cases
    // keep the pid from their stream.
    board_.SetHostId(0x6006);
    const auto stream = GetParam().stream();
    SideModule* m = GetParam().keys ? WithKeys(stream, *GetParam().keys) : Auto(stream);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(Connect(m), STATUS_OK);
    const std::string name = UniqueName("PB");
    ASSERT_EQ(Publish(m, name, 1), STATUS_OK);
    SrvParamBlock expected = DefaultBlock();
    GetParam().expect(expected);
    // The pid appears in decimal, so 0x3003 gives the ending "_12291".
    AreaProbe area("fm_" + name + "_" + std::to_string(GetParam().pid));
    // Has to be checked before reading: the probe creates a fresh area when the name is unknown,
    // and its content would say nothing about the driver.
    ASSERT_TRUE(area.Existed());
    const SrvParamBlock actual = area.Block();
    const auto* a = reinterpret_cast<const uint8_t*>(&actual);
    const auto* e = reinterpret_cast<const uint8_t*>(&expected);
    // Compares raw bytes, so padding and unused fields count too, and every differing offset is
    // listed.
    for (size_t i = 0; i < sizeof actual; ++i)
        EXPECT_EQ(a[i], e[i]) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Sources, PublishedBlock, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- SIDECMD_INIT: the pid that names the shared objects ---

struct PidCase {
    const char* name;
    uint32_t streamPid; // 0: no stream
    uint32_t hostId;
    const char* suffix;
};
void PrintTo(const PidCase& c, std::ostream* os) {
    *os << c.name;
}

// The suffix is the pid as a signed decimal: 0x12AB is 4779 and wins over the host id, 0x777 is
// 1911, and 0x80000001 turns into -2147483647.
const PidCase kPidCases[] = {
    {"KeepsPidFromIdentification", 0x12AB, 0x777, "_4779"},
    {"AdoptsHostIdWithoutPid", 0, 0x777, "_1911"},
    {"PidFromStreamAboveSignedRange", 0x80000001u, 0x777, "_-2147483647"},
    {"HostIdMinusOne", 0, 0xFFFFFFFFu, "_-1"},
};

class InitPid : public Driver, public ::testing::WithParamInterface<PidCase> {};

TEST_P(InitPid, NamesTheSharedArea) {
    board_.SetHostId(GetParam().hostId);
    SideModule* m = GetParam().streamPid
                        ? Auto(IdStreamBuilder().Identity(GetParam().streamPid, 1, 1).Build())
                        : Auto();
    // SIDECMD_INIT is where a module without a pid adopts the host id, so it must come before
    // publishing.
    ASSERT_EQ(Connect(m, "HOSTNAME_1"), STATUS_OK);
    const std::string name = UniqueName("IP");
    ASSERT_EQ(Publish(m, name, 1), STATUS_OK);
    EXPECT_TRUE(AreaProbe("fm_" + name + GetParam().suffix).Existed());
}

INSTANTIATE_TEST_SUITE_P(Pids, InitPid, ::testing::ValuesIn(kPidCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Driver, PublishingBeforeInitUsesThePidOfTheIdentification) {
    // With neither a stream nor SIDECMD_INIT the pid is still -1, and the area's name ends in
    // "_-1".
    SideModule* m = Auto();
    const std::string name = UniqueName("NI");
    ASSERT_EQ(Publish(m, name, 1), STATUS_OK);
    EXPECT_TRUE(AreaProbe("fm_" + name + "_-1").Existed());
}

} // namespace
} // namespace mdac::test

namespace mdac::test {
namespace {

// Another client process publishing the same service of the same module with other init
// data. argv: service name, its "dlgtype", the dialog name it must find in the area.
MDAC_CHILD(publish_and_check) {
    // Each failing step has its own exit code, so the parent's message tells which one it was.
    if (argc < 3)
        return 2;
    auto lib = testbed::DriverLibrary::Load();
    if (!lib)
        return 3;
    testbed::VirtualBoard board;
    // The same pid as in the parent test, 0x4242 or 16962, so that both processes arrive at the
    // same area name.
    const auto stream = IdStreamBuilder().Identity(0x4242, 1, 1).Build();
    const auto keys = InitKeys({{"dlgtype", argv[1]}, {"bits", "8"}});
    SideModule* m = nullptr;
    if (lib->initData(&m, stream.data(), keys.data(), 2) != 1)
        return 4;
    SideInitParams init = board.InitParams("CHILD");
    lib->entry(m, nullptr, SIDECMD_INIT, &init);
    SrvListEntry entry{};
    // At most 15 bytes are copied, which leaves the last byte of the zeroed field as terminator.
    std::memcpy(entry.name, argv[0], std::min(std::strlen(argv[0]), size_t{15}));
    entry.slotNumber = 1;
    SrvListParams list{1, 0, &entry};
    // From here on failures are stored and not returned, so that the cleanup below runs in every
    // case.
    int result = lib->entry(m, nullptr, SIDECMD_SETSRVLIST, &list) == STATUS_OK ? 0 : 5;
    {
        // Equal names in argv[1] and argv[2] mean the child expects its own block, with 8 bits.
        // Otherwise it expects the first publisher's, which has the default 16. The inner scope
        // closes the probe before the module is cleaned up.
        AreaProbe area("fm_" + std::string(argv[0]) + "_16962");
        if (!area.Existed())
            result = 6;
        else if (std::strcmp(area.Block().dialogLibrary, argv[2]) != 0)
            result = 7;
        else if (area.Block().sampleBits != (std::strcmp(argv[1], argv[2]) == 0 ? 8 : 16))
            result = 8;
    }
    lib->entry(m, nullptr, SIDECMD_CLEANUP, nullptr);
    return result;
}

TEST_F(Driver, SecondPublisherSeesTheFirstBlock) {
    const auto stream = IdStreamBuilder().Identity(0x4242, 1, 1).Build();
    SideModule* m = WithKeys(stream, InitKeys({{"dlgtype", "firstdlg"}}));
    ASSERT_EQ(Connect(m), STATUS_OK);
    const std::string name = UniqueName("SP");
    ASSERT_EQ(Publish(m, name, 1), STATUS_OK);
    // The child asks for seconddlg but has to find firstdlg: joining an existing area does not
    // overwrite its block.
    auto child = ChildProcess::Start("publish_and_check", {name, "seconddlg", "firstdlg"});
    EXPECT_EQ(child.Wait(), 0);
    // Once every client has closed it, the next publisher fills a new area with its own block.
    Side(m, SIDECMD_CLEANUP, nullptr);
    // Otherwise TearDown() would send a second cleanup to the destroyed module.
    Forget(m);
    auto fresh = ChildProcess::Start("publish_and_check", {name, "seconddlg", "seconddlg"});
    EXPECT_EQ(fresh.Wait(), 0);
}

} // namespace
} // namespace mdac::test
