#include "platform/Fault.h"

#ifndef MDAC_NO_FAULT_SEAM

#include <atomic>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace mdac::plat {

namespace {

// One row per operation, in the order of Op: its name, the calls still let through before the
// failures, the failures to come and their error.
struct Row {
    const char* name;
    std::atomic<uint32_t> skip{0};
    std::atomic<uint32_t> count{0};
    std::atomic<int> error{0};
};

Row g_rows[] = {{"MutexCreate"}, {"MappingCreate"}, {"MapView"},  {"ProfileOpen"},
                {"ProfileRead"}, {"ProfileWrite"},  {"SaveCopy"}, {"FileReplace"},
                {"LibraryLoad"}, {"Allocate"}};
static_assert(sizeof g_rows / sizeof g_rows[0] == static_cast<size_t>(Op::kCount),
              "one row per operation");

Row* RowOf(Op op) {
    // kCount and anything above it give null, which callers treat as an operation without faults.
    return op < Op::kCount ? &g_rows[static_cast<size_t>(op)] : nullptr;
}

void SetSystemError(int error) {
#ifdef _WIN32
    SetLastError(static_cast<DWORD>(error));
#endif
    errno = error;
}

// Runs only when a row is set, so a row whose failures are used up still counts as armed until the
// next FailNextCalls; Consume then simply answers false.
void Recount() {
    uint32_t armed = 0;
    for (const Row& row : g_rows)
        armed += row.count.load(std::memory_order_relaxed) != 0 ? 1 : 0;
    fault::g_armed.store(armed, std::memory_order_relaxed);
}

} // namespace

namespace fault {

std::atomic<uint32_t> g_armed{0};

bool Consume(Op op) {
    Row* row = RowOf(op);
    if (!row)
        return false;
    uint32_t skip = row->skip.load(std::memory_order_relaxed);
    // A failed exchange reloads skip, so a race costs a retry and not a lost count. With skip 2
    // and count 1, two calls pass, the third fails and the fourth passes.
    while (skip > 0)
        if (row->skip.compare_exchange_weak(skip, skip - 1, std::memory_order_relaxed))
            return false;
    uint32_t count = row->count.load(std::memory_order_relaxed);
    while (count > 0) {
        // kAlways is stored back unchanged, so it never runs down.
        const uint32_t left = count == testing::kAlways ? count : count - 1;
        if (row->count.compare_exchange_weak(count, left, std::memory_order_relaxed)) {
            SetSystemError(row->error.load(std::memory_order_relaxed));
            return true;
        }
    }
    return false;
}

} // namespace fault

#ifndef _WIN32
bool FaultDue(Op op, std::string* why, const char* what) {
    if (!FaultDue(op))
        return false;
    // errno still holds the test's error here, because Consume set it just before returning true.
    if (why)
        *why = std::string(what) + ": " + std::strerror(errno);
    return true;
}
#endif

} // namespace mdac::plat

namespace mdac::testing {

void FailNextCalls(plat::Op op, uint32_t count, int error, uint32_t skip) {
    plat::Row* row = plat::RowOf(op);
    if (!row)
        return;
    row->count.store(0, std::memory_order_relaxed);
    row->skip.store(skip, std::memory_order_relaxed);
    row->error.store(error, std::memory_order_relaxed);
    row->count.store(count, std::memory_order_relaxed);
    // Must follow the store of count, which Recount reads to decide whether hooks look at the rows
    // at all.
    plat::Recount();
}

void ClearPlatformFaults() {
    for (size_t i = 0; i < static_cast<size_t>(plat::Op::kCount); ++i)
        FailNextCalls(static_cast<plat::Op>(i), 0, 0);
}

uint32_t PlatformFaultsLeft(plat::Op op) {
    const plat::Row* row = plat::RowOf(op);
    return row ? row->count.load(std::memory_order_relaxed) : 0;
}

const char* OpName(plat::Op op) {
    const plat::Row* row = plat::RowOf(op);
    return row ? row->name : "";
}

bool OpByName(const char* name, plat::Op* op) {
    // A null name ends the loop at once and gives false.
    for (size_t i = 0; name && i < static_cast<size_t>(plat::Op::kCount); ++i)
        if (std::strcmp(plat::g_rows[i].name, name) == 0) {
            if (op)
                *op = static_cast<plat::Op>(i);
            return true;
        }
    return false;
}

} // namespace mdac::testing

#endif // MDAC_NO_FAULT_SEAM
