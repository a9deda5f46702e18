/* Stand-in for the host framework library that provides ZABI_print (ZAB.DLL on Windows, where
 * the driver imports it; libzab.so on Linux, where the driver looks it up at run time). It keeps the last message so that tests can check what the driver logged. */
#include <stdint.h>
#include <string.h>

#ifdef _WIN32
#define ZAB_EXPORT __declspec(dllexport)
#define ZAB_CDECL __cdecl
#else
#define ZAB_EXPORT __attribute__((visibility("default")))
#define ZAB_CDECL
#endif

static char g_last[512];
static int32_t g_lastLevel = -1;
static int32_t g_count;

ZAB_EXPORT int32_t ZAB_CDECL ZABI_print(int32_t level, const char* source, const char* message) {
    size_t n = 0;
    g_lastLevel = level;
    g_count++;
    g_last[0] = '\0';
    if (source) {
        n = strlen(source);
        if (n > 200)
            n = 200;
        memcpy(g_last, source, n);
        g_last[n++] = '|';
        g_last[n] = '\0';
    }
    if (message)
        strncat(g_last, message, sizeof g_last - n - 1);
    return 0;
}

/* Test access: copies the last "source|message" into buf and returns its level (-1: none). */
ZAB_EXPORT int32_t ZAB_CDECL ZABTEST_last(char* buf, uint32_t size, int32_t* count) {
    if (buf && size) {
        strncpy(buf, g_last, size - 1);
        buf[size - 1] = '\0';
    }
    if (count)
        *count = g_count;
    return g_lastLevel;
}
