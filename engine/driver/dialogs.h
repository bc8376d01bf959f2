// dialogs.h - the driver's dialogs for the person at the terminal, as a
// picture, or as texts when nobody is there to look.
//
// Each function takes `run`, which starts the dialog (FP_ABOUT through
// FILEPROC, or DialogBoxParam with HEADERDLG), and sets the platform's
// front end around it; afterwards the usual choice (DLGFE_AUTO) is back.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tolvan16.h"

namespace tv {

// True when standard input and output are both terminals.
bool interactive();

// Runs the dialog with the terminal front end.
void show_in_terminal(const std::function<void()>& run);

// Runs the dialog through a script that presses OK, and returns the texts
// of the given controls as they stood after WM_INITDIALOG; throws Error
// when the dialog did not run.
std::vector<std::string> dialog_texts(const std::vector<WORD>& ids, const std::function<void()>& run);

// Writes an SVG picture of the dialog after WM_INITDIALOG; throws Error
// when no picture was written.
void dialog_picture(const std::string& svg, const std::function<void()>& run);

// Runs the page header (dialog 2001, HEADERDLG) for desc.
void run_header_dialog(const IMAGEDESC& desc);

// The page header for desc as "label  value" lines, read from the dialog,
// each after `indent`; the values start in one column, 24 after the indent.
std::string header_lines(const IMAGEDESC& desc, const std::string& indent = "  ");

}  // namespace tv
