// Text parsing of the command line and scripts: the host library's parsers (hostkit/Parse.h)
// and the splitting of script lines.
#pragma once

#include <string>
#include <vector>

#include "hostkit/Parse.h"

namespace velmarctl {

using mdac::hostkit::ParseBool;
using mdac::hostkit::ParseHex;
using mdac::hostkit::ParseInitFile;
using mdac::hostkit::ParseInitKey;
using mdac::hostkit::ParseReal;
using mdac::hostkit::ParseUnitMap;
using mdac::hostkit::ParseWord;

// Splits a script line into words: blanks separate, single or double quotes group, a '#'
// outside quotes starts a comment. Error text on an unclosed quote.
std::string SplitLine(const std::string& line, std::vector<std::string>* words);

} // namespace velmarctl
