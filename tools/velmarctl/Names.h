// velmarctl's names for status words, units and registers are the host library's
// (hostkit/Status.h, hostkit/Names.h).
#pragma once

#include "hostkit/Names.h"
#include "hostkit/Status.h"

namespace velmarctl {

using mdac::hostkit::ControlBitChanges;
using mdac::hostkit::Hex32;
using mdac::hostkit::Real;
using mdac::hostkit::RegisterName;
using mdac::hostkit::RegisterNumber;
using mdac::hostkit::RoleOfId;
using mdac::hostkit::StatusMeaning;
using mdac::hostkit::StatusName;
using mdac::hostkit::StatusText;
using mdac::hostkit::UnitLabel;
using mdac::hostkit::UnitRole;

} // namespace velmarctl
