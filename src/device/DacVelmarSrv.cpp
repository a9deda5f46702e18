// Placeholder until the device service lands.
#include "device/DacVelmarSrv.h"

namespace mdac {

StatusWord CDacVelmarSrv::Relinquish(CModule* m, uint32_t* r, uint32_t c, void* p) { return CDacSrv::Relinquish(m, r, c, p); }
void CDacVelmarSrv::FindDacUnit(CModule* m) { CDacSrv::FindDacUnit(m); }
StatusWord CDacVelmarSrv::ReadIniSettings(CModule* m, const char* f, const char* s) { return CDacSrv::ReadIniSettings(m, f, s); }
StatusWord CDacVelmarSrv::WriteIniSettings(CModule* m, const char* f, const char* s) { return CDacSrv::WriteIniSettings(m, f, s); }
StatusWord CDacVelmarSrv::SetClkSource(CModule*, uint32_t) { return WARN_NOT_APPLICABLE; }
StatusWord CDacVelmarSrv::GetClkSource(CModule*, uint32_t*) { return WARN_NOT_APPLICABLE; }
StatusWord CDacVelmarSrv::SetClkValue(CModule*, uint32_t, double*) { return STATUS_OK; }
StatusWord CDacVelmarSrv::GetClkValue(CModule*, uint32_t, double*) { return STATUS_OK; }
StatusWord CDacVelmarSrv::SetGain(CModule*, DacChanParam*, uint32_t) { return STATUS_OK; }
StatusWord CDacVelmarSrv::GetGain(CModule*, DacChanParam*, uint32_t) { return STATUS_OK; }
StatusWord CDacVelmarSrv::SetSpecific(CModule*, void*) { return STATUS_OK; }

} // namespace mdac
