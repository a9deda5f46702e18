// Private-profile settings files on posix: the Windows format and rules (profile_text.h) on
// files that are replaced whole, so a reader or a crash never meets a half-written file.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/profile_codec.h"
#include "platform/posix/profile_text.h"
#include "platform/posix/write_all.h"

namespace mdac::plat {

namespace {

// Far beyond any settings file; a larger one is treated as unreadable rather than loaded: reads
// give the defaults and writes fail, leaving it as it is.
constexpr off_t kMaxFileSize = 64 << 20;

enum class Load { Ok, Missing, Error };

Load ReadWhole(const std::string& path, std::string* out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Load::Missing : Load::Error;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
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

// The file a write replaces: through a symbolic link, the file it points to, so that the link
// stays a link.
std::string Target(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            std::string resolved = real;
            std::free(real);
            return resolved;
        }
    }
    return path;
}

std::string Folder(const std::string& path) {
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// Writes the new contents to a temporary file beside the target and renames it over the
// target: readers see the old file or the new one, never a part.
bool ReplaceFile(const std::string& path, const std::string& contents) {
    const std::string target = Target(path);
    struct stat old {};
    const bool existed = stat(target.c_str(), &old) == 0;
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
        temp = target + ".tmp" + std::to_string(getpid()) + "." + std::to_string(++counter);
        // 0666 less the umask for a new file, as any program creating a file.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = (!existed || fchmod(fd, old.st_mode & 07777) == 0) && WriteAll(fd, contents);
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), target.c_str()) == 0)
        return true;
    unlink(temp.c_str());
    return false;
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

// Threads of one process write one file in turn; another process's write in between can still
// be lost, as with the Windows functions.
std::mutex& WriteLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

uint32_t ProfileRead(const char* section, const char* key, const char* defaultValue, char* buffer,
                     uint32_t size, const char* file) {
    if (!buffer || size == 0)
        return 0;
    try {
        std::string text;
        if (!file || !*file || ReadWhole(file, &text) != Load::Ok)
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
    try {
        std::lock_guard<std::mutex> guard(WriteLock());
        std::string text;
        Load load = ReadWhole(file, &text);
        if (load == Load::Error)
            return false;
        const posix::ProfileEncoding encoding = posix::DetectProfileEncoding(text);
        posix::ProfileText profile(posix::DecodeProfileFile(std::move(text), encoding));
        bool changed = !key     ? profile.DeleteSection(section)
                       : !value ? profile.DeleteKey(section, key)
                                : profile.SetValue(section, key, value);
        // Deleting what is not there, or storing the value already stored, leaves the file
        // untouched (and creates no file).
        std::string contents;
        return !changed || (posix::EncodeProfileFile(profile.Text(), encoding, &contents) &&
                            ReplaceFile(file, contents));
    } catch (...) {
        return false;
    }
}

void ProfileFlush(const char* file) {
    if (!file || !*file)
        return;
    try {
        const std::string target = Target(file);
        int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        fsync(fd);
        close(fd);
        // The rename that put the file in place is durable once its folder is synced.
        int dir = open(Folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
    } catch (...) {
    }
}

} // namespace mdac::plat
