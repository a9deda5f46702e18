/*
 * Passes log lines and register accesses from the driver to the host, and decides whether an
 * allocation of the creation path may go ahead, using two counters that the test hook sets.
 */
#include "host/Host.h"

#include <atomic>

#include "platform/Platform.h"

namespace mdac {

namespace {
// Allocation hook state: allocations still allowed before failing, and failures to come.
std::atomic<uint32_t> g_allocSkip{0};
std::atomic<uint32_t> g_allocFail{0};
} // namespace

namespace host {

void Log(int32_t level, const char* source, const char* message) {
    plat::HostPrint(level, source, message);
}

StatusWord CallRegisterAccess(HostCallback callback, void* context, uint32_t op,
                              RegAccess* access) {
    if (!callback)
        return ERR_FAILED;
    return callback(context, 0, op, access);
}

bool AllocationAllowed() {
    if (g_allocFail.load(std::memory_order_relaxed) == 0)
        return true;
    uint32_t skip = g_allocSkip.load(std::memory_order_relaxed);
    // A failed exchange reloads skip, so threads racing here each consume a different count. After
    // FailNextAllocations(2, 1) one allocation succeeds, the next two fail and the fourth
    // succeeds. With no failures pending, the early return above leaves skip untouched.
    while (skip > 0) {
        if (g_allocSkip.compare_exchange_weak(skip, skip - 1, std::memory_order_relaxed))
            return true;
    }
    uint32_t fail = g_allocFail.load(std::memory_order_relaxed);
    while (fail > 0) {
        if (g_allocFail.compare_exchange_weak(fail, fail - 1, std::memory_order_relaxed))
            return false;
    }
    return true;
}

} // namespace host

namespace testing {

void FailNextAllocations(uint32_t count, uint32_t skip) {
    g_allocFail.store(0, std::memory_order_relaxed);
    g_allocSkip.store(skip, std::memory_order_relaxed);
    g_allocFail.store(count, std::memory_order_relaxed);
}

} // namespace testing

} // namespace mdac
