// aboutdlg.h - the About box (template IDD_ABOUT, procedure ABOUTDLG).
//
// ABOUTDLG (declared in tolvan16.h): WM_INITDIALOG gives the focus to the
// dialog itself and answers 0; WM_COMMAND IDOK ends the dialog with 1 and
// IDCANCEL with 0, both answering 1; anything else answers 0.
//
// AboutBox is FP_ABOUT's work: it makes a procedure instance of ABOUTDLG for
// the module and runs the box through it, owned by hwndOwner.  When no
// instance can be made it shows nothing.  The box's result is not kept.
#pragma once

#include "tolvan16.h"

void AboutBox(HWND hwndOwner);
