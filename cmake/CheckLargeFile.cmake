# Fails when the built 32-bit library imports a file interface of 32-bit sizes, offsets or inode
# numbers (stat, readdir, open and the like) instead of its 64-bit form (stat64, readdir64,
# open64 ...): those fail with EOVERFLOW on file systems whose inode numbers pass 32 bits.
# LIB: the library; TOOL: nm.
execute_process(COMMAND ${TOOL} -D --undefined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed on ${LIB}")
endif()
set(narrow
    open openat creat fopen freopen tmpfile
    stat fstat lstat fstatat __xstat __fxstat __lxstat __fxstatat
    readdir readdir_r scandir scandirat alphasort versionsort glob globfree ftw nftw
    lseek pread pwrite preadv pwritev ftruncate truncate mmap fallocate posix_fallocate
    posix_fadvise lockf fcntl fseeko ftello fgetpos fsetpos
    statfs fstatfs statvfs fstatvfs getrlimit setrlimit prlimit sendfile)
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found)
set(imports)
foreach(line ${lines})
    if(line MATCHES "^ *U ([^ @]+)")
        set(sym ${CMAKE_MATCH_1})
        list(APPEND imports ${sym})
        list(FIND narrow ${sym} at)
        if(at GREATER -1)
            list(APPEND found ${sym})
        endif()
    endif()
endforeach()
message(STATUS "file imports of ${LIB}: ${imports}")
if(found)
    message(FATAL_ERROR "${LIB} imports 32-bit file interfaces: ${found} (build every target with _FILE_OFFSET_BITS=64)")
endif()
