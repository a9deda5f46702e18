// A picture of the waveform: the bytes a data command handed to the board, decoded by the host
// library (hostkit/Samples.h) into one trace per channel on a time axis, drawn as SVG (and PNG
// where cairo is built in).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/Samples.h"

namespace velmarctl {

using mdac::hostkit::ChannelTrace;
using mdac::hostkit::CodeToMv;
using mdac::hostkit::Decode;
using mdac::hostkit::FormatTitle;
using mdac::hostkit::SampleFormat;
using mdac::hostkit::SelectedChannels;

std::string RenderSvg(const std::vector<ChannelTrace>& traces, const SampleFormat& f,
                      const std::string& title);
// False (with the reason) where PNG output is not built in or the file cannot be written.
bool PngSupported();
bool WritePng(const std::string& path, const std::vector<ChannelTrace>& traces,
              const SampleFormat& f, const std::string& title, std::string* error);

} // namespace velmarctl
