/* Host side of the driver: the four exports, the side-command table and its records, register
 * access through the host callback, the init-data key list and the module object's interface. */
#ifndef MDACVELMAR_SIDE_H
#define MDACVELMAR_SIDE_H

#include <mdacvelmar/types.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Side-command indexes for SIDE_entry; valid indexes are 0 to SIDECMD_COUNT - 1. */
#define SIDECMD_INIT 0
#define SIDECMD_CLEANUP 1
#define SIDECMD_GETINFO 4
#define SIDECMD_CHECKNAME 5
#define SIDECMD_GETCOUNT 7
#define SIDECMD_GETVERSION 8
#define SIDECMD_CTRL 11
#define SIDECMD_SETSRVLIST 14
#define SIDECMD_GETSRVLIST 15
#define SIDECMD_CHECKCMD 18
#define SIDECMD_COUNT 48

/* Minimum size word of a SideModuleInfo, the model name and the version word it reports. */
#define SIDE_MODULE_INFO_MIN_SIZE 280u
#define SIDE_MODEL_NAME "EKODACVelmar"
#define SIDE_VERSION_WORD 0x00010000u

/* Register operation codes of the host callback. */
enum RegOp { RegReadDir = 0, RegReadInd = 2, RegWriteDirBuf = 5, RegWriteInd = 6 };

#pragma pack(push, 1)

/* One register request handed to the host callback. */
typedef struct RegAccess {
    uint32_t slot;  /* slot number of the requesting service */
    uint32_t unit;  /* unit number, 0 to 15 */
    uint32_t reg;   /* register number */
    uint32_t val;   /* value written, or filled in by the host on a read */
    void* buf;      /* data buffer (RegWriteDirBuf only) */
    uint32_t bytes; /* bytes at buf (RegWriteDirBuf only) */
} RegAccess;

/* The host's register-access function: (host context, always 0, operation code, request).
 * Returns 0 on success. */
typedef uint32_t(MDAC_CDECL* HostCallback)(void* hostContext, uint32_t zero, uint32_t op,
                                           RegAccess* access);

/* The host context object holds the host's identification number at this byte offset. */
#define SIDE_HOST_CONTEXT_ID_OFFSET 48

/* SIDECMD_INIT */
typedef struct SideInitParams {
    void* hostContext;
    HostCallback callback;
    char name[32];
} SideInitParams;

/* SIDECMD_GETINFO: the record is a single pointer to a SideModuleInfo. */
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

/* SIDECMD_CHECKNAME */
typedef struct SideNameParams {
    uint32_t reserved;
    const char* name;
} SideNameParams;

/* SIDECMD_GETCOUNT */
typedef struct SideCountParams {
    uint32_t reserved;
    uint32_t capacity;
    uint32_t* count;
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

/* SIDECMD_CTRL: service handle with slot number in bits 16-21 and access mode in bits 23-24. */
typedef struct SideCtrlParams {
    uint32_t handle;
    uint32_t reserved;
    uint32_t code; /* may be replaced on return */
    void* params;  /* may be replaced on return */
} SideCtrlParams;

#define SIDE_HANDLE(slot, mode) ((((uint32_t)(slot)&0x3Fu) << 16) | (((uint32_t)(mode)&3u) << 23))

/* SIDECMD_SETSRVLIST and SIDECMD_GETSRVLIST */
typedef struct SrvListEntry {
    char name[16];
    uint32_t attributes;
    uint32_t slotNumber;
} SrvListEntry;

typedef struct SrvListParams {
    uint32_t capacity;
    uint32_t count;
    SrvListEntry* entries;
} SrvListParams;

/* SIDECMD_CHECKCMD */
typedef struct SideCheckCmdParams {
    uint32_t slotNumber;
    uint32_t reserved;
    uint32_t code;
} SideCheckCmdParams;

/* One init-data key for SIDE_initData; "#begin" / "#end" names open and close hidden blocks. */
typedef struct InitDataEntry {
    char name[32];
    char value[260];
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

/* Creation: on success the module type code (0 to 0xFFFF), else a negative status word. */
MDAC_API int32_t MDAC_CDECL SIDE_initData(SideModule** out, const void* idData,
                                          const InitDataEntry* keyList, int32_t keyCount);
MDAC_API int32_t MDAC_CDECL SIDE_initAuto(SideModule** out, const void* idData, char* report,
                                          void* reserved);
MDAC_API StatusWord MDAC_CDECL SIDE_entry(SideModule* module, void* reserved, int32_t index,
                                          void* params);
MDAC_API StatusWord MDAC_CDECL SIDE_propDlg(SideModule* module, void* service, void* propBlock);

typedef int32_t(MDAC_CDECL* SIDE_initData_fn)(SideModule**, const void*, const InitDataEntry*,
                                              int32_t);
typedef int32_t(MDAC_CDECL* SIDE_initAuto_fn)(SideModule**, const void*, char*, void*);
typedef StatusWord(MDAC_CDECL* SIDE_entry_fn)(SideModule*, void*, int32_t, void*);
typedef StatusWord(MDAC_CDECL* SIDE_propDlg_fn)(SideModule*, void*, void*);

/* The host's log function, imported from ZAB.DLL on Windows. */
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
