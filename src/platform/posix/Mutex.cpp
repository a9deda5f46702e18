// Named mutexes on posix: a robust, process-shared, recursive pthread mutex in a shared-memory
// object with Windows lifetime (see SharedObject.h).
//
// Windows hands an abandoned mutex to the next waiter; a robust mutex does the same by
// returning EOWNERDEAD, after which the new owner must call pthread_mutex_consistent before it
// ever unlocks: unlocking an inconsistent robust mutex makes it unusable for good.
//
// A child made by fork cannot use the mutexes it inherited (every wait fails, every release
// answers "not the owner"); it creates them again by name for handles of its own. Why: the
// child holds no share of the parent's objects (ForkSafe.h), so after the parent and the
// others let go, a new opener would make a fresh mutex while the child still locked the old
// one, and commands would run unlocked beside each other. And a robust pthread mutex belongs to
// a thread id: one that a thread of the parent held at the fork stays held by that thread, and
// the child could neither release it nor take it as its own. The inherited memory stays mapped
// (a child's waits never touch it): the child's robust list is empty after fork, so the child's
// end never marks the parent's mutex as abandoned.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/Fault.h"
#include "platform/Platform.h"
#include "platform/posix/ForkSafe.h"
#include "platform/posix/ObjectName.h"
#include "platform/posix/SharedObject.h"

