// headdlg.h - the page header box (template IDD_HEADER, procedure HEADERDLG).
//
// HEADERDLG (declared in tolvan16.h) answers WM_INITDIALOG by giving the
// focus to the dialog and filling the value fields, in this order:
//
//   221 version       5                    227 vertical resolution  nVRes
//   222 encoding      string 1000          228 planes               nPlanes
//   223 bits/pixel    nBitsPixel           229 colours  (below)
//   224 width         xMax - xMin + 1      230 palette              string 999
//   225 height        yMax - yMin + 1      231 horizontal screen    nHScreen
//   226 horiz. res.   nHRes                232 vertical screen      nVScreen
//
// Numbers are signed decimal of 16-bit values (width and height are worked
// out in 16 bits).  The colours: 1 bit per pixel string 1001, 4 bits 1002,
// 8 bits with 1, 2 or 3 planes 1003, 1004, 1005; anything else leaves the
// field empty.  lParam is a far pointer to the host's IMAGEDESC; it is
// resolved for the whole record and read only here.  When it does not reach
// a whole record, only the fields that do not depend on it (221, 222, 230)
// are filled.  The answer is 0.  Any WM_COMMAND ends the dialog with 1 and
// answers 1; other messages answer 0.
#pragma once

#include "tolvan16.h"

// The string that names the colours of such a page; 0 for none.
WORD ColourTextId(int16_t nBitsPixel, int16_t nPlanes);

// Sets control wID to string wStringID of the module (at most 255
// characters); an empty text when the string cannot be loaded.
void LoadItemText(HWND hDlg, WORD wID, WORD wStringID);
