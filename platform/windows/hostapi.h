// hostapi.h - the platform's calls for a Windows host, as this backend
// defines them.  tolvan16.h declares them to a host in the system's types
// (HWND, HMODULE); they are the same C functions with pointers for those
// handles, so the backend, which cannot see <windows.h> and the 16-bit names
// at once, declares them here.
#pragma once

#include "tolvan16.h"

extern "C" {
TV_PLATAPI HWND16 PlatWindowHandle(void* hwnd);
TV_PLATAPI int16_t PlatDialogBoxParam(void* hModule, WORD wTemplateId, void* hwndOwner, DLGPROC16 lpDialogFunc,
                                      int32_t lInitParam);
}
