/* A stand-in for the host framework's ZAB.DLL, for running a host of the driver on Windows
 * without the framework: the driver imports ZABI_print from ZAB.DLL and cannot load without it.
 * It writes each log line to standard error as "<level> [source] message".
 *   i686-w64-mingw32-gcc -shared -o ZAB.dll zab_print.c
 * Put ZAB.dll beside the host program (or in a folder on PATH). */
#include <stdint.h>
#include <stdio.h>

/* cdecl, exported without decoration: the name the driver imports. */
__declspec(dllexport) int32_t
    __cdecl ZABI_print(int32_t level, const char* source, const char* message) {
    fprintf(stderr, "%d [%s] %s\n", (int)level, source ? source : "", message ? message : "");
    return 0; /* the driver ignores the value */
}
