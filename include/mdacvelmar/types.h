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

/* Every status word above with what it means, one row each: X(name, meaning). Tools take the
 * names and meanings they show from this one list. */
#define MDAC_STATUSES(X)                                                                           \
    X(STATUS_OK, "success")                                                                        \
    X(SIDE_OK, "success (side-command layer)")                                                     \
    X(WARN_NOT_APPLICABLE,                                                                         \
      "not applied: the operation needs a master unit, or the service does not apply it")          \
    X(WARN_BAD_CHANNEL, "the channel index is not below the module's channel count")               \
    X(ERR_NOT_PERMITTED, "the command is not allowed in this access mode")                         \
    X(ERR_NULL_PTR, "a required parameter record is missing")                                      \
    X(ERR_BUF_TOO_SMALL, "the record or array is too small")                                       \
    X(ERR_CMD_UNSUPPORTED, "the side command has no handler")                                      \
    X(ERR_FAILED, "the operation failed")                                                          \
    X(ERR_NOT_SUPPORTED, "the service or command is not supported")                                \
    X(ERR_NO_MEMORY, "the module object could not be allocated")                                   \
    X(ERR_EMPTY_NAME, "the name is empty")

#define MDAC_STATUS_SEVERITY(s) (((uint32_t)(s) >> 30) & 3u)
#define MDAC_STATUS_IS_ERROR(s) (MDAC_STATUS_SEVERITY(s) == 3u)

#endif /* MDACVELMAR_TYPES_H */
