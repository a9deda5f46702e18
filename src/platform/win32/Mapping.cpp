// Named shared memory on Windows: a mapping of the paging file; the handle is passed through as
// the opaque pointer of Platform.h.
#include <windows.h>

#include <cstdio>

#include "platform/Fault.h"
#include "platform/Platform.h"
#include "platform/win32/Handle.h"

namespace mdac::plat {

using win32::AsHandle;

Mapping* MappingCreate(const char* name, uint32_t size, bool* alreadyExisted, Failure* why) {
    if (alreadyExisted)
        *alreadyExisted = false;
    if (size == 0)
        return nullptr;
    HANDLE h = FaultDue(Op::MappingCreate) ? nullptr
                                           : CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr,
                                                                PAGE_READWRITE, 0, size, name);
    // Read at once: the next call may change the thread's last error.
    DWORD error = GetLastError();
    if (h && alreadyExisted)
        *alreadyExisted = error == ERROR_ALREADY_EXISTS;
    if (!h && why)
        std::snprintf(why->text, sizeof why->text,
                      "shared area \"%s\": CreateFileMappingA failed, error %lu", name ? name : "",
                      static_cast<unsigned long>(error));
    return static_cast<Mapping*>(h);
}

void* MappingMapView(Mapping* m) {
    return m && !FaultDue(Op::MapView) ? MapViewOfFile(AsHandle(m), FILE_MAP_ALL_ACCESS, 0, 0, 0)
                                       : nullptr;
}

void MappingUnmapView(Mapping* /*m*/, void* view) {
    if (view)
        UnmapViewOfFile(view);
}

void MappingClose(Mapping* m) {
    if (m)
        CloseHandle(AsHandle(m));
}

} // namespace mdac::plat
