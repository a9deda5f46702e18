// Named shared mappings: the same expectations for the Windows functions (under wine) and for
// the posix implementation.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PlatformTestUtil.h"

namespace mdac::plat::test {
namespace {

constexpr uint32_t kSize = 161; // the driver's shared area: a 125-byte block and a 36-byte header

// One opener of a named area: a handle plus a view of it. If either step fails `bytes` is null, so
// a test must check it before touching the memory.
struct Area {
    Area(const std::string& name, uint32_t size = kSize)
        : mapping(MappingCreate(name.c_str(), size, &existed)),
          bytes(static_cast<unsigned char*>(mapping ? MappingMapView(mapping) : nullptr)) {}
    ~Area() { Close(); }
    Area(const Area&) = delete;
    Area& operator=(const Area&) = delete;
    // Can be called early to drop the handle in mid-test. The pointers are cleared, so the
    // destructor's second call skips the view and passes null to MappingClose, which accepts it.
    void Close() {
        if (bytes)
            MappingUnmapView(mapping, bytes);
        MappingClose(mapping);
        bytes = nullptr;
        mapping = nullptr;
    }
    // Needs a mapped view; `bytes` is not checked here.
    bool AllZero(uint32_t size = kSize) const {
        for (uint32_t i = 0; i < size; i++)
            if (bytes[i] != 0)
                return false;
        return true;
    }
    // Must stay declared before `mapping`. Members are initialised in this order, and
    // MappingCreate writes its answer here while `mapping` is being set; declared later, the
    // default of true would overwrite it. Starting from true also shows up a create that never
    // writes the flag.
    bool existed = true;
    Mapping* mapping;
    unsigned char* bytes;
};

TEST(MappingTest, NewAreaIsZeroAndLaterOpenersShareIt) {
    const std::string name = ObjName("share");
    Area first(name);
    ASSERT_NE(first.bytes, nullptr);
    EXPECT_FALSE(first.existed);
    EXPECT_TRUE(first.AllZero());
    // A filling other than zero, so the second opener can tell the shared area from a new one.
    std::memset(first.bytes, 0x5a, kSize);

    Area second(name);
    ASSERT_NE(second.bytes, nullptr);
    EXPECT_TRUE(second.existed);
    EXPECT_EQ(second.bytes[0], 0x5a);
    EXPECT_EQ(second.bytes[kSize - 1], 0x5a);
    // Now the other way round: a write through the later opener must show in the first one's view.
    second.bytes[7] = 0x11;
    EXPECT_EQ(first.bytes[7], 0x11) << "two views of one name must be the same memory";

    // A second view of one handle is the same memory too.
    void* again = MappingMapView(first.mapping);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(again)[7], 0x11);
    MappingUnmapView(first.mapping, again);
}

TEST(MappingTest, AreaIsFreshAfterTheLastHandleClosed) {
    const std::string name = ObjName("fresh");
    {
        Area a(name), b(name);
        ASSERT_NE(a.bytes, nullptr);
        ASSERT_NE(b.bytes, nullptr);
        std::memset(a.bytes, 0xff, kSize);
        // The creator leaves first, so the area has to live on through `b`, which merely opened
        // it.
        a.Close();
        Area c(name);
        EXPECT_TRUE(c.existed) << "b still holds it";
        ASSERT_NE(c.bytes, nullptr);
        EXPECT_EQ(c.bytes[3], 0xff);
    }
    // All three handles are gone with the block above, so this opener must be the creator and must
    // not see the 0xff filling.
    Area again(name);
    ASSERT_NE(again.bytes, nullptr);
    EXPECT_FALSE(again.existed);
    EXPECT_TRUE(again.AllZero());
}

TEST(MappingTest, ViewOutlivesItsHandleButNotTheName) {
    const std::string name = ObjName("view");
    Mapping* m = MappingCreate(name.c_str(), kSize, nullptr);
    ASSERT_NE(m, nullptr);
    auto* old = static_cast<unsigned char*>(MappingMapView(m));
    ASSERT_NE(old, nullptr);
    // Closes the only handle while its view is still mapped: the memory must stay usable although
    // the name is given up.
    MappingClose(m);
    old[0] = 0x42; // still mapped
    EXPECT_EQ(old[0], 0x42);

    // The name died with the last handle: the next opener gets a new area.
    Area fresh(name);
    ASSERT_NE(fresh.bytes, nullptr);
    EXPECT_FALSE(fresh.existed);
    EXPECT_TRUE(fresh.AllZero());
    // Different values in the two areas prove that the old view and the new mapping do not share
    // memory.
    fresh.bytes[0] = 0x17;
    EXPECT_EQ(old[0], 0x42);
    MappingUnmapView(nullptr, old); // the view alone identifies it
}

TEST(MappingTest, UnnamedMappingsAreSeparate) {
    // An empty name means a private mapping, so the second one must not find the first, although
    // both pass the same string.
    Area a(""), b("");
    ASSERT_NE(a.bytes, nullptr);
    ASSERT_NE(b.bytes, nullptr);
    EXPECT_FALSE(a.existed);
    EXPECT_FALSE(b.existed);
    a.bytes[0] = 1;
    EXPECT_EQ(b.bytes[0], 0);
    void* again = MappingMapView(a.mapping);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(again)[0], 1) << "views of one mapping share memory";
    MappingUnmapView(a.mapping, again);
}

