// Private-profile settings files on posix: the Windows format and rules (ProfileText.h) on
// files that are replaced whole, so a reader or a crash never meets a half-written file.
//
// Every step works from one open descriptor of the file's folder: the folder's path is resolved
// once, when the session starts, and every later check, read, temporary file, replacement and
// clean-up names an entry of that folder (openat, renameat, unlinkat). A folder that is swapped
// for another (or for a link to another) while a save runs therefore never makes the save read
// one file and replace another.
//
// A save holds the file's lock: an open-file-description lock on a lock file beside the file
// (<file>.~mdaclock, made through the folder's descriptor). Every process that reaches the file,
// through any path, bind mount or container, meets the same lock file and so the same lock; the
// kernel drops it when its holder dies; only those who may write the file may open the lock
// file, so nobody else can block a save. Savers of one file run one at a time: each re-reads the
// file under the lock, applies its changes and replaces the file. A load takes no lock: a save
// only ever renames a complete file into place, so every open sees one whole version.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Fault.h"
#include "platform/Platform.h"
#include "platform/ProfileCodec.h"
#include "platform/ProfileRules.h"
#include "platform/posix/ForkSafe.h"
#include "platform/posix/ObjectName.h"
#include "platform/posix/ProfileLock.h"
#include "platform/posix/ProfileText.h"
#include "platform/posix/WriteAll.h"

namespace mdac::plat {

namespace {

// Far beyond any settings file; a larger one is treated as unreadable rather than loaded: reads
// give the defaults and writes fail, leaving it as it is.
constexpr off_t kMaxFileSize = 64 << 20;
// Temporary files of a save are "<stem><kTempMark><pid>.<n>" beside the file, its lock file
// "<stem><kLockMark>"; the stem is the file's name, or for a name too long to take the marks
// within NAME_MAX, its start and a hash of the whole name.
constexpr const char* kTempMark = ".~mdacsave.";
constexpr const char* kLockMark = ".~mdaclock";
constexpr size_t kLongestMark = 11 + 10 + 1 + 10; // kTempMark, a pid, '.', a counter
// Links followed from the name given to the file itself, as the kernel allows in one path.
constexpr int kMaxLinks = 40;

enum class Load { Ok, Missing, Error, Link };

void Tell(Failure* why, const std::string& file, const std::string& reason) {
    // A long name is shown by its two ends, so that the reason always fits the line.
    const std::string shown =
        file.size() <= 120 ? file : file.substr(0, 50) + "..." + file.substr(file.size() - 60);
    if (why)
        std::snprintf(why->text, sizeof why->text, "settings file \"%s\" %s", shown.c_str(),
                      reason.c_str());
}

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// An owned descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset(o.fd_);
            o.fd_ = -1;
        }
        return *this;
    }
    int Get() const { return fd_; }
    bool Ok() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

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

// The start of every name a save makes beside the file `name`.
std::string Stem(const std::string& name) {
    if (name.size() + kLongestMark <= NAME_MAX)
        return name;
    return name.substr(0, 64) + "~" + posix::Sha256Hex(name.data(), name.size()).substr(0, 32);
}

// Opens a folder entry for the session, without following a link: for reading where allowed
// (the stale-file sweep lists it), else only as a place to name entries in.
int OpenFolder(int at, const char* name) {
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd;
}

// What a look-up found: the place, nothing there (a missing file or folder, which a load reads
// as the defaults), or a refusal (why says which).
enum class Found { Yes, Missing, Refused };

// Whether a symbolic link found in `folder` may be followed: the rule the kernel applies to
// opens when fs.protected_symlinks is set. A link in a sticky folder that every user may write
// (such as /tmp) is followed only when it belongs to the caller or to the folder's owner. Why the
// driver applies it itself: it reads links and follows them one folder at a time, so the
// kernel's own rule never sees them, and another user's link there could make a save write (or
// a load read) any file the caller may reach.
bool MayFollow(int folder, const struct stat& link, std::string* why) {
    struct stat dir {};
    if (fstat(folder, &dir) != 0) {
        *why = Errno("is in a folder that cannot be examined");
        return false;
    }
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    if (!shared || link.st_uid == geteuid() || link.st_uid == dir.st_uid)
        return true;
    *why = "is reached through a symbolic link of another user (uid " +
           std::to_string(link.st_uid) +
           ") in a sticky folder that every user may write; such a link is followed only when it "
           "belongs to the caller or to the folder's owner";
    return false;
}

