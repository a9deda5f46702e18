#include "platform/posix/ProfileLock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "platform/Fault.h"
#include "platform/posix/ForkSafe.h"

namespace mdac::plat::posix {

namespace {

using Clock = std::chrono::steady_clock;

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The lock file's mode: read and write for each class of user that may write the file. For a
// file still to be made, that of a new file (0666 less the umask).
mode_t LockMode(const struct stat* file) {
    if (!file)
        return 0666;
    return ((file->st_mode & S_IWUSR) ? 0600 : 0) | ((file->st_mode & S_IWGRP) ? 0060 : 0) |
           ((file->st_mode & S_IWOTH) ? 0006 : 0);
}

// A folder every user may write whose entries only their owners may remove or rename (the
// sticky bit), such as /tmp.
bool SharedSticky(const struct stat& dir) {
    return (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
}

// The whole text of a small file of /proc; "" when it cannot be read.
std::string ReadSmall(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The processes that hold a lock on the lock file (inode ino), as far as this process can see
// them. An open-file-description lock records no process (F_OFD_GETLK answers l_pid -1, and so
// does /proc/locks), but every descriptor that shares the locked open file shows its lock line
// in /proc/<pid>/fdinfo/<fd>; only processes of this PID namespace whose descriptors
// this process may read are seen. Called only when a save has waited its longest.
std::string Holders(ino_t ino) {
    const std::string needle = ":" + std::to_string(static_cast<unsigned long long>(ino)) + " ";
    DIR* proc = opendir("/proc");
    if (!proc)
        return {};
    std::vector<std::string> found;
    const std::string self = std::to_string(getpid());
    int processes = 0;
    while (dirent* p = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(p->d_name[0])) || p->d_name == self)
            continue;
        if (++processes > 65536 || found.size() == 4)
            break;
        const std::string base = std::string("/proc/") + p->d_name;
        DIR* fds = opendir((base + "/fdinfo").c_str());
        if (!fds)
            continue;
        bool holds = false;
        while (dirent* f = readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            const std::string info = ReadSmall(base + "/fdinfo/" + f->d_name);
            for (size_t at = info.find("lock:"); at != std::string::npos && !holds;
                 at = info.find("lock:", at + 1)) {
                const size_t end = info.find('\n', at);
                holds =
                    info.substr(at, end == std::string::npos ? end : end - at + 1).find(needle) !=
                    std::string::npos;
            }
            if (holds)
                break;
        }
        closedir(fds);
        if (holds) {
            std::string command = ReadSmall(base + "/comm");
            while (!command.empty() && command.back() == '\n')
                command.pop_back();
            found.push_back(std::string("pid ") + p->d_name + " (" + command + ")");
        }
    }
    closedir(proc);
    std::string text;
    for (const std::string& f : found)
        text += (text.empty() ? "" : ", ") + f;
    return text;
}

int TryLock(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int r;
    while ((r = fcntl(fd, F_OFD_SETLK, &whole)) != 0 && errno == EINTR) {
    }
    return r;
}

// Takes the lock on fd, waiting until deadline for its holder. A waiter is woken by every close
// of the lock file (inotify: a holder lets go by closing it), and looks again at least every
// 10 ms (a holder on another machine of a network file system sends no event here). False with
// errno EAGAIN when the deadline passed.
bool LockBefore(int fd, Clock::time_point deadline) {
    if (TryLock(fd) == 0)
        return true;
    if (errno != EAGAIN && errno != EACCES)
        return false;
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0) {
        char self[48];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (inotify_add_watch(watch, self, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
            close(watch);
            watch = -1;
        }
    }
    bool taken = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            errno = EAGAIN;
            break;
        }
        const int ms = static_cast<int>(std::min<long long>(10, left.count()));
        if (watch >= 0) {
            struct pollfd p {
                watch, POLLIN, 0
            };
            if (poll(&p, 1, ms) > 0) {
                char events[4096];
                while (read(watch, events, sizeof events) > 0) {
                }
            }
        } else {
            poll(nullptr, 0, ms);
        }
        if (TryLock(fd) == 0) {
            taken = true;
            break;
        }
        if (errno != EAGAIN && errno != EACCES)
            break;
    }
    if (watch >= 0) {
        const int error = errno;
        close(watch);
        errno = error;
    }
    return taken;
}

} // namespace

