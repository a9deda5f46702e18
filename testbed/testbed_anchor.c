/* Gives the translation unit a declaration; it produces no code or data. */
typedef int mdac_testbed_anchor;