// The parts of a path, without empty ones and ".".
std::vector<std::string> Parts(const std::string& path) {
    std::vector<std::string> parts;
    for (size_t pos = 0; pos <= path.size();) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(pos, end - pos);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        pos = end + 1;
    }
    return parts;
}

// Opens the folder `path` names (relative to `at` unless it starts with '/') one part at a time,
// as the kernel would, following each link with MayFollow's rule; `links` counts the links
// followed on the way to the file, which the kernel limits to 40.
Found WalkFolder(int at, const std::string& path, int* links, Fd* out, std::string* why) {
    Fd dir(OpenFolder(path.empty() || path[0] != '/' ? at : AT_FDCWD,
                      path.empty() || path[0] != '/' ? "." : "/"));
    if (!dir.Ok()) {
        *why = Errno("is in a folder that cannot be used");
        return Found::Refused;
    }
    for (const std::string& part : Parts(path)) {
        for (int attempt = 0;; attempt++) {
            struct stat st {};
            if (fstatat(dir.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT || errno == ENOTDIR)
                    return Found::Missing;
                *why = Errno("is in a folder that cannot be used");
                return Found::Refused;
            }
            if (S_ISLNK(st.st_mode)) {
                if (!MayFollow(dir.Get(), st, why))
                    return Found::Refused;
                char target[PATH_MAX];
                const ssize_t n = readlinkat(dir.Get(), part.c_str(), target, sizeof target);
                if (++*links > kMaxLinks || n <= 0 || static_cast<size_t>(n) >= sizeof target) {
                    errno = n <= 0 ? errno : ELOOP;
                    *why = Errno("is in a folder reached through a link that cannot be followed");
                    return Found::Refused;
                }
                Fd next;
                const Found found = WalkFolder(
                    dir.Get(), std::string(target, static_cast<size_t>(n)), links, &next, why);
                if (found != Found::Yes)
                    return found;
                dir = std::move(next);
                break;
            }
            if (!S_ISDIR(st.st_mode))
                return Found::Missing; // a path through a file leads nowhere, as on Windows
            const int next = OpenFolder(dir.Get(), part.c_str());
            if (next >= 0) {
                dir.Reset(next);
                break;
            }
            // Replaced by a link or another entry since it was examined: look again.
            if ((errno != ENOTDIR && errno != ELOOP && errno != ENOENT) || attempt == 8) {
                *why = Errno("is in a folder that cannot be used");
                return Found::Refused;
            }
        }
    }
    *out = std::move(dir);
    return Found::Yes;
}

// The file a session reads and replaces: an entry of an open folder. Through a symbolic link it
// is the file the link points to (the link stays a link); a link to nothing is reported, since
// a save would create a file wherever it points.
struct Place {
    Fd folder;
    std::string name;
    bool dangling = false; // reached through a link that leads nowhere
};

