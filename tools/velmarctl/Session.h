// velmarctl's session is the host library's (hostkit/Session.h).
#pragma once

#include "hostkit/Session.h"

namespace velmarctl {

using HostOptions = mdac::hostkit::SessionOptions;
using mdac::hostkit::CheckIdImage;
using mdac::hostkit::DefaultIdImage;
using mdac::hostkit::kDefaultTypeCode;
using mdac::hostkit::kDefaultVersion;
using mdac::hostkit::Session;

} // namespace velmarctl
