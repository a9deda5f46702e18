// Named mutexes on posix: a lock word of our own in a shared-memory object with Windows
// lifetime (see SharedObject.h), waited for with the kernel's futex calls.
//
// The lock word names its owner by a token that means the same in every process, whatever its
// PID namespace and word size: the number of a liveness slot of the owning process. Each process
// that opens the object holds one byte of the object's file as its slot (an
// open-file-description lock, which the kernel drops when the process dies, by SIGKILL too, in
// any namespace); its token is that slot's number plus one. A thread id cannot serve: thread
// ids repeat across PID namespaces (every container's first process is 1), and a pthread mutex
// keyed by them let containers that share /dev/shm into the lock together, crashed them in
// glibc's unlock, or spun them for ever. Which thread of the process owns the mutex, and how
// often, the process keeps to itself (MutexObject): the word only says which process.
//
// Taking a free mutex is one compare-and-swap (0 to our token); releasing it one exchange, and a
// wake-up of a waiter only when one said it waits. A waiter sleeps on the word with a time limit
// and, each time it wakes with the mutex still taken, asks whether the owner's slot is still
// held; if not, it takes the owner's slot byte itself for a moment (so that no new process can
// claim that slot meanwhile), swaps its own token in and owns the mutex as abandoned, as a
// Windows waiter is told WAIT_ABANDONED. A process that claims a slot clears the word if it
// still names that slot (its previous holder died holding the mutex); the next taker is then
// told it was abandoned. A thread that ends while it owns a mutex (its process living on) does
// the same from a thread-exit handler.
//
// Turns for waiters who have waited long. The mutex goes to whoever takes it first when it is
// released, so under a steady load a waiter can lose to the others again and again (a process
// waited seconds while others saved settings one after the other). So a waiter that has not had
// the mutex within kPatienceMs draws a ticket of a line in the object, and waits until its
// ticket is served; the one served is the head, and notes since when (`headSince`, monotonic
// milliseconds, 0 for none). Once the head has waited kPatienceMs, newcomers no longer take the
// mutex before it but draw tickets behind it, and a release wakes every waiter so the head is
// among them. So no waiter waits much longer than its place in the line times (kPatienceMs + a
// hold), while without a waiter that lost patience the mutex is taken as fast as ever. A line
// member that died is skipped: its ticket records its token, whose slot tells whether it lives.
//
// Shared bytes are not trusted: an owner, a ticket or a slot number out of range reads as a dead
// owner, the line is left for a plain wait when its numbers make no sense or it has not moved
// for kLineGiveUpMs, and no index read from the object addresses anything outside it. A word that
// names this very process while no thread of it holds the mutex is taken over after
// kOwnSuspectMs (a thread that has just swapped its token in writes its own note within a few
// instructions).
//
// A child made by fork cannot use the mutexes it inherited (every wait fails, every release
// answers "not the owner"); it creates them again by name, and so gets a slot of its own: the
// descriptor that holds the parent's slot is closed in the child at the fork (ForkSafe.h), so
// the parent's slot stays the parent's alone.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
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

constexpr uint32_t kMagic = 0x4d444c32;    // "MDL2"
constexpr uint32_t kOldMagic = 0x4d444d58; // "MDMX": the pthread mutex of earlier versions
constexpr uint32_t kLayout = 2;            // the same for 32-bit and 64-bit processes

// The lock word: the owner's token (0: none), a waiter's note and the mark of a dead owner.
constexpr uint32_t kOwnerMask = 0x00FFFFFFu;
constexpr uint32_t kDied = 1u << 30;
constexpr uint32_t kWaiters = 1u << 31;

// Liveness slots: byte kSlotBase + n of the object's file is slot n.
constexpr uint32_t kMaxSlots = 4096;
constexpr uint64_t kSlotBase = uint64_t(1) << 20;

constexpr uint32_t kLine = 128; // tickets that can wait at once (more wait the plain way)
constexpr uint32_t kPatienceMs = 10;
// How often a sleeping waiter looks at the owner's slot and at the line.
constexpr uint32_t kPollMs = 10;
constexpr uint32_t kLineGiveUpMs = 2000;
constexpr uint32_t kOwnSuspectMs = 1000;

struct LineEntry {
    uint32_t ticket; // the ticket this entry is for (written last)
    uint32_t token;  // the token of its holder
};

