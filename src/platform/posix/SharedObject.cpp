// 64-bit offsets everywhere: open-file-description locks need struct flock64 on 32-bit hosts.
#define _FILE_OFFSET_BITS 64

#include "platform/posix/SharedObject.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/ForkSafe.h"
#include "platform/posix/ObjectName.h"
#include "platform/posix/WriteAll.h"

namespace mdac::plat::posix {

namespace {

constexpr off_t kGateByte = 0;
constexpr off_t kHolderByte = 1;
constexpr off_t kUseByte = 2;

enum class LockTry { Taken, Busy, Error };

LockTry SetLock(int fd, off_t byte, short type, bool wait) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    fl.l_pid = 0; // required for open-file-description locks
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
            return LockTry::Taken;
        if (errno == EINTR)
            continue;
        return (errno == EAGAIN || errno == EACCES) && !wait ? LockTry::Busy : LockTry::Error;
    }
}

// True when `path` still names the file open as fd (a closer or reaper may have unlinked it,
// and another opener created a new one, between our open and our taking the gate).
bool StillLinked(int fd, const std::string& path) {
    struct stat open {
    }, named{};
    if (fstat(fd, &open) != 0 || lstat(path.c_str(), &named) != 0)
        return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Only our own regular files are objects of ours: a file another user planted under the name
// could be read or changed by that user.
bool Trusted(int fd, std::string* why = nullptr) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        if (why)
            *why = std::string("cannot be examined: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (why)
            *why = "is not a regular file";
        return false;
    }
    if (st.st_uid != geteuid()) {
        if (why)
            *why = "belongs to another user (uid " + std::to_string(st.st_uid) +
                   "), who could change it";
        return false;
    }
    return true;
}

void Explain(std::string* why, const char* what, int error) {
    if (why)
        *why = std::string(what) + ": " + std::strerror(error);
}

size_t PageRound(size_t size) {
    long page = sysconf(_SC_PAGESIZE);
    size_t p = page > 0 ? static_cast<size_t>(page) : 4096;
    return (size + p - 1) / p * p;
}

} // namespace

int ReservePages(int fd, size_t size) {
    // ftruncate alone reserves nothing: on a full folder the first write to a page would end
    // the process with SIGBUS. posix_fallocate takes the pages now or fails with ENOSPC (glibc
    // writes a byte into each block itself where the file system cannot allocate). A size above
    // the file-size limit is refused first: sizing past it would end the process with SIGXFSZ.
    if (!FileSizeAllowed(size))
        return EFBIG;
    int error = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error == EINTR)
        error = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error == 0)
        return 0;
    if (error == EOPNOTSUPP || error == EINVAL) {
        // Neither the file system nor the emulation can: zeros written page by page take the
        // pages all the same.
        static const char zeros[4096] = {};
        for (size_t at = 0; at < size; at += sizeof zeros) {
            const size_t n = std::min(sizeof zeros, size - at);
            if (pwrite(fd, zeros, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
                return errno ? errno : ENOSPC;
        }
        return 0;
    }
    return error;
}

namespace {

void CloseFd(int fd) {
    ForkSafeClose(fd);
}

} // namespace

OpenOutcome SharedOpen(const std::string& fileName, size_t size, SharedObject* out,
                       std::string* why) {
    if (fileName.empty() || size == 0)
        return OpenOutcome::Failed;
    const std::string path = std::string(kShmDir) + "/" + fileName;
    const size_t rounded = PageRound(size);
    // Each round either ends, or lost a race with another opener or closer of the same name;
    // the bound only guards against a system that keeps failing in a way we cannot see.
    for (int round = 0; round < 1000; round++) {
        bool created = true;
        int fd =
            ForkSafeOpenAt(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno != EEXIST) {
                Explain(why, "cannot be created", errno);
                return OpenOutcome::Failed;
            }
            created = false;
            // O_NONBLOCK: a FIFO planted under the name must not block the open.
            fd = ForkSafeOpenAt(AT_FDCWD, path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0) {
                if (errno == ENOENT)
                    continue; // unlinked meanwhile
                if (errno == ELOOP && why)
                    *why = "is a symbolic link, which could lead anywhere";
                else
                    Explain(why, "cannot be opened", errno);
                return OpenOutcome::Failed;
            }
        }
        if (!Trusted(fd, why)) {
            CloseFd(fd);
            return OpenOutcome::Failed;
        }
        if (SetLock(fd, kGateByte, F_WRLCK, true) != LockTry::Taken) {
            Explain(why, "cannot be locked", errno);
            CloseFd(fd);
            return OpenOutcome::Failed;
        }
        if (!StillLinked(fd, path)) {
            CloseFd(fd);
            continue;
        }
        LockTry alone = SetLock(fd, kHolderByte, F_WRLCK, false);
        if (alone == LockTry::Error) {
            CloseFd(fd);
            return OpenOutcome::Failed;
        }
        if (alone == LockTry::Taken && !created) {
            // Every holder is gone (they died): never reuse the stale file, since a process
            // that closed its handle may still have a view of it. Unlink it and start over.
            unlink(path.c_str());
            CloseFd(fd);
            continue;
        }
        if (alone == LockTry::Taken) {
            int error = ReservePages(fd, rounded);
            std::string limit;
            if (error == EFBIG && !FileSizeAllowed(rounded, &limit) && why) {
                *why =
                    "cannot reserve its " + std::to_string(rounded) + " bytes: they pass " + limit;
            } else if (error != 0) {
                Explain(why, ("cannot reserve its " + std::to_string(rounded) + " bytes").c_str(),
                        error);
            } else if (SetLock(fd, kHolderByte, F_RDLCK, false) != LockTry::Taken) {
                error = errno;
                Explain(why, "cannot be set up", error);
            }
            if (error != 0) {
                unlink(path.c_str());
                CloseFd(fd);
                return OpenOutcome::Failed;
            }
            out->fd = fd;
            out->generation = ForkGeneration();
            out->size = rounded;
            out->path = path;
            return OpenOutcome::Created;
        }
        // Held by others: join them. Nobody takes byte 1 exclusively without the gate we hold.
        struct stat st {};
        if (SetLock(fd, kHolderByte, F_RDLCK, false) != LockTry::Taken || fstat(fd, &st) != 0 ||
            st.st_size <= 0) {
            CloseFd(fd);
            return OpenOutcome::Failed;
        }
        out->fd = fd;
        out->generation = ForkGeneration();
        out->size = static_cast<size_t>(st.st_size);
        out->path = path;
        return OpenOutcome::Opened;
    }
    return OpenOutcome::Failed;
}

