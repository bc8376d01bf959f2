// dialogs.cpp - the driver's dialogs through the platform's front ends.
#include "engine/driver/dialogs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/driver/driver_lib.h"
#include "engine/image/row_source.h"

namespace tv {
namespace {

// Runs the driver's dialogs with the platform's front end switched to the terminal, a script or a
// picture. A FrontEnd guard holds the setting while the caller's run starts the dialog, and the
// script and picture paths check the outcome once the guard is gone. For the script, observe
// copies control texts into a Capture reached through the options' user pointer. The front end is
// one setting for the process, so these calls must not nest or overlap.
struct Capture {
    const std::vector<WORD>* ids;
    std::vector<std::string> texts;
};

// Takes texts at step 0 alone, one per id in the order of ids, each cut to 255 characters by the
// buffer.
extern "C" void observe(HWND hDlg, WORD step, void* user) {
    auto* c = static_cast<Capture*>(user);
    if (step != 0) return;
    for (WORD id : *c->ids) {
        char text[256];
        GetDlgItemText(hDlg, id, text, sizeof text);
        c->texts.emplace_back(text);
    }
}

// The front end is the process's: set for one run, then the usual one again.
struct FrontEnd {
    FrontEnd(WORD kind, const DLGFRONTEND* opts) { PlatSetDialogFrontEnd(kind, opts); }
    // Goes back to DLGFE_AUTO, not to whatever was set before, so an inner guard would end an
    // outer one's choice early.
    ~FrontEnd() { PlatSetDialogFrontEnd(DLGFE_AUTO, nullptr); }
};

}  // namespace

bool interactive() { return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO); }

void show_in_terminal(const std::function<void()>& run) {
    const FrontEnd fe(DLGFE_TERMINAL, nullptr);
    run();
}

std::vector<std::string> dialog_texts(const std::vector<WORD>& ids, const std::function<void()>& run) {
    static const WORD kOk[] = {IDOK};
    Capture capture{&ids, {}};
    DLGFRONTEND opts{};
    opts.lpwCommands = kOk;
    opts.cCommands = 1;
    opts.lpfnObserve = observe;
    opts.lpUser = &capture;
    {
        const FrontEnd fe(DLGFE_SCRIPT, &opts);
        run();
    }
    // One dialog adds ids.size() texts, so a run that opened none leaves the list short.
    if (capture.texts.size() != ids.size()) throw Error("the driver's dialog did not run");
    return capture.texts;
}

void dialog_picture(const std::string& svg, const std::function<void()>& run) {
    ::unlink(svg.c_str());
    DLGFRONTEND opts{};
    opts.lpszPicture = svg.c_str();
    {
        const FrontEnd fe(DLGFE_PICTURE, &opts);
        run();
    }
    // The old file was unlinked before the run, so a non-empty one here was written since.
    struct stat st {};
    if (::stat(svg.c_str(), &st) != 0 || st.st_size == 0) throw Error("cannot write the picture " + svg);
}

void run_header_dialog(const IMAGEDESC& desc) {
    // The far pointer needs writable memory that stays put until the dialog returns; the caller's
    // record is const.
    IMAGEDESC copy = desc;
    const FARPTR lp = PlatMakeFarPointer(&copy, IMAGEDESC_SIZE);
    if (!lp) throw Error("no selector is free for the page header");
    DialogBoxParam(driver().hInst, IDD_HEADER, 0, reinterpret_cast<FARPROC>(driver().headerdlg),
                   static_cast<LONG>(lp));
    PlatReleaseFarPointer(lp);
}

std::string header_lines(const IMAGEDESC& desc, const std::string& indent) {
    static const std::vector<WORD> kIds = {
        IDC_LBL_VERSION, IDC_VERSION, IDC_LBL_ENCODED, IDC_ENCODED, IDC_LBL_BITS,    IDC_BITS,
        IDC_LBL_WIDTH,   IDC_WIDTH,   IDC_LBL_HEIGHT,  IDC_HEIGHT,  IDC_LBL_HRES,    IDC_HRES,
        IDC_LBL_VRES,    IDC_VRES,    IDC_LBL_PLANES,  IDC_PLANES,  IDC_LBL_COLORS,  IDC_COLORS,
        IDC_LBL_PALETTE, IDC_PALETTE, IDC_LBL_HSCREEN, IDC_HSCREEN, IDC_LBL_VSCREEN, IDC_VSCREEN};
    const std::vector<std::string> t = dialog_texts(kIds, [&] { run_header_dialog(desc); });
    std::string out;
    for (size_t i = 0; i + 1 < t.size(); i += 2) {
        std::string label = t[i];
        // Pads to 24 columns but keeps at least two spaces: a 7-character label grows to 24, a
        // 30-character one to 32.
        label.resize(std::max<size_t>(label.size() + 2, 24), ' ');
        out += indent + label + t[i + 1] + "\n";
    }
    return out;
}

}  // namespace tv
