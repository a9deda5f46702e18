/* Host side of the driver: the four exports, the side-command table and its records, register
 * access through the host callback, the init-data key list and the module object's interface. */
#ifndef MDACVELMAR_SIDE_H
#define MDACVELMAR_SIDE_H

#include <mdacvelmar/types.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Side-command indexes for SIDE_entry(module, NULL, index, record); valid indexes are 0 to
 * SIDECMD_COUNT - 1. An index outside them, or one without a handler (9, 10, 19-47), returns
 * ERR_CMD_UNSUPPORTED and does nothing; 2, 3, 12, 13, 16 and 17 do nothing and return
 * STATUS_OK, 6 does nothing and returns SIDE_OK. A side command that reads a record or the
 * module and gets a null pointer returns ERR_NULL_PTR and does nothing. Order: SIDECMD_INIT,
 * SIDECMD_GETSRVLIST, SIDECMD_SETSRVLIST, then commands, then SIDECMD_CLEANUP. */

/* Record SideInitParams, in. Installs the register callback and its context, names the module;
 * a module whose identification gave no pid takes the word at SIDE_HOST_CONTEXT_ID_OFFSET of
 * the context. Send it before SIDECMD_SETSRVLIST. STATUS_OK. */
#define SIDECMD_INIT 0
/* No record (not read). Destroys the module; the pointer is dead afterwards. STATUS_OK. */
#define SIDECMD_CLEANUP 1
/* Record SideInfoParams, in: a pointer to a SideModuleInfo whose size word the caller sets.
 * A size below SIDE_MODULE_INFO_MIN_SIZE: ERR_BUF_TOO_SMALL, nothing written. */
#define SIDECMD_GETINFO 4
/* Record SideNameParams, in. Stores nothing. SIDE_OK for a non-empty name, ERR_EMPTY_NAME for
 * an empty one. */
#define SIDECMD_CHECKNAME 5
/* Record SideCountParams: capacity in, *count out (always 0 for this module). Capacity below
 * the count: ERR_BUF_TOO_SMALL after the count is written. */
#define SIDECMD_GETCOUNT 7
/* Record SideVersionParams, in: a pointer to a SideVersionInfo whose version word receives
 * SIDE_VERSION_WORD (out) and whose zero word receives 0. */
#define SIDECMD_GETVERSION 8
/* Record SideCtrlParams, in/out: sends one service command (codes in mdacvelmar/dac.h) to the
 * service whose slot number the handle carries. Returns the command's status; a slot that no
 * published service has returns ERR_NOT_SUPPORTED. */
#define SIDECMD_CTRL 11
/* Record SrvListParams, in (count out): entry i names and numbers service i and opens its
 * shared state (named mutex and shared area, one per service name and module pid). Count is
 * written first; capacity below it: ERR_BUF_TOO_SMALL, nothing else changed. The attribute word
 * of an entry is not read. */
#define SIDECMD_SETSRVLIST 14
/* Record SrvListParams, count and entries out: the module's services, in order. Count is written
 * first; capacity below it: ERR_BUF_TOO_SMALL, no entry written. */
#define SIDECMD_GETSRVLIST 15
/* Record SideCheckCmdParams, in. STATUS_OK when the service with that slot number (a full
 * 32-bit comparison) answers the code, whatever the access mode; else ERR_NOT_SUPPORTED. */
#define SIDECMD_CHECKCMD 18
#define SIDECMD_COUNT 48

/* Minimum size word of a SideModuleInfo, the model name and the version word it reports. */
#define SIDE_MODULE_INFO_MIN_SIZE 280u
#define SIDE_MODEL_NAME "EKODACVelmar"
#define SIDE_VERSION_WORD 0x00010000u

/* Register operation codes of the host callback; the driver uses no others. RegReadDir and
 * RegReadInd: the host puts the content of direct / indirect register reg into val.
 * RegWriteDirBuf: the host writes the bytes bytes at buf to direct register reg (sample data).
 * RegWriteInd: the host writes val into indirect register reg. */
enum RegOp { RegReadDir = 0, RegReadInd = 2, RegWriteDirBuf = 5, RegWriteInd = 6 };

#pragma pack(push, 1)

/* One register request handed to the host callback; fields an operation does not use are 0.
 * 24 bytes on 32-bit hosts, 28 on 64-bit ones. */