namespace mdac::plat {

namespace {

// What lives in the object. The pthread_mutex_t layout differs between 32-bit and 64-bit
// processes, so the layout word keeps one of them from using a mutex the other made.
//
// Turns for waiters who have waited long. A pthread mutex goes to whoever takes it first when
// it is released, so under a steady load a waiter can lose to the others again and again (a
// process waited seconds while others saved settings one after the other). So a waiter that
// has not had the mutex within kPatience queues on `queue`, a robust priority-inheritance
// mutex, which the kernel hands to its longest waiter of equal priority at each release: the
// patient ones take turns. The one at the head of the queue notes since when it is there
// (`headSince`, monotonic milliseconds, 0 for none); once it has waited kPatience there,
// newcomers no longer take the mutex before it but queue behind it. So no waiter waits much
// longer than its place in the queue times (kPatience + a hold), while without a waiter that
// lost patience the mutex is taken as fast as ever (a queue of waiters that barely wait lets
// newcomers in: taking strict turns at every release would cut the commands a loaded service
// runs per second to a tenth). A process killed while queued or at the head leaves nothing
// behind: the kernel takes its wait away, or marks the queue's owner as dead and the next
// waiter takes the queue over and its head note with it. `queueMagic` says the queue was set
// up (an object of an earlier version of this layer has none; its mutex is waited for plainly).
struct SharedMutex {
    uint32_t magic;
    uint32_t layout;
    pthread_mutex_t mutex;
    pthread_mutex_t queue;
    uint32_t queueMagic;
    uint32_t headSince;
};

constexpr uint32_t kMagic = 0x4d444d58;      // "MDMX"
constexpr uint32_t kQueueMagic = 0x4d445451; // "MDTQ"
// How long a waiter waits the ordinary way before it queues for its turn, and how long the
// head of the queue waits before newcomers let it go first.
constexpr uint32_t kPatienceMs = 10;
constexpr uint32_t kLayout = uint32_t(sizeof(pthread_mutex_t)) << 8 | uint32_t(sizeof(void*));

// One per name and process, shared by every handle the process has to that name. A single
// mapping per process matters: glibc links a robust mutex its thread owns into the thread's
// robust list through the mutex memory itself, so that memory must stay mapped while owned.
struct MutexObject {
    std::string key;                               // object file name; empty for an unnamed mutex
    uint32_t generation = posix::ForkGeneration(); // not ours in a child made by fork since
    posix::SharedObject shared;
    SharedMutex* memory = nullptr;
    size_t mapSize = 0;
    int handles = 0;
    // The thread (of this process) that took the mutex last, and its recursion depth: the mutex
    // is owned by a thread of ours exactly while depth is above 0, and then by `owner`. Changed
    // only by the owner, read by any thread of the process to tell whether it is the owner.
    // `owner` stays as it is on the last release, so that a thread taking the mutex again and
    // again writes only the depth: every store in flight delays the lock's atomic operations.
    std::atomic<uintptr_t> owner{0};
    std::atomic<int> depth{0};
};

} // namespace

// A handle: its object, and the object's pthread mutex, its shared memory when it has a queue
// for turns (else null) and its fork generation once more, so that a wait reaches the mutex
// with one load fewer before the lock's atomic operation.
struct Mutex {
    MutexObject* object;
    pthread_mutex_t* lock;
    SharedMutex* turns;
    uint32_t generation;
};

namespace {

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

// Named objects open in this process. Never destroyed: a thread may still own a mutex while
// static destructors run. Static storage, not the heap, so an unloaded library leaves no block.
std::map<std::string, MutexObject*>& Registry() {
    return posix::NeverDestroyedObject<std::map<std::string, MutexObject*>>();
}

bool InitMutex(pthread_mutex_t* m, bool processShared, bool turns = false) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    bool ok =
        pthread_mutexattr_settype(&attr, turns ? PTHREAD_MUTEX_NORMAL : PTHREAD_MUTEX_RECURSIVE) ==
            0 &&
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
        (!turns || pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) == 0) &&
        (!processShared || pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0) &&
        pthread_mutex_init(m, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

MutexObject* OpenUnnamed() {
    auto* object = new (std::nothrow) MutexObject();
    if (!object)
        return nullptr;
    object->memory = new (std::nothrow) SharedMutex();
    if (!object->memory || !InitMutex(&object->memory->mutex, false)) {
        delete object->memory;
        delete object;
        return nullptr;
    }
    return object;
}

// Why an existing object is not a mutex this process can use.
std::string Unusable(const SharedMutex& memory) {
    if (memory.magic != kMagic)
        return "holds no mutex of this driver";
    const unsigned theirs = (memory.layout & 0xFFu) * 8u;
    const unsigned ours = unsigned(sizeof(void*)) * 8u;
    if (theirs != ours)
        return "was made by a " + std::to_string(theirs) + "-bit process; this " +
               std::to_string(ours) + "-bit process cannot share its lock (the two lay a " +
               "process-shared mutex out differently)";
    return "was made with another mutex layout";
}

MutexObject* OpenNamed(const std::string& key, std::string* why) {
    auto* object = new (std::nothrow) MutexObject();
    if (!object)
        return nullptr;
    object->key = key;
    posix::OpenOutcome outcome = posix::SharedOpen(key, sizeof(SharedMutex), &object->shared, why);
    if (outcome == posix::OpenOutcome::Failed) {
        delete object;
        return nullptr;
    }
    void* view = posix::SharedMapView(&object->shared, object->shared.size);
    bool ok = view && object->shared.size >= sizeof(SharedMutex);
    if (ok) {
        object->memory = static_cast<SharedMutex*>(view);
        object->mapSize = object->shared.size;
        if (outcome == posix::OpenOutcome::Created) {
            ok = InitMutex(&object->memory->mutex, true);
            // Without priority inheritance (a system that lacks it) waits are plain.
            if (ok && InitMutex(&object->memory->queue, true, true))
                object->memory->queueMagic = kQueueMagic;
            object->memory->magic = kMagic;
            object->memory->layout = kLayout;
        } else {
            ok = object->memory->magic == kMagic && object->memory->layout == kLayout;
            if (!ok && why)
                *why = Unusable(*object->memory);
        }
    } else if (why) {
        *why = !view ? "cannot be mapped" : "is too small to hold a mutex";
    }
    if (!ok) {
        if (view)
            munmap(view, object->shared.size);
        posix::SharedAbandon(&object->shared);
        delete object;
        return nullptr;
    }
    posix::SharedOpenDone(&object->shared);
    return object;
}

void Destroy(MutexObject* object) {
    if (object->key.empty()) {
        pthread_mutex_destroy(&object->memory->mutex);
        delete object->memory;
    } else {
        munmap(object->memory, object->mapSize);
        posix::SharedClose(&object->shared);
    }
    delete object;
}

// The calling thread's identity as owner: the address of its control block, which is what
// pthread_self returns. No system call on the path of every wait and release, and no
// thread-local variable (whose storage would outlive an unloaded library in the threads'
// tables). On x86 with glibc the thread pointer register holds that very address, read inline
// instead of through a call into the C library. A thread that ended while owning the mutex is
// detected by the robust mutex itself, whatever identity a later thread gets.
inline uintptr_t Self() {
#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__))
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
    return static_cast<uintptr_t>(pthread_self());
#endif
}

// True when the calling thread owns a named mutex of this process. The stale-object sweep
// never runs then: it would lengthen the time others wait for that mutex.
bool CallerOwnsAMutex() {
    const uintptr_t self = Self();
    std::lock_guard<std::mutex> guard(RegistryLock());
    for (const auto& entry : Registry())
        if (posix::ForkHeldByUs(entry.second->generation) &&
            entry.second->depth.load(std::memory_order_relaxed) > 0 &&
            entry.second->owner.load(std::memory_order_relaxed) == self)
            return true;
    return false;
}

} // namespace

namespace {
void Tell(Failure* why, const char* name, const std::string& path, const std::string& reason) {
    if (why)
        posix::DescribeFailure(why->text, sizeof why->text, "mutex", name, path, reason);
}
} // namespace

Mutex* MutexCreate(const char* name, Failure* why) {
    // As on Windows, no name (or an empty one) gives a mutex of its own.
    std::string key;
    if (name && *name) {
        key = posix::ObjectFileName(posix::ObjectKind::Mutex, name);
        if (key.empty()) {
            Tell(why, name, "",
                 "is a name Windows refuses (longer than 260 characters, or a '\\' other than "
                 "a leading Global\\ or Local\\)");
            return nullptr;
        }
        // A service creates its mutex before it ever holds it; this is where objects that
        // killed processes left behind are swept, a few per creation.
        if (!CallerOwnsAMutex())
            posix::SharedReapSome();
    }
    std::string reason;
    auto* handle = new (std::nothrow) Mutex{nullptr, nullptr, nullptr, posix::ForkGeneration()};
    if (!handle) {
        Tell(why, name ? name : "", "", "out of memory");
        return nullptr;
    }
    if (key.empty()) {
        handle->object = OpenUnnamed();
        if (handle->object)
            handle->object->handles = 1;
    } else if (!FaultDue(Op::MutexCreate, &reason, "cannot be created")) {
        std::lock_guard<std::mutex> guard(RegistryLock());
        auto& registry = Registry();
        auto it = registry.find(key);
        if (it != registry.end() && !posix::ForkHeldByUs(it->second->generation)) {
            // Inherited through a fork: the parent's. Its handles here keep it until closed.
            registry.erase(it);
            it = registry.end();
        }
        if (it != registry.end()) {
            handle->object = it->second;
        } else if ((handle->object = OpenNamed(key, &reason)) != nullptr) {
            try {
                registry.emplace(key, handle->object);
            } catch (...) {
                Destroy(handle->object);
                handle->object = nullptr;
            }
        }
        if (handle->object)
            handle->object->handles++;
    }
    if (!handle->object) {
        delete handle;
        Tell(why, name ? name : "", key, reason.empty() ? "cannot be opened" : reason);
        return nullptr;
    }
    handle->lock = &handle->object->memory->mutex;
    if (!handle->object->key.empty() && handle->object->mapSize >= sizeof(SharedMutex) &&
        handle->object->memory->queueMagic == kQueueMagic)
        handle->turns = handle->object->memory;
    return handle;
}

namespace {

uint32_t NowMs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint32_t ms =
        static_cast<uint32_t>(now.tv_sec) * 1000u + static_cast<uint32_t>(now.tv_nsec / 1000000L);
    return ms ? ms : 1; // 0 means "no head"
}

// True when the head of the queue has waited its patience there: newcomers then queue.
bool HeadWaitedLong(SharedMutex* turns) {
    const uint32_t since = __atomic_load_n(&turns->headSince, __ATOMIC_RELAXED);
    return since != 0 && NowMs() - since >= kPatienceMs;
}

// The wait of a mutex that is taken, or whose queue's head has waited long: as
// pthread_mutex_lock's result.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
int WaitTurn(Mutex* m) {
    MutexObject* object = m->object;
    SharedMutex* turns = m->turns;
    // Ours already (a recursive wait): never queue behind waiters of the mutex we hold.
    if (!turns || (object->depth.load(std::memory_order_relaxed) > 0 &&
                   object->owner.load(std::memory_order_relaxed) == Self()))
        return pthread_mutex_lock(m->lock);
    if (!HeadWaitedLong(turns)) {
        struct timespec deadline {};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_nsec += static_cast<long>(kPatienceMs) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        const int r = pthread_mutex_clocklock(m->lock, CLOCK_MONOTONIC, &deadline);
        if (r != ETIMEDOUT)
            return r;
    }
    const int q = pthread_mutex_lock(&turns->queue);
    if (q == EOWNERDEAD)
        pthread_mutex_consistent(&turns->queue); // the head died; its note is ours now
    else if (q != 0)
        return pthread_mutex_lock(m->lock); // the queue is unusable: a plain wait
    __atomic_store_n(&turns->headSince, NowMs(), __ATOMIC_RELAXED);
    const int r = pthread_mutex_lock(m->lock);
    __atomic_store_n(&turns->headSince, 0u, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&turns->queue); // the next in the queue is the head now
    return r;
}

} // namespace

