// Private-profile settings files on Windows: the Windows profile functions, and sessions that
// take the file's lock and replace the file in one step.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/Fault.h"
#include "platform/Platform.h"
#include "platform/ProfileRules.h"
#include "platform/Text.h"

namespace mdac::plat {

namespace {
// The ANSI profile functions convert every string to UTF-16 in a counted string of at most
// 32767 characters; longer ones crash WritePrivateProfileStringA (observed under wine).
constexpr size_t kMaxProfileString = 32766;

bool Fits(const char* s) {
    return !s || std::strlen(s) <= kMaxProfileString;
}

// The characters of a full path, its terminator not counted (MAX_PATH holds the terminator).
constexpr size_t kLongestPath = MAX_PATH - 1;

// Whether the file's full path is one a Windows path can hold. The profile functions answer a
// longer one with the default when reading, but report a write of it as done (observed under
// wine, at 260 characters) though no file of that name is written.
bool PathFits(const char* file) {
    char full[MAX_PATH + 1];
    if (std::strlen(file) > kLongestPath)
        return false;
    const DWORD n = GetFullPathNameA(file, sizeof full, full, nullptr);
    return n > 0 && n <= kLongestPath;
}

// A name that no file can have ('*' is not allowed in Windows file names): reading it gives
// the default with the usual handling of blanks, quotes and buffer size.
const char kNoFile[] = ".\\*";
} // namespace

uint32_t ProfileRead(const char* section, const char* key, const char* defaultValue, char* buffer,
                     uint32_t size, const char* file) {
    if (!buffer || size == 0)
        return 0;
    char def[kMaxProfileString + 1];
    if (!Fits(defaultValue)) {
        CopyText(def, sizeof def, defaultValue, kTerminated);
        defaultValue = def;
    }
    // Windows reads win.ini for a null file name; here that reads as a missing file.
    if (!file || !*file || !Fits(file) || !Fits(section) || !Fits(key))
        file = kNoFile;
    if (!Fits(section) || !Fits(key))
        section = key = "";
    // The key list of a section (no key) is looked up without trimming the section's name, where
    // a key is looked up with it trimmed (observed under wine: " DAC" lists no key of [DAC], yet
    // reads its keys): trimmed here, so that both find the section the driver reads.
    std::string trimmed;
    if (section && !key) {
        trimmed = std::string(TrimProfileBlanks(section));
        section = trimmed.c_str();
    }
    return GetPrivateProfileStringA(section, key, defaultValue, buffer, size, file);
}

bool ProfileWrite(const char* section, const char* key, const char* value, const char* file) {
    if (!file || !*file || !Fits(section) || !Fits(key) || !Fits(value) || !PathFits(file))
        return false;
    // Windows would write these raw, and the file would then mean something else than what was
    // written; every target refuses them.
    if (section && ProfileEntryInjects(section, key, value))
        return false;
    return !FaultDue(Op::ProfileWrite) &&
           WritePrivateProfileStringA(section, key, value, file) != 0;
}

void ProfileFlush(const char* file) {
    // Its result is 0 even when the flush worked (observed), so it tells nothing.
    if (file && *file)
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, file);
}

