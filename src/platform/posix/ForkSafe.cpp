// Descriptors closed in every child made by fork (see ForkSafe.h).
#include "platform/posix/ForkSafe.h"

#include <cerrno>
#include <new>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/posix/SharedObject.h"

namespace mdac::plat::posix {

namespace detail {
std::atomic<uint32_t> g_forkGeneration{0};
} // namespace detail

namespace {

// Held across every open-and-register and unregister-and-close, and by fork (the prepare
// handler) from just before the fork until just after it in both processes. A plain pthread
// mutex in static storage: nothing to construct or destroy, and it may be unlocked in the child
// by the thread that forked, which is the thread that locked it.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t g_once = PTHREAD_ONCE_INIT;
// The short locks (ForkSafe.h), in their order.
constexpr int kShortLocks = 2;
pthread_mutex_t g_short[kShortLocks] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER};

// The registered descriptors. Never destroyed (a thread may close a descriptor while static
// destructors run); its storage is only grown in the parent, under the lock.
std::vector<int>& Registered() {
    return NeverDestroyedObject<std::vector<int>>();
}

// The short locks first, in their order, then the descriptors' lock: the order every thread
// takes them in.
void Prepare() {
    for (pthread_mutex_t& lock : g_short)
        pthread_mutex_lock(&lock);
    pthread_mutex_lock(&g_lock);
}

void UnlockAll() {
    pthread_mutex_unlock(&g_lock);
    for (int i = kShortLocks; i-- > 0;)
        pthread_mutex_unlock(&g_short[i]);
}

void InParent() {
    UnlockAll();
}

// Runs in the child before fork returns there, with the lock held (by this very thread, the
// one that forked). Only close, which is async-signal-safe, and stores: the child of a
// multithreaded process may do no more until it execs.
void InChild() {
    std::vector<int>& fds = Registered();
    for (int fd : fds)
        close(fd);
    fds.clear(); // keeps the storage: no free in the child's handler
    detail::g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
    UnlockAll();
}

void Install() {
    pthread_atfork(Prepare, InParent, InChild);
}

} // namespace

void LockShort(ShortLock which) {
    pthread_once(&g_once, Install); // the fork handlers are in place before any such step
    pthread_mutex_lock(&g_short[static_cast<int>(which)]);
}

void UnlockShort(ShortLock which) {
    pthread_mutex_unlock(&g_short[static_cast<int>(which)]);
}

int ForkSafeOpenAt(int dir, const char* path, int flags, mode_t mode) {
    pthread_once(&g_once, Install);
    pthread_mutex_lock(&g_lock);
    int fd = openat(dir, path, flags | O_CLOEXEC, mode);
    if (fd >= 0) {
        try {
            Registered().push_back(fd);
        } catch (...) {
            close(fd);
            fd = -1;
            errno = ENOMEM;
        }
    }
    const int error = errno;
    pthread_mutex_unlock(&g_lock);
    errno = error;
    return fd;
}

void ForkSafeClose(int fd) {
    if (fd < 0)
        return;
    pthread_mutex_lock(&g_lock);
    std::vector<int>& fds = Registered();
    for (size_t i = fds.size(); i-- > 0;) {
        if (fds[i] == fd) {
            fds[i] = fds.back();
            fds.pop_back();
            break;
        }
    }
    // The last one gone: the storage goes back too, so that no heap block outlives a library
    // that is unloaded after its objects were closed.
    if (fds.empty())
        std::vector<int>().swap(fds);
    close(fd);
    pthread_mutex_unlock(&g_lock);
}

} // namespace mdac::plat::posix