// Opens the entry `place` names without following a link, without blocking (a FIFO or a device
// would block a plain open) and without becoming a controlling terminal.
int OpenEntry(const Place& place) {
    return openat(place.folder.Get(), place.name.c_str(),
                  O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
}

// A name no file can have on this system: a part longer than NAME_MAX (255 bytes). Such a name
// is refused outright, for loads as for saves, rather than read as a missing file: it is a
// mistake in the name, never a file that is simply not there yet.
bool NameTooLong(const std::string& path, std::string* why) {
    for (const std::string& part : Parts(path)) {
        if (part.size() > NAME_MAX) {
            *why = "is a name no file can have: a part of it is " + std::to_string(part.size()) +
                   " bytes long, and the system allows at most " + std::to_string(NAME_MAX);
            return true;
        }
    }
    return false;
}

Found Resolve(const std::string& path, Place* place, std::string* why) {
    place->name = BaseName(path);
    if (place->name.empty() || place->name == "." || place->name == "..") {
        *why = "has no file name";
        return Found::Refused;
    }
    if (NameTooLong(path, why))
        return Found::Refused;
    int links = 0;
    place->dangling = false;
    Found found = WalkFolder(AT_FDCWD, Folder(path), &links, &place->folder, why);
    if (found != Found::Yes)
        return found;
    for (;;) {
        struct stat st {};
        if (fstatat(place->folder.Get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                *why = Errno("cannot be examined");
                return Found::Refused;
            }
            place->dangling = links > 0;
            return Found::Yes;
        }
        if (!S_ISLNK(st.st_mode))
            return Found::Yes;
        if (!MayFollow(place->folder.Get(), st, why))
            return Found::Refused;
        if (++links > kMaxLinks) {
            errno = ELOOP;
            *why = Errno("is a symbolic link that leads nowhere");
            return Found::Refused;
        }
        char target[PATH_MAX];
        ssize_t n = readlinkat(place->folder.Get(), place->name.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target) {
            *why = Errno("is a symbolic link that cannot be read");
            return Found::Refused;
        }
        const std::string link(target, static_cast<size_t>(n));
        std::string name = BaseName(link);
        if (name.empty() || name == "." || name == "..") {
            *why = "is a symbolic link to a folder";
            return Found::Refused;
        }
        if (link.find('/') != std::string::npos) {
            Fd next;
            found = WalkFolder(place->folder.Get(), Folder(link), &links, &next, why);
            if (found == Found::Missing) {
                place->dangling = true;
                return Found::Yes;
            }
            if (found != Found::Yes)
                return found;
            place->folder = std::move(next);
        }
        place->name = std::move(name);
    }
}

// Reads an open regular file whole.
Load ReadOpen(int fd, std::string* out, std::string* why, struct stat* st) {
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_size > kMaxFileSize) {
        *why = !S_ISREG(st->st_mode) ? "is not a regular file" : "is too large";
        return Load::Error;
    }
    out->clear();
    out->reserve(static_cast<size_t>(st->st_size));
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || out->size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxFileSize)) {
            *why = n < 0 ? Errno("cannot be read") : "is too large";
            return Load::Error;
        }
        if (n == 0)
            break;
        out->append(chunk, static_cast<size_t>(n));
    }
    return Load::Ok;
}

// Reads the file at place; Link when a link is found there now (it was none when resolved).
Load ReadPlace(const Place& place, std::string* out, std::string* why, struct stat* st) {
    Fd fd(FaultDue(Op::ProfileRead) ? -1 : OpenEntry(place));
    if (!fd.Ok()) {
        if (errno == ENOENT)
            return Load::Missing;
        if (errno == ELOOP) {
            *why = "was turned into a symbolic link while being used";
            return Load::Link;
        }
        *why = Errno("cannot be opened");
        return Load::Error;
    }
    return ReadOpen(fd.Get(), out, why, st);
}

// Removes what savers that died left beside the file. Only called with the file's save lock
// held: every saver of the file holds that lock while its temporary file exists, so none of
// them is living.
void RemoveStaleTemps(int folder, const std::string& name) {
    const std::string prefix = Stem(name) + kTempMark;
    int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
            unlinkat(folder, entry->d_name, 0);
    }
    closedir(dir);
}

// The sessions open in this thread, innermost first: a session of a file the thread already
// has open is refused at once (a register callback that starts a load or save of the file it
// is being called from would otherwise wait for itself, or meet a half-made version).
thread_local ProfileSession* tOpenSessions = nullptr;

} // namespace

struct ProfileSession {
    ProfileOpenMode mode = ProfileOpenMode::Load;
    std::string file; // as given, for messages
    Place place;      // the file read and replaced
    posix::SaveLock lock;
    bool existed = false;
    struct stat old {};
    bool changed = false;
    // The file's encoding on disk: the text is kept narrow and written back in this encoding.
    ProfileEncoding encoding = ProfileEncoding::Bytes;
    std::unique_ptr<posix::ProfileText> text;
    // The file's identity for the re-entry check: its folder and its name there.
    dev_t folderDev = 0;
    ino_t folderIno = 0;
    bool listed = false;
    ProfileSession* outer = nullptr;

    ~ProfileSession() { Unlist(); }

