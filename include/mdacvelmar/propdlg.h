/* The default property-dialog library, dacvelmarsrvdlg (dacvelmarsrvdlg.dll on Windows,
 * libdacvelmarsrvdlg.so on Linux). DAC_CMD_PROP_DIALOG loads it when the init-data key
 * "dlgtype" names no other library and calls its one export, INFO_InitPages; the driver passes
 * what it returns in PropDlgParams.result and what it delivers through its fourth argument in
 * PropDlgParams.value. */
#ifndef MDACVELMAR_PROPDLG_H
#define MDACVELMAR_PROPDLG_H

#include <mdacvelmar/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Name the driver loads by default. */
#define DAC_DEFAULT_DIALOG_LIBRARY "dacvelmarsrvdlg"

/* What INFO_InitPages returns. It runs modally on the calling thread: it returns when the user
 * closes the window, or at once with a negative value when no window was shown. */
#define DLG_CLOSED_CANCEL 0       /* closed with Cancel or the window's close box */
#define DLG_CLOSED_OK 1           /* closed with OK: the settings on screen were applied */
#define DLG_ERR_NO_DISPLAY (-1)   /* no window can be shown here (no display, no desktop) */
#define DLG_ERR_BAD_ARGUMENT (-2) /* no block, a block of an unknown kind, or no dialog entry */
#define DLG_ERR_WINDOW (-3)       /* the toolkit could not create the window */
#define DLG_ERR_INTERNAL (-4)     /* out of memory or another failure inside the library */

/* The word delivered through the fourth argument: how many times settings were applied
 * (each Apply, and OK, that passed the checks and reached the driver counts once). 0: nothing
 * was applied. Written in every case, also with a negative result (then 0). */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MDACVELMAR_PROPDLG_H */
