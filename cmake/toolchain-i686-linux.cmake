# 32-bit Linux build on an x86_64 host (needs g++-multilib).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# Double arithmetic in SSE2 registers, rounded to double at every step as on x86_64, instead of
# in x87 registers whose precision the host process sets (see README, "Floating point").
set(MDAC_FP_FLAGS "-msse2 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "-m32 ${MDAC_FP_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "-m32 ${MDAC_FP_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(MDAC_BUILD_GTEST_FROM_SOURCE ON CACHE BOOL "" FORCE)
