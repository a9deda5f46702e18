// Descriptors that a child made by fork (without exec) never keeps.
//
// The objects of this layer are kept alive, and kept apart, by locks that belong to an open
// file description (open-file-description locks, flock locks). A child made by fork gets a copy
// of every descriptor, and with it a share of each description: the kernel drops the locks
// only when the last copy is closed, so the child would keep every lock its parent held at the
// fork until the child exits (a gate that every later opener waits for, a settings lock that
// every later saver waits for). O_CLOEXEC only helps a child that runs exec.
//
// A descriptor opened through ForkSafeOpenAt is therefore closed in every child at the fork
// itself (a pthread_atfork child handler closes them all before fork returns there), and the
// parent stays its only holder. The descriptor's number is then free in the child and may name
// another file soon: a holder records ForkGeneration() when it opens and treats its descriptor
// as gone (never uses or closes it) once ForkHeldByUs(generation) is false.
//
// Registration and opening, and unregistration and closing, are one step with respect to a fork
// of another thread: a fork waits until a running open or close of this kind has ended (an
// open that cannot block, or a close), never for a lock wait.
//
// What it does not cover: a child made with vfork or with a bare clone system call runs no
// pthread_atfork handler (posix_spawn and vfork children exec at once and O_CLOEXEC closes the
// descriptors there).
#pragma once

#include <atomic>
#include <cstdint>

#include <sys/types.h>

namespace mdac::plat::posix {

// openat(dir, path, flags | O_CLOEXEC, mode), the new descriptor registered for closing in
// every child made by fork. -1 with errno on failure (ENOMEM when it cannot be registered).
int ForkSafeOpenAt(int dir, const char* path, int flags, mode_t mode = 0);

// Closes a descriptor from ForkSafeOpenAt (and forgets it). Only for a descriptor whose
// generation is still ours; a negative one is ignored.
void ForkSafeClose(int fd);

// Process-wide locks held only for short steps that never wait for another process (a look-up
// or a change of one of the layer's registries). A fork takes them all before it forks and lets
// them go in both processes after it, so a child made while another thread was inside such a
// step finds them free and the registries whole (a lock the child inherited held would hang the
// child's first open of a module for ever). Take them in this order; while holding one, take
// only a later one, and never wait for another process or for a file lock.
enum class ShortLock { MutexRegistry, Views };
void LockShort(ShortLock which);
void UnlockShort(ShortLock which);

class ShortGuard {
public:
    explicit ShortGuard(ShortLock which) : which_(which) { LockShort(which_); }
    ~ShortGuard() { UnlockShort(which_); }
    ShortGuard(const ShortGuard&) = delete;
    ShortGuard& operator=(const ShortGuard&) = delete;

private:
    ShortLock which_;
};

namespace detail {
// Counts the forks this process descends from (through this library); changed in the child.
extern std::atomic<uint32_t> g_forkGeneration;
} // namespace detail

// The fork generation of the calling process: record it beside a descriptor when opening it.
inline uint32_t ForkGeneration() {
    return detail::g_forkGeneration.load(std::memory_order_relaxed);
}

// True when a descriptor opened in `generation` is still this process's own: false in a child
// made by fork since, where it was closed at the fork.
inline bool ForkHeldByUs(uint32_t generation) {
    return generation == ForkGeneration();
}

} // namespace mdac::plat::posix
