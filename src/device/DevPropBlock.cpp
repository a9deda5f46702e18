// Placeholder until the device property block lands.
#include "device/DacVelmarSrv.h"

namespace mdac {

StatusWord CDacVelmarSrv::SetProperties(CModule*, void*) { return STATUS_OK; }
void* CDacVelmarSrv::MakePropBlock(CModule* m) { return CDacSrv::MakePropBlock(m); }
void CDacVelmarSrv::FreePropBlock(void* b) { CDacSrv::FreePropBlock(b); }

} // namespace mdac
