// Loading the built driver as a host does, and reading back what it logged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "hostkit/HostLoader.h"
#include "platform/Platform.h"

namespace mdac::testbed {
namespace {

using ::testing::ElementsAre;

TEST(HostLoader, ExecutableDirIsTheTestProgramsFolder) {
    std::string dir = ExecutableDir();
    // The separator below is read with back(), which has no defined result on an empty string, so
    // the test has to stop here.
    ASSERT_FALSE(dir.empty());
    // Borrowing the last character of dir lets one check serve both slash styles: dir must be
    // BinDir() plus exactly one trailing character.
    EXPECT_EQ(mdac::test::BinDir() + dir.back(), dir);
#ifdef _WIN32
    EXPECT_EQ(dir + "mdacvelmar.dll", DriverLibrary::DefaultPath());
#else
    EXPECT_EQ(dir + "libmdacvelmar.so", DriverLibrary::DefaultPath());
#endif
}

TEST(HostLoader, LoadsTheBuiltLibraryWithItsFourExports) {
    auto lib = DriverLibrary::Load();
    ASSERT_TRUE(lib) << DriverLibrary::LastError();
    EXPECT_TRUE(lib->initData && lib->initAuto && lib->entry && lib->propDlg);
    EXPECT_EQ(reinterpret_cast<void*>(lib->entry), lib->Symbol("SIDE_entry"));
    // An unknown name gives a null pointer, not a failed test or an exception.
    EXPECT_EQ(nullptr, lib->Symbol("SIDE_nothing"));
}

TEST(HostLoader, RefusesMissingLibraryAndOneWithoutTheExports) {
    EXPECT_FALSE(DriverLibrary::Load(ExecutableDir() + "no_such_library.bin"));
    EXPECT_FALSE(DriverLibrary::LastError().empty());
#ifdef _WIN32
    EXPECT_FALSE(DriverLibrary::Load(ExecutableDir() + "ZAB.dll"));
#else
    EXPECT_FALSE(DriverLibrary::Load(ExecutableDir() + "libzab.so"));
#endif
    // This wording separates a library that lacks the exports from a file that could not be
    // opened.
    EXPECT_THAT(DriverLibrary::LastError(), ::testing::HasSubstr("lacks"));
}

// The driver's log call (the platform layer's HostPrint) reaches the stand-in.
TEST(LogCapture, LinesSinceConstructionAndClear) {
    LogCapture log;
    ASSERT_TRUE(log.Available());
    plat::HostPrint(3, "EKOINI", "first");
    plat::HostPrint(1, "SRC", "second line");
    EXPECT_THAT(log.Lines(), ElementsAre("3|EKOINI|first", "1|SRC|second line"));
    // A capture starts at the point where it is built: this one sees only "third", while the older
    // one goes on counting and holds 2 + 1 = 3 lines.
    LogCapture later;
    plat::HostPrint(2, "X", "third");
    EXPECT_THAT(later.Lines(), ElementsAre("2|X|third"));
    EXPECT_EQ(3u, log.Lines().size());
    log.Clear();
    EXPECT_TRUE(log.Lines().empty());
    // Empty fields keep their separators, so the line still splits into three parts.
    plat::HostPrint(3, "", "");
    EXPECT_THAT(log.Lines(), ElementsAre("3||"));
}

TEST(LogCapture, ResetAllEmptiesTheStandIn) {
    LogCapture log;
    plat::HostPrint(3, "A", "before");
    LogCapture::ResetAll();
    EXPECT_TRUE(LogCapture().Lines().empty());
    plat::HostPrint(3, "B", "after");
    // A capture built before the reset stays usable and returns just the line printed after it.
    EXPECT_THAT(log.Lines(), ElementsAre("3|B|after"));
}

} // namespace
} // namespace mdac::testbed
