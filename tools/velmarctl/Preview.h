// A picture of the waveform: the bytes a data command handed to the board, decoded into one
// trace per channel on a time axis, drawn as SVG (and PNG where cairo is built in).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmarctl {

// How the module reads the bytes.
struct SampleFormat {
    uint32_t codeType = 1; // 0 offset binary, 1 two's complement
    uint32_t bits = 16;    // 1 to 32; words of 2 bytes up to 16 bits, else 4
    double rangeMv = 500;  // full scale: -range .. +range
    uint32_t mask = 0;     // channel mask; words go to the selected channels in turn
    uint32_t channels = 2; // channel count of the module (mask bits at or above are ignored)
    double rateHz = 0;     // frames per second; 0: the axis counts frames
};

struct ChannelTrace {
    uint32_t channel;
    std::vector<std::pair<double, double>> points; // (seconds or frame, mV)
};

// The channels the mask selects, in the order the words go to them; channel 0 alone when it
// selects none.
std::vector<uint32_t> SelectedChannels(const SampleFormat& f);
// Millivolts of one code word.
double CodeToMv(uint32_t word, const SampleFormat& f);
std::vector<ChannelTrace> Decode(const std::vector<uint8_t>& bytes, const SampleFormat& f);

std::string RenderSvg(const std::vector<ChannelTrace>& traces, const SampleFormat& f,
                      const std::string& title);
// False (with the reason) where PNG output is not built in or the file cannot be written.
bool PngSupported();
bool WritePng(const std::string& path, const std::vector<ChannelTrace>& traces,
              const SampleFormat& f, const std::string& title, std::string* error);

} // namespace velmarctl
