// The host kit plays the host, so it opens libraries with the operating system's own loader
// (LoadLibraryA on Windows, dlopen elsewhere): hostkit/posix/Library.cpp,
// hostkit/win32/Library.cpp.
#pragma once

#include <string>

namespace mdac::testbed {

// Null on failure, with the reason in *error: the file, and what the platform tells of the
// cause. global: the library's symbols serve libraries loaded later (posix only).
void* OpenLibrary(const std::string& path, bool global, std::string* error);
void* LibrarySymbol(void* handle, const char* name); // null when absent
void CloseLibrary(void* handle);

} // namespace mdac::testbed
