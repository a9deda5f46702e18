// A host of the lock tests across PID namespaces and word sizes, built into the test program and
// into the helper of the other word size (peer_mutex.cpp) from the platform layer alone.
//
// The hosts share a board: a named mapping with a counter that every host increments under the
// named mutex by a read, a pause and a write (an update is lost whenever two hosts overlap), and
// what each host saw. Fixed-width fields only: 32-bit and 64-bit hosts read it alike.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sched.h>

#include <unistd.h>

#include "platform/Platform.h"

namespace mdac::locktest {

constexpr int kMaxHosts = 16;

struct LockBoard {
    volatile uint32_t counter;
    volatile uint32_t started;
    volatile uint32_t holding; // the "hold" host holds the mutex
    volatile uint32_t go;      // every host may start
    struct Host {
        volatile uint32_t done;      // iterations finished
        volatile uint32_t abandoned; // waits answered Abandoned
        volatile uint32_t failed;    // waits or releases that failed
        volatile uint32_t pid;       // getpid() in the host's own namespace
    } host[kMaxHosts];
};

enum HostExit {
    kHostOk = 0,
    kHostNoMutex = 40,
    kHostNoBoard = 41,
    kHostFailures = 42,
    kHostBadArgs = 43
};

inline void SleepUs(long us) {
    struct timespec t {};
    t.tv_sec = us / 1000000;
    t.tv_nsec = (us % 1000000) * 1000;
    nanosleep(&t, nullptr);
}

// argv: mutex name, board name, host index, iterations, hold in microseconds ("hold" as the
// iterations: take the mutex once, say so and wait to be killed).
inline int RunLockHost(int argc, char** argv) {
    if (argc < 5)
        return kHostBadArgs;
    const int index = std::atoi(argv[2]);
    if (index < 0 || index >= kMaxHosts)
        return kHostBadArgs;
    const bool hold = std::strcmp(argv[3], "hold") == 0;
    const long iterations = hold ? 1 : std::atol(argv[3]);
    const long holdUs = std::atol(argv[4]);
    // Static: a host killed as owner keeps its handles.
    static plat::Mutex* m = plat::MutexCreate(argv[0]);
    static plat::Mapping* area = plat::MappingCreate(argv[1], sizeof(LockBoard), nullptr);
    if (!m)
        return kHostNoMutex;
    auto* board = area ? static_cast<LockBoard*>(plat::MappingMapView(area)) : nullptr;
    if (!board)
        return kHostNoBoard;
    LockBoard::Host& me = board->host[index];
    me.pid = static_cast<uint32_t>(getpid());
    __atomic_add_fetch(&board->started, 1u, __ATOMIC_SEQ_CST);
    for (int i = 0; i < 60000 && !board->go; ++i)
        SleepUs(1000);
    for (long i = 0; i < iterations; ++i) {
        const plat::WaitResult first = plat::MutexWait(m);
        const plat::WaitResult again = plat::MutexWait(m); // recursion of the owner
        if (first == plat::WaitResult::Failed || again != plat::WaitResult::Acquired) {
            me.failed = me.failed + 1;
            continue;
        }
        if (first == plat::WaitResult::Abandoned)
            me.abandoned = me.abandoned + 1;
        if (hold) {
            board->holding = 1;
            for (;;)
                pause();
        }
        const uint32_t v = board->counter;
        if (holdUs > 0)
            SleepUs(holdUs);
        else if (i % 8 == 0)
            sched_yield();
        board->counter = v + 1;
        if (!plat::MutexRelease(m) || !plat::MutexRelease(m))
            me.failed = me.failed + 1;
        me.done = me.done + 1;
    }
    return me.failed == 0 ? kHostOk : kHostFailures;
}

} // namespace mdac::locktest
