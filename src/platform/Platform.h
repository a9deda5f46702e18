// Platform layer: everything the driver needs from the operating system.
//
// Nothing above this layer calls an operating-system function. The win32 implementation
// forwards to the Windows functions named beside each call; the posix implementation behaves
// like them, so that several client processes share one service the same way on both systems
// and a settings file moves between machines unchanged. Every call reports failure through its
// result; none throws and none crashes on a null or malformed argument.
#pragma once

#include <cstdint>

namespace mdac::plat {

struct Mutex;   // opaque named mutex handle
struct Mapping; // opaque named shared-memory mapping handle

// Why a call failed, for the log: one line naming the object or file and the reason.
struct Failure {
    char text[320] = {};
};

// Named mutex (Windows: CreateMutexA(NULL, FALSE, name), WaitForSingleObject(INFINITE),
// ReleaseMutex, CloseHandle). Every process that opens the same name reaches the same mutex.
// It is recursive for the owning thread, and when its owner ends without releasing it the next
// waiter gets it with the result Abandoned. A null name gives a mutex private to the process.
// Create or open; not owned by the creator; null on failure, with the reason in why (optional).
// posix: processes share a named mutex whatever their PID namespaces and word sizes, as long as
// they share /dev/shm; one made by an earlier version of the driver (a pthread mutex) is refused
// with the reason.
// posix: in a child made by fork the mutexes and named mappings it inherited are not its own:
// waits fail, releases answer "not the owner", no new view is mapped; closing them is harmless
// and changes nothing of the parent's. Views already mapped stay mapped.
Mutex* MutexCreate(const char* name, Failure* why = nullptr);
enum class WaitResult { Acquired, Abandoned, Failed };
WaitResult MutexWait(Mutex* m); // infinite wait; the caller owns the mutex unless Failed
bool MutexRelease(Mutex* m);    // false when the calling thread does not own it
// The release of a hold the caller knows it has: m is not null and the calling thread took it
// with a MutexWait that did not fail and has not released that hold since. Skips the ownership
// check MutexRelease makes.
void MutexReleaseHeld(Mutex* m);
void MutexClose(Mutex* m); // null is ignored

// Named shared memory (Windows: CreateFileMappingA on the paging file with PAGE_READWRITE and
// ERROR_ALREADY_EXISTS, MapViewOfFile(FILE_MAP_ALL_ACCESS), UnmapViewOfFile, CloseHandle).
// The area lives while any process holds a handle; the opener after the last holder closed it
// (or died) creates it afresh. A new area reads as zeros; an existing one keeps its size.
// alreadyExisted may be null. Size 0 fails; why (optional) then says which area and why.
// posix: a new area's pages are reserved when it is made, so an area that finds no room (a
// full /dev/shm) fails here instead of ending the process with SIGBUS at its first write.
Mapping* MappingCreate(const char* name, uint32_t size, bool* alreadyExisted,
                       Failure* why = nullptr);
void* MappingMapView(Mapping* m); // the whole area, read-write; null on failure
void MappingUnmapView(Mapping* m, void* view);
void MappingClose(Mapping* m); // null is ignored; views stay valid until unmapped

// Private-profile settings files (Windows: GetPrivateProfileStringA,
// WritePrivateProfileStringA, and WritePrivateProfileStringA(NULL, NULL, NULL, file)).
// A file name is a path relative to the working directory; use one with a separator, since
// Windows looks for a bare name in its own directory. A null file name reads the default and
// fails to write.
// Returns the number of characters copied to buffer (without the terminating NUL), as Windows.
uint32_t ProfileRead(const char* section, const char* key, const char* defaultValue, char* buffer,
                     uint32_t size, const char* file);
// A null value deletes the key, a null key deletes the section; false when the file cannot be
// written. Also false, where Windows would write it and change the file's meaning: on posix a
// line break in any part, an '=' in the key or a key that reads as "[header]"; on Windows a
// string longer than 32766 characters, which the Windows function cannot take.
bool ProfileWrite(const char* section, const char* key, const char* value, const char* file);
void ProfileFlush(const char* file); // everything written so far reaches the disk

// One load or one save of a settings file as a whole. Every load and save of the same file
// through these calls, in any process, takes the file's lock for its duration, so a save is
// re-read, changed and replaced while no other saver can come in between, and a load sees one
// version of the file. Only a regular file (or a missing one) is opened, and opening never
// blocks. Changes of a save are kept until ProfileSaveCommit, which replaces the whole file in
// one step: a reader, or a save killed half-way, sees the old file or the new one, never a mix.
// Stale temporary files that a killed saver left beside the file are removed by the next save.
struct ProfileSession;
enum class ProfileOpenMode { Load, Save };
// Null on failure (why says which file and why): not a regular file, a read-only file (a save
// refuses it as Windows does), a file owned by another user (a save would take it over), or
// its lock could not be had. A missing file opens: loads read the defaults, a save creates it.
ProfileSession* ProfileOpen(const char* file, ProfileOpenMode mode, Failure* why = nullptr);
// As ProfileRead, on the version of the file the session holds (with the session's changes).
uint32_t ProfileSessionRead(ProfileSession* s, const char* section, const char* key,
                            const char* defaultValue, char* buffer, uint32_t size);
// As ProfileWrite (section and key required), kept in the session; false when refused.
bool ProfileSessionWrite(ProfileSession* s, const char* section, const char* key,
                         const char* value);
// Replaces the file with the session's version, keeping its owner and mode; false when it could
// not, and then the file is as it was. Without changes nothing is written.
bool ProfileSaveCommit(ProfileSession* s, Failure* why = nullptr);
void ProfileClose(ProfileSession* s); // releases the lock; changes not committed are dropped

// Dynamic libraries (Windows: LoadLibraryA, GetProcAddress, FreeLibrary). On posix a name
// containing '/' is a path used as is; any other name becomes lib<name>.so unless it already
// ends in .so, and is looked for on the loader's search path. On both, a bare name (no folder)
// that the loader's search does not find is then looked for in the driver's own folder.
void* LibraryLoad(const char* name); // the platform's own handle (HMODULE / dlopen) or null
void* LibrarySymbol(void* lib, const char* name);
void LibraryFree(void* lib);

void SleepMs(uint32_t ms);

// The host's log function ZABI_print(level, source, message). Windows: imported from ZAB.DLL.
// posix: looked up in the process at run time; when the host does not provide it, the line
// goes to standard error as "<level> [source] message".
void HostPrint(int32_t level, const char* source, const char* message);

} // namespace mdac::plat