// Sessions: the file's lock is a named mutex named by a hash of the file's full path (case
// folded, as Windows file names are); a save edits a copy of the file with the Windows
// functions and moves it over the file in one step at the commit.
namespace {
constexpr const char* kTempMark = ".~mdacsave.";

void TellFile(Failure* why, const char* file, const char* reason, DWORD error = 0) {
    if (!why)
        return;
    // A long name is shown by its two ends, so that the reason always fits the line.
    char shown[128];
    const size_t length = std::strlen(file);
    if (length > 120) {
        std::snprintf(shown, sizeof shown, "%.50s...%s", file, file + length - 60);
        file = shown;
    }
    if (error)
        std::snprintf(why->text, sizeof why->text, "settings file \"%s\" %s (error %lu)", file,
                      reason, static_cast<unsigned long>(error));
    else
        std::snprintf(why->text, sizeof why->text, "settings file \"%s\" %s", file, reason);
}

uint64_t Fnv1a(const char* s) {
    uint64_t h = 1469598103934665603ull;
    for (; *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 'a' + 'A');
        if (c == '/')
            c = '\\';
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

// The copy a save edits is "<file>.~m" beside the file: one name per file, since savers of one
// file take turns under its lock, and short, so that a save takes every full path a load takes
// but the three characters of the mark (256 of the 259 a Windows path holds). Copies of
// earlier versions were "<file>.~mdacsave.<pid>.<n>"; the stale-copy sweep removes both.
constexpr const char* kCopyMark = ".~m";
constexpr size_t kCopySuffix = 3;

bool SameTarget(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x == '/')
            x = '\\';
        if (y == '/')
            y = '\\';
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Copies that savers which died left beside the file; no living saver has one, since the
// caller holds the file's lock.
void RemoveStaleCopies(const char* target) {
    char copy[MAX_PATH + 1];
    if (std::snprintf(copy, sizeof copy, "%s%s", target, kCopyMark) <=
        static_cast<int>(kLongestPath)) {
        SetFileAttributesA(copy, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(copy);
    }
    char pattern[MAX_PATH + 32];
    std::snprintf(pattern, sizeof pattern, "%s%s*", target, kTempMark);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(pattern, &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    char folder[MAX_PATH + 1];
    CopyText(folder, sizeof folder, target, MAX_PATH + 1);
    if (char* cut = std::strrchr(folder, '\\'))
        cut[1] = '\0';
    do {
        char stale[2 * MAX_PATH + 2];
        std::snprintf(stale, sizeof stale, "%s%s", folder, found.cFileName);
        SetFileAttributesA(stale, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(stale);
    } while (FindNextFileA(find, &found));
    FindClose(find);
}
} // namespace

struct ProfileSession {
    ProfileSession* outer = nullptr; // the session opened before this one in its thread
    ProfileOpenMode mode = ProfileOpenMode::Load;
    char file[MAX_PATH + 1] = {};   // as given
    char target[MAX_PATH + 1] = {}; // full path
    char temp[MAX_PATH + 1] = {};   // the copy a save edits; empty until the first change
    HANDLE lock = nullptr;
    bool existed = false;
    bool missing = false; // a load of a file that is not there reads the defaults
};

namespace {
// The sessions open in this thread, innermost first. The file's mutex is recursive, so a load
// or save that a register callback starts on the file it is being called from would come in;
// it is refused at once instead, since it would edit another copy of the file than the one the
// outer save replaces it with.
thread_local ProfileSession* tOpenSessions = nullptr;

void Unlist(ProfileSession* s) {
    for (ProfileSession** p = &tOpenSessions; *p; p = &(*p)->outer) {
        if (*p == s) {
            *p = s->outer;
            return;
        }
    }
}
} // namespace

ProfileSession* ProfileOpen(const char* file, ProfileOpenMode mode, Failure* why) {
    if (!file || !*file) {
        TellFile(why, "", "has no name");
        return nullptr;
    }
    auto* s = new (std::nothrow) ProfileSession();
    if (!s) {
        TellFile(why, file, "cannot be opened: out of memory");
        return nullptr;
    }
    s->mode = mode;
    CopyText(s->file, sizeof s->file, file, kTerminated);
    const bool save = mode == ProfileOpenMode::Save;
    // A name whose full path passes what the Windows file functions take names no file: the
    // profile functions would read the defaults (or write a file of another name), so loads
    // and saves refuse it alike.
    DWORD n = std::strlen(file) > kLongestPath
                  ? 0
                  : GetFullPathNameA(file, sizeof s->target, s->target, nullptr);
    if (n == 0 || n > kLongestPath) {
        char reason[160];
        std::snprintf(reason, sizeof reason,
                      "is a name no file can have: its full path is longer than the %lu "
                      "characters a Windows path holds",
                      static_cast<unsigned long>(kLongestPath));
        TellFile(why, file, reason);
        delete s;
        return nullptr;
    }
    // The copy a save edits lies beside the file and is written by the profile functions: the
    // file's full path must leave room for the copy's mark.
    if (save && n + kCopySuffix > kLongestPath) {
        char reason[160];
        std::snprintf(reason, sizeof reason,
                      "has a full path of %lu characters; a save needs at most %lu, to name its "
                      "copy beside the file within the %lu characters of a path",
                      static_cast<unsigned long>(n),
                      static_cast<unsigned long>(kLongestPath - kCopySuffix),
                      static_cast<unsigned long>(kLongestPath));
        TellFile(why, file, reason);
        delete s;
        return nullptr;
    }
    for (ProfileSession* open = tOpenSessions; open; open = open->outer) {
        if (SameTarget(open->target, s->target)) {
            TellFile(why, file,
                     "is already being saved or loaded in this thread (a load or save started "
                     "from within another)");
            delete s;
            return nullptr;
        }
    }
    char lockName[64];
    std::snprintf(lockName, sizeof lockName, "mdacvelmar_profile_%016llx",
                  static_cast<unsigned long long>(Fnv1a(s->target)));
    s->lock = FaultDue(Op::ProfileOpen) ? nullptr : CreateMutexA(nullptr, FALSE, lockName);
    const DWORD wait = s->lock ? WaitForSingleObject(s->lock, INFINITE) : WAIT_FAILED;
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        TellFile(why, file, "cannot be locked", GetLastError());
        if (s->lock)
            CloseHandle(s->lock);
        delete s;
        return nullptr;
    }
    auto fail = [&](const char* reason, DWORD error) {
        TellFile(why, file, reason, error);
        ReleaseMutex(s->lock);
        CloseHandle(s->lock);
        Unlist(s);
        delete s;
        return nullptr;
    };
    s->outer = tOpenSessions;
    tOpenSessions = s;
    const DWORD attributes = GetFileAttributesA(s->target);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (!IsMissing(error))
            return fail("cannot be examined", error);
        if (save && error == ERROR_PATH_NOT_FOUND)
            return fail("is in a folder that does not exist", error);
        s->missing = true;
        if (save)
            RemoveStaleCopies(s->target); // a saver may have died before its first save landed
        return s;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return fail("is not a regular file", 0);
    // Devices and pipes are not settings files; opening one for a look never blocks.
    HANDLE h = FaultDue(Op::ProfileRead)
                   ? INVALID_HANDLE_VALUE
                   : CreateFileA(s->target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail("cannot be opened", GetLastError());
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    if (type != FILE_TYPE_DISK)
        return fail("is not a regular file", 0);
    s->existed = true;
    if (save && (attributes & FILE_ATTRIBUTE_READONLY))
        return fail("is read-only", 0);
    if (save)
        RemoveStaleCopies(s->target);
    return s;
}

uint32_t ProfileSessionRead(ProfileSession* s, const char* section, const char* key,
                            const char* defaultValue, char* buffer, uint32_t size) {
    if (!buffer || size == 0)
        return 0;
    if (!s) {
        buffer[0] = '\0';
        return 0;
    }
    const char* from = s->temp[0] ? s->temp : s->missing ? kNoFile : s->target;
    return ProfileRead(section, key, defaultValue, buffer, size, from);
}

bool ProfileSessionWrite(ProfileSession* s, const char* section, const char* key,
                         const char* value) {
    if (!s || s->mode != ProfileOpenMode::Save || !section)
        return false;
    if (ProfileEntryInjects(section, key, value))
        return false;
    if (!s->temp[0]) {
        char temp[MAX_PATH + 1];
        const int len = std::snprintf(temp, sizeof temp, "%s%s", s->target, kCopyMark);
        if (len < 0 || len > static_cast<int>(kLongestPath))
            return false;
        if (s->existed && (FaultDue(Op::SaveCopy) || !CopyFileA(s->target, temp, FALSE)))
            return false;
        std::memcpy(s->temp, temp, sizeof temp);
    }
    return ProfileWrite(section, key, value, s->temp);
}

bool ProfileSaveCommit(ProfileSession* s, Failure* why) {
    if (!s || s->mode != ProfileOpenMode::Save)
        return false;
    if (!s->temp[0])
        return true; // nothing changed
    ProfileFlush(s->temp);
    if (GetFileAttributesA(s->temp) == INVALID_FILE_ATTRIBUTES) {
        s->temp[0] = '\0';
        return true; // the writes changed nothing, so no copy was made
    }
    if (FaultDue(Op::FileReplace) ||
        !MoveFileExA(s->temp, s->target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileA(s->temp);
        s->temp[0] = '\0';
        TellFile(why, s->file, "cannot be replaced; it is left as it was", error);
        return false;
    }
    s->temp[0] = '\0';
    s->existed = true;
    s->missing = false;
    return true;
}

void ProfileClose(ProfileSession* s) {
    if (!s)
        return;
    if (s->temp[0])
        DeleteFileA(s->temp);
    ReleaseMutex(s->lock);
    CloseHandle(s->lock);
    Unlist(s);
    delete s;
}

} // namespace mdac::plat
