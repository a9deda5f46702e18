// Kernel-object names on posix: how the names the driver gives its mutexes and mappings become
// file names in the shared-memory folder.
#pragma once

#include <string>

namespace mdac::plat::posix {

// The folder of POSIX shared memory; every named object of this layer is a file directly in it.
constexpr const char* kShmDir = "/dev/shm";
// Every object file starts with this, so that stale objects can be found and reaped.
constexpr const char* kObjectPrefix = "mdacvelmar.";

// Kinds of object. Windows keeps mutexes and mappings in one namespace; here each kind has its
// own, so a mutex and a mapping of the same name are two objects.
// The locks of settings files (one per file, named by its full path) are a third kind.
enum class ObjectKind : char { Mutex = 'm', Mapping = 'f', ProfileLock = 'p' };

// The file name (without folder) of the object `name`, or "" when Windows would refuse the name:
// null or empty, longer than 260 characters, or a '\' other than a leading "Global\" or
// "Local\" (which name the one namespace there is here). Every byte outside [A-Za-z0-9_-]
// becomes ".XX" (hex), so distinct names give distinct files and no name can leave the folder;
// a name too long for a file name is replaced by its SHA-256 under a prefix of its own.
std::string ObjectFileName(ObjectKind kind, const char* name);

// Writes why an object could not be had into `text` (room bytes), for the log:
// `<kind> "<name>" (<folder>/<fileName>) <reason>`, or `<kind> "<name>": <reason>` without a
// file name. kind: "mutex", "shared area".
void DescribeFailure(char* text, size_t room, const char* kind, const char* name,
                     const std::string& fileName, const std::string& reason);

// SHA-256 of data, as 64 lowercase hex digits.
std::string Sha256Hex(const void* data, size_t size);

} // namespace mdac::plat::posix
