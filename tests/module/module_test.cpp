// The submodule object: initialisation from identification data and init data, its merged
// configuration, routing of service handles, its table and its destruction.
#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "TestServices.h"
#include "TraceMatchers.h"
#include "device/DacVelmarSrv.h"
#include "device/MdacVelmar.h"
#include "host/Host.h"
#include "hostkit/IdStream.h"
#include "hostkit/VirtualBoard.h"
#include "module/Module.h"

namespace mdac {
namespace {

using testbed::IdStreamBuilder;
using testbed::InitKeys;

// Packed record fields are compared by value: GoogleTest would bind a reference to them.
template <class T>
T V(T value) {
    return value;
}

// The class has no virtual destructor, so an object must not be deleted through a base pointer;
// the tests release it with Destroy() or with SIDECMD_CLEANUP.
static_assert(!std::has_virtual_destructor_v<CmdacVelmar>,
              "a virtual destructor would take two table slots");
static_assert(std::is_base_of_v<SideModule, CmdacVelmar>, "the host's view of the object");

// Lets a unique_ptr end a module through its own Destroy(), so a test that returns early on a
// failed ASSERT still releases it.
struct Destroyer {
    void operator()(CmdacVelmar* m) const { m->Destroy(); }
};
using ModulePtr = std::unique_ptr<CmdacVelmar, Destroyer>;

// A module as the creating exports build it: with keys (init data) or without (auto).
ModulePtr Make(const std::vector<uint8_t>& stream,
               const std::optional<std::vector<InitDataEntry>>& keys, StatusWord* status) {
    // The choice depends on whether the optional is engaged, not on whether it holds keys:
    // InitKeys({}) still takes the init data constructor, while std::nullopt takes the default
    // one. An empty stream is then handed to Initialise as a null pointer, which is how the cases
    // without identification data run.
    ModulePtr m(keys ? new CmdacVelmar(keys->data(), static_cast<int32_t>(keys->size()))
                     : new CmdacVelmar());
    *status = m->Initialise(stream.empty() ? nullptr : stream.data(), nullptr);
    return m;
}

// --- merged configuration and its precedence: defaults < identification data < init data ---

struct Clocks {
    // Expected clock values when neither the identification data nor a key sets them. A case
    // starts from these and changes only what its sources override.
    uint32_t refgen1 = 60000000, refgen2 = 50000000, sysrefgen = 66666667, extclk = 30000000;
};
// Expected DAC values when no source sets them, used in the same way as Clocks. The FIFO default
// of 8192 holds only while no 0x008F entry is taken, since that entry sets the size to 0.
struct Dac {
    std::string dialog = "dacvelmarsrvdlg";
    int32_t pllRef = 10000000, pllFreq = 400000000, tune = 0, chan = 2, bits = 16, encoding = 1,
            minRate = 25000000, maxRate = 600000000, outRange = 500, fifo = 8192;
};

// One combination of sources and its result. The stream is a callable, so it is built when the
// test body runs, while the keys are built together with the table.
struct MergeCase {
    const char* name;
    std::function<std::vector<uint8_t>()> stream;
    std::optional<std::vector<InitDataEntry>> keys;
    std::function<void(Clocks&, Dac&)> expect; // changes from the defaults
};
// GoogleTest finds this overload by argument type and prints the case's name in its messages;
// without it the parameter would be shown as raw bytes.
void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.name;
}

// The DAC entry has to come straight after the identity entry to be taken, as the case
// DacModuleNotDirectlyAfterIdentity shows, so both are added here in that order. Cases append
// their further entries to the returned builder.
IdStreamBuilder WithDacModule() {
    return IdStreamBuilder().Identity(0x42, 0x10, 1).DacModule(111, 3, 4, 222);
}

// What the 0x008F entry of WithDacModule() gives; a 0x008F entry also clears the FIFO size,
// which then comes only from a description entry with a 0x0400 entry, or from the key.
void FromDacModule(Dac& d) {
    // The four numbers are the arguments of DacModule(111, 3, 4, 222) in WithDacModule():
    // reference, tune, channel count and PLL frequency. Change both places together.
    d.pllRef = 111;
    d.pllFreq = 222;
    d.tune = 3;
    d.chan = 4;
    d.fifo = 0;
}

// What DacDescription(12, 2, 100, 200, 300) gives.
void FromDescription(Dac& d) {
    d.bits = 12;
    d.encoding = 2;
    d.minRate = 100;
    d.maxRate = 200;
    d.outRange = 300;
}

// Each case states only its differences from the defaults, so a value changed by mistake shows up
// as well. Where several sources apply, the expect function sets the fields in order of
// precedence, and the later assignment wins.
const MergeCase kMergeCases[] = {
    {"Defaults", [] { return std::vector<uint8_t>(); }, std::nullopt, [](Clocks&, Dac&) {}},
    {"InitDataWithoutKeys", [] { return std::vector<uint8_t>(); }, InitKeys({}),
     [](Clocks&, Dac&) {}},
    {"CarrierGivesRefgens", [] { return IdStreamBuilder().Carrier(1000, 2000).Build(); },
     std::nullopt,
     [](Clocks& c, Dac&) {
         c.refgen1 = 1000;
         c.refgen2 = 2000;
     }},
    {"ClockKeysOverCarrier", [] { return IdStreamBuilder().Carrier(1000, 2000).Build(); },
     InitKeys({{"refgen1", "3000"}, {"sysrefgen", "4"}, {"extclk", "5"}, {"refgen2", "-1"}}),
     [](Clocks& c, Dac&) {
         c.refgen1 = 3000;
         // The key "-1" does not override, so the carrier's 2000 stays; refgen1, with a key of
         // 3000, replaces the carrier's 1000.
         c.refgen2 = 2000;
         c.sysrefgen = 4;
         c.extclk = 5;
     }},
    {"ClockKeysOverDefaults", [] { return std::vector<uint8_t>(); }, InitKeys({{"refgen2", "7"}}),
     [](Clocks& c, Dac&) { c.refgen2 = 7; }},
    {"DacModuleWithoutDescription", [] { return WithDacModule().Build(); }, std::nullopt,
     [](Clocks&, Dac& d) { FromDacModule(d); }},
    {"DacModuleWithDescription",
     [] { return WithDacModule().DacDescription(12, 2, 100, 200, 300).Build(); }, std::nullopt,
     [](Clocks&, Dac& d) {
         FromDacModule(d);
         FromDescription(d);
     }},
    {"DacModuleDescriptionAndFifo",
     [] { return WithDacModule().DacDescription(12, 2, 100, 200, 300).Fifo(13, 4).Build(); },
     std::nullopt,
     [](Clocks&, Dac& d) {
         FromDacModule(d);
         FromDescription(d);
         // Has to follow FromDacModule(), which sets the size to 0. The Fifo entry counts here
         // because a description entry is present; in the next case the same entry without one
         // leaves the 0.
         d.fifo = 65536;
     }},
    {"FifoNeedsDescription", [] { return WithDacModule().Fifo(13, 4).Build(); }, std::nullopt,
     [](Clocks&, Dac& d) { FromDacModule(d); }},
    {"DescriptionNeedsDacModule",
     [] { return IdStreamBuilder().Fifo(13, 4).DacDescription(12, 2, 100, 200, 300).Build(); },
     std::nullopt, [](Clocks&, Dac&) {}},
    {"DescriptionOtherTagIgnored",
     [] { return WithDacModule().DacDescription(12, 2, 100, 200, 300, 0x0300).Build(); },
     std::nullopt, [](Clocks&, Dac& d) { FromDacModule(d); }},
    {"DacModuleNotDirectlyAfterIdentity",
     [] {
         // A 0x008F entry of 19 bytes, each 1, put behind an unknown 0x7777 entry. If it were
         // taken in spite of the gap, pllRef and the other fields would leave their defaults and
         // the case would fail.
         auto dm = IdStreamBuilder::Entry(0x008F, std::vector<uint8_t>(19, 1));
         return IdStreamBuilder().Identity(1, 2, 3).Unknown2(0x7777, {}).Raw2(dm).Build();
     },
     std::nullopt, [](Clocks&, Dac&) {}},
    {"DacKeysOverIdentification",
     [] { return WithDacModule().DacDescription(12, 2, 100, 200, 300).Fifo(13, 4).Build(); },
     InitKeys({{"bits", "10"},
               {"daccnt", "1"},
               {"dacfifosize", "4096"},
               {"dlgtype", "other"},
               {"pllfreq", "5"},
               {"encoding", "-1"},
               {"maxrate", ""}}),
     [](Clocks&, Dac& d) {
         d.dialog = "other";
         d.pllRef = 111;
         d.pllFreq = 5;
         d.tune = 3;
         d.chan = 1;
         d.bits = 10;
         // The key "-1" leaves the 2 from the description entry, just as the empty maxrate key
         // leaves its 200.
         d.encoding = 2;
         d.minRate = 100;
         d.maxRate = 200;
         d.outRange = 300;
         // The key wins over the 65536 that the Fifo entry gives in this stream.
         d.fifo = 4096;
     }},
    {"DacKeysOverDefaults", [] { return std::vector<uint8_t>(); },
     InitKeys({{"pllrefgen", "1"},
               {"freqtune", "2"},
               {"minrate", "3"},
               {"outrange", "70000"},
               {"dlgtype", ""}}),
     [](Clocks&, Dac& d) {
         d.pllRef = 1;
         d.tune = 2;
         d.minRate = 3;
         // 70000 is above 65535, so the case also fails if the value is cut to 16 bits on its way.
         // The empty dlgtype key keeps the default dialog name.
         d.outRange = 70000;
     }},
    {"FifoKeyWithDacModule", [] { return WithDacModule().Build(); },
     InitKeys({{"dacfifosize", "512"}}),
     [](Clocks&, Dac& d) {
         FromDacModule(d);
         // The key is applied after the 0x008F entry has set the size to 0; in the opposite order
         // the result would be 0.
         d.fifo = 512;
     }},
};

class ConfigMerge : public ::testing::TestWithParam<MergeCase> {};

// Builds the module from the case's stream and keys, lets the case edit a fresh set of defaults,
// then compares field by field. Fields that the case does not touch are checked against their
// defaults.
TEST_P(ConfigMerge, Precedence) {
    StatusWord status = 0;
    ModulePtr m = Make(GetParam().stream(), GetParam().keys, &status);
    ASSERT_EQ(status, SIDE_OK);
    Clocks c;
    Dac d;
    GetParam().expect(c, d);
    EXPECT_EQ(V(m->Clocks().refgen1), c.refgen1);
    EXPECT_EQ(V(m->Clocks().refgen2), c.refgen2);
    EXPECT_EQ(V(m->Clocks().sysrefgen), c.sysrefgen);
    EXPECT_EQ(V(m->Clocks().extclk), c.extclk);
    // Expected to be 2500 in every case, also in those with a Carrier entry or clock keys, so it
    // has no field in Clocks. The same goes for extClockValue below, with 10000000.
    EXPECT_EQ(V(m->Clocks().carrierValue), 2500u);
    EXPECT_EQ(std::string(m->DacConfig().dialogLibrary), d.dialog);
    EXPECT_EQ(V(m->DacConfig().pllRefFreq), d.pllRef);
    EXPECT_EQ(V(m->DacConfig().pllFreq), d.pllFreq);
    EXPECT_EQ(V(m->DacConfig().freqTune), d.tune);
    EXPECT_EQ(V(m->DacConfig().extClockValue), 10000000);
    EXPECT_EQ(V(m->DacConfig().chanCnt), d.chan);
    EXPECT_EQ(V(m->DacConfig().bits), d.bits);
    EXPECT_EQ(V(m->DacConfig().encoding), d.encoding);
    EXPECT_EQ(V(m->DacConfig().minRate), d.minRate);
    EXPECT_EQ(V(m->DacConfig().maxRate), d.maxRate);
    EXPECT_EQ(V(m->DacConfig().outRange), d.outRange);
    EXPECT_EQ(V(m->DacConfig().fifoSize), d.fifo);
}

// The case name becomes part of the test name, so it must be unique within the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sources, ConfigMerge, ::testing::ValuesIn(kMergeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- identity, name and service ---

TEST(Initialise, NamesTheObjectAfterThePid) {
    // The name is "CEKO_" followed by the pid in upper-case hex: 0x12AB gives CEKO_12AB. Without
    // an identity entry the pid is 0xFFFFFFFF and all eight digits appear. The temporary module
    // lives until the comparison is done, so the pointer from Name() is still valid.
    StatusWord status = 0;
    EXPECT_STREQ(
        Make(IdStreamBuilder().Identity(0x12AB, 1, 1).Build(), std::nullopt, &status)->Name(),
        "CEKO_12AB");
    EXPECT_STREQ(Make({}, std::nullopt, &status)->Name(), "CEKO_FFFFFFFF");
}

TEST(Initialise, FreshObjectBeforeInitialisation) {
    ModulePtr m(new CmdacVelmar());
    EXPECT_STREQ(m->Name(), "CMODULE_0000");
    EXPECT_EQ(m->AuxCount(), 0u);
    // The OR is 0 only if all three words are 0.
    EXPECT_EQ(m->ReservedWord(0) | m->ReservedWord(1) | m->ReservedWord(2), 0u);
    EXPECT_TRUE(m->Services().empty());
}

TEST(Initialise, CreatesOneUnnamedService) {
    StatusWord status = 0;
    ModulePtr m = Make({}, std::nullopt, &status);
    ASSERT_EQ(m->Services().size(), 1u);
    CService* s = m->Services()[0];
    // Service() is converted to CService* first, so that both sides are compared as pointers to
    // the same base type.
    EXPECT_EQ(s, static_cast<CService*>(m->Service()));
    EXPECT_STREQ(s->Name(), "DACVELMAR");
    EXPECT_EQ(s->Attributes(), 0x1415u);
    // -1 means that no slot number has been given yet; Initialise creates the service before the
    // host has sent a service list.
    EXPECT_EQ(s->Slot(), -1);
    EXPECT_EQ(s->Block(), nullptr);
    EXPECT_EQ(s->Module(), m.get());
}

// Reaches a channel count of 0 in both ways: through the daccnt key, and through the third
// argument of the DacModule entry.
TEST(Initialise, ChannelCountZeroGivesNoService) {
    StatusWord status = 0;
    EXPECT_TRUE(Make({}, InitKeys({{"daccnt", "0"}}), &status)->Services().empty());
    ModulePtr m = Make(IdStreamBuilder().Identity(1, 2, 3).DacModule(1, 1, 0, 1).Build(),
                       std::nullopt, &status);
    EXPECT_TRUE(m->Services().empty());
    EXPECT_EQ(m->Service(), nullptr);
    uint32_t reply[2] = {0, 0};
    // With no service in the list, routing has to answer with a status and must not rely on
    // Service(), which is null here.
    EXPECT_EQ(m->RouteCommand(0, 1, nullptr, reply), ERR_NOT_SUPPORTED);
}

// The stream's pid 5 and the key's pid 4 disagree. Initialise must stop there: the name is still
// the constructor's, no service exists, and the carrier's refgen1 of 1, which follows the identity
// in the stream, has not been taken over.
TEST(Initialise, FailedIdentityCheckStopsBeforeNamingAndService) {
    StatusWord status = 0;
    ModulePtr m = Make(IdStreamBuilder().Identity(5, 6, 7).Carrier(1, 2).Build(),
                       InitKeys({{"pid", "4"}}), &status);
    EXPECT_EQ(status, ERR_FAILED);
    EXPECT_STREQ(m->Name(), "CMODULE_0000");
    EXPECT_TRUE(m->Services().empty());
    EXPECT_NE(V(m->Clocks().refgen1), 1u);
}

// --- routing by handle ---

class Routing : public ::testing::Test {
protected:
    // The services are added with the unnumbered one first, which is neither slot order nor
    // creation order. ListServicesInListOrderWithBoundedNames depends on this order.
    void SetUp() override {
        module_ = new test::ListModule();
        five_ = std::make_unique<test::TaggedService>(module_, 5, 55);
        six_ = std::make_unique<test::TaggedService>(module_, 6, 66);
        unnumbered_ = std::make_unique<test::TaggedService>(module_, -1, 99);
        for (CService* s : {unnumbered_.get(), five_.get(), six_.get()})
            module_->List().Add(s);
    }
    // The fixture owns the services, and they were constructed with a pointer to the module, so
    // they go first. The module comes last because Destroy() deletes it.
    void TearDown() override {
        five_.reset();
        six_.reset();
        unnumbered_.reset();
        module_->Destroy();
    }
    // A raw pointer, since the object ends itself with delete this in Destroy().
    test::ListModule* module_ = nullptr;
    std::unique_ptr<test::TaggedService> five_, six_, unnumbered_;
};

struct HandleCase {
    const char* name;
    uint32_t handle;
    StatusWord status;
    uint32_t tag; // service that answered, 0: none
};
void PrintTo(const HandleCase& c, std::ostream* os) {
    *os << c.name;
}

// The slot is in bits 16 to 21 and the access mode in bits 23 and 24. For example 0x01450000 has
// bit 24 set and bit 23 clear, so mode 2, and its low six slot bits give 5; bit 22 is set too but
// plays no part. Slot 63 must find nothing, although the unnumbered service's -1 also ends in six
// set bits.
const HandleCase kHandleCases[] = {
    {"Slot5Mode1", 0x00850000, STATUS_OK, 55},
    {"Bit22Ignored", 0x00450000, STATUS_OK, 55},
    {"Mode2RefusesFlagZero", 0x01450000, ERR_NOT_PERMITTED, 0},
    {"Mode3Runs", 0x01850000, STATUS_OK, 55},
    {"Slot6", 0x00060000, STATUS_OK, 66},
    {"OtherBitsIgnored", 0xFE45FFFF & ~0x01800000u, STATUS_OK, 55},
    {"NoServiceAtSlot", 0x00070000, ERR_NOT_SUPPORTED, 0},
    {"Slot63", 0x003F0000, ERR_NOT_SUPPORTED, 0},
};

// Takes the modules and services from Routing and adds the parameter, so that the plain TEST_F
// cases can share the same fixture.
class HandleRouting : public Routing, public ::testing::WithParamInterface<HandleCase> {};

TEST_P(HandleRouting, ReachesTheServiceOfTheSlot) {
    // Starts at 0, which is no service's tag, so a command that was refused or found no service is
    // seen to have left it alone.
    uint32_t answer = 0;
    uint32_t reply[2] = {0, 0};
    EXPECT_EQ(module_->RouteCommand(GetParam().handle, 0x7001, &answer, reply), GetParam().status);
    EXPECT_EQ(answer, GetParam().tag);
}

INSTANTIATE_TEST_SUITE_P(Handles, HandleRouting, ::testing::ValuesIn(kHandleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike a handle, the slot number is not masked here: 0x45 has 5 in its low six bits but matches
// nothing. 0xFFFFFFFF equals the unnumbered service's slot of -1 and is found.
TEST_F(Routing, CheckComparesTheWholeSlotNumber) {
    EXPECT_EQ(module_->IsSrvCmdSupported(5, 0x7001), STATUS_OK);
    EXPECT_EQ(module_->IsSrvCmdSupported(0x45, 0x7001), ERR_NOT_SUPPORTED);
    EXPECT_EQ(module_->IsSrvCmdSupported(0xFFFFFFFFu, 0x7001), STATUS_OK);
    EXPECT_EQ(module_->IsSrvCmdSupported(5, 0x7002), ERR_NOT_SUPPORTED);
    EXPECT_EQ(module_->IsSrvCmdSupported(7, 1), ERR_NOT_SUPPORTED);
}

TEST_F(Routing, ListServicesInListOrderWithBoundedNames) {
    // All 16 characters are used, so the copy into the list entry has to stop by length. It keeps
    // 15 characters and writes a terminator in the last place.
    TestPeer::SetName(*five_, "ABCDEFGHIJKLMNOP", 16); // fills the field, no terminator
    SrvListEntry entries[4];
    // A known pattern makes an entry that was not written recognisable; the last check uses it to
    // show that three services fill three entries.
    std::memset(entries, 0xAB, sizeof entries);
    module_->ListServices(entries);
    EXPECT_STREQ(entries[0].name, "DACVELMAR");
    EXPECT_EQ(entries[0].slotNumber, 0xFFFFFFFFu);
    EXPECT_EQ(std::string(entries[1].name, 15), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(entries[1].name[15], '\0');
    EXPECT_EQ(entries[1].slotNumber, 5u);
    EXPECT_EQ(entries[2].slotNumber, 6u);
    EXPECT_EQ(entries[3].slotNumber, 0xABABABABu); // one entry per service, no more
}

// --- register access ---

TEST(AccessRegister, BeforeInitCallsNothing) {
    testbed::VirtualBoard board;
    ModulePtr m(new CmdacVelmar());
    RegAccess a{};
    a.unit = 5;
    a.reg = 0x100;
    // The module has not been connected to the board, so it has no callback to use. It must report
    // failure itself and leave both the trace and the value untouched.
    EXPECT_EQ(m->AccessRegister(RegReadInd, &a), ERR_FAILED);
    EXPECT_TRUE(board.Trace().empty());
    EXPECT_EQ(a.val, 0u);
}

TEST(AccessRegister, PassesTheHostStatusUnchanged) {
    testbed::VirtualBoard board;
    ModulePtr m(new CmdacVelmar());
    SideInitParams init = board.InitParams("HOSTNAME");
    m->Connect(init.hostContext, init.callback, init.name, sizeof init.name);
    // The index counts from 0: the first access succeeds and reads 12, the second gets the fault
    // code, which has to come back from the module as it is.
    board.FailNth(1, 0xC0DE0001u);
    RegAccess a{};
    a.slot = 3;
    a.unit = 5;
    a.reg = 0x100;
    EXPECT_EQ(m->AccessRegister(RegReadInd, &a), STATUS_OK);
    EXPECT_EQ(a.val, 12u);
    EXPECT_EQ(m->AccessRegister(RegReadInd, &a), 0xC0DE0001u);
    // The failed access is traced too. A total of two also shows that Connect made no register
    // access of its own.
    ASSERT_EQ(board.Trace().size(), 2u);
    EXPECT_EQ(board.Trace()[0].slot, 3u);
}

TEST(AccessRegister, CModuleLevelDoesNothing) {
    // On the stack, so Destroy(), which does delete this, must not be called on it.
    test::ListModule m;
    RegAccess a{};
    // The qualified name bypasses virtual dispatch and runs the base version, which returns
    // success without needing a connection.
    EXPECT_EQ(m.CModule::AccessRegister(RegReadInd, &a), STATUS_OK);
}

// --- connecting (SIDECMD_INIT) ---

struct ConnectCase {
    const char* name;
    uint32_t streamPid; // 0xFFFFFFFF: no identity entry
    uint32_t hostId;
    bool context;
    uint32_t pid;
};
void PrintTo(const ConnectCase& c, std::ostream* os) {
    *os << c.name;
}

// The host's ID is adopted only if the pid is still 0xFFFFFFFF and a context is given. A pid from
// the identification data, such as 0x12AB, is kept even though the host reports 0x777.
const ConnectCase kConnectCases[] = {
    {"KeepsPidFromIdentification", 0x12AB, 0x777, true, 0x12AB},
    {"AdoptsHostIdWithoutPid", 0xFFFFFFFF, 0x777, true, 0x777},
    {"NullContextLeavesPid", 0xFFFFFFFF, 0x777, false, 0xFFFFFFFF},
};

class Connect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(Connect, PidAndName) {
    StatusWord status = 0;
    auto stream = GetParam().streamPid == 0xFFFFFFFF
                      ? std::vector<uint8_t>()
                      : IdStreamBuilder().Identity(GetParam().streamPid, 1, 1).Build();
    ModulePtr m = Make(stream, std::nullopt, &status);
    testbed::VirtualBoard board;
    board.SetHostId(GetParam().hostId);
    SideInitParams init = board.InitParams("HOST_A");
    m->Connect(GetParam().context ? init.hostContext : nullptr, init.callback, init.name,
               sizeof init.name);
    EXPECT_EQ(m->Pid(), GetParam().pid);
    // The host's name replaces the one made from the pid in every case, also with a null context.
    EXPECT_STREQ(m->Name(), "HOST_A");
    EXPECT_STREQ(m->HostName(), "HOST_A");
}

INSTANTIATE_TEST_SUITE_P(Cases, Connect, ::testing::ValuesIn(kConnectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Connect, LongNameIsCutAndTerminated) {
    ModulePtr m(new CmdacVelmar());
    char name[32];
    std::memset(name, 'N', sizeof name); // 32 characters, no terminator
    // The size is passed along because the name has no terminator to stop at. Of the 32 characters
    // 31 are kept, which leaves room for the terminator.
    m->Connect(nullptr, nullptr, name, sizeof name);
    EXPECT_EQ(std::string(m->Name()), std::string(31, 'N'));
    EXPECT_EQ(std::string(m->HostName()), std::string(31, 'N'));
}

// --- creation through the exports when memory runs out ---

struct NoMemoryCase {
    const char* name;
    bool initData;
    uint32_t skip; // allocations that succeed before the failing one
};
void PrintTo(const NoMemoryCase& c, std::ostream* os) {
    *os << c.name;
}

// SIDE_initData allocates the object, its identity record, its DAC init record and its
// service; SIDE_initAuto the object and its service.
const NoMemoryCase kNoMemoryCases[] = {
    {"InitDataObject", true, 0},        {"InitDataIdentityRecord", true, 1},
    {"InitDataDacInitRecord", true, 2}, {"InitDataService", true, 3},
    {"InitAutoObject", false, 0},       {"InitAutoService", false, 1},
};

class NoMemory : public ::testing::TestWithParam<NoMemoryCase> {
protected:
    // Disarms the hook even when an ASSERT ended the test early; otherwise a leftover failure
    // would hit an allocation in a later test.
    void TearDown() override { testing::FailNextCalls(plat::Op::Allocate, 0, 0); }
};

TEST_P(NoMemory, FailsWithLogLineAndLeavesOutAlone) {
    testbed::LogCapture log;
    ASSERT_TRUE(log.Available());
    auto keys = InitKeys({{"bits", "12"}});
    // A marker value that is only compared, not dereferenced, until a successful creation
    // overwrites it.
    SideModule* out = reinterpret_cast<SideModule*>(uintptr_t{0x1234});
    // Lets skip allocations succeed and fails the next one. With skip 3, SIDE_initData gets its
    // object and both records, then fails on the service, so the earlier three are there to be
    // released.
    testing::FailNextCalls(plat::Op::Allocate, 1, ENOMEM, GetParam().skip);
    const int32_t result = GetParam().initData ? SIDE_initData(&out, nullptr, keys.data(), 1)
                                               : SIDE_initAuto(&out, nullptr, nullptr, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(result), ERR_NO_MEMORY);
    EXPECT_EQ(out, reinterpret_cast<SideModule*>(uintptr_t{0x1234}));
    const std::string fn = GetParam().initData ? "SIDE_initData" : "SIDE_initAuto";
    // Comparing the whole list also catches a second line, for example one logged while the failed
    // creation is undone.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"3|EKOINI|<" + fn + "> No enough memory"});

    // The hook is used up: the next creation succeeds and logs nothing.
    log.Clear();
    // 0xFFFF is the result for a module created without identification data; with an identity
    // entry the result is that entry's second value, as the life cycle test below shows with 0x33.
    ASSERT_EQ(SIDE_initAuto(&out, nullptr, nullptr, nullptr), 0xFFFF);
    EXPECT_EQ(SIDE_entry(out, nullptr, SIDECMD_CLEANUP, nullptr), STATUS_OK);
    EXPECT_TRUE(log.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Allocations, NoMemory, ::testing::ValuesIn(kNoMemoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Creation, SuccessLogsNothing) {
    testbed::LogCapture log;
    SideModule* out = nullptr;
    ASSERT_EQ(SIDE_initAuto(&out, nullptr, nullptr, nullptr), 0xFFFF);
    SIDE_entry(out, nullptr, SIDECMD_CLEANUP, nullptr);
    EXPECT_TRUE(log.Lines().empty());
}

// A whole life cycle many times over; run under valgrind (see extra.cmake) this shows that
// nothing leaks and no freed or foreign memory is touched.
TEST(Lifecycle, CreateInitialiseDestroyLoop) {
    testbed::VirtualBoard board;
    board.SetHostId(0x5A5A);
    const auto stream = IdStreamBuilder()
                            .Carrier(1, 2)
                            .Fifo(10, 3)
                            .Identity(0xFFFFFFFF, 0x33, 2)
                            .DacModule(1, 2, 2, 3)
                            .DacDescription(16, 1, 10, 20, 30)
                            .Build();
    // The pid key stands between #begin and #end. Its 1 differs from the stream's 0xFFFFFFFF, and
    // from the 9 used further down, yet creation is not expected to fail with ERR_FAILED, unlike
    // the bare pid key in FailedIdentityCheckStopsBeforeNamingAndService.
    const auto keys = InitKeys({{"#begin", ""}, {"pid", "1"}, {"#end", ""}, {"dlgtype", "x"}});
    for (int i = 0; i < 40; ++i) {
        SideModule* m = nullptr;
        // Odd rounds create with init data and even rounds without, so 40 rounds run each export
        // 20 times on the same stream.
        const int32_t type = (i % 2) ? SIDE_initData(&m, stream.data(), keys.data(),
                                                     static_cast<int32_t>(keys.size()))
                                     : SIDE_initAuto(&m, stream.data(), nullptr, nullptr);
        ASSERT_EQ(type, 0x33);
        SideInitParams init = board.InitParams("LOOP");
        ASSERT_EQ(SIDE_entry(m, nullptr, SIDECMD_INIT, &init), STATUS_OK);
        SrvListEntry entry{};
        const std::string name = test::UniqueName("L");
        std::snprintf(entry.name, sizeof entry.name, "%s", name.c_str());
        // Must match the slot in SIDE_HANDLE(2, 0) below, or the control command would not reach
        // the service.
        entry.slotNumber = 2;
        SrvListParams list{1, 0, &entry};
        ASSERT_EQ(SIDE_entry(m, nullptr, SIDECMD_SETSRVLIST, &list), STATUS_OK);
        uint32_t words[2] = {0, 0};
        SideCtrlParams ctrl{SIDE_HANDLE(2, 0), 0, SRV_CMD_ACQUIRE, words};
        // The status is deliberately left unchecked in this loop. No release follows, so the
        // cleanup below has to deal with whatever the acquire left behind.
        SIDE_entry(m, nullptr, SIDECMD_CTRL, &ctrl);
        ASSERT_EQ(SIDE_entry(m, nullptr, SIDECMD_CLEANUP, nullptr), STATUS_OK);
    }
    // Failed creations release what they had allocated.
    const auto wrong = InitKeys({{"eko", "0x34"}});
    for (int i = 0; i < 10; ++i) {
        SideModule* m = nullptr;
        const auto s = IdStreamBuilder().Identity(9, 0x33, 2).Build();
        // No CLEANUP follows, so whatever a refused creation allocated has to be released inside
        // SIDE_initData itself.
        EXPECT_EQ(static_cast<uint32_t>(SIDE_initData(&m, s.data(), wrong.data(), 1)), ERR_FAILED);
        // i % 4 moves the failure over the object, its two records and its service in turn; ten
        // rounds hit each of them at least twice.
        testing::FailNextCalls(plat::Op::Allocate, 1, ENOMEM, static_cast<uint32_t>(i % 4));
        EXPECT_EQ(static_cast<uint32_t>(SIDE_initData(&m, s.data(), keys.data(), 1)),
                  ERR_NO_MEMORY);
        // Clears the hook before the next round, whose first creation must fail on the identity
        // check and not on memory.
        testing::FailNextCalls(plat::Op::Allocate, 0, 0);
    }
}

} // namespace
} // namespace mdac