// What lives in the object: fixed-width fields only, so that 32-bit and 64-bit processes read
// it alike. Every field is read and written with atomic operations.
struct SharedLock {
    uint32_t magic;
    uint32_t layout;
    uint32_t word;
    uint32_t headSince;
    uint32_t lineNext;  // the next ticket to draw
    uint32_t lineServe; // the ticket served now (its holder is the head)
    uint32_t reserved[2];
    LineEntry line[kLine];
};

// One per name and process, shared by every handle the process has to that name.
struct MutexObject {
    std::string key; // registry key (object file name if named)
    bool named = false;
    uint32_t generation = posix::ForkGeneration(); // not ours in a child made by fork since
    posix::SharedObject shared;
    SharedLock* memory = nullptr;
    size_t mapSize = 0;
    uint32_t token = 0; // this process's owner token: its slot + 1 (1 for an unnamed mutex)
    int handles = 0;
    // The thread (of this process) that took the mutex last, and its recursion depth: the mutex
    // is owned by a thread of ours exactly while depth is above 0, and then by `owner`. Changed
    // only by the owner, read by any thread of the process to tell whether it is the owner.
    std::atomic<uintptr_t> owner{0};
    std::atomic<int> depth{0};
};

} // namespace

// A handle: its object, the object's shared lock and our token once more, so that a wait
// reaches the word with no load through the object.
struct Mutex {
    MutexObject* object;
    SharedLock* lock;
    uint32_t token;
    uint32_t generation;
};