TEST(MappingTest, LocalPrefixNamesTheSameArea) {
    const std::string name = ObjName("local");
    Area a(name);
    // The prefix is no part of the name itself, so this opens the area that `a` created.
    Area b("Local\\" + name);
    ASSERT_NE(b.bytes, nullptr);
    EXPECT_TRUE(b.existed);
}

TEST(MappingTest, BadInputFailsWithoutHarm) {
    bool existed = true;
    EXPECT_EQ(MappingCreate(ObjName("zero").c_str(), 0, &existed), nullptr);
    EXPECT_FALSE(existed);
    // A backslash inside the name, the prefix with nothing after it, and a name of 261 characters.
    for (const std::string& bad :
         {std::string("a\\b"), std::string("Local\\"), std::string(261, 'n')}) {
        // Set back to true each time, so every refused call has to write false itself.
        existed = true;
        Mapping* m = MappingCreate(bad.c_str(), kSize, &existed);
        EXPECT_EQ(m, nullptr) << bad;
        EXPECT_FALSE(existed);
        // Null when the test passes; releases the mapping if a bad name was accepted after all.
        MappingClose(m);
    }
    Mapping* m = MappingCreate(ObjName("nullflag").c_str(), kSize, nullptr);
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(MappingMapView(nullptr), nullptr);
    int local = 0;
    MappingUnmapView(m, &local); // not a view
    MappingUnmapView(m, nullptr);
    void* view = MappingMapView(m);
    ASSERT_NE(view, nullptr);
    MappingUnmapView(m, view);
    // The pointer is no longer a view, so this call must be ignored like the one for `local`.
    MappingUnmapView(m, view); // twice
    MappingClose(m);
    MappingClose(nullptr);
}

// ---- Across processes ----

enum : int { kReady = 0, kGo = 1 };

MDAC_CHILD(plat_map_peer) {
    // argv: area name; expects the parent's pattern, answers in the last byte
    if (argc < 1)
        return 2;
    // The parent holds the area while this runs, so the child must open it and not create it; exit
    // code 4 reports the opposite.
    Area a(argv[0]);
    if (!a.bytes)
        return 3;
    if (!a.existed)
        return 4;
    // Bytes 0 to 159 carry i * 7 cut to 8 bits, so byte 37 holds 259 - 256 = 3. Byte 160, the
    // last, is left out for the child's answer.
    for (uint32_t i = 0; i + 1 < kSize; i++)
        if (a.bytes[i] != static_cast<unsigned char>(i * 7))
            return 5;
    a.bytes[kSize - 1] = 0xc3;
    return 0;
}

TEST(MappingProcessTest, AnotherProcessSeesTheSameBytes) {
    const std::string name = ObjName("peer");
    Area a(name);
    ASSERT_NE(a.bytes, nullptr);
    for (uint32_t i = 0; i + 1 < kSize; i++)
        a.bytes[i] = static_cast<unsigned char>(i * 7);
    auto child = mdac::test::ChildProcess::Start("plat_map_peer", {name});
    // Waiting first makes sure the child has written its answer before the last byte is read.
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(a.bytes[kSize - 1], 0xc3);
}