typedef struct RegAccess {
    uint32_t slot;  /* in: slot number of the requesting service (SIDECMD_SETSRVLIST) */
    uint32_t unit;  /* in: unit number, always 0 to 15 */
    uint32_t reg;   /* in: register number */
    uint32_t val;   /* in for writes; out for reads, 0 on entry */
    void* buf;      /* in: data buffer (RegWriteDirBuf only), the caller's, untouched */
    uint32_t bytes; /* in: bytes at buf (RegWriteDirBuf only) */
} RegAccess;

/* The host's register-access function: (host context, always 0, operation code, request).
 * Returns 0 on success. A nonzero status ends the unit search (the unit counts as absent) and
 * is returned by the rate commands; everywhere else the driver goes on with val as the host
 * left it. Called on the thread that sent the command, with the service's mutex held. */
typedef uint32_t(MDAC_CDECL* HostCallback)(void* hostContext, uint32_t zero, uint32_t op,
                                           RegAccess* access);

/* The host context is opaque to the driver and handed back as the callback's first argument.
 * When the module's identification gives no pid, SIDECMD_INIT reads a 32-bit identification
 * number at this byte offset of it (so the object has at least 52 bytes); a null context is
 * allowed and gives none. The driver reads nothing else of it. */
#define SIDE_HOST_CONTEXT_ID_OFFSET 48

/* SIDECMD_INIT, in; 40 bytes on 32-bit hosts, 48 on 64-bit ones. */
typedef struct SideInitParams {
    void* hostContext;     /* handed back to every callback call */
    HostCallback callback; /* register access; until it is installed no access reaches a host */
    char name[32];         /* becomes the module's name, at most 31 characters (cut) */
} SideInitParams;

/* SIDECMD_GETINFO: the record is a single pointer to a SideModuleInfo, which the driver clears
 * from byte 8 up to its size word and fills (out). */
typedef struct SideModuleInfo {
    uint32_t size;       /* set by the caller, at least 280 */
    uint32_t reserved;   /* left as the caller set it */
    uint32_t typeCode;   /* module type code, 0 to 0xFFFF */
    char modelName[148]; /* "EKODACVelmar" */
    uint32_t version;    /* 0x00010000 */
    uint32_t zero;
    uint8_t rest[112]; /* cleared; a larger record is cleared up to its size word */
} SideModuleInfo;

typedef struct SideInfoParams {
    SideModuleInfo* info;
} SideInfoParams;

/* SIDECMD_CHECKNAME, in. */
typedef struct SideNameParams {
    uint32_t reserved; /* not read */
    const char* name;  /* NUL-terminated name to check */
} SideNameParams;

/* SIDECMD_GETCOUNT. */
typedef struct SideCountParams {
    uint32_t reserved; /* not read */
    uint32_t capacity; /* in */
    uint32_t* count;   /* in: where the count (out) goes */
} SideCountParams;

/* SIDECMD_GETVERSION: bytes 12-15 receive the version word, bytes 16-19 zero. */
typedef struct SideVersionInfo {
    uint8_t reserved[12];
    uint32_t version;
    uint32_t zero;
} SideVersionInfo;

typedef struct SideVersionParams {
    SideVersionInfo* info;
} SideVersionParams;

/* SIDECMD_CTRL; 16 bytes on 32-bit hosts, 20 on 64-bit ones. The handle carries the slot
 * number in bits 16-21 and the access mode in bits 23-24 (SIDE_HANDLE); other bits are
 * ignored. */
typedef struct SideCtrlParams {
    uint32_t handle;   /* in */
    uint32_t reserved; /* not read */
    uint32_t code; /* in: service command code; may be replaced on return (never by this module) */
    void* params;  /* in: the command's record; may be replaced on return (never by this module) */
} SideCtrlParams;

#define SIDE_HANDLE(slot, mode) ((((uint32_t)(slot)&0x3Fu) << 16) | (((uint32_t)(mode)&3u) << 23))

/* Access mode 2, for clients that only look: it may send the four standard commands, every
 * DAC_CMD_GET_* and DAC_CMD_WRITE_INI; any other command answers ERR_NOT_PERMITTED at once,
 * without waiting for the service's lock. Modes 0, 1 and 3 may send every command. */
#define SIDE_ACCESS_READ_ONLY 2u

