/* Test library for the platform layer's dynamic loading (and, on posix, a host log function
 * that the platform finds once this library is loaded globally). */
#include <stdint.h>
#include <string.h>

#ifdef _WIN32
#define PLATTEST_EXPORT __declspec(dllexport)
#else
#define PLATTEST_EXPORT __attribute__((visibility("default")))
#endif

PLATTEST_EXPORT int32_t plat_test_answer(void) {
    return 42;
}

#ifndef _WIN32
static char g_last[512];
static int32_t g_lastLevel = -1;

PLATTEST_EXPORT int ZABI_print(int32_t level, const char* source, const char* message) {
    size_t n = strlen(source);
    if (n > 200)
        n = 200;
    memcpy(g_last, source, n);
    g_last[n++] = '|';
    g_last[n] = '\0';
    strncat(g_last, message, sizeof g_last - n - 1);
    g_lastLevel = level;
    return 0;
}

/* Same contract as the Windows ZAB.DLL stand-in: "source|message" of the last line, and its
 * level (-1: none). */
PLATTEST_EXPORT int32_t ZABTEST_last(char* buf, uint32_t size, int32_t* count) {
    if (buf && size) {
        strncpy(buf, g_last, size - 1);
        buf[size - 1] = '\0';
    }
    if (count)
        *count = g_lastLevel >= 0;
    return g_lastLevel;
}
#endif
