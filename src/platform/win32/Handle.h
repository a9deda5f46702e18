// What the Windows platform files share: the opaque handles of Platform.h are the Windows
// handles themselves.
#pragma once

#include <windows.h>

namespace mdac::plat::win32 {

inline HANDLE AsHandle(const void* p) {
    return const_cast<HANDLE>(p);
}

} // namespace mdac::plat::win32
