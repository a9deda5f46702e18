// Named mutexes on Windows: the Windows functions themselves; the handle is passed through as
// the opaque pointer of Platform.h.
#include <windows.h>

#include <cstdio>

#include "platform/Fault.h"
#include "platform/Platform.h"
#include "platform/win32/Handle.h"

namespace mdac::plat {

using win32::AsHandle;

Mutex* MutexCreate(const char* name, Failure* why) {
    // An existing mutex of this name is opened instead of made; FALSE means the caller does not
    // own it until MutexWait. Without a name the fault check is skipped.
    HANDLE h =
        name && *name && FaultDue(Op::MutexCreate) ? nullptr : CreateMutexA(nullptr, FALSE, name);
    if (!h && why) {
        // Taken before the formatting below, which could change the thread's last error.
        const DWORD error = GetLastError();
        const char* reason =
            error == ERROR_INVALID_HANDLE  ? " (the name belongs to another kind of object)"
            : error == ERROR_ACCESS_DENIED ? " (made by another user)"
            : error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_PATHNAME ? " (a '\\' in the name)"
                                                                           : "";
        std::snprintf(why->text, sizeof why->text, "mutex \"%s\": CreateMutexA failed, error %lu%s",
                      name ? name : "", static_cast<unsigned long>(error), reason);
    }
    return static_cast<Mutex*>(h);
}

WaitResult MutexWait(Mutex* m) {
    if (!m)
        return WaitResult::Failed;
    switch (WaitForSingleObject(AsHandle(m), INFINITE)) {
    case WAIT_OBJECT_0:
        return WaitResult::Acquired;
    // The previous owner ended without releasing: the caller does hold the mutex now and must
    // release it, but the data it guards may be half changed.
    case WAIT_ABANDONED:
        return WaitResult::Abandoned;
    default:
        return WaitResult::Failed;
    }
}

// False for null or when the calling thread is not the owner; each successful wait needs its own
// release.
bool MutexRelease(Mutex* m) {
    return m && ReleaseMutex(AsHandle(m));
}

// A failed release goes unreported here, so the calling thread must own the mutex.
void MutexReleaseHeld(Mutex* m) {
    ReleaseMutex(AsHandle(m));
}

void MutexClose(Mutex* m) {
    if (m)
        CloseHandle(AsHandle(m));
}

} // namespace mdac::plat