bool SharedHeld(const SharedObject* obj) {
    return obj->fd >= 0 && ForkHeldByUs(obj->generation);
}

void* SharedMapView(const SharedObject* obj, size_t size) {
    if (!SharedHeld(obj) || size == 0)
        return nullptr;
    // The name still leads to the object: we hold it, so nobody unlinks it, and only its owner
    // (us) can rename it in the sticky folder. The identity is checked all the same.
    const int fd = open(obj->path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat held {
    }, opened{};
    void* view = MAP_FAILED;
    if (fstat(obj->fd, &held) == 0 && fstat(fd, &opened) == 0 && held.st_dev == opened.st_dev &&
        held.st_ino == opened.st_ino)
        view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return view == MAP_FAILED ? nullptr : view;
}

void SharedOpenDone(SharedObject* obj) {
    SetLock(obj->fd, kGateByte, F_UNLCK, false);
}

void SharedAbandon(SharedObject* obj) {
    // Our locks go with the descriptor; a file we created is then stale and reaped by the next
    // opener. Unlink it right away when no one else joined it (nobody can without the gate).
    if (SetLock(obj->fd, kHolderByte, F_WRLCK, false) == LockTry::Taken)
        unlink(obj->path.c_str());
    CloseFd(obj->fd);
    obj->fd = -1;
}

void SharedClose(SharedObject* obj) {
    if (obj->fd < 0)
        return;
    // In a child made by fork the descriptor was closed at the fork, and its number may name
    // another file of the child by now: the child only forgets it.
    if (!SharedHeld(obj)) {
        obj->fd = -1;
        return;
    }
    if (SetLock(obj->fd, kGateByte, F_WRLCK, true) == LockTry::Taken &&
        SetLock(obj->fd, kHolderByte, F_WRLCK, false) == LockTry::Taken)
        unlink(obj->path.c_str()); // the last holder: the name dies with it, as on Windows
    CloseFd(obj->fd);
    obj->fd = -1;
}

namespace {

// Unlinks the object file `name` of the folder when no process holds it. Never waits: an
// object whose gate is taken is being opened or closed right now.
// `name` is an entry of the folder open as `dir`: reached through that descriptor, an
// examination costs no walk of the folder's path.
void ReapIfStale(int dir, const char* name) {
    // Fork-safe as well: a child made while this step holds the gate must not keep it held.
    int fd = ForkSafeOpenAt(dir, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    // A held object (the common case) is told by one query of the holders' byte, without
    // taking any lock.
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kHolderByte;
    probe.l_len = 1;
    const bool unheld = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
    if (unheld && Trusted(fd) && SetLock(fd, kGateByte, F_WRLCK, false) == LockTry::Taken) {
        const std::string path = std::string(kShmDir) + "/" + name;
        if (StillLinked(fd, path) && SetLock(fd, kHolderByte, F_WRLCK, false) == LockTry::Taken)
            unlink(path.c_str());
    }
    CloseFd(fd);
}

bool IsObjectFile(const char* name) {
    return std::strncmp(name, kObjectPrefix, std::strlen(kObjectPrefix)) == 0;
}

// Where the next sweep step of this process goes on reading the folder (a directory offset;
// 0 is its start).
std::atomic<long long> g_sweepCursor{0};
std::atomic<uint64_t> g_sweepSteps{0};

} // namespace

bool SharedLockUse(SharedObject* obj, bool exclusive) {
    return SharedHeld(obj) &&
           SetLock(obj->fd, kUseByte, exclusive ? F_WRLCK : F_RDLCK, true) == LockTry::Taken;
}

void SharedUnlockUse(SharedObject* obj) {
    if (SharedHeld(obj))
        SetLock(obj->fd, kUseByte, F_UNLCK, false);
}

bool SharedTakeByte(SharedObject* obj, uint64_t byte) {
    return SharedHeld(obj) &&
           SetLock(obj->fd, static_cast<off_t>(byte), F_WRLCK, false) == LockTry::Taken;
}

void SharedDropByte(SharedObject* obj, uint64_t byte) {
    if (SharedHeld(obj))
        SetLock(obj->fd, static_cast<off_t>(byte), F_UNLCK, false);
}

ByteState SharedByteState(const SharedObject* obj, uint64_t byte) {
    if (!SharedHeld(obj))
        return ByteState::Held;
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(byte);
    probe.l_len = 1;
    // Our own opening's locks never conflict with it: a byte this opening holds reads as free.
    if (fcntl(obj->fd, F_OFD_GETLK, &probe) != 0)
        return ByteState::Held;
    return probe.l_type == F_UNLCK ? ByteState::Free : ByteState::Held;
}

void SharedReapStale() {
    DIR* dir = opendir(kShmDir);
    if (!dir)
        return;
    while (struct dirent* entry = readdir(dir))
        if (IsObjectFile(entry->d_name))
            ReapIfStale(dirfd(dir), entry->d_name);
    closedir(dir);
}

uint64_t SharedSweepSteps() {
    return g_sweepSteps.load(std::memory_order_relaxed);
}

void SharedReapSome(int budget) {
    g_sweepSteps.fetch_add(1, std::memory_order_relaxed);
    int fd = open(kShmDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    long long cursor = g_sweepCursor.load(std::memory_order_relaxed);
    if (lseek(fd, static_cast<off_t>(cursor), SEEK_SET) < 0)
        cursor = 0, lseek(fd, 0, SEEK_SET);
    // A small buffer: a step reads a few dozen entries of a crowded folder, not all of them.
    alignas(8) char buffer[2048];
    bool wrapped = cursor == 0;
    for (int reads = 0; budget > 0 && reads < 8; reads++) {
        const ssize_t n = getdents64(fd, buffer, sizeof buffer);
        if (n <= 0) {
            // The end of the folder: the next step starts again at its beginning, and so does
            // this one, once, when it has examined less than its share.
            cursor = 0;
            if (n < 0 || wrapped || lseek(fd, 0, SEEK_SET) < 0)
                break;
            wrapped = true;
            continue;
        }
        for (ssize_t at = 0; at < n && budget > 0;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            cursor = static_cast<long long>(entry->d_off);
            if (IsObjectFile(entry->d_name)) {
                ReapIfStale(fd, entry->d_name);
                budget--;
            }
        }
    }
    g_sweepCursor.store(cursor, std::memory_order_relaxed);
    close(fd);
}

} // namespace mdac::plat::posix
