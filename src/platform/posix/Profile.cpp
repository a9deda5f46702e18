// Private-profile settings files on posix: the Windows format and rules (ProfileText.h) on
// files that are replaced whole, so a reader or a crash never meets a half-written file.
//
// A load or a save holds the file's lock, an object of this layer named by the file's full
// path (a shared lock for loads, an exclusive one for saves), so that savers of one file in
// any process run one at a time: each re-reads the file under the lock, applies its changes and
// replaces the file. The kernel drops the lock of a process that dies.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Fault.h"
#include "platform/Platform.h"
#include "platform/posix/ObjectName.h"
#include "platform/posix/ProfileCodec.h"
#include "platform/posix/ProfileText.h"
#include "platform/posix/SharedObject.h"
#include "platform/posix/WriteAll.h"

namespace mdac::plat {

namespace {

// Far beyond any settings file; a larger one is treated as unreadable rather than loaded: reads
// give the defaults and writes fail, leaving it as it is.
constexpr off_t kMaxFileSize = 64 << 20;
// Temporary files of a save are "<file><kTempMark><pid>.<n>" beside the file.
constexpr const char* kTempMark = ".~mdacsave.";

enum class Load { Ok, Missing, Error };

void Tell(Failure* why, const std::string& file, const std::string& reason) {
    if (why)
        std::snprintf(why->text, sizeof why->text, "settings file \"%s\" %s", file.c_str(),
                      reason.c_str());
}

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Opens path for reading without ever blocking (a FIFO or a device would block a plain open)
// and reads it whole; only a regular file is read.
Load ReadWhole(const std::string& path, std::string* out, std::string* why, struct stat* st) {
    int fd = FaultDue(Op::ProfileRead)
                 ? -1
                 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return Load::Missing;
        *why = Errno("cannot be opened");
        return Load::Error;
    }
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_size > kMaxFileSize) {
        *why = !S_ISREG(st->st_mode) ? "is not a regular file" : "is too large";
        close(fd);
        return Load::Error;
    }
    out->clear();
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || out->size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxFileSize)) {
            *why = n < 0 ? Errno("cannot be read") : "is too large";
            close(fd);
            return Load::Error;
        }
        if (n == 0)
            break;
        out->append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return Load::Ok;
}

bool WriteAll(int fd, const std::string& data) {
    return posix::WriteAll(fd, data.data(), data.size());
}

