// Construction of the DAC service when memory runs out: it is built whole or not at all, and
// no exception leaves the library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "DacTestEnv.h"
#include "device/MdacVelmar.h"

namespace {
// Allocations still allowed; -1: no limit. Only the test below arms it.
std::atomic<long> g_allocationsLeft{-1};
} // namespace

// The replacement pair below allocates with malloc and frees with free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
    long left = g_allocationsLeft.load();
    while (left >= 0) {
        if (left == 0)
            throw std::bad_alloc();
        if (g_allocationsLeft.compare_exchange_weak(left, left - 1))
            break;
    }
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// The nothrow and array forms must come from the same pair, or a block allocated by the
// library's own operator new(nothrow) would be freed here with free.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n) {
    return ::operator new(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return ::operator new(n, std::nothrow);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace mdac::dactest {
namespace {

// Arms the allocation limit for one scope.
struct AllocationLimit {
    explicit AllocationLimit(long allowed) { g_allocationsLeft = allowed; }
    ~AllocationLimit() { g_allocationsLeft = -1; }
};

// The service is either built with its whole command set or not at all: construction fails
// with std::bad_alloc, and the records stay usable for the next service.
TEST(DacConstruction, IsCompleteOrFailsWithBadAlloc) {
    CmdacVelmar module;
    bool sawFailure = false;
    bool sawSuccess = false;
    for (long allowed = 0; allowed < 32 && !sawSuccess; ++allowed) {
        size_t commands = 0;
        StatusWord unit = 0;
        try {
            AllocationLimit limit(allowed);
            CDacSrv srv(&module);
            g_allocationsLeft = -1;
            commands = srv.Commands().size();
            uint32_t word = 0;
            uint32_t reply[2] = {0, 0};
            unit = srv.DispatchCommand(&module, DAC_CMD_GET_UNIT, 0, &word, reply);
            sawSuccess = true;
        } catch (const std::bad_alloc&) {
            sawFailure = true;
            continue;
        }
        EXPECT_EQ(55u, commands);
        EXPECT_EQ(STATUS_OK, unit);
    }
    EXPECT_TRUE(sawFailure);
    EXPECT_TRUE(sawSuccess);

    GenericEnv env;
    uint32_t words[2];
    EXPECT_EQ(STATUS_OK, env.QueryAvailable(words));
    uint32_t format = 0x33;
    EXPECT_EQ(STATUS_OK, env.Send(DAC_CMD_SET_FORMAT, &format));
    EXPECT_EQ(0x33u, env.board.Get(0, 18));
}

// Through the host's creation call no exception leaves the library: every allocation failure
// on the way, the service's command list included, comes back as ERR_NO_MEMORY.
TEST(DacConstruction, CreationOutOfMemoryIsAStatusWord) {
    bool sawFailure = false;
    bool sawSuccess = false;
    for (long allowed = 0; allowed < 400 && !sawSuccess; ++allowed) {
        SideModule* module = nullptr;
        int32_t result = 0;
        try {
            AllocationLimit limit(allowed);
            result = SIDE_initAuto(&module, nullptr, nullptr, nullptr);
        } catch (...) {
            ADD_FAILURE() << "exception out of SIDE_initAuto with " << allowed
                          << " allocations allowed";
            continue;
        }
        if (result >= 0) {
            sawSuccess = true;
            ASSERT_NE(nullptr, module);
            SideCheckCmdParams check{0, 0, DAC_CMD_GET_UNIT};
            // Not yet published: no slot matches, but the object answers.
            EXPECT_EQ(ERR_NOT_SUPPORTED, SIDE_entry(module, nullptr, SIDECMD_CHECKCMD, &check));
            SIDE_entry(module, nullptr, SIDECMD_CLEANUP, nullptr);
        } else {
            sawFailure = true;
            EXPECT_EQ(static_cast<int32_t>(ERR_NO_MEMORY), result) << allowed;
        }
    }
    EXPECT_TRUE(sawFailure);
    EXPECT_TRUE(sawSuccess);
}

} // namespace
} // namespace mdac::dactest
