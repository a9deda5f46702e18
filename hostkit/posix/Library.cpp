// Libraries on Linux: dlopen.
#include "LibraryOs.h"

#include <dlfcn.h>

namespace mdac::testbed {

// Wraps the dynamic loader: the handle from OpenLibrary serves LibrarySymbol until CloseLibrary,
// and RTLD_NOW makes unresolved functions fail at opening.
void* OpenLibrary(const std::string& path, bool global, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (!handle) {
        // dlerror clears its message once read, so it is called once.
        const char* e = dlerror();
        if (error)
            *error = e ? e : ("dlopen(" + path + ") failed");
    }
    return handle;
}

void* LibrarySymbol(void* handle, const char* name) {
    return dlsym(handle, name);
}

void CloseLibrary(void* handle) {
    dlclose(handle);
}

} // namespace mdac::testbed
