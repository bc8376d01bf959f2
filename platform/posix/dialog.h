// dialog.h - the dialog manager's inside: what a front end sees of a
// running dialog, the front ends themselves, and the module hook.
//
// DialogBoxParam (dialog.cpp) builds the dialog, sends WM_INITDIALOG and
// hands a DialogRun to the chosen front end, which delivers commands until
// the dialog has ended or it has nothing more to give.  A front end runs on
// the thread that called DialogBoxParam, without the dialog table's lock.
#pragma once

#include <string>

#include "platform/win16.h"

namespace plat::detail {

class DialogRun {
  public:
    DialogRun(HWND hDlg, DLGPROC lpProc) : hDlg_(hDlg), lpProc_(lpProc) {}

    HWND Window() const { return hDlg_; }
    bool Ended() const;
    // Sends WM_COMMAND for control wId (lParam: its window, 0 when the
    // dialog has no such control); true when the dialog has ended since.
    bool Command(WORD wId);
    // The dialog as it stands.
    DlgView View() const;
    // The ID of the default push button; IDOK when there is none.
    WORD DefaultButton() const;

  private:
    HWND hDlg_;
    DLGPROC lpProc_;
};

// The front ends.  Each returns once the dialog has ended or when it gives
// up on it (DialogBoxParam then closes the dialog with -1).
void RunTerminal(DialogRun& run);
// Writes the picture of the dialog; false when the file cannot be written.
bool WritePicture(const DlgView& view, const std::string& path);
// The SVG text of that picture.
std::string RenderPicture(const DlgView& view);

// Called when a module goes: drops the resources it registered.
void ForgetModuleResources(HINSTANCE hInst);

// Text as a control shows it: "&x" marks a mnemonic and shows as x, "&&"
// shows as "&" (unless the control has SS_NOPREFIX).
std::string ShownText(const DlgItem& item);
// The letter after a lone '&', in lower case; 0 when there is none.
char Mnemonic(const std::string& text);
bool IsPushButton(const DlgItem& item);
bool IsDefaultButton(const DlgItem& item);

}  // namespace plat::detail
