/* Dialog library for the tests: records the block it is given and, on request, applies an
 * edited block of the same kind through the dialog entry, from inside INFO_InitPages. */
#include <string.h>

#include "TestDialog.h"

#ifdef _WIN32
#define TESTDLG_EXPORT __declspec(dllexport)
#else
#define TESTDLG_EXPORT __attribute__((visibility("default")))
#endif

static TestDlgRecord g_record;
/* Stays in force for later calls until TESTDLG_Expect or TESTDLG_Reset changes it. */
static uint32_t g_expect = TESTDLG_KIND_AUTO;
static int g_apply;
static PropBlock g_edited;

TESTDLG_EXPORT void MDAC_CDECL TESTDLG_Reset(void) {
    memset(&g_record, 0, sizeof g_record);
    g_expect = TESTDLG_KIND_AUTO;
    g_apply = 0;
    memset(&g_edited, 0, sizeof g_edited);
}

TESTDLG_EXPORT void MDAC_CDECL TESTDLG_Expect(uint32_t kind) {
    g_expect = kind;
}

TESTDLG_EXPORT void MDAC_CDECL TESTDLG_SetApply(const PropBlock* edited) {
    g_apply = edited != NULL;
    /* The block is copied, so the caller's may go away before the dialog call. Null only switches
       applying off. */
    if (edited)
        memcpy(&g_edited, edited, sizeof g_edited);
}

TESTDLG_EXPORT void MDAC_CDECL TESTDLG_GetRecord(TestDlgRecord* out) {
    if (out)
        memcpy(out, &g_record, sizeof g_record);
}

/* A kind set by the test wins. Otherwise the first two bytes are read as the size field; memcpy
   makes no demand on the block's alignment. */
static uint32_t KindOf(const void* block) {
    uint16_t size;
    if (g_expect != TESTDLG_KIND_AUTO)
        return g_expect;
    memcpy(&size, block, sizeof size);
    return size == sizeof(PropBlock) ? TESTDLG_KIND_PROP : TESTDLG_KIND_DEV;
}

TESTDLG_EXPORT int32_t MDAC_CDECL INFO_InitPages(void* module, void* entry, void* service,
                                                 uint32_t* value, void* block) {
    g_record.calls++;
    g_record.module = module;
    g_record.entry = entry;
    g_record.service = service;
    g_record.valuePtr = value;
    g_record.block = block;
    /* applyStatus and appliedProp are not cleared here, so they belong to this call only when
       applied ends up as 1. */
    g_record.applied = 0;
    if (block) {
        g_record.kind = KindOf(block);
        if (g_record.kind == TESTDLG_KIND_DEV) {
            DevPropBlock dev;
            memcpy(g_record.dev, block, sizeof dev);
            /* The typed copy gives access to the prop pointer; the record keeps the raw bytes. A
               null prop leaves the recorded PropBlock as it was. */
            memcpy(&dev, block, sizeof dev);
            if (dev.prop)
                memcpy(&g_record.prop, dev.prop, sizeof g_record.prop);
        } else {
            memcpy(&g_record.prop, block, sizeof g_record.prop);
        }
    }
    if (value)
        *value = TESTDLG_WORD;

    if (g_apply && entry && block) {
        /* The block sent back belongs to the dialog: copies, never the driver's own block. */
        SIDE_propDlg_fn apply = (SIDE_propDlg_fn)entry;
        PropBlock edited;
        memcpy(&edited, &g_edited, sizeof edited);
        if (g_record.kind == TESTDLG_KIND_DEV) {
            DevPropBlock dev;
            /* The other fields go back as the driver gave them; only prop is redirected, to the
               local edited block. */
            memcpy(&dev, block, sizeof dev);
            dev.prop = &edited;
            g_record.applyStatus = apply((SideModule*)module, service, &dev);
        } else {
            g_record.applyStatus = apply((SideModule*)module, service, &edited);
        }
        g_record.applied = 1;
        /* Copied after the entry returns, so that changes it made to the block show up in the
           record. */
        memcpy(&g_record.appliedProp, &edited, sizeof edited);
    }
    return TESTDLG_RESULT;
}