    bool SameFile(const ProfileSession& o) const {
        return folderDev == o.folderDev && folderIno == o.folderIno && place.name == o.place.name;
    }
    // Enters the session in this thread's list; false when the thread already has the file open.
    bool List() {
        struct stat st {};
        if (fstat(place.folder.Get(), &st) != 0)
            return true; // no identity to compare; nothing to wait for either
        folderDev = st.st_dev;
        folderIno = st.st_ino;
        for (ProfileSession* s = tOpenSessions; s; s = s->outer)
            if (SameFile(*s))
                return false;
        outer = tOpenSessions;
        tOpenSessions = this;
        listed = true;
        return true;
    }
    void Unlist() {
        if (!listed)
            return;
        for (ProfileSession** p = &tOpenSessions; *p; p = &(*p)->outer) {
            if (*p == this) {
                *p = outer;
                break;
            }
        }
        listed = false;
    }
};

ProfileSession* ProfileOpen(const char* file, ProfileOpenMode mode, Failure* why) {
    if (!file || !*file) {
        Tell(why, "", "has no name");
        return nullptr;
    }
    try {
        // From here on the session owns all it takes (folder, lock, list entry): every return
        // without it, the out-of-memory one included, releases them.
        auto s = std::make_unique<ProfileSession>();
        s->mode = mode;
        s->file = file;
        std::string reason;
        const bool save = mode == ProfileOpenMode::Save;
        for (int attempt = 0;; attempt++) {
            const Found found = Resolve(file, &s->place, &reason);
            if (found == Found::Refused) {
                Tell(why, file, reason);
                return nullptr;
            }
            if (found == Found::Missing || s->place.dangling) {
                if (save) {
                    Tell(why, file,
                         s->place.dangling ? "is a symbolic link that leads nowhere"
                                           : "is in a folder that does not exist");
                    return nullptr;
                }
                // A load of a file that is not there (nor its folder) reads the defaults.
                s->text = std::make_unique<posix::ProfileText>(std::string());
                return s.release();
            }
            if (!s->List()) {
                Tell(why, file,
                     "is already being saved or loaded in this thread (a load or save started "
                     "from within another)");
                return nullptr;
            }
            if (save) {
                struct stat st {};
                const bool exists = fstatat(s->place.folder.Get(), s->place.name.c_str(), &st,
                                            AT_SYMLINK_NOFOLLOW) == 0;
                if (exists && !S_ISREG(st.st_mode)) {
                    Tell(why, file, "is not a regular file");
                    return nullptr;
                }
                if (exists && (st.st_mode & 0222) == 0) {
                    Tell(why, file, "is read-only");
                    return nullptr;
                }
                if (!s->lock.Take(s->place.folder.Get(), Stem(s->place.name) + kLockMark,
                                  exists ? &st : nullptr, &reason)) {
                    Tell(why, file, reason);
                    return nullptr;
                }
            }
            std::string contents;
            const Load load = ReadPlace(s->place, &contents, &reason, &s->old);
            if (load == Load::Link && attempt < 8) {
                s->lock.Release(); // turned into a link: start again from the name given
                s->Unlist();
                continue;
            }
            if (load == Load::Error || load == Load::Link) {
                Tell(why, file, reason);
                return nullptr;
            }
            s->existed = load == Load::Ok;
            if (save && s->existed) {
                // Windows refuses to write a read-only file, even for an administrator.
                if ((s->old.st_mode & 0222) == 0) {
                    Tell(why, file, "is read-only");
                    return nullptr;
                }
                if (geteuid() != 0 &&
                    faccessat(s->place.folder.Get(), s->place.name.c_str(), W_OK, 0) != 0) {
                    Tell(why, file, Errno("cannot be written"));
                    return nullptr;
                }
                // A replacement is a new file, which must end up with the old one's owner; only
                // the superuser can give a file away.
                if (s->old.st_uid != geteuid() && geteuid() != 0) {
                    Tell(why, file,
                         "belongs to another user (uid " + std::to_string(s->old.st_uid) +
                             "); replacing it would take it over");
                    return nullptr;
                }
            }
            if (save)
                RemoveStaleTemps(s->place.folder.Get(), s->place.name);
            s->encoding = DetectProfileEncoding(contents);
            s->text = std::make_unique<posix::ProfileText>(
                DecodeProfileFile(std::move(contents), s->encoding));
            return s.release();
        }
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
    if (ProfileEntryInjects(section, key, value))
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
    const int folder = s->place.folder.Get();
    std::string temp;
    bool made = false; // temp exists
    Fd fd;
    try {
        std::string contents;
        if (!EncodeProfileFile(s->text->Text(), s->encoding, &contents)) {
            Tell(why, s->file, "is UTF-16 and a value is not UTF-8 text; it is left as it was");
            return false;
        }
        // Writing past the process's file-size limit would end the host with SIGXFSZ (or, with
        // the signal ignored, leave a cut-off copy): a save that does not fit is refused first.
        std::string limit;
        if (!posix::FileSizeAllowed(contents.size(), &limit)) {
            Tell(why, s->file,
                 "cannot be saved: its new text of " + std::to_string(contents.size()) +
                     " bytes passes " + limit + "; it is left as it was");
            return false;
        }
        static std::atomic<unsigned> counter{0};
        const std::string stem = Stem(s->place.name) + kTempMark + std::to_string(getpid()) + ".";
        for (int attempt = 0; attempt < 16 && !fd.Ok(); attempt++) {
            temp = stem + std::to_string(++counter);
            // A new file gets 0666 less the umask, as from any program; a replacement gets the
            // old file's mode below.
            fd.Reset(FaultDue(Op::SaveCopy)
                         ? -1
                         : openat(folder, temp.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  s->existed ? 0600 : 0666));
            if (!fd.Ok() && errno != EEXIST)
                break;
        }
        made = fd.Ok();
        if (!fd.Ok()) {
            Tell(why, s->file, Errno("cannot be replaced: no temporary file beside it"));
            return false;
        }
        std::string reason;
        bool ok = true;
        if (s->existed) {
            struct stat now {};
            // Owner and group first: changing them may clear set-id bits, which the mode
            // then puts back.
            if (fstat(fd.Get(), &now) != 0 ||
                ((now.st_uid != s->old.st_uid || now.st_gid != s->old.st_gid) &&
                 fchown(fd.Get(), s->old.st_uid, s->old.st_gid) != 0)) {
                reason = Errno("cannot be replaced keeping its owner and group");
                ok = false;
            } else if (fchmod(fd.Get(), s->old.st_mode & 07777) != 0) {
                reason = Errno("cannot be replaced keeping its mode");
                ok = false;
            }
        }
        if (ok && (FaultDue(Op::ProfileWrite) ||
                   !(posix::WriteAll(fd.Get(), contents.data(), contents.size()) &&
                     fsync(fd.Get()) == 0))) {
            reason = Errno("cannot be written");
            ok = false;
        }
        if (close(fd.Release()) != 0 && ok) {
            reason = Errno("cannot be written");
            ok = false;
        }
        // Only those the lock file's rules allow could have replaced it, but whoever did may let
        // another saver in beside this one: a save that no longer holds the file's lock is
        // refused rather than replacing what that saver wrote.
        if (ok && !s->lock.StillHeld(folder)) {
            reason = "cannot be replaced: its lock file was replaced during the save";
            ok = false;
        }
        if (ok && (FaultDue(Op::FileReplace) ||
                   renameat(folder, temp.c_str(), folder, s->place.name.c_str()) != 0)) {
            reason = Errno("cannot be replaced");
            ok = false;
        }
        if (!ok) {
            unlinkat(folder, temp.c_str(), 0);
            Tell(why, s->file, reason + "; it is left as it was");
            return false;
        }
        // The rename is durable once the folder is synced.
        fsync(folder);
        s->changed = false;
        s->existed = true;
        return true;
    } catch (...) {
        if (made)
            unlinkat(folder, temp.c_str(), 0);
        Tell(why, s->file, "cannot be replaced: out of memory");
        return false;
    }
}

void ProfileClose(ProfileSession* s) {
    delete s; // releases the lock and the folder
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
        Place place;
        if (!file || !*file || Resolve(file, &place, &why) != Found::Yes || place.dangling ||
            ReadPlace(place, &text, &why, &st) != Load::Ok)
            text.clear(); // a file that cannot be read reads as a missing one
        const ProfileEncoding encoding = DetectProfileEncoding(text);
        return posix::ProfileText(DecodeProfileFile(std::move(text), encoding))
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
    if (ProfileEntryInjects(section, key, value))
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
