// The fault seam at the platform boundary: tests make the next calls of a named platform
// operation fail as if the system had refused them, with an error of their choosing.
//
// Each operation below has one hook, `if (FaultDue(Op::X))` or `FaultDue(Op::X) ? failed : call`,
// at the place where the operation asks the system for the thing that can fail (for Allocate,
// in host::New, which then throws std::bad_alloc as an exhausted heap does). When a failure
// is due, FaultDue sets the thread's system error (errno on posix, SetLastError on Windows) to
// the test's error and returns true; the operation then goes on exactly as when the system call
// failed with that error: the same failure result, the same reason text for the log, the same
// clean-up. Nothing else changes, and a call without a due failure costs one relaxed load.
//
// The seam is built into the layer libraries that the class-level tests, the fuzz targets and
// the benchmarks link. The shipped library is compiled with MDAC_NO_FAULT_SEAM: there FaultDue is
// a constant false, the hooks compile to nothing, and no way to arm them exists (the test hooks
// below are not even declared).
#pragma once

#include <atomic>
#include <cstdint>
#ifndef _WIN32
#include <string>
#endif

namespace mdac::plat {

// The operations with a hook, named as the tests name them (OpName).
enum class Op : uint8_t {
    MutexCreate,   // create or open a mutex (MutexCreate)
    MappingCreate, // create or open shared memory (MappingCreate)
    MapView,       // map a view of it (MappingMapView)
    ProfileOpen,   // take a settings file's lock (ProfileOpen)
    ProfileRead,   // read a settings file (ProfileOpen of an existing file; posix: ProfileRead)
    ProfileWrite,  // write a save's changes (posix: the commit's write of the new contents;
                   // Windows: each ProfileSessionWrite and ProfileWrite)
    SaveCopy,      // make the copy a save writes into (posix: at the commit; Windows: at the
                   // first change of an existing file)
    FileReplace,   // replace the file by that copy (ProfileSaveCommit)
    LibraryLoad,   // load a dynamic library (LibraryLoad)
    Allocate,      // an allocation of the creation path (host::New: the module object, its
                   // records, its services), which then fails as when memory is exhausted
    kCount
};

#ifdef MDAC_NO_FAULT_SEAM
inline constexpr bool FaultDue(Op) {
    return false;
}
#ifndef _WIN32
inline bool FaultDue(Op, std::string*, const char*) {
    return false;
}
#endif
#else
namespace fault {
extern std::atomic<uint32_t> g_armed; // operations with failures to come; 0: nothing to check
bool Consume(Op op);
} // namespace fault

// True when this call of op is to fail; the thread's system error is then the test's error.
inline bool FaultDue(Op op) {
    return fault::g_armed.load(std::memory_order_relaxed) != 0 && fault::Consume(op);
}
#ifndef _WIN32
// posix, for a hook that stands for a call whose failure the posix objects describe as
// "<what>: <the error's text>": as FaultDue, and a due failure writes that text to why.
bool FaultDue(Op op, std::string* why, const char* what);
#endif
#endif

} // namespace mdac::plat

#ifndef MDAC_NO_FAULT_SEAM
namespace mdac::testing {

// Test hook: after `skip` further calls of op have gone to the system, the next `count` calls
// fail with `error` (an errno value on posix, a GetLastError value on Windows). A count of 0
// switches op's failures off; kAlways fails every call until then.
constexpr uint32_t kAlways = UINT32_MAX;
void FailNextCalls(plat::Op op, uint32_t count, int error, uint32_t skip = 0);
// Switches every operation's failures off.
void ClearPlatformFaults();
// Failures of op still to come (kAlways for an unlimited one).
uint32_t PlatformFaultsLeft(plat::Op op);
// The operation's name ("MutexCreate", ...), and the operation of a name (false if none).
const char* OpName(plat::Op op);
bool OpByName(const char* name, plat::Op* op);

// Arms op for a scope and switches it off at the scope's end.
class ScopedPlatformFault {
public:
    ScopedPlatformFault(plat::Op op, int error, uint32_t count = kAlways, uint32_t skip = 0)
        : op_(op) {
        FailNextCalls(op, count, error, skip);
    }
    ~ScopedPlatformFault() { FailNextCalls(op_, 0, 0); }
    ScopedPlatformFault(const ScopedPlatformFault&) = delete;
    ScopedPlatformFault& operator=(const ScopedPlatformFault&) = delete;

private:
    plat::Op op_;
};

} // namespace mdac::testing
#endif // MDAC_NO_FAULT_SEAM
