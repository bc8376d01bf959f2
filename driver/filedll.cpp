// filedll.cpp - FILEPROC, LIBMAIN, WEP and the module's start and exit.
#include "driver/filedll.h"

#include "dialogs/aboutdlg.h"
#include "dialogs/rctables.h"
#include "driver/exports.h"
#include "platform/win16.h"
#include "driver/tolvan16dat.h"
#include "pagewriter/pagewriter.h"

// Links the host to the driver's parts. ModuleStartup registers the module with its heap,
// resources and exports, and LIBMAIN then stores the instance handle in hInst, which the About box
// and ModuleShutdown read later. Commands arrive at FILEPROC, which stops exceptions, and Dispatch
// passes them to the box, the capability query or the page writer, or answers them itself.
#define TV_EXPORT_ROW(ordinal, name) {ordinal, #name},
// Each list entry becomes an ordinal and its name as text, so the first row is {1, "WEP"}.
const plat::EXPORTENTRY kTolvan16Exports[] = {TV_EXPORT_LIST(TV_EXPORT_ROW)};
#undef TV_EXPORT_ROW
const WORD cTolvan16Exports = sizeof kTolvan16Exports / sizeof kTolvan16Exports[0];

LONG QueryCapability(WORD wArg1, WORD wArg2) {
    switch (wArg1) {
        case FP_GETFILTER:
            return 1;
        case FP_WRITEBLOCK:
            return (wArg2 == 0 || (wArg2 >= 1212 && wArg2 <= 1215) || wArg2 == 1231) ? 1 : 0;
        default:
            return 0;
    }
}

static LONG Dispatch(HWND hwndOwner, WORD wCommand, WORD wArg1, WORD wArg2, void* lpData) {
    switch (wCommand) {
        case FP_ABOUT:
            AboutBox(hwndOwner);
            return static_cast<LONG>(wErrNum.load(std::memory_order_relaxed));
        case FP_QUERY:
            return QueryCapability(wArg1, wArg2);
        case 1007:
        case 1300:
            return ERR_NOTSUPPORTED;
        case FP_GETFILTER:
            plat::lstrcpy(static_cast<char*>(lpData), szFilter);
            return 1;
        case FP_WRITEBLOCK:
        case FP_BEGINWRITE:
        case FP_ENDWRITE: {
            // The page writer takes the file handle first: (wArg2, wArg1, record).
            if (!lpData) return ERR_BADDESC;
            auto* lpDesc = static_cast<IMAGEDESC*>(lpData);
            const WORD wErr = wCommand == FP_WRITEBLOCK   ? WRITEDCXBLOCK(wArg2, wArg1, lpDesc)
                              : wCommand == FP_BEGINWRITE ? BEGINDCXWRITE(wArg2, wArg1, lpDesc)
                                                          : ENDDCXWRITE(wArg2, wArg1, lpDesc);
            // The cast to a signed 16-bit value extends the sign into the LONG: 0xFFFF comes back
            // as -1, while 20007 stays 20007.
            return static_cast<int16_t>(wErr);
        }
        default:
            return 0;
    }
}

extern "C" TV_EXPORT LONG FILEPROC(HWND hwndOwner, WORD wCommand, WORD wArg1, WORD wArg2, void* lpData) {
    try {
        return Dispatch(hwndOwner, wCommand, wArg1, wArg2, lpData);
    } catch (...) {
        // Nothing the driver calls throws on purpose; an allocation failure
        // in the C++ runtime is the one way here.
        return ERR_NOMEMORY;
    }
}

WORD LIBMAIN(HINSTANCE hInstance, WORD /*wDataSegment*/, WORD cbHeapSize, const char* /*lpszCmdLine*/) {
    hInst.store(hInstance, std::memory_order_relaxed);
    if (cbHeapSize != 0) plat::UnlockSegment(0xFFFF);
    return 1;
}

extern "C" TV_EXPORT int16_t WEP(int16_t /*nParameter*/) { return 1; }

bool ModuleStartup() {
    WORD wDataSegment = 0;
    const HINSTANCE h =
        plat::RegisterModule(TV_MODULE_NAME, rgbDataSegment, sizeof rgbDataSegment, &wDataSegment);
    if (!plat::LocalInit(wDataSegment, 0, LOCAL_HEAP_SIZE)) {
        // LIBMAIN has not run, so hInst does not hold this handle and ModuleShutdown could not
        // release it; the failed start is reported with h itself.
        plat::ModuleStartFailed(h);
        return false;
    }
    plat::SetModuleResources(h, &kTolvan16Resources);
    plat::SetModuleExports(h, kTolvan16Exports, cTolvan16Exports);
    // Comes last, so that hInst names the new module only once its resources and exports are
    // registered.
    LIBMAIN(h, wDataSegment, LOCAL_HEAP_SIZE, "");
    return true;
}

void ModuleShutdown() {
    WEP(0);
    // Uses the handle LIBMAIN stored, as ModuleStartup does not return it.
    plat::UnregisterModule(hInst.load(std::memory_order_relaxed));
}
