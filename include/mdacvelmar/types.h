/* Basic types, calling conventions and status words of the mdacvelmar driver interface. */
#ifndef MDACVELMAR_TYPES_H
#define MDACVELMAR_TYPES_H

#include <stdint.h>

#if defined(_WIN32)
#define MDAC_CDECL __cdecl
#else
#define MDAC_CDECL
#endif

/* The module object's operations are C++ member functions: on 32-bit Windows they use the
 * thiscall convention (object in ECX), elsewhere the object is the first argument. */
#if defined(_WIN32) && defined(__i386__) && defined(__GNUC__)
#define MDAC_THISCALL __attribute__((thiscall))
#elif defined(_MSC_VER) && defined(_M_IX86) && defined(__cplusplus)
#define MDAC_THISCALL __thiscall
#else
#define MDAC_THISCALL
#endif

#if defined(MDAC_BUILDING_DRIVER) && !defined(_WIN32)
#define MDAC_API __attribute__((visibility("default")))
#else
#define MDAC_API
#endif

#ifdef __cplusplus
#define MDAC_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define MDAC_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define MDAC_PTR_SIZE ((int)sizeof(void*))

/* Status word: bits 31-30 severity (00 success, 01 warning, 11 error), bits 23-16 source
 * (3 for the side-command layer), bits 15-0 code. */
typedef uint32_t StatusWord;

#define STATUS_OK ((StatusWord)0x00000000u)
#define SIDE_OK ((StatusWord)0x00030000u)
#define WARN_NOT_APPLICABLE ((StatusWord)0x40000401u)
#define WARN_BAD_CHANNEL ((StatusWord)0x40000B00u)
#define ERR_NOT_PERMITTED ((StatusWord)0xC000010Au)
#define ERR_NULL_PTR ((StatusWord)0xC0000402u)
#define ERR_BUF_TOO_SMALL ((StatusWord)0xC0000403u)
#define ERR_CMD_UNSUPPORTED ((StatusWord)0xC0000406u)
#define ERR_FAILED ((StatusWord)0xC000040Au)
#define ERR_NOT_SUPPORTED ((StatusWord)0xC000040Du)
#define ERR_NO_MEMORY ((StatusWord)0xC0030400u)
#define ERR_EMPTY_NAME ((StatusWord)0xC0030408u)

/* Every status word above, one row each: (name, meaning, note). The name expands to its
 * value; the meaning says what the word means, the note where the driver answers it. The host
 * guide's status table, velmarctl and the host kit take names, meanings and notes from this one
 * list: MDAC_STATUS_ROWS(X) calls X(name, meaning, note) per row, MDAC_STATUSES(X) calls
 * X(name, meaning), and MdacStatusFind below looks a word up. */
#define MDAC_STATUS_LIST_(R, X, E)                                                                 \
    R(X, E, STATUS_OK, "success", "every command that did what it was asked")                      \
    R(X, E, SIDE_OK, "success (side-command layer)",                                               \
      "side command 6 and SIDECMD_CHECKNAME with a non-empty name")                                \
    R(X, E, WARN_NOT_APPLICABLE,                                                                   \
      "not applied: the operation needs a master unit, or the service does not apply it",          \
      "no master unit for a clock, rate or start-mode command; clock-source operations of this "   \
      "device")                                                                                    \
    R(X, E, WARN_BAD_CHANNEL, "the channel index is not below the module's channel count",         \
      "a gain, output-range or bias command for a channel the module does not have; nothing done") \
    R(X, E, ERR_NOT_PERMITTED, "the command is not allowed in this access mode",                   \
      "a command other than the four standard ones, DAC_CMD_GET_* and DAC_CMD_WRITE_INI, sent "    \
      "with access mode 2 (SIDE_ACCESS_READ_ONLY)")                                                \
    R(X, E, ERR_NULL_PTR, "a required parameter record is missing",                                \
      "a record (or a pointer inside one) is missing; nothing done")                               \
    R(X, E, ERR_BUF_TOO_SMALL, "the record or array is too small",                                 \
      "the size word or capacity the caller gave is below what the command writes")                \
    R(X, E, ERR_CMD_UNSUPPORTED, "the side command has no handler",                                \
      "a side-command index without a handler")                                                    \
    R(X, E, ERR_FAILED, "the operation failed",                                                    \
      "identity check failed; units not found yet; dialog library not usable; no shared area; "    \
      "a settings file that cannot be read or written")                                            \
    R(X, E, ERR_NOT_SUPPORTED, "the service or command is not supported",                          \
      "no such service or command; an operation this device does not have")                        \
    R(X, E, ERR_NO_MEMORY, "out of memory",                                                        \
      "the module object, its services or the dialog's block could not be allocated")              \
    R(X, E, ERR_EMPTY_NAME, "the name is empty", "an empty string given to SIDECMD_CHECKNAME")

/* E is always empty: pasted to the name, it keeps the name from being replaced by its value
 * before X receives it, so that X's #name gives "STATUS_OK". */
#define MDAC_STATUS_CALL3_(X, E, name, meaning, note) X(E##name, meaning, note)
#define MDAC_STATUS_CALL2_(X, E, name, meaning, note) X(E##name, meaning)
#define MDAC_STATUS_ROWS(X) MDAC_STATUS_LIST_(MDAC_STATUS_CALL3_, X, )
#define MDAC_STATUSES(X) MDAC_STATUS_LIST_(MDAC_STATUS_CALL2_, X, )

/* One row of the list as data. */
typedef struct MdacStatusInfo {
    StatusWord value;
    const char* name;    /* "ERR_FAILED" */
    const char* meaning; /* what the word means */
    const char* note;    /* where the driver answers it */
} MdacStatusInfo;

#define MDAC_STATUS_INFO_ROW_(name, meaning, note) {name, #name, meaning, note},

/* Every row of the list; *count receives their number (when count is not null). */
static inline const MdacStatusInfo* MdacStatusTable(uint32_t* count) {
    static const MdacStatusInfo rows[] = {MDAC_STATUS_ROWS(MDAC_STATUS_INFO_ROW_)};
    if (count)
        *count = (uint32_t)(sizeof rows / sizeof rows[0]);
    return rows;
}

/* The row of a status word, or a null pointer for a word the driver does not answer. */
static inline const MdacStatusInfo* MdacStatusFind(StatusWord s) {
    uint32_t n = 0, i;
    const MdacStatusInfo* rows = MdacStatusTable(&n);
    for (i = 0; i < n; ++i)
        if (rows[i].value == s)
            return &rows[i];
    return (const MdacStatusInfo*)0;
}

#define MDAC_STATUS_SEVERITY(s) (((uint32_t)(s) >> 30) & 3u)
#define MDAC_STATUS_IS_ERROR(s) (MDAC_STATUS_SEVERITY(s) == 3u)

#endif /* MDACVELMAR_TYPES_H */
