# 32-bit Windows build with mingw-w64; tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_PREFIX i686-w64-mingw32)
# The posix thread model gives std::thread/std::mutex; winpthreads is linked statically.
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${MINGW_PREFIX}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(_mdac_static "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_mdac_static}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_mdac_static}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_mdac_static}")
set(MDAC_BUILD_GTEST_FROM_SOURCE ON CACHE BOOL "" FORCE)
set(MDAC_OBJDUMP ${MINGW_PREFIX}-objdump CACHE STRING "" FORCE)
# Tests run under wine; the wrapper keeps the prefix inside the build folder.
# CMAKE_CROSSCOMPILING_EMULATOR is set by the top-level CMakeLists (a wine wrapper in the build folder).
