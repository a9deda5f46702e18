// Command registry and dispatch: lookup, the access-mode check, the standard commands of the
// base class, records shared by services, and the mutex held around the handler only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include <mdacvelmar/dac.h>

#include "ChildProcess.h"
#include "Fixtures.h"

namespace mdac::test {
namespace {

// --- the four standard commands on the base class ---

struct StandardCase {
    const char* name;
    uint32_t code;
    // The answer of DispatchCommand; IsCmdSupported can differ, since a registered command may
    // still answer ERR_NOT_SUPPORTED.
    StatusWord expected;
};
// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const StandardCase& c, std::ostream* os) {
    *os << c.name;
}

const StandardCase kStandardCases[] = {
    {"QueryAvailable", SRV_CMD_QUERY_AVAILABLE, STATUS_OK},
    {"Acquire", SRV_CMD_ACQUIRE, STATUS_OK},
    {"Relinquish", SRV_CMD_RELINQUISH, ERR_NOT_SUPPORTED},
    {"QueryUnit", SRV_CMD_QUERY_UNIT, ERR_NOT_SUPPORTED},
    {"CodeZeroUnregistered", 0, ERR_NOT_SUPPORTED},
    {"DacCodeUnregistered", DAC_CMD_SET_RATE, ERR_NOT_SUPPORTED},
};

class PlainService : public ::testing::TestWithParam<StandardCase> {};

TEST_P(PlainService, AnswersInEveryMode) {
    TestModule* module = new TestModule();
    CService s(module);
    // Codes 1 to 4 are registered by the base class itself. Relinquish and QueryUnit therefore
    // count as supported, although their base operations answer ERR_NOT_SUPPORTED when dispatched.
    const bool registered = GetParam().code >= 1 && GetParam().code <= 4;
    EXPECT_EQ(s.IsCmdSupported(GetParam().code), registered ? STATUS_OK : ERR_NOT_SUPPORTED);
    for (uint32_t mode = 0; mode < 4; ++mode) {
        // The fill pattern makes any write by a handler visible, so the checks below can tell an
        // answer of 0 from an untouched word.
        uint32_t words[2] = {0xEEEEEEEE, 0xEEEEEEEE};
        uint32_t reply[2] = {0, 0};
        EXPECT_EQ(s.DispatchCommand(module, GetParam().code, mode, words, reply),
                  GetParam().expected)
            << "mode " << mode;
        if (GetParam().code == SRV_CMD_QUERY_AVAILABLE) {
            EXPECT_EQ(words[0], 0u); // available
            EXPECT_EQ(words[1], 0u); // attributes
        } else {
            EXPECT_EQ(words[0], 0xEEEEEEEEu);
        }
        EXPECT_EQ(reply[0] | reply[1], 0u);
    }
    module->Destroy();
}

INSTANTIATE_TEST_SUITE_P(Codes, PlainService, ::testing::ValuesIn(kStandardCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlainService, FreshServiceFields) {
    // Neither construction nor the dispatches in the next test need a module. Without an opened
    // shared area there is no block, mapping or mutex either.
    CService s(nullptr);
    EXPECT_STREQ(s.Name(), "DACVELMAR");
    EXPECT_EQ(s.Attributes(), 0u);
    EXPECT_EQ(s.Slot(), -1);
    for (size_t i = 0; i < CService::kReservedWords; ++i)
        EXPECT_EQ(s.ReservedWord(i), -1);
    EXPECT_EQ(s.Available(), 0u);
    EXPECT_EQ(s.Block(), nullptr);
    EXPECT_EQ(s.Header(), nullptr);
    EXPECT_EQ(s.MappingHandle(), nullptr);
    EXPECT_EQ(s.MutexHandle(), nullptr);
    EXPECT_EQ(s.PropDlgEntry(), nullptr);
    ASSERT_EQ(s.Commands().size(), 4u);
    // Addresses are compared, because the list points at the shared static records and holds no
    // copies of them.
    EXPECT_EQ(s.Commands()[0], &kStandardCommands[0]);
    EXPECT_EQ(s.Commands()[3], &kStandardCommands[3]);
    int entry = 0;
    s.SetPropDlgEntry(&entry);
    EXPECT_EQ(s.PropDlgEntry(), &entry);
}

TEST(PlainService, QueryAvailableReportsTheFields) {
    CService s(nullptr);
    // The two fields get different non-zero values, so swapped or unwritten words would fail the
    // checks.
    TestPeer::SetAvailable(s, 1);
    TestPeer::SetAttributes(s, 0x1415);
    uint32_t words[2] = {0, 0};
    uint32_t reply[2] = {0, 0};
    EXPECT_EQ(s.DispatchCommand(nullptr, SRV_CMD_QUERY_AVAILABLE, 1, words, reply), STATUS_OK);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 0x1415u);
    EXPECT_EQ(s.DispatchCommand(nullptr, SRV_CMD_QUERY_AVAILABLE, 1, nullptr, reply), ERR_NULL_PTR);
}

// The standard handlers call the virtual operations, so the most derived class answers.
class Overriding final : public CService {
public:
    using CService::CService;
    // Each operation returns 0x10 plus its command code, which lets the test loop work out the
    // expected status: code 3, Relinquish, must give 0x13.
    StatusWord QueryAvailable(ModuleLink*, uint32_t*, uint32_t, void*) override { return 0x11; }
    StatusWord Acquire(ModuleLink*, uint32_t*, uint32_t, void*) override { return 0x12; }
    StatusWord Relinquish(ModuleLink*, uint32_t*, uint32_t, void*) override { return 0x13; }
    // Keeps its arguments so that the test can check that dispatch hands on the caller's own
    // pointers and code.
    StatusWord QueryUnit(ModuleLink* m, uint32_t* reply, uint32_t code, void* p) override {
        seen = {m, reply, code, p};
        return 0x14;
    }
    struct {
        ModuleLink* m;
        uint32_t* reply;
        uint32_t code;
        void* p;
    } seen{};
};

TEST(StandardCommands, ReachTheMostDerivedOperation) {
    TestModule* module = new TestModule();
    Overriding s(module);
    uint32_t reply[2] = {0, 0};
    int param = 0;
    for (uint32_t code = 1; code <= 4; ++code)
        EXPECT_EQ(s.DispatchCommand(module, code, 0, &param, reply), 0x10 + code);
    EXPECT_EQ(s.seen.m, module);
    EXPECT_EQ(s.seen.reply, reply);
    // The loop ends with code 4, the only one whose operation fills this record.
    EXPECT_EQ(s.seen.code, 4u);
    EXPECT_EQ(s.seen.p, &param);
    // A plain service built afterwards still answers with the base operations.
    CService plain(module);
    EXPECT_EQ(plain.DispatchCommand(module, SRV_CMD_RELINQUISH, 0, nullptr, reply),
              ERR_NOT_SUPPORTED);
    // Asked again after the plain service was built and used: both share the same records, so a
    // handler tied to one object or class would give the wrong answer for one of them.
    EXPECT_EQ(s.DispatchCommand(module, SRV_CMD_RELINQUISH, 0, nullptr, reply), 0x13u);
    module->Destroy();
}

// --- access modes ---

struct ModeCase {
    const char* name;
    uint32_t code;
    uint32_t mode;
    // True if the handler is expected to run, false if dispatch must refuse with
    // ERR_NOT_PERMITTED.
    bool runs;
};
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

// Code 0x7101 is registered with flag 0 and 0x7102 with flag 1. Flag 0 is refused in mode 2 alone:
// mode 3 runs again, so the check is not a threshold on the mode.
const ModeCase kModeCases[] = {
    {"FlagZeroMode0", 0x7101, 0, true},  {"FlagZeroMode1", 0x7101, 1, true},
    {"FlagZeroMode2", 0x7101, 2, false}, {"FlagZeroMode3", 0x7101, 3, true},
    {"FlagOneMode2", 0x7102, 2, true},   {"FlagOneMode0", 0x7102, 0, true},
};

class AccessMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(AccessMode, Dispatch) {
    TestModule* module = new TestModule(0x4D);
    {
        CountingService s(module);
        // The name has to be set before the shared area is opened, because the mutex name contains
        // it. Rename keeps at most 15 characters, so the holder's mutex name is built from
        // s.Name() and not from the string passed here. The suffix 77 is the module's pid 0x4D in
        // decimal.
        s.Rename(UniqueName("AM"));
        s.OpenSharedArea(nullptr, kParamBlockSize);
        ASSERT_NE(s.MutexHandle(), nullptr);
        uint32_t reply[2] = {0, 0};
        // A refused command returns before it would wait: another client holds the mutex.
        ForeignHolder other("mutex_" + std::string(s.Name()) + "_77");
        // Without a real holder the refused case would prove nothing, as there would be no mutex
        // to wait for.
        ASSERT_TRUE(other.Holding());
        if (!GetParam().runs) {
            // Runs on a thread of its own, so that a dispatch that wrongly waits shows up as a
            // timeout and does not block the test.
            auto refused = std::async(std::launch::async, [&] {
                return s.DispatchCommand(module, GetParam().code, GetParam().mode, nullptr, reply);
            });
            const bool returned =
                refused.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            // Must come before the assertion. A failed ASSERT leaves the function, and the
            // destructor of a future from std::async waits for its task; with the mutex still
            // held, that task could never finish.
            other.Release();
            ASSERT_TRUE(returned) << "the refused command waited for the mutex";
            EXPECT_EQ(refused.get(), ERR_NOT_PERMITTED);
            EXPECT_EQ(s.runs, 0);
        } else {
            // The dispatch below runs on this thread and needs the mutex, so it would wait forever
            // if the holder still had it.
            other.Release();
            EXPECT_EQ(s.DispatchCommand(module, GetParam().code, GetParam().mode, nullptr, reply),
                      0x4000ABCDu);
            EXPECT_EQ(s.runs, 1);
            EXPECT_EQ(s.lastCode, GetParam().code);
        }
        // The check is on dispatch only.
        EXPECT_EQ(s.IsCmdSupported(GetParam().code), STATUS_OK);
    }
    module->Destroy();
}

INSTANTIATE_TEST_SUITE_P(Modes, AccessMode, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The lookup comes before the wait: a code that no record carries is answered even while another
// client holds the mutex.
TEST(Dispatch, UnregisteredCodeNeverWaits) {
    TestModule* module = new TestModule(1);
    {
        CountingService s(module);
        s.Rename(UniqueName("UC"));
        s.OpenSharedArea(nullptr, kParamBlockSize);
        ForeignHolder other("mutex_" + std::string(s.Name()) + "_1");
        ASSERT_TRUE(other.Holding());
        auto r = std::async(std::launch::async, [&] {
            uint32_t reply[2] = {0, 0};
            return s.DispatchCommand(module, 0x7199, 0, nullptr, reply);
        });
        const bool returned = r.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        // Released before the assertion for the same reason as in the access mode test: the
        // future's destructor waits for the dispatch.
        other.Release();
        ASSERT_TRUE(returned);
        EXPECT_EQ(r.get(), ERR_NOT_SUPPORTED);
    }
    module->Destroy();
}

// The counterpart of the refusal tests: a permitted command has to wait, and runs exactly once
// after the holder lets go.
TEST(Dispatch, HandlerWaitsForTheNamedMutex) {
    TestModule* module = new TestModule(2);
    {
        CountingService s(module);
        s.Rename(UniqueName("HW"));
        s.OpenSharedArea(nullptr, kParamBlockSize);
        ForeignHolder other("mutex_" + std::string(s.Name()) + "_2");
        ASSERT_TRUE(other.Holding());
        auto r = std::async(std::launch::async, [&] {
            uint32_t reply[2] = {0, 0};
            return s.DispatchCommand(module, 0x7101, 0, nullptr, reply);
        });
        // While the other client holds the mutex the handler does not run.
        EXPECT_EQ(r.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        EXPECT_EQ(s.runs, 0);
        other.Release();
        // get() returns after the handler's thread has finished its dispatch, so the count read
        // next is final.
        EXPECT_EQ(r.get(), 0x4000ABCDu);
        EXPECT_EQ(s.runs, 1);
        // Dispatch released the mutex again: another client gets it.
        ForeignHolder next("mutex_" + std::string(s.Name()) + "_2");
        // The holder's constructor blocks until it has the mutex, so a mutex that dispatch had
        // kept would show as a hang here, not as a failed check.
        EXPECT_TRUE(next.Holding());
    }
    module->Destroy();
}

// --- records shared by the services of a process ---

TEST(Registry, TwoServicesShareTheRecords) {
    TestModule* module = new TestModule();
    {
        CountingService a(module), b(module);
        // The lists hold pointers, so equal lists mean the very same records in the same order.
        ASSERT_EQ(a.Commands(), b.Commands());
        // Four standard commands plus the three that CountingService registers. The standard ones
        // come first, which puts g_cmdCountPlain at index 4.
        ASSERT_EQ(a.Commands().size(), 7u);
        EXPECT_EQ(a.Commands()[4], &g_cmdCountPlain);
        uint32_t reply[2] = {0, 0};
        for (uint32_t code : {1u, 2u, 0x7101u, 0x7102u}) {
            EXPECT_EQ(a.IsCmdSupported(code), STATUS_OK);
            EXPECT_EQ(b.IsCmdSupported(code), STATUS_OK);
        }
        // One handler per record, and it works on the service it is dispatched on.
        b.DispatchCommand(module, 0x7101, 0, nullptr, reply);
        b.DispatchCommand(module, 0x7102, 0, nullptr, reply);
        a.DispatchCommand(module, 0x7102, 0, nullptr, reply);
        // One dispatch went to a and two to b. A handler bound to the service built last would
        // have counted all three on b.
        EXPECT_EQ(a.runs, 1);
        EXPECT_EQ(b.runs, 2);
    }
    // The records outlive the services.
    EXPECT_NE(g_cmdCountPlain.handler, nullptr);
    module->Destroy();
}

// Services built on many threads at once while commands run on an existing one: every record
// keeps its one handler and every list is complete.
TEST(Registry, ConcurrentConstruction) {
    TestModule* module = new TestModule();
    CountingService running(module);
    std::atomic<bool> stop{false};
    std::atomic<int> badLists{0};
    std::vector<std::thread> builders;
    // Six threads build 300 services each, 1800 in all, and every construction registers the same
    // shared records again.
    for (int t = 0; t < 6; ++t) {
        builders.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                auto s = std::make_unique<CountingService>(module);
                // 0x7103 is the last command the constructor registers, so finding it along with a
                // size of 7 shows a complete list.
                if (s->Commands().size() != 7u || s->IsCmdSupported(0x7103) != STATUS_OK)
                    ++badLists;
            }
        });
    }
    // A plain int is enough: only the runner thread changes it, and the test reads it after
    // joining that thread.
    int dispatched = 0;
    std::thread runner([&] {
        uint32_t reply[2] = {0, 0};
        while (!stop.load()) {
            if (running.DispatchCommand(module, 0x7102, 0, nullptr, reply) == 0x4000ABCDu)
                ++dispatched;
        }
    });
    for (auto& t : builders)
        t.join();
    // Set only after all builders are joined, so the runner keeps dispatching for as long as
    // services are being built.
    stop = true;
    runner.join();
    EXPECT_EQ(badLists.load(), 0);
    // Both numbers agree only if each run of the handler also returned its own status 0x4000ABCD
    // through dispatch.
    EXPECT_EQ(running.runs, dispatched);
    EXPECT_EQ(g_cmdCountPlain.handler, &CountingService::Count);
    EXPECT_EQ(g_cmdIncrement.handler, &CountingService::Increment);
    module->Destroy();
}

} // namespace
} // namespace mdac::test
