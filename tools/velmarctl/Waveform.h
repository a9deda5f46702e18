// velmarctl's waveforms and sample encoder are the host library's (hostkit/Samples.h).
#pragma once

#include "hostkit/Samples.h"

namespace velmarctl {

using mdac::hostkit::CodeTypeKnown;
using mdac::hostkit::CodeTypeName;
using mdac::hostkit::Encode;
using mdac::hostkit::Encoded;
using mdac::hostkit::Generate;
using mdac::hostkit::kCodeOffsetBinary;
using mdac::hostkit::kCodeTwosComplement;
using mdac::hostkit::Wave;
using mdac::hostkit::WaveFromName;

} // namespace velmarctl
