// Placeholder until the entry points land: the four exports, answering nothing yet.
#include <mdacvelmar/side.h>

extern "C" {
MDAC_API int32_t MDAC_CDECL SIDE_initData(SideModule**, const void*, const InitDataEntry*, int32_t) {
    return static_cast<int32_t>(ERR_NOT_SUPPORTED);
}
MDAC_API int32_t MDAC_CDECL SIDE_initAuto(SideModule**, const void*, char*, void*) {
    return static_cast<int32_t>(ERR_NOT_SUPPORTED);
}
MDAC_API StatusWord MDAC_CDECL SIDE_entry(SideModule*, void*, int32_t, void*) {
    return ERR_CMD_UNSUPPORTED;
}
MDAC_API StatusWord MDAC_CDECL SIDE_propDlg(SideModule*, void*, void*) { return STATUS_OK; }
}
