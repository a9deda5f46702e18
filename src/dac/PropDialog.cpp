// Placeholder until the property block and dialog land.
#include "dac/DacSrv.h"

namespace mdac {

StatusWord CDacSrv::SetProperties(CModule*, void*) { return STATUS_OK; }
void* CDacSrv::MakePropBlock(CModule*) { return nullptr; }
void CDacSrv::FreePropBlock(void*) {}
StatusWord HandlePropDialog(CService&, CModule*, uint32_t*, uint32_t, void*) { return ERR_FAILED; }

} // namespace mdac
