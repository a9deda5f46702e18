/* Property-dialog libraries for the tests. They stand in for the real dialog: mdactestdlg
 * exports INFO_InitPages, records what the driver handed it and can send an edited block back
 * through the dialog entry from inside that call; mdactestdlgnoentry exports no INFO_InitPages.
 * Tests load the library themselves (same path as the driver, so the same instance) and reach
 * the TESTDLG_* functions by name. */
#ifndef MDAC_TESTDLG_H
#define MDAC_TESTDLG_H

#include <mdacvelmar/dac.h>
#include <mdacvelmar/side.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What INFO_InitPages returns and writes through its fourth argument. */
#define TESTDLG_RESULT ((int32_t)0x2468ACE1)
#define TESTDLG_WORD 0x13579BDFu

/* Kind of block INFO_InitPages is given. AUTO: a size field of 182 marks a PropBlock, anything
 * else a DevPropBlock. */
#define TESTDLG_KIND_AUTO 0u
#define TESTDLG_KIND_PROP 1u
#define TESTDLG_KIND_DEV 2u

typedef struct TestDlgRecord {
    int32_t calls; /* INFO_InitPages calls since the last reset */
    void* module;  /* arguments of the last call */
    void* entry;
    void* service;
    void* valuePtr;
    void* block;
    uint32_t kind;                           /* TESTDLG_KIND_PROP or TESTDLG_KIND_DEV */
    unsigned char dev[sizeof(DevPropBlock)]; /* the DevPropBlock as given (kind DEV) */
    PropBlock prop;                          /* the PropBlock as given (directly or wrapped) */
    int32_t applied;                         /* an edited block went through the dialog entry */
    StatusWord applyStatus;                  /* what the dialog entry returned */
    PropBlock appliedProp;                   /* the edited PropBlock after the entry returned */
} TestDlgRecord;

/* Forgets the record, applies nothing, kind AUTO, result and word back to the defaults. */
typedef void(MDAC_CDECL* TESTDLG_Reset_fn)(void);
typedef void(MDAC_CDECL* TESTDLG_Expect_fn)(uint32_t kind);
/* From the next call on, INFO_InitPages sends a block of the kind it was given, carrying a copy
 * of edited, to the dialog entry before it returns. Null: apply nothing. */
typedef void(MDAC_CDECL* TESTDLG_SetApply_fn)(const PropBlock* edited);
typedef void(MDAC_CDECL* TESTDLG_GetRecord_fn)(TestDlgRecord* out);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MDAC_TESTDLG_H */
