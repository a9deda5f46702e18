/* The shared library is the static driver core linked whole; this file only gives the target a
 * source. */
typedef int mdac_exports_anchor;
