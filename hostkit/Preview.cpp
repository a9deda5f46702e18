#include "hostkit/Preview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace mdac::hostkit {

namespace {

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                "#ff7f0e", "#17becf", "#8c564b", "#e377c2"};

double NiceStep(double span, int ticks) {
    double raw = span / ticks;
    double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (raw <= m * p)
            return m * p;
    return 10 * p;
}

std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", std::fabs(v) < 1e-12 ? 0.0 : v);
    return buf;
}

} // namespace

PreviewPlot PreviewLayout(const std::vector<ChannelTrace>& traces, const SampleFormat& f,
                          const std::string& title) {
    PreviewPlot p;
    p.title = title;
    double tmax = 0;
    for (const ChannelTrace& t : traces)
        if (!t.points.empty())
            tmax = std::max(tmax, t.points.back().first);
    // One frame beyond the last sample: the last one is held for a full period.
    const double frame = f.rateHz > 0 ? 1.0 / f.rateHz : 1.0;
    tmax += frame;
    double scale = 1;
    const char* unit = "frames";
    if (f.rateHz > 0) {
        static const struct {
            double s;
            const char* u;
        } kUnits[] = {{1e-9, "ns"}, {1e-6, "\xC2\xB5s"}, {1e-3, "ms"}, {1.0, "s"}};
        for (const auto& u : kUnits)
            if (tmax / u.s < 5000) {
                scale = u.s;
                unit = u.u;
                break;
            }
    }
    p.xLabel = std::string("time (") + unit + ")";
    p.yLabel = "output (mV)";
    const double range = f.rangeMv > 0 ? f.rangeMv : 1;
    auto X = [&](double t) { return p.x0 + (p.x1 - p.x0) * t / tmax; };
    auto Y = [&](double mv) { return p.y0 + (p.y1 - p.y0) * (mv + range) / (2 * range); };
    double xs = NiceStep(tmax / scale, 8);
    for (double v = 0; v <= tmax / scale + 1e-9; v += xs)
        p.xTicks.push_back({X(v * scale), Num(v)});
    double ys = NiceStep(2 * range, 8);
    for (double v = -std::floor(range / ys) * ys; v <= range + 1e-9; v += ys)
        p.yTicks.push_back({Y(v), Num(v)});
    size_t k = 0;
    for (const ChannelTrace& t : traces) {
        PreviewPlot::Line line{t.channel, kColours[k++ % 8], {}};
        // A DAC holds each sample until the next: steps.
        for (size_t i = 0; i < t.points.size(); ++i) {
            double x = X(t.points[i].first), y = Y(t.points[i].second);
            double next =
                i + 1 < t.points.size() ? X(t.points[i + 1].first) : X(t.points[i].first + frame);
            line.px.emplace_back(x, y);
            line.px.emplace_back(next, y);
        }
        p.lines.push_back(std::move(line));
    }
    return p;
}

namespace {

std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

} // namespace

std::string RenderSvg(const std::vector<ChannelTrace>& traces, const SampleFormat& f,
                      const std::string& title) {
    PreviewPlot p = PreviewLayout(traces, f, title);
    std::ostringstream o;
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kPreviewWidth << "\" height=\""
      << kPreviewHeight << "\" viewBox=\"0 0 " << kPreviewWidth << ' ' << kPreviewHeight
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    o << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    o << "<text x=\"" << kPreviewWidth / 2 << "\" y=\"24\" text-anchor=\"middle\" font-size=\"14\">"
      << Escape(p.title) << "</text>\n";
    for (const PreviewPlot::Tick& t : p.xTicks)
        o << "<line class=\"grid\" x1=\"" << t.pos << "\" y1=\"" << p.y1 << "\" x2=\"" << t.pos
          << "\" y2=\"" << p.y0 << "\" stroke=\"#ddd\"/>\n<text x=\"" << t.pos << "\" y=\""
          << p.y0 + 16 << "\" text-anchor=\"middle\">" << t.label << "</text>\n";
    for (const PreviewPlot::Tick& t : p.yTicks)
        o << "<line class=\"grid\" x1=\"" << p.x0 << "\" y1=\"" << t.pos << "\" x2=\"" << p.x1
          << "\" y2=\"" << t.pos << "\" stroke=\"#ddd\"/>\n<text x=\"" << p.x0 - 6 << "\" y=\""
          << t.pos + 4 << "\" text-anchor=\"end\">" << t.label << "</text>\n";
    o << "<rect x=\"" << p.x0 << "\" y=\"" << p.y1 << "\" width=\"" << p.x1 - p.x0 << "\" height=\""
      << p.y0 - p.y1 << "\" fill=\"none\" stroke=\"black\"/>\n";
    o << "<text x=\"" << (p.x0 + p.x1) / 2 << "\" y=\"" << kPreviewHeight - 14
      << "\" text-anchor=\"middle\">" << Escape(p.xLabel) << "</text>\n";
    o << "<text transform=\"translate(20," << (p.y0 + p.y1) / 2
      << ") rotate(-90)\" text-anchor=\"middle\">" << Escape(p.yLabel) << "</text>\n";
    double legend = p.y1 + 10;
    for (const PreviewPlot::Line& l : p.lines) {
        o << "<polyline class=\"trace\" data-channel=\"" << l.channel << "\" fill=\"none\" "
          << "stroke=\"" << l.colour << "\" stroke-width=\"1.5\" points=\"";
        for (size_t i = 0; i < l.px.size(); ++i)
            o << (i ? " " : "") << Num(std::round(l.px[i].first * 100) / 100) << ','
              << Num(std::round(l.px[i].second * 100) / 100);
        o << "\"/>\n";
        o << "<line x1=\"" << p.x1 + 14 << "\" y1=\"" << legend << "\" x2=\"" << p.x1 + 38
          << "\" y2=\"" << legend << "\" stroke=\"" << l.colour
          << "\" stroke-width=\"2\"/>\n<text x=\"" << p.x1 + 44 << "\" y=\"" << legend + 4
          << "\">channel " << l.channel << "</text>\n";
        legend += 20;
    }
    o << "</svg>\n";
    return o.str();
}

} // namespace mdac::hostkit
