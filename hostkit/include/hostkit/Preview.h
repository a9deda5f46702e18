// The preview of what the board received: the decoded traces (hostkit/Samples.h) laid out on a
// time axis with ticks and labels, and drawn as SVG. A front-end with its own drawing library
// draws the same layout (velmarctl draws PNG with cairo).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/Samples.h"

namespace mdac::hostkit {

constexpr double kPreviewWidth = 860, kPreviewHeight = 420;

// What both renderers draw: the frame, ticks with labels, one polyline per channel.
struct PreviewPlot {
    struct Tick {
        double pos;
        std::string label;
    };
    std::vector<Tick> xTicks, yTicks;
    std::string xLabel, yLabel, title;
    struct Line {
        uint32_t channel;
        const char* colour;
        std::vector<std::pair<double, double>> px;
    };
    std::vector<Line> lines;
    double x0 = 80, x1 = kPreviewWidth - 150, y0 = kPreviewHeight - 56, y1 = 44;
};

// The layout of the traces (pixels of a kPreviewWidth x kPreviewHeight picture).
PreviewPlot PreviewLayout(const std::vector<ChannelTrace>& traces, const SampleFormat& f,
                          const std::string& title);
// The picture as an SVG document.
std::string RenderSvg(const std::vector<ChannelTrace>& traces, const SampleFormat& f,
                      const std::string& title);

} // namespace mdac::hostkit