/* SIDECMD_SETSRVLIST (in) and SIDECMD_GETSRVLIST (out): one service, 24 bytes. */
typedef struct SrvListEntry {
    char name[16];       /* service name, at most 15 characters; names the shared objects */
    uint32_t attributes; /* DAC_SRV_ATTRIBUTES; not read by SIDECMD_SETSRVLIST */
    uint32_t slotNumber; /* 0 to 63 to be reachable by a handle; 0xFFFFFFFF until assigned */
} SrvListEntry;

typedef struct SrvListParams {
    uint32_t capacity;     /* in: entries the array holds */
    uint32_t count;        /* out: number of services the module has */
    SrvListEntry* entries; /* the array; may be null when the module has no service */
} SrvListParams;

/* SIDECMD_CHECKCMD, in. */
typedef struct SideCheckCmdParams {
    uint32_t slotNumber; /* the service's slot number */
    uint32_t reserved;   /* not read */
    uint32_t code;       /* service command code */
} SideCheckCmdParams;

/* One init-data key for SIDE_initData, 292 bytes; docs/HOST-GUIDE.md lists the keys. Names
 * match without regard to case; the first entry of a name counts. An entry named "#begin"
 * opens a block (blocks nest) that "#end" closes: keys inside are hidden, except "dlgtype". */
typedef struct InitDataEntry {
    char name[32];   /* NUL-terminated key name */
    char value[260]; /* NUL-terminated value: a number (decimal, 0x hex, 0 octal), empty = none */
} InitDataEntry;

#pragma pack(pop)

/* The module object. Hosts may call its five operations directly through its table. */
typedef struct SideModule SideModule;

typedef struct SideModuleVtbl {
    void(MDAC_THISCALL* Destroy)(SideModule* self);
    void(MDAC_THISCALL* ListServices)(SideModule* self, SrvListEntry* entries);
    StatusWord(MDAC_THISCALL* RouteCommand)(SideModule* self, uint32_t handle, uint32_t code,
                                            void* params, uint32_t* reply);
    StatusWord(MDAC_THISCALL* IsSrvCmdSupported)(SideModule* self, uint32_t slotNumber,
                                                 uint32_t code);
    StatusWord(MDAC_THISCALL* AccessRegister)(SideModule* self, uint32_t op, RegAccess* access);
} SideModuleVtbl;

#ifdef __cplusplus
} /* extern "C" */

/* C++ view of the same object: exactly these five virtual slots, in this order. Slot 0 is one
 * destroy operation (no virtual destructor, whose two entries would shift the others). */
struct SideModule {
    virtual void Destroy() = 0;
    virtual void ListServices(SrvListEntry* entries) = 0;
    virtual StatusWord RouteCommand(uint32_t handle, uint32_t code, void* params,
                                    uint32_t* reply) = 0;
    virtual StatusWord IsSrvCmdSupported(uint32_t slotNumber, uint32_t code) = 0;
    virtual StatusWord AccessRegister(uint32_t op, RegAccess* access) = 0;

protected:
    ~SideModule() = default;
};

