// headdlg.cpp - the page header box.
#include "dialogs/headdlg.h"

#include <cstring>

#include "dialogs/resource.h"
#include "platform/win16.h"
#include "driver/tolvan16dat.h"

namespace {

constexpr WORD kPcxVersion = 5;

void SetNumber(HWND hDlg, WORD wID, int16_t nValue) {
    plat::SetDlgItemInt(hDlg, wID, static_cast<WORD>(nValue), 1);
}

void FillFields(HWND hDlg, FARPTR lpDesc) {
    // One copy of the record, taken now: the host may change it later.
    IMAGEDESC desc{};
    const void* p = plat::ResolveFar(lpDesc, IMAGEDESC_SIZE);
    if (p) std::memcpy(&desc, p, sizeof desc);

    plat::SetFocus(hDlg);
    plat::SetDlgItemInt(hDlg, IDC_VERSION, kPcxVersion, 1);
    LoadItemText(hDlg, IDC_ENCODED, IDS_RLE);
    if (p) {
        SetNumber(hDlg, IDC_BITS, desc.nBitsPixel);
        SetNumber(hDlg, IDC_WIDTH, static_cast<int16_t>(desc.xMax - desc.xMin + 1));
        SetNumber(hDlg, IDC_HEIGHT, static_cast<int16_t>(desc.yMax - desc.yMin + 1));
        SetNumber(hDlg, IDC_HRES, desc.nHRes);
        SetNumber(hDlg, IDC_VRES, desc.nVRes);
        SetNumber(hDlg, IDC_PLANES, desc.nPlanes);
        if (const WORD wColours = ColourTextId(desc.nBitsPixel, desc.nPlanes))
            LoadItemText(hDlg, IDC_COLORS, wColours);
    }
    LoadItemText(hDlg, IDC_PALETTE, IDS_YES);
    if (p) {
        SetNumber(hDlg, IDC_HSCREEN, desc.nHScreen);
        SetNumber(hDlg, IDC_VSCREEN, desc.nVScreen);
    }
}

}  // namespace

WORD ColourTextId(int16_t nBitsPixel, int16_t nPlanes) {
    switch (nBitsPixel) {
        case 1:
            return IDS_MONO;
        case 4:
            return IDS_16COLORS;
        case 8:
            switch (nPlanes) {
                case 1:
                    return IDS_256COLORS;
                case 2:
                    return IDS_32KCOLORS;
                case 3:
                    return IDS_16MCOLORS;
                default:
                    return 0;
            }
        default:
            return 0;
    }
}

void LoadItemText(HWND hDlg, WORD wID, WORD wStringID) {
    // LoadString copies at most cchMax - 1 characters and the closing zero.
    char szText[256];
    if (plat::LoadString(hInst.load(std::memory_order_relaxed), wStringID, szText, sizeof szText) <= 0)
        szText[0] = '\0';
    plat::SetDlgItemText(hDlg, wID, szText);
}

static BOOL16 HeaderMessage(HWND hDlg, WORD wMsg, LONG lParam) {
    switch (wMsg) {
        case WM_INITDIALOG:
            FillFields(hDlg, static_cast<FARPTR>(lParam));
            return 0;
        case WM_COMMAND:
            plat::EndDialog(hDlg, 1);
            return 1;
        default:
            return 0;
    }
}

extern "C" TV_EXPORT BOOL16 HEADERDLG(HWND hDlg, WORD wMsg, WORD /*wParam*/, LONG lParam) {
    try {
        return HeaderMessage(hDlg, wMsg, lParam);
    } catch (...) {
        // Only the platform's text calls can throw (no memory for a text):
        // the fields shown so far stay, and nothing crosses the C entry.
        return 0;
    }
}
