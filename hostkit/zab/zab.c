/* Stand-in for the host framework library that provides ZABI_print (ZAB.DLL on Windows, where
 * the driver imports it; libzab.so on Linux, where the driver looks it up at run time). It keeps
 * the messages it was given so that tests can read back what the driver logged. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#define ZAB_EXPORT __declspec(dllexport)
#define ZAB_CDECL __cdecl
#else
#define ZAB_EXPORT __attribute__((visibility("default")))
#define ZAB_CDECL
#endif

/* The most recent messages, each kept as "level|source|message" (cut to fit). */
#define ZAB_KEEP 256
#define ZAB_LINE 512

static char g_lines[ZAB_KEEP][ZAB_LINE];
static char g_last[ZAB_LINE]; /* "source|message" of the last message */
static int32_t g_lastLevel = -1;
static int32_t g_count;     /* messages since the last reset */
static volatile int g_busy; /* spin lock: ZABI_print may be called from several threads */

static void Lock(void) {
    while (__atomic_exchange_n(&g_busy, 1, __ATOMIC_ACQUIRE))
        ;
}

static void Unlock(void) {
    __atomic_store_n(&g_busy, 0, __ATOMIC_RELEASE);
}

ZAB_EXPORT int32_t ZAB_CDECL ZABI_print(int32_t level, const char* source, const char* message) {
    const char* s = source ? source : "(null)";
    const char* m = message ? message : "(null)";
    Lock();
    snprintf(g_lines[g_count % ZAB_KEEP], ZAB_LINE, "%d|%s|%s", (int)level, s, m);
    snprintf(g_last, sizeof g_last, "%s|%s", s, m);
    g_lastLevel = level;
    g_count++;
    Unlock();
    return 0;
}

/* Test access: copies the last "source|message" into buf and returns its level (-1: none). */
ZAB_EXPORT int32_t ZAB_CDECL ZABTEST_last(char* buf, uint32_t size, int32_t* count) {
    int32_t level;
    Lock();
    if (buf && size) {
        strncpy(buf, g_last, size - 1);
        buf[size - 1] = '\0';
    }
    if (count)
        *count = g_count;
    level = g_lastLevel;
    Unlock();
    return level;
}

/* Number of messages since the last reset (older ones than the last ZAB_KEEP are gone). */
ZAB_EXPORT int32_t ZAB_CDECL ZABTEST_count(void) {
    int32_t n;
    Lock();
    n = g_count;
    Unlock();
    return n;
}

/* Copies message i (0 = first since the reset) as "level|source|message" into buf; returns its
 * length, or -1 when there is no such message or it is no longer kept. */
ZAB_EXPORT int32_t ZAB_CDECL ZABTEST_get(int32_t i, char* buf, uint32_t size) {
    int32_t len = -1;
    Lock();
    if (i >= 0 && i < g_count && i >= g_count - ZAB_KEEP) {
        const char* line = g_lines[i % ZAB_KEEP];
        len = (int32_t)strlen(line);
        if (buf && size) {
            strncpy(buf, line, size - 1);
            buf[size - 1] = '\0';
        }
    }
    Unlock();
    return len;
}

/* Forgets every message. */
ZAB_EXPORT void ZAB_CDECL ZABTEST_reset(void) {
    Lock();
    g_count = 0;
    g_lastLevel = -1;
    g_last[0] = '\0';
    Unlock();
}
