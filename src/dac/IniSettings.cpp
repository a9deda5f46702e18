// Placeholder until the settings file lands.
#include "dac/DacSrv.h"

namespace mdac {

StatusWord CDacSrv::ReadIniSettings(CModule*, const char*, const char*) { return STATUS_OK; }
StatusWord CDacSrv::WriteIniSettings(CModule*, const char*, const char*) { return STATUS_OK; }

} // namespace mdac
