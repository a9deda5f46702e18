// Named shared-memory objects with the lifetime of a Windows kernel object.
//
// A Windows mutex or file mapping exists while any process holds a handle to it, and the next
// opener after the last holder is gone (closed, or died) creates it afresh. A file in /dev/shm
// outlives its users, so each object file carries two open-file-description locks:
//   byte 0, the gate: held exclusively while a process opens or closes the object, so that
//           "is anybody else holding it?" and the create/unlink that follows are one step;
//   byte 1, holders: every process holding the object keeps a shared lock on it.
// A process that, inside the gate, can take byte 1 exclusively knows that nobody else holds the
// object: an opener then replaces the stale file by a fresh one, a closer unlinks it. The kernel
// drops both locks of a process that dies, even by SIGKILL, so a dead holder never keeps an
// object alive. Its file stays in the folder, harmless (the next opener of the name replaces it),
// until a sweep step of some process of this layer finds it: every named mutex this layer creates
// first examines a few more files of the folder, taking up where the previous step of the
// process stopped, so that the cost of an open does not grow with the number of objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <new>

namespace mdac::plat::posix {

struct SharedObject {
    int fd = -1;
    // The fork generation it was opened in (ForkSafe.h): in a child made by fork since, the
    // descriptor was closed at the fork and the object is not the child's.
    uint32_t generation = 0;
    size_t size = 0; // size of the object (for a new object: the size asked for, page-rounded)
    std::string path;
};

// True when the object is open in this process (opened here, not inherited through a fork).
bool SharedHeld(const SharedObject* obj);

enum class OpenOutcome { Created, Opened, Failed };

// Reserves the pages of the first `size` bytes of the file open as fd (an error number, or 0):
// a full folder then fails here, instead of ending the process with SIGBUS at the first write
// into a page that has no room.
int ReservePages(int fd, size_t size);

// Opens the object file `fileName` in kShmDir, or creates it with `size` bytes of zeros when no
// process holds it; a new object's pages are reserved (ReservePages) before anybody maps it. On
// Created and Opened the gate is still held, so that the caller can set up a new object before
// anybody else sees it: it must then call SharedOpenDone, or SharedAbandon when the set-up failed.
// On Failed, why (optional) receives the reason.
OpenOutcome SharedOpen(const std::string& fileName, size_t size, SharedObject* out,
                       std::string* why = nullptr);
void SharedOpenDone(SharedObject* obj);
void SharedAbandon(SharedObject* obj);

// Maps `size` bytes of the object, read-write and shared; null on failure. The view is made
// through a descriptor of its own, opened for it and closed at once: the kernel drops the locks
// of an opened file only when nothing refers to that opening any more, and a mapping refers to
// the opening it was made from. A view of the locking descriptor would keep the gate held
// after a close that leaves the view in place, and in a child made by fork (which inherits the
// views) for as long as the child lives: every later opener would wait for it.
void* SharedMapView(const SharedObject* obj, size_t size);

// Gives up this holder's share; the last holder removes the file. Views stay valid.
void SharedClose(SharedObject* obj);

// Waits for the object's use lock (byte 2, apart from the gate and the holders' byte): shared or
// exclusive, kept until SharedUnlockUse or SharedClose; the kernel drops it when the holder dies.
bool SharedLockUse(SharedObject* obj, bool exclusive);
void SharedUnlockUse(SharedObject* obj);

// One byte of the object's file as a lock of its own, apart from the gate, the holders' byte and
// the use lock: an exclusive open-file-description lock taken without waiting (true when taken),
// and a query whether another opening of the file holds the byte. The kernel drops such a lock
// when the process dies, by SIGKILL too and in whatever PID namespace, so a byte held by each
// process that uses an object tells the others whether that process lives. Bytes may lie past the
// end of the file. A query that cannot be answered says Held.
bool SharedTakeByte(SharedObject* obj, uint64_t byte);
void SharedDropByte(SharedObject* obj, uint64_t byte);
enum class ByteState { Held, Free };
ByteState SharedByteState(const SharedObject* obj, uint64_t byte);

// Removes object files of this layer that no process holds (left behind by dead holders): all
// of them, reading the whole folder.
void SharedReapStale();

// One sweep step: examines at most `budget` object files of the folder, going on from where the
// previous step of this process stopped and wrapping around at its end, and removes those no
// process holds. Over successive steps every file is examined. It never waits for a lock.
constexpr int kSweepBudget = 4;
void SharedReapSome(int budget = kSweepBudget);
// Sweep steps this process has run (for tests of when a sweep runs).
uint64_t SharedSweepSteps();

// A process-wide object that is built on first use and never destroyed, kept in static storage:
// no destructor runs at exit (a thread may still use it then) and no heap block outlives an
// unloaded library.
template <typename T>
T& NeverDestroyedObject() {
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* object = new (storage) T();
    return *object;
}

} // namespace mdac::plat::posix
