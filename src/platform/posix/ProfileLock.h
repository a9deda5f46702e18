// The save lock of a settings file on posix: an open-file-description lock on a lock file beside
// the file, with the rules that keep another user from steering it and a bounded wait.
#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace mdac::plat::posix {

// How long a save waits for another saver of the same file before it fails: twenty times the
// longest save measured (a 64 MiB file, the largest the driver uses, in under a second), so that
// a real save on a slow disk, or a few queued before this one, never makes it fail, while a lock
// that is never released (a stuck or hostile holder) holds a save, and the service mutex it
// runs under, for this long at most.
constexpr int kSaveLockWaitSeconds = 20;

class SaveLock {
public:
    SaveLock() = default;
    ~SaveLock() { Release(); }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

    // Takes the lock file lockName in folder for the settings file whose status is `file` (null
    // when it does not exist yet), waiting at most kSaveLockWaitSeconds for another saver. False
    // with the reason in why: the lock file cannot be used (not a regular file; in a sticky
    // folder every user may write, one that belongs to neither the caller, the folder's owner nor
    // the settings file's owner), or its lock could not be had in time (why then names its
    // holder where this process can see it).
    bool Take(int folder, const std::string& lockName, const struct stat* file, std::string* why);
    // Whether the lock file in folder is still the one this lock holds (nobody replaced it).
    bool StillHeld(int folder) const;
    void Release();

private:
    // Opened through ForkSafe.h: a child made by fork never keeps the lock (an
    // open-file-description lock is shared by every copy of its descriptor).
    int fd_ = -1;
    uint32_t generation_ = 0;
    std::string name_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

} // namespace mdac::plat::posix