bool SaveLock::Take(int folder, const std::string& lockName, const struct stat* file,
                    std::string* why) {
    const mode_t mode = LockMode(file);
    const int flags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
    struct stat dir {};
    if (fstat(folder, &dir) != 0) {
        *why = Errno("cannot be locked: its folder cannot be examined");
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(kSaveLockWaitSeconds);
    for (int attempt = 0; attempt < 16; attempt++) {
        bool made = true;
        Release();
        generation_ = ForkGeneration();
        fd_ = FaultDue(Op::ProfileOpen)
                  ? -1
                  : ForkSafeOpenAt(folder, lockName.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd_ < 0 && errno == EEXIST) {
            made = false;
            fd_ = ForkSafeOpenAt(folder, lockName.c_str(), flags);
            if (fd_ < 0 && errno == ENOENT)
                continue; // removed in between
        }
        struct stat st {};
        if (fd_ < 0 || fstat(fd_, &st) != 0) {
            *why = Errno("cannot be locked: its lock file cannot be opened");
            Release();
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *why = "cannot be locked: its lock file is not a regular file";
            Release();
            return false;
        }
        // The rule the kernel applies to opens of existing files in such folders
        // (fs.protected_regular), widened by the settings file's owner, to whom a lock file
        // made by the superuser is given: any other user's lock file there could be held for
        // ever, or replaced again and again so that two savers each lock a file of their own.
        if (SharedSticky(dir) && st.st_uid != geteuid() && st.st_uid != dir.st_uid &&
            (!file || st.st_uid != file->st_uid)) {
            *why = "cannot be locked: its lock file belongs to another user (uid " +
                   std::to_string(st.st_uid) +
                   ") in a sticky folder that every user may write; such a lock file is used only "
                   "when it belongs to the caller, the folder's owner or the settings file's owner";
            Release();
            return false;
        }
        // The lock file may be opened by those who may write the file, and by nobody else. A
        // lock file made by the superuser gets the file's owner and group. Of a lock file that
        // was there, only one of a single name that belongs to the saver is changed: one that is
        // a hard link to another file keeps its mode.
        if (file) {
            if (made && geteuid() == 0 && (st.st_uid != file->st_uid || st.st_gid != file->st_gid))
                (void)fchown(fd_, file->st_uid, file->st_gid);
            if ((made || (st.st_uid == geteuid() && st.st_nlink == 1)) &&
                (st.st_mode & 07777) != mode)
                (void)fchmod(fd_, mode);
        }
        if (!LockBefore(fd_, deadline)) {
            if (errno == EAGAIN) {
                const std::string holders = Holders(st.st_ino);
                *why = "cannot be locked: another saver held its lock file (uid " +
                       std::to_string(st.st_uid) + ") for " + std::to_string(kSaveLockWaitSeconds) +
                       " s, the longest a save waits; " +
                       (holders.empty() ? "its holder is not a process this one can see (the "
                                          "lock records none: it may run in another container "
                                          "or as another user)"
                                        : "it is held by " + holders);
            } else {
                *why = Errno("cannot be locked");
            }
            Release();
            return false;
        }
        // A lock file removed or replaced while this saver waited locks nothing: take the one
        // that is there now.
        struct stat now {};
        if (fstatat(folder, lockName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            now.st_dev != st.st_dev || now.st_ino != st.st_ino)
            continue;
        name_ = lockName;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        return true;
    }
    Release();
    *why = "cannot be locked: its lock file keeps being replaced";
    return false;
}

bool SaveLock::StillHeld(int folder) const {
    struct stat now {};
    return fd_ >= 0 && ForkHeldByUs(generation_) &&
           fstatat(folder, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == dev_ &&
           now.st_ino == ino_;
}

void SaveLock::Release() {
    // The kernel drops the lock with the last descriptor of its description. In a child made by
    // fork since, the descriptor was closed at the fork and its number may be another file's.
    // The lock is let go before the close, so that a waiter woken by the close finds it free.
    if (fd_ >= 0 && ForkHeldByUs(generation_)) {
        struct flock whole {};
        whole.l_type = F_UNLCK;
        whole.l_whence = SEEK_SET;
        (void)fcntl(fd_, F_OFD_SETLK, &whole);
        ForkSafeClose(fd_);
    }
    fd_ = -1;
}

} // namespace mdac::plat::posix
