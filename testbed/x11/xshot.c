/* xshot: writes what an X window shows into a PNG file (for the dialog's screenshots).
 *   xshot WINDOW-ID FILE.png
 * WINDOW-ID as xdotool prints it (decimal, or 0x hex). Uses the display in DISPLAY. */
#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: xshot WINDOW-ID FILE.png\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "xshot: cannot open the display\n");
        return 1;
    }
    Window win = (Window)strtoul(argv[1], NULL, 0);
    XWindowAttributes attr;
    if (!XGetWindowAttributes(dpy, win, &attr)) {
        fprintf(stderr, "xshot: no window %s\n", argv[1]);
        return 1;
    }
    cairo_surface_t* src =
        cairo_xlib_surface_create(dpy, win, attr.visual, attr.width, attr.height);
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attr.width, attr.height);
    cairo_t* cr = cairo_create(img);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_status_t st = cairo_surface_write_to_png(img, argv[2]);
    cairo_surface_destroy(img);
    cairo_surface_destroy(src);
    XCloseDisplay(dpy);
    if (st != CAIRO_STATUS_SUCCESS) {
        fprintf(stderr, "xshot: cannot write %s: %s\n", argv[2], cairo_status_to_string(st));
        return 1;
    }
    return 0;
}
