/* Dialog library for the tests without the dialog entry INFO_InitPages: the driver must release
 * it again. */
#include <stdint.h>

#ifdef _WIN32
#define TESTDLG_EXPORT __declspec(dllexport)
#else
#define TESTDLG_EXPORT __attribute__((visibility("default")))
#endif

/* Some other export, so that the library is a valid one with an export table. */
TESTDLG_EXPORT int32_t TESTDLG_NoEntry(void) {
    return 1;
}
