// Property-block and property-dialog tests: a service wired to a virtual board (its shared
// block a local SrvParamBlock), and access to the test dialog libraries of testbed/dialog.
#pragma once

#include <gtest/gtest.h>

#include "DefaultParamBlock.h"
#include "PlatformFaults.h"
#include "TestPeer.h"
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "ChildProcess.h"
#include "TestDialog.h"
#include "TraceMatchers.h"
#include "dac/DacSrv.h"
#include "device/DacVelmarSrv.h"
#include "device/MdacVelmar.h"
#include "hostkit/VirtualBoard.h"
#include "module/Module.h"
#include "module/ParamBlock.h"
#include "platform/Platform.h"

namespace mdac::test {

constexpr uint32_t kSlot = 3;
constexpr uint32_t kMain = testbed::VirtualBoard::kMainUnit;
constexpr uint32_t kDac = testbed::VirtualBoard::kDacUnit;

// Room of the dialog-library name in the shared block, terminator included.
constexpr size_t kDialogNameRoom = sizeof(SrvParamBlock::dialogLibrary);

// Name under which the driver (and the test, for the same instance) loads a dialog library.
inline std::string DialogPath(const std::string& file) {
    return LibraryPathFor(file, kDialogNameRoom);
}

// Whether the process has the library loaded (without loading it).
inline bool LibraryLoaded(const std::string& name) {
#ifdef _WIN32
    return GetModuleHandleA(name.c_str()) != nullptr;
#else
    void* h = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
#endif
}

// The test's own reference to the recording dialog library: the same instance the driver
// loads, so its record is the one INFO_InitPages wrote.
class TestDialog {
public:
    static std::string Path() { return DialogPath(TESTDLG_FILE); }

    TestDialog() {
        lib_ = plat::LibraryLoad(Path().c_str());
        if (!lib_)
            return;
        reset_ = reinterpret_cast<TESTDLG_Reset_fn>(plat::LibrarySymbol(lib_, "TESTDLG_Reset"));
        expect_ = reinterpret_cast<TESTDLG_Expect_fn>(plat::LibrarySymbol(lib_, "TESTDLG_Expect"));
        apply_ =
            reinterpret_cast<TESTDLG_SetApply_fn>(plat::LibrarySymbol(lib_, "TESTDLG_SetApply"));
        record_ =
            reinterpret_cast<TESTDLG_GetRecord_fn>(plat::LibrarySymbol(lib_, "TESTDLG_GetRecord"));
        if (Ok())
            reset_();
    }
    ~TestDialog() {
        if (lib_)
            plat::LibraryFree(lib_);
    }
    TestDialog(const TestDialog&) = delete;
    TestDialog& operator=(const TestDialog&) = delete;

    bool Ok() const { return lib_ && reset_ && expect_ && apply_ && record_; }
    void* Handle() const { return lib_; }
    void Expect(uint32_t kind) { expect_(kind); }
    void SetApply(const PropBlock* edited) { apply_(edited); }
    TestDlgRecord Record() const {
        TestDlgRecord r;
        record_(&r);
        return r;
    }

private:
    void* lib_ = nullptr;
    TESTDLG_Reset_fn reset_ = nullptr;
    TESTDLG_Expect_fn expect_ = nullptr;
    TESTDLG_SetApply_fn apply_ = nullptr;
    TESTDLG_GetRecord_fn record_ = nullptr;
};

// The default block with a sample format and rate limit that differ from the defaults, so the
// property block shows where each field came from.
inline SrvParamBlock KnownBlock() {
    SrvParamBlock b = test::DefaultParamBlock();
    b.sampleBits = 14;
    b.encoding = 3;
    b.minRate = 25000;
    return b;
}

template <class Service>
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        module_.Connect(board_.Context(), board_.Callback(), "CMODULE_0000", 32);
        block_ = KnownBlock();
        srv_ = std::make_unique<Service>(&module_);
        TestPeer::SetSlot(*srv_, static_cast<int32_t>(kSlot));
        TestPeer::SetUnits(*srv_, static_cast<int32_t>(kMain), static_cast<int32_t>(kDac));
        TestPeer::SetBlock(*srv_, &block_);
    }
    void TearDown() override {
        // The block is not a mapping: the service must not unmap it.
        TestPeer::SetBlock(*srv_, nullptr);
        srv_.reset();
    }
    // The service made afresh, as it is when the system refused its shared memory (its area
    // opened with the mapping failing): it has no block; the units as before.
    void RefuseSharedArea() {
        TestPeer::SetBlock(*srv_, nullptr); // the private block was never a mapping
        srv_ = std::make_unique<Service>(&module_);
        TestPeer::SetSlot(*srv_, static_cast<int32_t>(kSlot));
        TestPeer::SetUnits(*srv_, static_cast<int32_t>(kMain), static_cast<int32_t>(kDac));
        test::OpenRefusedArea(*srv_, &block_, kParamBlockSize);
        ASSERT_EQ(nullptr, srv_->Block());
    }

    testbed::VirtualBoard board_;
    CmdacVelmar module_;
    SrvParamBlock block_{};
    std::unique_ptr<Service> srv_;
};

// A field of a packed record as a value: the test macros take references, which must not bind
// to a misaligned field.
template <typename T>
T Copy(T v) {
    return v;
}

// Field of a packed record by byte offset.
template <typename T>
T At(const void* record, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, sizeof v);
    return v;
}

} // namespace mdac::test
