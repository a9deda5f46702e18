// A picture of the waveform: the bytes a data command handed to the board, decoded and laid out
// by the host library (hostkit/Samples.h, hostkit/Preview.h) and drawn as SVG there, or as PNG
// here where cairo is built in.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/Preview.h"
#include "hostkit/Samples.h"

namespace velmarctl {

using mdac::hostkit::ChannelTrace;
using mdac::hostkit::CodeToMv;
using mdac::hostkit::Decode;
using mdac::hostkit::FormatTitle;
using mdac::hostkit::SampleFormat;
using mdac::hostkit::SelectedChannels;

using mdac::hostkit::RenderSvg;

// False (with the reason) where PNG output is not built in or the file cannot be written.
bool PngSupported();
bool WritePng(const std::string& path, const std::vector<ChannelTrace>& traces,
              const SampleFormat& f, const std::string& title, std::string* error);

} // namespace velmarctl
