// 64-bit offsets everywhere: open-file-description locks need struct flock64 on 32-bit hosts.
#define _FILE_OFFSET_BITS 64

#include "platform/posix/shared_object.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/object_name.h"

namespace mdac::plat::posix {

namespace {

constexpr off_t kGateByte = 0;
constexpr off_t kHolderByte = 1;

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
bool Trusted(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

size_t PageRound(size_t size) {
    long page = sysconf(_SC_PAGESIZE);
    size_t p = page > 0 ? static_cast<size_t>(page) : 4096;
    return (size + p - 1) / p * p;
}

void CloseFd(int fd) {
    if (fd >= 0)
        close(fd);
}

} // namespace

OpenOutcome SharedOpen(const std::string& fileName, size_t size, SharedObject* out) {
    if (fileName.empty() || size == 0)
        return OpenOutcome::Failed;
    SharedReapStale();
    const std::string path = std::string(kShmDir) + "/" + fileName;
    const size_t rounded = PageRound(size);
    // Each round either ends, or lost a race with another opener or closer of the same name;
    // the bound only guards against a system that keeps failing in a way we cannot see.
    for (int round = 0; round < 1000; round++) {
        bool created = true;
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != EEXIST)
                return OpenOutcome::Failed;
            created = false;
            fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                if (errno == ENOENT)
                    continue; // unlinked meanwhile
                return OpenOutcome::Failed;
            }
        }
        if (!Trusted(fd) || SetLock(fd, kGateByte, F_WRLCK, true) != LockTry::Taken) {
            close(fd);
            return OpenOutcome::Failed;
        }
        if (!StillLinked(fd, path)) {
            close(fd);
            continue;
        }
        LockTry alone = SetLock(fd, kHolderByte, F_WRLCK, false);
        if (alone == LockTry::Error) {
            close(fd);
            return OpenOutcome::Failed;
        }
        if (alone == LockTry::Taken && !created) {
            // Every holder is gone (they died): never reuse the stale file, since a process
            // that closed its handle may still have a view of it. Unlink it and start over.
            unlink(path.c_str());
            close(fd);
            continue;
        }
        if (alone == LockTry::Taken) {
            if (ftruncate(fd, static_cast<off_t>(rounded)) != 0 ||
                SetLock(fd, kHolderByte, F_RDLCK, false) != LockTry::Taken) {
                unlink(path.c_str());
                close(fd);
                return OpenOutcome::Failed;
            }
            out->fd = fd;
            out->pid = getpid();
            out->size = rounded;
            out->path = path;
            return OpenOutcome::Created;
        }
        // Held by others: join them. Nobody takes byte 1 exclusively without the gate we hold.
        struct stat st {};
        if (SetLock(fd, kHolderByte, F_RDLCK, false) != LockTry::Taken || fstat(fd, &st) != 0 ||
            st.st_size <= 0) {
            close(fd);
            return OpenOutcome::Failed;
        }
        out->fd = fd;
        out->pid = getpid();
        out->size = static_cast<size_t>(st.st_size);
        out->path = path;
        return OpenOutcome::Opened;
    }
    return OpenOutcome::Failed;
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
    // A child made by fork shares the parent's open file description and with it the locks:
    // it would find itself "alone" while the parent still holds the object. It only lets go.
    if (obj->pid == getpid() && SetLock(obj->fd, kGateByte, F_WRLCK, true) == LockTry::Taken &&
        SetLock(obj->fd, kHolderByte, F_WRLCK, false) == LockTry::Taken)
        unlink(obj->path.c_str()); // the last holder: the name dies with it, as on Windows
    CloseFd(obj->fd);
    obj->fd = -1;
}

void SharedReapStale() {
    DIR* dir = opendir(kShmDir);
    if (!dir)
        return;
    const std::string prefix = kObjectPrefix;
    while (struct dirent* entry = readdir(dir)) {
        if (prefix.compare(0, prefix.size(), entry->d_name, 0, prefix.size()) != 0)
            continue;
        const std::string path = std::string(kShmDir) + "/" + entry->d_name;
        int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        // Never wait here: an object whose gate is taken is being opened or closed right now.
        if (Trusted(fd) && SetLock(fd, kGateByte, F_WRLCK, false) == LockTry::Taken &&
            StillLinked(fd, path) && SetLock(fd, kHolderByte, F_WRLCK, false) == LockTry::Taken)
            unlink(path.c_str());
        close(fd);
    }
    closedir(dir);
}

} // namespace mdac::plat::posix