MDAC_CHILD(plat_map_churn) {
    // argv: held name (the parent holds it throughout), churn name, iterations
    if (argc < 3)
        return 2;
    const int n = std::atoi(argv[2]);
    for (int i = 0; i < n; i++) {
        // Both areas close at the end of each round. The held one always has the parent as a
        // holder, while the churned one can lose its last holder at any moment, so its creation
        // and removal race between the children.
        Area held(argv[0]);
        Area churn(argv[1]);
        if (!held.bytes || !churn.bytes)
            return 3;
        if (!held.existed || held.bytes[0] != 0x77)
            return 4; // an area with a holder was made afresh, or split in two
    }
    return 0;
}

TEST(MappingProcessTest, ConcurrentOpenersAndClosersNeverSplitAnArea) {
    const std::string held = ObjName("churnheld"), churn = ObjName("churn");
    Area a(held);
    ASSERT_NE(a.bytes, nullptr);
    // Written before any child starts; a child that reads something else has been given a
    // different area.
    a.bytes[0] = 0x77;
    std::vector<mdac::test::ChildProcess> children;
    for (int i = 0; i < 4; i++)
        children.push_back(mdac::test::ChildProcess::Start("plat_map_churn", {held, churn, "300"}));
    for (auto& c : children)
        EXPECT_EQ(c.Wait(), 0);
    // Runs once all four children, with 300 rounds each, have ended. Nobody holds the churned name
    // then, so it must be created anew.
    bool existed = true;
    Mapping* after = MappingCreate(churn.c_str(), kSize, &existed);
    EXPECT_FALSE(existed) << "the last one out closed the churned area";
    MappingClose(after);
}

MDAC_CHILD(plat_map_hold) {
    // argv: area name, mailbox name, "kill" (wait to be killed) or "exit" (end holding it)
    if (argc < 3)
        return 2;
    static Area a(argv[0]); // static: an ending holder keeps its handle
    // Static as well, which lets the lambda below use it without a capture.
    static Mailbox box(argv[1]);
    // The child must be the creator, because the test is about an area whose only lasting holder
    // ends.
    if (!a.bytes || a.existed || !box.Ok())
        return 3;
    // The filling goes in before the ready flag, since the parent checks for 0xab as soon as it
    // sees the flag.
    std::memset(a.bytes, 0xab, kSize);
    box.words[kReady] = 1;
    if (std::string(argv[2]) == "exit") {
        // Gives up after about 20 seconds, so the child ends even if the parent never answers.
        WaitUntil([] { return box.words[kGo] == 1; });
        return 0;
    }
    for (;;)
        SleepMs(1000);
}

struct HolderEnd {
    const char* label;
    bool kill;
};

class MappingHolderDeathTest : public ::testing::TestWithParam<HolderEnd> {};

TEST_P(MappingHolderDeathTest, NextOpenerCreatesItAfresh) {
    const std::string name = ObjName("holder"), boxName = ObjName("holderbox");
    // Created before the child starts and held throughout, so the flags begin at zero and outlive
    // the child.
    Mailbox box(boxName);
    ASSERT_TRUE(box.Ok());
    auto child = mdac::test::ChildProcess::Start(
        "plat_map_hold", {name, boxName, GetParam().kill ? "kill" : "exit"});
    ASSERT_TRUE(WaitUntil([&] { return box.words[kReady] == 1; })) << "child never made it";
    {
        // Proves that the area is shared while the child lives. The inner block matters: if this
        // handle were still open when the child ends, it would keep the area alive and the check
        // for a fresh one would fail.
        Area shared(name);
        ASSERT_NE(shared.bytes, nullptr);
        EXPECT_TRUE(shared.existed);
        EXPECT_EQ(shared.bytes[0], 0xab);
    }
    if (GetParam().kill) {
        child.Kill();
    } else {
        box.words[kGo] = 1;
        EXPECT_EQ(child.Wait(), 0);
    }
    // With the holder gone by either route, the name must lead to a new area with none of the 0xab
    // bytes left.
    Area after(name);
    ASSERT_NE(after.bytes, nullptr);
    EXPECT_FALSE(after.existed);
    EXPECT_TRUE(after.AllZero());
}

INSTANTIATE_TEST_SUITE_P(Holder, MappingHolderDeathTest,
                         ::testing::Values(HolderEnd{"Killed", true}, HolderEnd{"Exited", false}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace mdac::plat::test
