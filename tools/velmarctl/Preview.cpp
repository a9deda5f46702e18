/*
 * Draws the waveform picture as a PNG with cairo, or reports that this build cannot. The host
 * library's layout has already fixed the positions, labels and colours, so the code here only
 * strokes lines and places text. The grid comes first, then the frame, the labels and the channel
 * lines, since later strokes cover earlier ones.
 */
#include "Preview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#ifdef VELMARCTL_HAVE_CAIRO
#include <cairo.h>
#endif

namespace velmarctl {

using mdac::hostkit::kPreviewHeight;
using mdac::hostkit::kPreviewWidth;
using mdac::hostkit::PreviewPlot;

bool PngSupported() {
#ifdef VELMARCTL_HAVE_CAIRO
    return true;
#else
    return false;
#endif
}

bool WritePng(const std::string& path, const std::vector<ChannelTrace>& traces,
              const SampleFormat& f, const std::string& title, std::string* error) {
#ifdef VELMARCTL_HAVE_CAIRO
    PreviewPlot p = mdac::hostkit::PreviewLayout(traces, f, title);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPreviewWidth, kPreviewHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    // x is moved left by anchor times the text's width: 0 starts the text at x, 0.5 centres it and
    // 1 ends it there. With a width of 40 and x at 100, an anchor of 0.5 starts it at 80. y is the
    // baseline.
    auto text = [&](double x, double y, const std::string& s, double anchor, double size) {
        cairo_set_font_size(cr, size);
        cairo_text_extents_t e;
        cairo_text_extents(cr, s.c_str(), &e);
        cairo_move_to(cr, x - anchor * e.width, y);
        cairo_show_text(cr, s.c_str());
    };
    cairo_set_line_width(cr, 1);
    for (const PreviewPlot::Tick& t : p.xTicks) {
        cairo_set_source_rgb(cr, 0.87, 0.87, 0.87);
        cairo_move_to(cr, t.pos, p.y1);
        cairo_line_to(cr, t.pos, p.y0);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(t.pos, p.y0 + 16, t.label, 0.5, 12);
    }
    for (const PreviewPlot::Tick& t : p.yTicks) {
        cairo_set_source_rgb(cr, 0.87, 0.87, 0.87);
        cairo_move_to(cr, p.x0, t.pos);
        cairo_line_to(cr, p.x1, t.pos);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(p.x0 - 6, t.pos + 4, t.label, 1.0, 12);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    // y grows downwards, so y1 is the top edge and y0 the bottom one, and the height is y0 - y1.
    cairo_rectangle(cr, p.x0, p.y1, p.x1 - p.x0, p.y0 - p.y1);
    cairo_stroke(cr);
    text(kPreviewWidth / 2, 24, p.title, 0.5, 14);
    text((p.x0 + p.x1) / 2, kPreviewHeight - 14, p.xLabel, 0.5, 12);
    // The label is turned about its own centre point: the origin moves there first, then the axes
    // rotate by a quarter turn. Without the restore, all that follows would be drawn turned as
    // well.
    cairo_save(cr);
    cairo_translate(cr, 20, (p.y0 + p.y1) / 2);
    cairo_rotate(cr, -M_PI / 2);
    text(0, 0, p.yLabel, 0.5, 12);
    cairo_restore(cr);
    double legend = p.y1 + 10;
    for (const PreviewPlot::Line& l : p.lines) {
        unsigned rgb = 0;
        // The first character of the colour is skipped and the rest read as hex: "#ff8000" gives
        // 255, 128 and 0, which cairo takes as 1.0, 0.5 and 0.0.
        std::sscanf(l.colour + 1, "%x", &rgb);
        cairo_set_source_rgb(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0,
                             (rgb & 255) / 255.0);
        cairo_set_line_width(cr, 1.5);
        for (size_t i = 0; i < l.px.size(); ++i)
            (i ? cairo_line_to : cairo_move_to)(cr, l.px[i].first, l.px[i].second);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 2);
        cairo_move_to(cr, p.x1 + 14, legend);
        cairo_line_to(cr, p.x1 + 38, legend);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(p.x1 + 44, legend + 4, "channel " + std::to_string(l.channel), 0, 12);
        legend += 20;
    }
    cairo_destroy(cr);
    // A surface that could not be created carries its error status to this call, so the one check
    // below covers that case too. The surface is still needed here and is released afterwards.
    cairo_status_t st = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (st != CAIRO_STATUS_SUCCESS) {
        *error = "cannot write '" + path + "': " + cairo_status_to_string(st);
        return false;
    }
    return true;
#else
    (void)path;
    (void)traces;
    (void)f;
    (void)title;
    *error = "PNG output is not built into this velmarctl (it needs cairo); write an .svg";
    return false;
#endif
}

} // namespace velmarctl
