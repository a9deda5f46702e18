// Named mutexes: the same expectations for the Windows functions (under wine) and for the
// posix implementation.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "PlatformTestUtil.h"

namespace mdac::plat::test {
namespace {

// Checks that a mutex counts the holds of its owning thread, keeps other threads and processes out
// until the last hold goes, and reports an owner's death as Abandoned. MutexHandle closes a handle
// at scope end, and Contender probes from a second thread, since a wait by the owner itself would
// just succeed. Blocking is inferred from time: a contender that has not got the mutex within a
// short limit counts as blocked. The process tests start children that open the same mutex by name
// and talk to the parent through words in a shared Mailbox.
struct MutexHandle {
    explicit MutexHandle(const std::string& name) : m(MutexCreate(name.c_str())) {}
    explicit MutexHandle(const char* name) : m(MutexCreate(name)) {}
    ~MutexHandle() { MutexClose(m); }
    MutexHandle(const MutexHandle&) = delete;
    MutexHandle& operator=(const MutexHandle&) = delete;
    Mutex* m;
};

// A thread that waits for a mutex and releases it at once. Whoever holds the mutex must let
// it go before the contender is destroyed (which joins the thread).
class Contender {
public:
    // The thread starts inside the initialiser list and uses got_ at once, which works because
    // got_ is declared, and so initialised, before thread_.
    explicit Contender(Mutex* m)
        : thread_([this, m] {
              // Abandoned counts as getting the mutex too, because such a waiter owns it and has
              // to release it.
              if (MutexWait(m) != WaitResult::Failed) {
                  // Set before the release, so a true GotWithin does not mean the mutex is free
                  // again; only the join in the destructor guarantees that.
                  got_ = true;
                  MutexRelease(m);
              }
          }) {}
    ~Contender() { thread_.join(); }
    Contender(const Contender&) = delete;
    Contender& operator=(const Contender&) = delete;
    // A false result leaves the thread waiting, so the same contender can be asked again after the
    // owner lets go.
    bool GotWithin(uint32_t ms) {
        return WaitUntil([this] { return got_.load(); }, ms);
    }

private:
    std::atomic<bool> got_{false};
    std::thread thread_;
};

TEST(MutexTest, OwnerMayWaitAgainAndMustReleaseAsOften) {
    MutexHandle h(ObjName("rec"));
    ASSERT_NE(h.m, nullptr);
    // Three waits give a count of 3; the two releases below bring it to 1, which must still keep
    // the contender out.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(MutexWait(h.m), WaitResult::Acquired);
    EXPECT_TRUE(MutexRelease(h.m));
    EXPECT_TRUE(MutexRelease(h.m));
    {
        // The inner scope joins the contender before the surplus release below, so that release
        // meets a mutex nobody owns.
        Contender other(h.m);
        EXPECT_FALSE(other.GotWithin(100)) << "free before the count reached zero";
        EXPECT_TRUE(MutexRelease(h.m));
        EXPECT_TRUE(other.GotWithin(5000));
    }
    EXPECT_FALSE(MutexRelease(h.m)) << "a release beyond the count must fail";
}

// The release of a known hold counts like MutexRelease: the mutex stays owned until the last
// hold goes, and then a further release is refused.
TEST(MutexTest, ReleaseOfAHeldHoldCountsDownLikeRelease) {
    MutexHandle h(ObjName("held"));
    ASSERT_NE(h.m, nullptr);
    ASSERT_EQ(MutexWait(h.m), WaitResult::Acquired);
    ASSERT_EQ(MutexWait(h.m), WaitResult::Acquired);
    // No result is checked for this call; its effect shows in whether the contender gets in.
    MutexReleaseHeld(h.m);
    {
        Contender other(h.m);
        EXPECT_FALSE(other.GotWithin(100)) << "free with one hold left";
        MutexReleaseHeld(h.m);
        EXPECT_TRUE(other.GotWithin(5000));
    }
    EXPECT_FALSE(MutexRelease(h.m)) << "a release beyond the holds must fail";
}

TEST(MutexTest, CreatorDoesNotOwnIt) {
    MutexHandle h(ObjName("notowned"));
    ASSERT_NE(h.m, nullptr);
    // A creator that owned the mutex from the start would succeed here.
    EXPECT_FALSE(MutexRelease(h.m));
    std::atomic<bool> got{false};
    std::thread t([&] {
        got = MutexWait(h.m) == WaitResult::Acquired;
        MutexRelease(h.m);
    });
    t.join();
    EXPECT_TRUE(got);
}

TEST(MutexTest, OtherThreadWaitsUntilTheOwnerReleases) {
    MutexHandle h(ObjName("block"));
    ASSERT_NE(h.m, nullptr);
    ASSERT_EQ(MutexWait(h.m), WaitResult::Acquired);
    std::atomic<int> stage{0};
    // Starts as true so that the final check passes only if the refused release really stored
    // false.
    std::atomic<bool> releasedByOther{true};
    std::thread t([&] {
        // Tried before stage becomes 1, so once the main thread sees stage 1 the foreign release
        // is over, and the pause that follows also shows that it freed nothing.
        releasedByOther = MutexRelease(h.m); // not the owner
        stage = 1;
        if (MutexWait(h.m) == WaitResult::Acquired)
            stage = 2;
        MutexRelease(h.m);
    });
    ASSERT_TRUE(WaitUntil([&] { return stage.load() >= 1; }));
    SleepMs(100);
    EXPECT_EQ(stage.load(), 1) << "the other thread got a mutex that is owned";
    EXPECT_TRUE(MutexRelease(h.m));
    t.join();
    EXPECT_EQ(stage.load(), 2);
    EXPECT_FALSE(releasedByOther);
}

TEST(MutexTest, HandlesOfOneNameShareOwnership) {
    const std::string name = ObjName("twohandles");
    MutexHandle a(name), b(name);
    ASSERT_NE(a.m, nullptr);
    ASSERT_NE(b.m, nullptr);
    ASSERT_EQ(MutexWait(a.m), WaitResult::Acquired);
    ASSERT_EQ(MutexWait(b.m), WaitResult::Acquired) << "the owner waits again via another handle";
    EXPECT_TRUE(MutexRelease(b.m));
    // The hold left was taken through a, yet it must block a wait through b: the count belongs to
    // the mutex, not to the handle. Declared after both handles, the contender is joined before
    // they close.
    Contender other(b.m);
    EXPECT_FALSE(other.GotWithin(100));
    EXPECT_TRUE(MutexRelease(a.m));
    EXPECT_TRUE(other.GotWithin(5000));
}

// Whether two names reach one mutex: held through the first, is the second blocked?
bool SameMutex(const std::string& first, const std::string& second) {
    MutexHandle a(first), b(second);
    // False also when either creation fails or the first wait gives anything but Acquired.
    if (!a.m || !b.m || MutexWait(a.m) != WaitResult::Acquired)
        return false;
    Contender other(b.m);
    bool blocked = !other.GotWithin(200);
    // Has to come before the return, where the contender's destructor joins a thread that may
    // still be blocked on this mutex.
    MutexRelease(a.m);
    return blocked;
}

TEST(MutexTest, NamesAreCaseSensitiveAndLocalPrefixIsTheSameNamespace) {
    const std::string base = ObjName("Case");
    std::string lower = base;
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(SameMutex(base, base));
    EXPECT_FALSE(SameMutex(base, lower));
    EXPECT_TRUE(SameMutex("Local\\" + base, base));
}

// The label becomes part of the test's name, so it has to be unique and made of letters and
// digits.
struct BadName {
    const char* label;
    std::string name;
};

class MutexBadNameTest : public ::testing::TestWithParam<BadName> {};

TEST_P(MutexBadNameTest, CreateFails) {
    Mutex* m = MutexCreate(GetParam().name.c_str());
    EXPECT_EQ(m, nullptr);
    // Gets null when the test passes; a mutex created against expectation is closed here.
    MutexClose(m);
}

// 261 characters is one more than the longest accepted name. The lowercase "local\" is not taken
// as the prefix, so its backslash is refused like any other.
INSTANTIATE_TEST_SUITE_P(Names, MutexBadNameTest,
                         ::testing::Values(BadName{"Backslash", "a\\b"},
                                           BadName{"LocalAlone", "Local\\"},
                                           BadName{"LowercaseLocal", "local\\x"},
                                           BadName{"TooLong", std::string(261, 'n')}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(MutexTest, LongestNameWorksAndDiffersFromItsNeighbour) {
    std::string a = ObjName("long");
    // Fills up to exactly 260 characters: a name of 30 gets 230 more. The subtraction is unsigned,
    // so the starting name must not exceed 260.
    a += std::string(260 - a.size(), 'x');
    std::string b = a;
    // Only the 260th character differs, so an implementation that cut names short would merge the
    // two.
    b.back() = 'y';
    EXPECT_TRUE(SameMutex(a, a));
    EXPECT_FALSE(SameMutex(a, b));
}

TEST(MutexTest, UnnamedMutexesAreSeparate) {
    // Null and the empty string both ask for an unnamed mutex, and even two such requests must not
    // meet.
    MutexHandle a(nullptr), b("");
    ASSERT_NE(a.m, nullptr);
    ASSERT_NE(b.m, nullptr);
    ASSERT_EQ(MutexWait(a.m), WaitResult::Acquired);
    {
        Contender other(b.m);
        EXPECT_TRUE(other.GotWithin(5000));
    }
    EXPECT_TRUE(MutexRelease(a.m));
}

TEST(MutexTest, NullHandleFailsEverything) {
    EXPECT_EQ(MutexWait(nullptr), WaitResult::Failed);
    EXPECT_FALSE(MutexRelease(nullptr));
    MutexClose(nullptr);
}

TEST(MutexTest, ThreadEndingAsOwnerAbandonsIt) {
    MutexHandle h(ObjName("thrdead"));
    ASSERT_NE(h.m, nullptr);
    std::thread t([&] {
        MutexWait(h.m);
        MutexWait(h.m); // count 2, never released
    });
    t.join();
    // Abandoned is reported once, to the first waiter after the death, and that wait already takes
    // ownership. The dead thread's count of 2 is dropped: this wait and the next make 2, so the
    // third release fails.
    EXPECT_EQ(MutexWait(h.m), WaitResult::Abandoned);
    EXPECT_EQ(MutexWait(h.m), WaitResult::Acquired) << "the new owner holds it recursively";
    EXPECT_TRUE(MutexRelease(h.m));
    EXPECT_TRUE(MutexRelease(h.m));
    EXPECT_FALSE(MutexRelease(h.m)) << "an abandoned mutex comes with a count of one";
    Contender other(h.m);
    EXPECT_TRUE(other.GotWithin(5000));
}

// ---- Across processes ----

// Mailbox words.
enum : int { kReady = 0, kCounter = 1, kGo = 2 };

// Exit codes tell the parent what went wrong: 2 for missing arguments, 3 for a mutex or mailbox
// that did not open, 4 for a failed wait or release.
MDAC_CHILD(plat_mutex_count) {
    // argv: mutex name, mailbox name, iterations
    if (argc < 3)
        return 2;
    Mutex* m = MutexCreate(argv[0]);
    Mailbox box(argv[1]);
    if (!m || !box.Ok())
        return 3;
    const int n = std::atoi(argv[2]);
    int failures = 0;
    for (int i = 0; i < n; i++) {
        // Each round takes two holds, so recursion is tested under contention as well. Abandoned
        // counts as a failure here, since neither process should end as owner.
        if (MutexWait(m) != WaitResult::Acquired || MutexWait(m) != WaitResult::Acquired)
            failures++;
        // Read, give the other process a chance, write: without the mutex updates get lost.
        int32_t v = box.words[kCounter];
        // Gives up the time slice between read and write in every eighth round, 125 times in 1000,
        // to make an overlap likely if the mutex does not exclude.
        if (i % 8 == 0)
            SleepMs(0);
        box.words[kCounter] = v + 1;
        if (!MutexRelease(m) || !MutexRelease(m))
            failures++;
    }
    MutexClose(m);
    return failures == 0 ? 0 : 4;
}

TEST(MutexProcessTest, TwoProcessesSerialiseOnTheMutex) {
    const std::string mutexName = ObjName("count"), boxName = ObjName("countbox");
    MutexHandle h(mutexName);
    Mailbox box(boxName);
    ASSERT_NE(h.m, nullptr);
    ASSERT_TRUE(box.Ok());
    const int n = 1000;
    auto a = mdac::test::ChildProcess::Start("plat_mutex_count",
                                             {mutexName, boxName, std::to_string(n)});
    auto b = mdac::test::ChildProcess::Start("plat_mutex_count",
                                             {mutexName, boxName, std::to_string(n)});
    // Both children must have ended before the counter is read; with 1000 rounds each it has to be
    // 2000.
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    EXPECT_EQ(box.words[kCounter], 2 * n) << "updates were lost: the processes overlapped";
}

MDAC_CHILD(plat_mutex_hold) {
    // argv: mutex name, mailbox name, "kill" (wait to be killed) or "exit" (end as owner)
    if (argc < 3)
        return 2;
    // Static: an owner that ends keeps its handle, and leak checkers must not mind.
    static Mutex* m = MutexCreate(argv[0]);
    static Mailbox box(argv[1]);
    if (!m || !box.Ok() || MutexWait(m) != WaitResult::Acquired)
        return 3;
    // The second hold checks that a dead owner's whole count is cleared, not just one level.
    MutexWait(m); // held twice
    // Set only after both waits, so the parent cannot end the child before it owns the mutex.
    box.words[kReady] = 1;
    if (std::string(argv[2]) == "exit") {
        // The lambda needs no capture because box is static. The process then returns without
        // releasing, which is the death under test.
        WaitUntil([] { return box.words[kGo] == 1; });
        return 0;
    }
    for (;;)
        SleepMs(1000);
}

struct DeathCase {
    const char* label;
    bool kill;          // killed, or ends by itself
    bool waiterBlocked; // a waiter is already blocked when the owner dies
};

class MutexOwnerDeathTest : public ::testing::TestWithParam<DeathCase> {};

TEST_P(MutexOwnerDeathTest, NextWaiterGetsItAbandoned) {
    const DeathCase& c = GetParam();
    const std::string mutexName = ObjName("death"), boxName = ObjName("deathbox");
    MutexHandle h(mutexName);
    Mailbox box(boxName);
    ASSERT_NE(h.m, nullptr);
    ASSERT_TRUE(box.Ok());
    auto child = mdac::test::ChildProcess::Start("plat_mutex_hold",
                                                 {mutexName, boxName, c.kill ? "kill" : "exit"});
    ASSERT_TRUE(WaitUntil([&] { return box.words[kReady] == 1; })) << "child never took it";

    // -1 stands for a wait that has not returned yet.
    std::atomic<int> result{-1};
    std::thread waiter;
    if (c.waiterBlocked) {
        waiter = std::thread([&] {
            result = static_cast<int>(MutexWait(h.m));
            // Released on the waiter's own thread, since ownership belongs to the thread that
            // waited.
            MutexRelease(h.m);
        });
        // Gives the waiter time to block before the owner dies; otherwise this case could turn
        // into the one without a waiter.
        SleepMs(100);
        EXPECT_EQ(result.load(), -1) << "got the mutex while the child held it";
    }
    if (c.kill) {
        child.Kill();
    } else {
        box.words[kGo] = 1;
        EXPECT_EQ(child.Wait(), 0);
    }
    if (c.waiterBlocked) {
        // Joined before the result is read and before the waits below, so the waiter's hold is
        // gone by then.
        waiter.join();
    } else {
        result = static_cast<int>(MutexWait(h.m));
        MutexRelease(h.m);
    }
    EXPECT_EQ(result.load(), static_cast<int>(WaitResult::Abandoned));
    // Usable as before afterwards.
    EXPECT_EQ(MutexWait(h.m), WaitResult::Acquired);
    EXPECT_TRUE(MutexRelease(h.m));
    // Fails only if none of the child's two holds survived its death.
    EXPECT_FALSE(MutexRelease(h.m));
}

// Covers both ways to die, each with and without a waiter already blocked.
INSTANTIATE_TEST_SUITE_P(Owner, MutexOwnerDeathTest,
                         ::testing::Values(DeathCase{"Killed", true, false},
                                           DeathCase{"KilledWhileWaited", true, true},
                                           DeathCase{"Exited", false, false},
                                           DeathCase{"ExitedWhileWaited", false, true}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace mdac::plat::test