extern "C" {
#else
struct SideModule {
    const SideModuleVtbl* vtbl;
};
#endif

/* Creation: on success the module type code (0 to 0xFFFF; 0xFFFF when the identification data
 * gives none), else a negative status word and *out is not written: ERR_NULL_PTR (out null),
 * ERR_FAILED (the init keys "pid", "eko" or "ver" do not match the identification data),
 * ERR_NO_MEMORY. idData is the identification tag stream or null. SIDE_initAuto's report is
 * null or a buffer of at least 128 bytes for "type=0x%X\nversion=0x%X\npid=0x%X\n"; its last
 * argument is not read. keyList may be null when keyCount is 0 or less. */
MDAC_API int32_t MDAC_CDECL SIDE_initData(SideModule** out, const void* idData,
                                          const InitDataEntry* keyList, int32_t keyCount);
MDAC_API int32_t MDAC_CDECL SIDE_initAuto(SideModule** out, const void* idData, char* report,
                                          void* reserved);
MDAC_API StatusWord MDAC_CDECL SIDE_entry(SideModule* module, void* reserved, int32_t index,
                                          void* params);
/* Called by the property-dialog library, not by the host: applies an edited property block (the
 * one INFO_InitPages received) to the service. Takes no lock. STATUS_OK whatever applying gave;
 * ERR_NULL_PTR when an argument is null. */
MDAC_API StatusWord MDAC_CDECL SIDE_propDlg(SideModule* module, void* service, void* propBlock);

typedef int32_t(MDAC_CDECL* SIDE_initData_fn)(SideModule**, const void*, const InitDataEntry*,
                                              int32_t);
typedef int32_t(MDAC_CDECL* SIDE_initAuto_fn)(SideModule**, const void*, char*, void*);
typedef StatusWord(MDAC_CDECL* SIDE_entry_fn)(SideModule*, void*, int32_t, void*);
typedef StatusWord(MDAC_CDECL* SIDE_propDlg_fn)(SideModule*, void*, void*);

/* The host's log function, imported from ZAB.DLL on Windows (the DLL does not load without
 * it). On Linux the driver looks ZABI_print up in the process (dlsym(RTLD_DEFAULT)): export it
 * from the host program (-rdynamic) or a library loaded with RTLD_GLOBAL; without it lines go
 * to standard error. Level 3 is an error; source is the tag "EKOINI". */
typedef int32_t(MDAC_CDECL* ZABI_print_fn)(int32_t level, const char* source, const char* message);

/* Record layouts: packed; pointers have the platform's size, every other field its given width. */
#define MDAC_P MDAC_PTR_SIZE
MDAC_STATIC_ASSERT(sizeof(RegAccess) == 20 + MDAC_P, "RegAccess size");
MDAC_STATIC_ASSERT(offsetof(RegAccess, buf) == 16, "RegAccess.buf");
MDAC_STATIC_ASSERT(offsetof(RegAccess, bytes) == 16 + MDAC_P, "RegAccess.bytes");
MDAC_STATIC_ASSERT(offsetof(SideInitParams, callback) == MDAC_P, "SideInitParams.callback");
MDAC_STATIC_ASSERT(offsetof(SideInitParams, name) == 2 * MDAC_P, "SideInitParams.name");
MDAC_STATIC_ASSERT(offsetof(SideModuleInfo, typeCode) == 8, "SideModuleInfo.typeCode");
MDAC_STATIC_ASSERT(offsetof(SideModuleInfo, modelName) == 12, "SideModuleInfo.modelName");
MDAC_STATIC_ASSERT(offsetof(SideModuleInfo, version) == 160, "SideModuleInfo.version");
MDAC_STATIC_ASSERT(offsetof(SideModuleInfo, zero) == 164, "SideModuleInfo.zero");
MDAC_STATIC_ASSERT(sizeof(SideModuleInfo) == 280, "SideModuleInfo size");
MDAC_STATIC_ASSERT(offsetof(SideNameParams, name) == 4, "SideNameParams.name");
MDAC_STATIC_ASSERT(offsetof(SideCountParams, count) == 8, "SideCountParams.count");
MDAC_STATIC_ASSERT(offsetof(SideVersionInfo, version) == 12, "SideVersionInfo.version");
MDAC_STATIC_ASSERT(sizeof(SideVersionInfo) == 20, "SideVersionInfo size");
MDAC_STATIC_ASSERT(offsetof(SideCtrlParams, code) == 8, "SideCtrlParams.code");
MDAC_STATIC_ASSERT(offsetof(SideCtrlParams, params) == 12, "SideCtrlParams.params");
MDAC_STATIC_ASSERT(sizeof(SideCtrlParams) == 12 + MDAC_P, "SideCtrlParams size");
MDAC_STATIC_ASSERT(sizeof(SrvListEntry) == 24, "SrvListEntry size");
MDAC_STATIC_ASSERT(offsetof(SrvListEntry, slotNumber) == 20, "SrvListEntry.slotNumber");
MDAC_STATIC_ASSERT(offsetof(SrvListParams, entries) == 8, "SrvListParams.entries");
MDAC_STATIC_ASSERT(sizeof(SideCheckCmdParams) == 12, "SideCheckCmdParams size");
MDAC_STATIC_ASSERT(sizeof(InitDataEntry) == 292, "InitDataEntry size");
MDAC_STATIC_ASSERT(offsetof(InitDataEntry, value) == 32, "InitDataEntry.value");
#undef MDAC_P

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MDACVELMAR_SIDE_H */
