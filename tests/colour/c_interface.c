/* c_interface.c - the colour library's header compiled as C99, and a
 * whole session driven from C: a 3 x 2 picture of three colours. */
#include "tolvan16_colour.h"

/* 0 when the session gives the exact palette and indices, else the step
 * that went wrong. */
int colour_c_session(void) {
    static const uint8_t pixels[2][9] = {{255, 0, 0, 0, 255, 0, 255, 0, 0}, {0, 0, 255, 0, 255, 0, 255, 0, 0}};
    uint8_t out[2][3] = {{9, 9, 9}, {9, 9, 9}};
    tvc_options options;
    tvc_session* s = 0;
    tvc_result result;
    uint32_t needed = 0;
    tvc_default_options(&options);
    options.colours = 4;
    if (tvc_open(&options, 3, 2, &s) != TVC_OK || !s) return 1;
    if (tvc_needs_scan(s, &needed) != TVC_OK || needed != 1) return 2;
    if (tvc_scan_rows(s, &pixels[0][0], 3, 2, sizeof pixels[0]) != TVC_OK) return 3;
    if (tvc_choose(s, &result) != TVC_OK) return 4;
    if (result.method != TVC_METHOD_EXACT || result.count != 3) return 5;
    if (tvc_map_rows(s, &pixels[0][0], 2, sizeof pixels[0], &out[0][0], sizeof out[0]) != TVC_OK) return 6;
    tvc_close(s);
    if (out[0][0] != 0 || out[0][1] != 1 || out[0][2] != 0 || out[1][0] != 2 || out[1][1] != 1 || out[1][2] != 0)
        return 7;
    return 0;
}