std::string Folder(const std::string& path) {
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

std::string BaseName(const std::string& path) {
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The file a save replaces. Through a symbolic link it is the file the link points to (the
// link stays a link); a link to nothing is refused, since a save would create a file wherever
// it points. The result has a real folder and no link as its last part.
bool Resolve(const std::string& path, std::string* target, std::string* why) {
    struct stat st {};
    std::string file = path;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = realpath(path.c_str(), nullptr);
        if (!real) {
            *why = Errno("is a symbolic link that leads nowhere");
            return false;
        }
        file = real;
        std::free(real);
    }
    char* folder = realpath(Folder(file).c_str(), nullptr);
    if (!folder) {
        *why = Errno("is in a folder that cannot be used");
        return false;
    }
    std::string f = folder;
    std::free(folder);
    *target = (f == "/" ? std::string() : f) + "/" + BaseName(file);
    return true;
}

// Removes what savers that died left beside target. Only called with the file's save lock
// held, so no living saver of this layer is writing one of them.
void RemoveStaleTemps(const std::string& target) {
    const std::string folder = Folder(target);
    const std::string prefix = BaseName(target) + kTempMark;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (struct dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
            unlink((folder + "/" + entry->d_name).c_str());
    }
    closedir(dir);
}

bool HasLineBreak(const char* s) {
    return s && std::strpbrk(s, "\r\n") != nullptr;
}

// Writes Windows would make but that would change the file's meaning beyond the one entry:
// a line break in any part starts a line of its own (a key or section of the caller's
// choosing); an '=' in a key moves the rest of the key into the value; a key that reads as
// "[name]" is a section header. Refused here.
bool Injects(const char* section, const char* key, const char* value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
        return true;
    if (key) {
        std::string_view k = posix::TrimProfileBlanks(key);
        if (k.find('=') != std::string_view::npos ||
            (!k.empty() && k[0] == '[' && k.find(']') != std::string_view::npos))
            return true;
    }
    return false;
}

void SyncFolder(const std::string& target) {
    int dir = open(Folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

} // namespace

struct ProfileSession {
    ProfileOpenMode mode = ProfileOpenMode::Load;
    std::string file;   // as given, for messages
    std::string target; // the file read and replaced
    posix::SharedObject lock;
    bool existed = false;
    struct stat old {};
    bool changed = false;
    // The file's encoding on disk: the text is kept narrow and written back in this encoding.
    posix::ProfileEncoding encoding = posix::ProfileEncoding::Bytes;
    std::unique_ptr<posix::ProfileText> text;
};

ProfileSession* ProfileOpen(const char* file, ProfileOpenMode mode, Failure* why) {
    if (!file || !*file) {
        Tell(why, "", "has no name");
        return nullptr;
    }
    try {
        auto s = std::make_unique<ProfileSession>();
        s->mode = mode;
        s->file = file;
        std::string reason;
        const bool save = mode == ProfileOpenMode::Save;
        if (!Resolve(file, &s->target, &reason)) {
            if (save) {
                Tell(why, file, reason);
                return nullptr;
            }
            // A load of a file that cannot be there reads the defaults, as for a missing file.
            s->text = std::make_unique<posix::ProfileText>(std::string());
            return s.release();
        }
        const std::string lockName =
            posix::ObjectFileName(posix::ObjectKind::ProfileLock,
                                  posix::Sha256Hex(s->target.data(), s->target.size()).c_str());
        if (FaultDue(Op::ProfileOpen, &reason, "cannot be created") ||
            posix::SharedOpen(lockName, 1, &s->lock, &reason) == posix::OpenOutcome::Failed) {
            Tell(why, file, "cannot be locked: the lock " + reason);
            return nullptr;
        }
        posix::SharedOpenDone(&s->lock);
        if (!posix::SharedLockUse(&s->lock, save)) {
            Tell(why, file, Errno("cannot be locked"));
            posix::SharedClose(&s->lock);
            return nullptr;
        }
        // From here on the session owns the lock: every early return closes it.
        auto fail = [&](const std::string& r) {
            Tell(why, file, r);
            posix::SharedClose(&s->lock);
            return nullptr;
        };
        std::string contents;
        const Load load = ReadWhole(s->target, &contents, &reason, &s->old);
        if (load == Load::Error)
            return fail(reason);
        s->existed = load == Load::Ok;
        if (save && s->existed) {
            // Windows refuses to write a read-only file, even for an administrator.
            if ((s->old.st_mode & 0222) == 0)
                return fail("is read-only");
            if (geteuid() != 0 && access(s->target.c_str(), W_OK) != 0)
                return fail(Errno("cannot be written"));
            // A replacement is a new file, which must end up with the old one's owner; only
            // the superuser can give a file away.
            if (s->old.st_uid != geteuid() && geteuid() != 0)
                return fail("belongs to another user (uid " + std::to_string(s->old.st_uid) +
                            "); replacing it would take it over");
        }
        if (save)
            RemoveStaleTemps(s->target);
        s->encoding = posix::DetectProfileEncoding(contents);
        s->text = std::make_unique<posix::ProfileText>(
            posix::DecodeProfileFile(std::move(contents), s->encoding));
        return s.release();
    } catch (...) {
        Tell(why, file, "cannot be opened: out of memory");
        return nullptr;
    }
}

uint32_t ProfileSessionRead(ProfileSession* s, const char* section, const char* key,
                            const char* defaultValue, char* buffer, uint32_t size) {
    if (!buffer || size == 0)
        return 0;
    if (!s || !s->text) {
        buffer[0] = '\0';
        return 0;
    }
    try {
        return s->text->Read(section, key, defaultValue, buffer, size);
    } catch (...) {
        buffer[0] = '\0';
        return 0;
    }
}

bool ProfileSessionWrite(ProfileSession* s, const char* section, const char* key,
                         const char* value) {
    if (!s || !s->text || s->mode != ProfileOpenMode::Save || !section)
        return false;
    if (Injects(section, key, value))
        return false;
    try {
        // Deleting what is not there, or storing the value already stored, changes nothing.
        const bool changed = !key     ? s->text->DeleteSection(section)
                             : !value ? s->text->DeleteKey(section, key)
                                      : s->text->SetValue(section, key, value);
        s->changed = s->changed || changed;
        return true;
    } catch (...) {
        return false;
    }
}

bool ProfileSaveCommit(ProfileSession* s, Failure* why) {
    if (!s || !s->text || s->mode != ProfileOpenMode::Save)
        return false;
    if (!s->changed)
        return true;
    try {
        std::string contents;
        if (!posix::EncodeProfileFile(s->text->Text(), s->encoding, &contents)) {
            Tell(why, s->file, "is UTF-16 and a value is not UTF-8 text; it is left as it was");
            return false;
        }
        static std::atomic<unsigned> counter{0};
        std::string temp;
        int fd = -1;
        for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
            temp =
                s->target + kTempMark + std::to_string(getpid()) + "." + std::to_string(++counter);
            // A new file gets 0666 less the umask, as from any program; a replacement gets the
            // old file's mode below.
            fd = FaultDue(Op::SaveCopy)
                     ? -1
                     : open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            s->existed ? 0600 : 0666);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0) {
            Tell(why, s->file, Errno("cannot be replaced: no temporary file beside it"));
            return false;
        }
        std::string reason;
        bool ok = true;
        if (s->existed) {
            struct stat now {};
            // Owner and group first: changing them may clear set-id bits, which the mode
            // then puts back.
            if (fstat(fd, &now) != 0 ||
                ((now.st_uid != s->old.st_uid || now.st_gid != s->old.st_gid) &&
                 fchown(fd, s->old.st_uid, s->old.st_gid) != 0)) {
                reason = Errno("cannot be replaced keeping its owner and group");
                ok = false;
            } else if (fchmod(fd, s->old.st_mode & 07777) != 0) {
                reason = Errno("cannot be replaced keeping its mode");
                ok = false;
            }
        }
        if (ok && (FaultDue(Op::ProfileWrite) || !(WriteAll(fd, contents) && fsync(fd) == 0))) {
            reason = Errno("cannot be written");
            ok = false;
        }
        if (close(fd) != 0 && ok) {
            reason = Errno("cannot be written");
            ok = false;
        }
        if (ok && (FaultDue(Op::FileReplace) || rename(temp.c_str(), s->target.c_str()) != 0)) {
            reason = Errno("cannot be replaced");
            ok = false;
        }
        if (!ok) {
            unlink(temp.c_str());
            Tell(why, s->file, reason + "; it is left as it was");
            return false;
        }
        // The rename is durable once the folder is synced.
        SyncFolder(s->target);
        s->changed = false;
        s->existed = true;
        return true;
    } catch (...) {
        Tell(why, s->file, "cannot be replaced: out of memory");
        return false;
    }
}

void ProfileClose(ProfileSession* s) {
    if (!s)
        return;
    posix::SharedClose(&s->lock);
    delete s;
}

uint32_t ProfileRead(const char* section, const char* key, const char* defaultValue, char* buffer,
                     uint32_t size, const char* file) {
    if (!buffer || size == 0)
        return 0;
    try {
        // A file is only ever replaced whole, so one read sees one version without the lock.
        std::string text;
        std::string why;
        struct stat st {};
        if (!file || !*file || ReadWhole(file, &text, &why, &st) != Load::Ok)
            text.clear(); // a file that cannot be read reads as a missing one
        const posix::ProfileEncoding encoding = posix::DetectProfileEncoding(text);
        return posix::ProfileText(posix::DecodeProfileFile(std::move(text), encoding))
            .Read(section, key, defaultValue, buffer, size);
    } catch (...) {
        buffer[0] = '\0';
        return 0;
    }
}

bool ProfileWrite(const char* section, const char* key, const char* value, const char* file) {
    if (!file || !*file)
        return false;
    if (!section) {
        if (key || value)
            return false; // Windows fails a key without a section too
        ProfileFlush(file);
        return true;
    }
    if (Injects(section, key, value))
        return false;
    ProfileSession* s = ProfileOpen(file, ProfileOpenMode::Save);
    if (!s)
        return false;
    const bool ok = ProfileSessionWrite(s, section, key, value) && ProfileSaveCommit(s);
    ProfileClose(s);
    return ok;
}

void ProfileFlush(const char* file) {
    // Every write is already durable when it returns: the replacement is synced with its
    // folder. Nothing is left to flush.
    (void)file;
}

} // namespace mdac::plat
