// The fault seam: a named operation made to fail fails as the system's refusal would (the same
// result, the same reason text, the same clean-up), for exactly the calls asked for, on every
// target.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "PlatformTestUtil.h"
#include "platform/Fault.h"

namespace mdac::plat::test {
namespace {

using mdac::testing::FailNextCalls;
using mdac::testing::ScopedPlatformFault;

#ifdef _WIN32
constexpr int kDenied = ERROR_ACCESS_DENIED;
constexpr int kNoRoom = ERROR_DISK_FULL;
// How the operations that name the system's error put it.
const std::string kDeniedText = "error 5";
const std::string kNoRoomText = "error 112";
#else
constexpr int kDenied = EACCES;
constexpr int kNoRoom = ENOSPC;
const std::string kDeniedText = std::strerror(EACCES);
const std::string kNoRoomText = std::strerror(ENOSPC);
#endif

bool Has(const char* text, const std::string& part) {
    return std::string(text).find(part) != std::string::npos;
}

class FaultSeam : public ::testing::Test {
protected:
    void TearDown() override { mdac::testing::ClearPlatformFaults(); }
};

TEST_F(FaultSeam, FailsExactlyTheCallsAskedForAndNamesTheErrorAsTheSystemWould) {
    const std::string name = ObjName("seam_mutex");
    // The first call goes through, the next two fail, the rest go through again.
    FailNextCalls(Op::MutexCreate, 2, kDenied, 1);
    Failure why;
    Mutex* first = MutexCreate(name.c_str(), &why);
    EXPECT_NE(nullptr, first);
    for (int i = 0; i < 2; ++i) {
        Failure refused;
        EXPECT_EQ(nullptr, MutexCreate(name.c_str(), &refused)) << i;
        EXPECT_TRUE(Has(refused.text, name)) << refused.text;
        EXPECT_TRUE(Has(refused.text, kDeniedText)) << refused.text;
#ifdef _WIN32
        // The Windows reason for this error, as for a real one.
        EXPECT_TRUE(Has(refused.text, "made by another user")) << refused.text;
#else
        EXPECT_TRUE(Has(refused.text, "cannot be created")) << refused.text;
#endif
    }
    EXPECT_EQ(0u, mdac::testing::PlatformFaultsLeft(Op::MutexCreate));
    Mutex* later = MutexCreate(name.c_str(), &why);
    EXPECT_NE(nullptr, later);
    // The failed calls left nothing behind: the mutex works as one for both handles.
    ASSERT_EQ(WaitResult::Acquired, MutexWait(later));
    EXPECT_TRUE(MutexRelease(later));
    MutexClose(later);
    MutexClose(first);
}

TEST_F(FaultSeam, OperationsAreApartAndEveryNameIsKnown) {
    for (size_t i = 0; i < static_cast<size_t>(Op::kCount); ++i) {
        const Op op = static_cast<Op>(i);
        Op back = Op::kCount;
        ASSERT_TRUE(mdac::testing::OpByName(mdac::testing::OpName(op), &back)) << i;
        EXPECT_EQ(op, back);
    }
    EXPECT_FALSE(mdac::testing::OpByName("NoSuchOperation", nullptr));
    // A failure armed for the view leaves creating the mapping alone.
    ScopedPlatformFault fault(Op::MapView, kNoRoom, 1);
    Mapping* m = MappingCreate(ObjName("seam_apart").c_str(), 64, nullptr);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(nullptr, MappingMapView(m));
    void* view = MappingMapView(m);
    EXPECT_NE(nullptr, view);
    MappingUnmapView(m, view);
    MappingClose(m);
}

TEST_F(FaultSeam, MappingCreateFailsAndTheNextOpenerCreatesTheAreaAfresh) {
    const std::string name = ObjName("seam_map");
    {
        ScopedPlatformFault fault(Op::MappingCreate, kNoRoom);
        bool existed = true;
        EXPECT_EQ(nullptr, MappingCreate(name.c_str(), 64, &existed));
        EXPECT_FALSE(existed);
        EXPECT_EQ(nullptr, MappingCreate(nullptr, 64, nullptr)); // a private one too
    }
    bool existed = true;
    Mapping* m = MappingCreate(name.c_str(), 64, &existed);
    ASSERT_NE(nullptr, m);
    EXPECT_FALSE(existed) << "a refused create left an object behind";
    MappingClose(m);
}

TEST_F(FaultSeam, LibraryLoadFailsForALibraryThatLoads) {
    {
        ScopedPlatformFault fault(Op::LibraryLoad, kDenied, 1);
        EXPECT_EQ(nullptr, LibraryLoad("mdacplattest"));
    }
    void* lib = LibraryLoad("mdacplattest");
    EXPECT_NE(nullptr, lib);
    LibraryFree(lib);
}

// ---- settings files ----

const char kOld[] = "[S]\r\nk=old\r\n";

struct SaveCase {
    const char* name;
    Op op;
    bool openFails;    // ProfileOpen refuses the save
    const char* words; // what the reason says, beside the file's name and the error
};

class FailedSettingsSave : public FaultSeam, public ::testing::WithParamInterface<SaveCase> {};

// Whichever step fails, the save reports it, says why, and the file stays as it was with no
// copy left beside it; the next save works.
TEST_P(FailedSettingsSave, LeavesTheFileAsItWasAndSaysWhy) {
    const SaveCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.File("s.ini");
    WriteBytes(file, kOld);
    {
        ScopedPlatformFault fault(c.op, kNoRoom);
        Failure why;
        ProfileSession* s = ProfileOpen(file.c_str(), ProfileOpenMode::Save, &why);
        if (c.openFails) {
            EXPECT_EQ(nullptr, s);
        } else {
            ASSERT_NE(nullptr, s) << why.text;
            const bool written = ProfileSessionWrite(s, "S", "k", "new");
            const bool committed = written && ProfileSaveCommit(s, &why);
            EXPECT_FALSE(committed);
            // Windows refuses a write or the copy at once, without a reason; every other
            // refusal comes with one.
            if (written) {
                EXPECT_TRUE(why.text[0]);
            }
            ProfileClose(s);
        }
        if (why.text[0]) {
            EXPECT_TRUE(Has(why.text, file)) << why.text;
            EXPECT_TRUE(Has(why.text, c.words)) << why.text;
            EXPECT_TRUE(Has(why.text, kNoRoomText)) << why.text;
        }
    }
    EXPECT_EQ(kOld, ReadBytes(file));
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
#ifndef _WIN32
        if (name == "s.ini.~mdaclock")
            continue; // the file's lock file, which stays
#endif
        EXPECT_EQ("s.ini", name) << "left beside the file";
    }
    EXPECT_TRUE(ProfileWrite("S", "k", "new", file.c_str()));
    char value[16] = {};
    ProfileRead("S", "k", "", value, sizeof value, file.c_str());
    EXPECT_STREQ("new", value);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedSettingsSave,
    ::testing::Values(SaveCase{"Lock", Op::ProfileOpen, true, "cannot be locked"},
                      SaveCase{"Read", Op::ProfileRead, true, "cannot be opened"},
                      SaveCase{"Copy", Op::SaveCopy, false, "cannot be replaced"},
                      SaveCase{"Write", Op::ProfileWrite, false, "cannot be written"},
                      SaveCase{"Replace", Op::FileReplace, false, "cannot be replaced"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultSeam, ALoadThatCannotReadTheFileFailsAndTheNextLoadReadsIt) {
    TempDir dir;
    const std::string file = dir.File("l.ini");
    WriteBytes(file, kOld);
    {
        ScopedPlatformFault fault(Op::ProfileRead, kDenied, 1);
        Failure why;
        EXPECT_EQ(nullptr, ProfileOpen(file.c_str(), ProfileOpenMode::Load, &why));
        EXPECT_TRUE(Has(why.text, "cannot be opened")) << why.text;
        EXPECT_TRUE(Has(why.text, kDeniedText)) << why.text;
    }
    ProfileSession* s = ProfileOpen(file.c_str(), ProfileOpenMode::Load);
    ASSERT_NE(nullptr, s);
    char value[16] = {};
    ProfileSessionRead(s, "S", "k", "", value, sizeof value);
    EXPECT_STREQ("old", value);
    ProfileClose(s);
}

} // namespace
} // namespace mdac::plat::test
