// The DAC submodule: the generic submodule object of a module that carries DAC services. It
// adds no fields and no operations; the concrete module derives from it (device/).
#pragma once

#include "module/Module.h"

namespace mdac {

class CDacSubModule : public CSubModule {
protected:
    ~CDacSubModule() = default;
};

} // namespace mdac