namespace {

// Every mutex object of the process, named or not, under the short lock MutexRegistry. Never
// destroyed: a thread may still own a mutex while static destructors run. Static storage, not
// the heap, so an unloaded library leaves no block.
std::map<std::string, MutexObject*>& Registry() {
    return posix::NeverDestroyedObject<std::map<std::string, MutexObject*>>();
}

// ---- atomics and futex calls on the shared words ----

inline uint32_t Load(const uint32_t* p) {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
inline void Store(uint32_t* p, uint32_t v) {
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}
inline bool Swap(uint32_t* p, uint32_t expected, uint32_t desired) {
    return __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_RELAXED);
}

// Sleeps while *p holds `expected`, at most ms milliseconds (or until woken, or a signal).
void FutexWait(uint32_t* p, uint32_t expected, uint32_t ms) {
    struct timespec limit {};
    limit.tv_sec = static_cast<time_t>(ms / 1000);
    limit.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    syscall(SYS_futex, p, FUTEX_WAIT, expected, &limit, nullptr, 0);
}

void FutexWake(uint32_t* p, int count) {
    syscall(SYS_futex, p, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

uint32_t NowMs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint32_t ms =
        static_cast<uint32_t>(now.tv_sec) * 1000u + static_cast<uint32_t>(now.tv_nsec / 1000000L);
    return ms ? ms : 1; // 0 means "no head"
}

// The calling thread's identity as owner within the process: the address of its control block,
// which is what pthread_self returns; on x86 with glibc the thread pointer register holds it
// (docs/PERFORMANCE.md says why it is read there).
inline uintptr_t Self() {
#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__))
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
    return static_cast<uintptr_t>(pthread_self());
#endif
}

// ---- a thread that ends while owning a mutex ----

pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_threadKey;
bool g_keyMade = false;

// Runs in a thread that ends (pthread_exit, or its function returning) having taken a mutex
// since it began: every mutex it still owns is abandoned, as on Windows; the next taker, in this
// process or another, is told so.
void ThreadEnded(void*) {
    const uintptr_t self = Self();
    posix::ShortGuard guard(posix::ShortLock::MutexRegistry);
    for (auto& entry : Registry()) {
        MutexObject* o = entry.second;
        if (!posix::ForkHeldByUs(o->generation) || o->depth.load(std::memory_order_relaxed) <= 0 ||
            o->owner.load(std::memory_order_relaxed) != self)
            continue;
        o->depth.store(0, std::memory_order_relaxed);
        o->owner.store(0, std::memory_order_relaxed);
        for (uint32_t v = Load(&o->memory->word); (v & kOwnerMask) == o->token;
             v = Load(&o->memory->word)) {
            if (Swap(&o->memory->word, v, kDied | kWaiters)) {
                FutexWake(&o->memory->word, INT_MAX);
                break;
            }
        }
    }
}

void MakeKey() {
    g_keyMade = pthread_key_create(&g_threadKey, ThreadEnded) == 0;
}

// When the library is unloaded, its thread-exit handler must not run any more.
__attribute__((destructor)) void DropKey() {
    if (g_keyMade)
        pthread_key_delete(g_threadKey);
    g_keyMade = false;
}

// Asks for ThreadEnded at the end of the calling thread (once per thread).
void WatchThread() {
    if (g_keyMade && !pthread_getspecific(g_threadKey))
        pthread_setspecific(g_threadKey, reinterpret_cast<void*>(1));
}

// ---- opening ----

MutexObject* OpenUnnamed() {
    auto* object = new (std::nothrow) MutexObject();
    if (!object)
        return nullptr;
    object->memory = new (std::nothrow) SharedLock();
    if (!object->memory) {
        delete object;
        return nullptr;
    }
    object->token = 1;
    char key[32];
    std::snprintf(key, sizeof key, "\x01%p", static_cast<void*>(object));
    object->key = key; // a name no object file has
    return object;
}

// Why an existing object is not a mutex this process can use.
std::string Unusable(uint32_t magic) {
    if (magic == kOldMagic)
        return "was made by an earlier version of this driver, whose lock does not hold across "
               "PID namespaces or word sizes; close the processes that use that version";
    if (magic != kMagic)
        return "holds no mutex of this driver";
    return "was made with another lock layout";
}

// Claims a liveness slot for the object (its token), starting the search at a place of its own
// so that processes seldom try each other's slots. False when every slot is held.
bool ClaimSlot(MutexObject* object) {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint32_t start =
        (static_cast<uint32_t>(getpid()) * 2654435761u ^ static_cast<uint32_t>(now.tv_nsec)) %
        kMaxSlots;
    for (uint32_t i = 0; i < kMaxSlots; ++i) {
        const uint32_t slot = (start + i) % kMaxSlots;
        if (posix::SharedTakeByte(&object->shared, kSlotBase + slot)) {
            object->token = slot + 1;
            return true;
        }
    }
    return false;
}

// The slot is ours now, so whatever names its token was left by a process that held the slot
// before and died: the word is marked abandoned, and the line forgets its tickets.
void ClearStale(MutexObject* object) {
    SharedLock* s = object->memory;
    for (uint32_t v = Load(&s->word); (v & kOwnerMask) == object->token; v = Load(&s->word)) {
        if (Swap(&s->word, v, kDied | kWaiters)) {
            FutexWake(&s->word, INT_MAX);
            break;
        }
    }
    for (LineEntry& e : s->line)
        if (Load(&e.token) == object->token)
            Store(&e.token, 0);
}

MutexObject* OpenNamed(const std::string& key, std::string* why) {
    auto* object = new (std::nothrow) MutexObject();
    if (!object)
        return nullptr;
    object->key = key;
    object->named = true;
    posix::OpenOutcome outcome = posix::SharedOpen(key, sizeof(SharedLock), &object->shared, why);
    if (outcome == posix::OpenOutcome::Failed) {
        delete object;
        return nullptr;
    }
    void* view = posix::SharedMapView(&object->shared, object->shared.size);
    bool ok = view && object->shared.size >= sizeof(SharedLock);
    if (ok) {
        object->memory = static_cast<SharedLock*>(view);
        object->mapSize = object->shared.size;
        if (outcome == posix::OpenOutcome::Created) {
            Store(&object->memory->layout, kLayout);
            Store(&object->memory->magic, kMagic);
        } else {
            const uint32_t magic = Load(&object->memory->magic);
            ok = magic == kMagic && Load(&object->memory->layout) == kLayout;
            if (!ok && why)
                *why = Unusable(magic);
        }
    } else if (why) {
        *why = !view ? "cannot be mapped" : "is too small to hold a mutex";
    }
    if (ok && !ClaimSlot(object)) {
        ok = false;
        if (why)
            *why = "has no free liveness slot (" + std::to_string(kMaxSlots) +
                   " processes use it already)";
    }
    if (!ok) {
        if (view)
            munmap(view, object->shared.size);
        posix::SharedAbandon(&object->shared);
        delete object;
        return nullptr;
    }
    posix::SharedOpenDone(&object->shared);
    ClearStale(object);
    return object;
}

void Destroy(MutexObject* object) {
    if (!object->named) {
        delete object->memory;
    } else {
        munmap(object->memory, object->mapSize);
        posix::SharedClose(&object->shared); // our slot goes with the descriptor
    }
    delete object;
}

// True when the calling thread owns a named mutex of this process. The stale-object sweep
// never runs then: it would lengthen the time others wait for that mutex.
bool CallerOwnsAMutex() {
    const uintptr_t self = Self();
    posix::ShortGuard guard(posix::ShortLock::MutexRegistry);
    for (const auto& entry : Registry())
        if (entry.second->named && posix::ForkHeldByUs(entry.second->generation) &&
            entry.second->depth.load(std::memory_order_relaxed) > 0 &&
            entry.second->owner.load(std::memory_order_relaxed) == self)
            return true;
    return false;
}

void Tell(Failure* why, const char* name, const std::string& path, const std::string& reason) {
    if (why)
        posix::DescribeFailure(why->text, sizeof why->text, "mutex", name, path, reason);
}

// Adds a new object to the registry, or finds the one another thread added meanwhile (which
// then wins, and the new one is destroyed). The object to use, with one more handle; null when
// the registry cannot grow.
MutexObject* Register(MutexObject* fresh) {
    MutexObject* use = nullptr;
    MutexObject* loser = nullptr;
    {
        posix::ShortGuard guard(posix::ShortLock::MutexRegistry);
        auto& registry = Registry();
        auto it = registry.find(fresh->key);
        if (it != registry.end() && posix::ForkHeldByUs(it->second->generation)) {
            use = it->second;
            loser = fresh;
        } else {
            if (it != registry.end())
                registry.erase(it); // inherited through a fork: the parent's
            try {
                registry.emplace(fresh->key, fresh);
                use = fresh;
            } catch (...) {
                loser = fresh;
            }
        }
        if (use)
            use->handles++;
    }
    if (loser)
        Destroy(loser);
    return use;
}

} // namespace

Mutex* MutexCreate(const char* name, Failure* why) {
    pthread_once(&g_keyOnce, MakeKey);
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
    auto* handle = new (std::nothrow) Mutex{nullptr, nullptr, 0, posix::ForkGeneration()};
    if (!handle) {
        Tell(why, name ? name : "", "", "out of memory");
        return nullptr;
    }
    if (key.empty()) {
        if (MutexObject* fresh = OpenUnnamed())
            handle->object = Register(fresh);
    } else if (!FaultDue(Op::MutexCreate, &reason, "cannot be created")) {
        {
            posix::ShortGuard guard(posix::ShortLock::MutexRegistry);
            auto it = Registry().find(key);
            if (it != Registry().end() && posix::ForkHeldByUs(it->second->generation)) {
                handle->object = it->second;
                handle->object->handles++;
            }
        }
        // Opened outside the registry's lock: an open may wait for another process's gate.
        if (!handle->object)
            if (MutexObject* fresh = OpenNamed(key, &reason))
                handle->object = Register(fresh);
    }
    if (!handle->object) {
        delete handle;
        Tell(why, name ? name : "", key, reason.empty() ? "cannot be opened" : reason);
        return nullptr;
    }
    handle->lock = handle->object->memory;
    handle->token = handle->object->token;
    return handle;
}

namespace {

enum SlowResult { kAcquired, kAbandoned, kRecursive };

// True when the head of the line has waited its patience: newcomers then queue behind it.
bool HeadWaitedLong(SharedLock* s) {
    const uint32_t since = Load(&s->headSince);
    return since != 0 && NowMs() - since >= kPatienceMs;
}

// True when the holder of a line entry (or an owner) with this token is gone: a token no slot
// has, or a slot nobody holds. Our own process lives.
bool TokenDead(MutexObject* o, uint32_t token) {
    if (token == o->token)
        return false;
    if (!o->named || token == 0 || token > kMaxSlots)
        return true;
    return posix::SharedByteState(&o->shared, kSlotBase + token - 1) == posix::ByteState::Free;
}

void LeaveHead(SharedLock* s) {
    Store(&s->headSince, 0);
    __atomic_fetch_add(&s->lineServe, 1, __ATOMIC_ACQ_REL);
    FutexWake(&s->lineServe, INT_MAX);
}

// Draws a ticket and waits until it is served: true then (the caller is the head). False when
// the line makes no sense or does not move (the caller then waits the plain way).
bool WaitInLine(MutexObject* o, SharedLock* s) {
    const uint32_t ticket = __atomic_fetch_add(&s->lineNext, 1, __ATOMIC_ACQ_REL);
    LineEntry& mine = s->line[ticket % kLine];
    Store(&mine.token, o->token);
    Store(&mine.ticket, ticket);
    const uint32_t joined = NowMs();
    uint32_t lastServe = Load(&s->lineServe), movedAt = joined, unwritten = 0;
    for (;;) {
        const uint32_t serve = Load(&s->lineServe);
        if (serve == ticket) {
            Store(&s->headSince, NowMs());
            return true;
        }
        const uint32_t now = NowMs();
        if (serve != lastServe)
            lastServe = serve, movedAt = now, unwritten = 0;
        // Passed over, far behind (numbers that make no sense), or a line that stands still.
        if (ticket - serve > kLine || now - movedAt > kLineGiveUpMs ||
            now - joined > 4 * kLineGiveUpMs) {
            // Leaving: the others pass our ticket at once when it comes (if the entry is still
            // ours: a line far ahead may have drawn its place again).
            if (Load(&mine.ticket) == ticket)
                Swap(&mine.token, o->token, 0);
            return false;
        }
        FutexWait(&s->lineServe, serve, kPollMs);
        if (Load(&s->lineServe) != serve)
            continue;
        // The ticket being served: is its holder still there? One not written yet (drawn a
        // moment ago, or by a process that died right after drawing it) is passed after a few
        // looks.
        const LineEntry& served = s->line[serve % kLine];
        bool gone;
        if (Load(&served.ticket) != serve)
            gone = ++unwritten >= 3;
        else
            gone = TokenDead(o, Load(&served.token));
        if (gone && Swap(&s->lineServe, serve, serve + 1))
            FutexWake(&s->lineServe, INT_MAX);
    }
}

// The owner named by v (not us) may be dead: if so, take the mutex over. True when taken.
bool TakeOver(MutexObject* o, SharedLock* s, uint32_t v) {
    const uint32_t owner = v & kOwnerMask;
    if (!o->named || owner > kMaxSlots)
        return Swap(&s->word, v, o->token | kWaiters); // no process has such a token
    const uint64_t byte = kSlotBase + owner - 1;
    if (posix::SharedByteState(&o->shared, byte) == posix::ByteState::Held)
        return false;
    // Hold the dead owner's slot while swapping, so that no new process claims it (and takes
    // the mutex under that token) between our look and our swap.
    if (!posix::SharedTakeByte(&o->shared, byte))
        return false;
    const bool taken = Swap(&s->word, v, o->token | kWaiters);
    posix::SharedDropByte(&o->shared, byte);
    return taken;
}

// The wait of a mutex that is taken, or whose line's head has waited long.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
SlowResult
WaitSlow(Mutex* m) {
    MutexObject* o = m->object;
    if (o->depth.load(std::memory_order_acquire) > 0 &&
        o->owner.load(std::memory_order_relaxed) == Self())
        return kRecursive; // never queue behind waiters of a mutex we hold
    SharedLock* const s = m->lock;
    const uint32_t me = m->token;
    const uint32_t start = NowMs();
    uint32_t lastLook = start, ownSince = 0;
    bool head = false, plain = false; // plain: waits without the line
    for (;;) {
        const uint32_t v = Load(&s->word);
        const uint32_t owner = v & kOwnerMask;
        const bool gateClosed = !head && !plain && HeadWaitedLong(s);
        if (owner == 0 && !gateClosed) {
            // Taken from the slow path, the word keeps the waiters' note: others may sleep.
            if (Swap(&s->word, v, me | kWaiters)) {
                if (head)
                    LeaveHead(s);
                return (v & kDied) ? kAbandoned : kAcquired;
            }
            continue;
        }
        const uint32_t now = NowMs();
        if (!head && !plain && (gateClosed || now - start >= kPatienceMs)) {
            head = WaitInLine(o, s);
            plain = !head;
            continue;
        }
        if (owner == 0) { // the gate is closed for us and we are in no line: a short sleep
            FutexWait(&s->word, v, 1);
            continue;
        }
        if (!(v & kWaiters) && !Swap(&s->word, v, v | kWaiters))
            continue;
        FutexWait(&s->word, v | kWaiters, kPollMs);
        const uint32_t after = Load(&s->word);
        if ((after & kOwnerMask) != owner || NowMs() - lastLook < kPollMs)
            continue;
        lastLook = NowMs();
        if (owner == me) {
            // Our own process: a thread of ours holds it, or is about to write that it does.
            // Without either for kOwnSuspectMs the word was written by someone else.
            if (o->depth.load(std::memory_order_relaxed) > 0) {
                ownSince = 0;
            } else if (!ownSince) {
                ownSince = lastLook;
            } else if (lastLook - ownSince >= kOwnSuspectMs &&
                       Swap(&s->word, after, me | kWaiters)) {
                if (head)
                    LeaveHead(s);
                return kAbandoned;
            }
            continue;
        }
        if (TakeOver(o, s, after)) {
            if (head)
                LeaveHead(s);
            return kAbandoned;
        }
    }
}

// Gives the word back, and wakes a waiter if one said it waits (all of them while a head of the
// line waits, so that the head is among them).
inline void ReleaseWord(SharedLock* s) {
    const uint32_t old = __atomic_exchange_n(&s->word, 0u, __ATOMIC_RELEASE);
    if (old & kWaiters)
        FutexWake(&s->word, Load(&s->headSince) != 0 ? INT_MAX : 1);
}

} // namespace

WaitResult MutexWait(Mutex* m) {
    if (!m || !posix::ForkHeldByUs(m->generation))
        return WaitResult::Failed; // a handle a child made by fork inherited
    SharedLock* const s = m->lock;
    uint32_t expected = 0;
    WaitResult result = WaitResult::Acquired;
    if (__atomic_load_n(&s->headSince, __ATOMIC_RELAXED) != 0 ||
        !__atomic_compare_exchange_n(&s->word, &expected, m->token, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED)) {
        const SlowResult r = WaitSlow(m);
        MutexObject* object = m->object;
        if (r == kRecursive) {
            object->depth.store(object->depth.load(std::memory_order_relaxed) + 1,
                                std::memory_order_relaxed);
            return WaitResult::Acquired;
        }
        if (r == kAbandoned)
            result = WaitResult::Abandoned;
    }
    // Read after the lock is ours (docs/PERFORMANCE.md, "the path to the lock").
    MutexObject* object = m->object;
    const uintptr_t self = Self();
    if (object->owner.load(std::memory_order_relaxed) != self) {
        object->owner.store(self, std::memory_order_relaxed);
        WatchThread();
    }
    object->depth.store(1, std::memory_order_release); // after the owner: see WaitSlow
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
    object->depth.store(depth - 1, std::memory_order_relaxed);
    if (depth == 1)
        ReleaseWord(m->lock);
    return true;
}

// No fork check: a hold is never inherited, since no wait in a child succeeds on an inherited
// handle.
void MutexReleaseHeld(Mutex* m) {
    MutexObject* object = m->object;
    const int depth = object->depth.load(std::memory_order_relaxed);
    object->depth.store(depth - 1, std::memory_order_relaxed);
    if (depth == 1)
        ReleaseWord(m->lock);
}

void MutexClose(Mutex* m) {
    if (!m)
        return;
    MutexObject* object = m->object;
    delete m;
    {
        posix::ShortGuard guard(posix::ShortLock::MutexRegistry);
        if (--object->handles > 0)
            return;
        // A mutex a thread of ours still owns stays open (and alive, as a Windows mutex stays
        // alive while owned): a later MutexCreate of the name in this process finds it again,
        // and the thread's end abandons it. An inherited one is not ours.
        const bool ours = posix::ForkHeldByUs(object->generation);
        if (ours && object->depth.load(std::memory_order_relaxed) > 0)
            return;
        auto it = Registry().find(object->key);
        if (it != Registry().end() && it->second == object)
            Registry().erase(it);
    }
    Destroy(object); // outside the lock: a close may wait for another process's gate
}

} // namespace mdac::plat