WaitResult MutexWait(Mutex* m) {
    if (!m || !posix::ForkHeldByUs(m->generation))
        return WaitResult::Failed; // a handle a child made by fork inherited
    SharedMutex* const turns = m->turns;
    int r =
        turns && __atomic_load_n(&turns->headSince, __ATOMIC_RELAXED) != 0 && HeadWaitedLong(turns)
            ? EBUSY
            : pthread_mutex_trylock(m->lock);
    if (r == EBUSY)
        r = WaitTurn(m);
    // Read after the lock returns: kept in a register across the call, it would be one more
    // store ahead of the lock's atomic operation.
    MutexObject* object = m->object;
    WaitResult result = WaitResult::Acquired;
    if (r == EOWNERDEAD) {
        // The owner ended while holding it; we own it now with a count of one. Make it
        // consistent at once, before anything could unlock it.
        pthread_mutex_consistent(m->lock);
        object->depth.store(0, std::memory_order_relaxed);
        object->owner.store(0, std::memory_order_relaxed);
        result = WaitResult::Abandoned;
    } else if (r != 0) {
        return WaitResult::Failed; // ENOTRECOVERABLE (never unlock then), EAGAIN (count)
    }
    const uintptr_t self = Self();
    // We own it: a depth above 0 is ours (a recursive wait), and 0 means the first hold.
    if (object->owner.load(std::memory_order_relaxed) != self) {
        object->owner.store(self, std::memory_order_relaxed);
        object->depth.store(0, std::memory_order_relaxed);
    }
    object->depth.store(object->depth.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
    return result;
}

bool MutexRelease(Mutex* m) {
    if (!m)
        return false;
    MutexObject* object = m->object;
    const int depth = object->depth.load(std::memory_order_relaxed);
    if (depth <= 0 || object->owner.load(std::memory_order_relaxed) != Self() ||
        !posix::ForkHeldByUs(m->generation))
        return false; // Windows: ERROR_NOT_OWNER
    // Update the bookkeeping while still owning the mutex.
    object->depth.store(depth - 1, std::memory_order_relaxed);
    if (pthread_mutex_unlock(m->lock) != 0) {
        object->depth.store(depth, std::memory_order_relaxed);
        return false;
    }
    return true;
}

// No fork check: a hold is never inherited, since no wait in a child succeeds on an inherited
// handle (a thread of the parent that forked while holding the mutex still holds it there, and
// the robust mutex itself refuses the child's unlock, keyed by thread id).
void MutexReleaseHeld(Mutex* m) {
    MutexObject* object = m->object;
    // The caller's hold is counted in depth and the owner is this thread.
    const int depth = object->depth.load(std::memory_order_relaxed);
    object->depth.store(depth - 1, std::memory_order_relaxed);
    if (pthread_mutex_unlock(m->lock) != 0)
        object->depth.store(depth, std::memory_order_relaxed);
}

void MutexClose(Mutex* m) {
    if (!m)
        return;
    MutexObject* object = m->object;
    delete m;
    std::lock_guard<std::mutex> guard(RegistryLock());
    if (--object->handles > 0)
        return;
    // A mutex a thread of ours still owns stays mapped (and alive, as a Windows mutex stays
    // alive while owned): its memory is linked into that thread's robust list. A later
    // MutexCreate of the name in this process finds it again.
    // An inherited one is not ours and not in our robust list.
    const bool ours = posix::ForkHeldByUs(object->generation);
    if (ours && object->depth.load(std::memory_order_relaxed) > 0)
        return;
    if (!object->key.empty()) {
        auto it = Registry().find(object->key);
        if (it != Registry().end() && it->second == object)
            Registry().erase(it);
    }
    Destroy(object);
}

} // namespace mdac::plat
