// filedll.h - the driver's command entry and its start and exit.
//
// FILEPROC (declared in tolvan16.h) routes each command code with a switch:
//   1000 FP_ABOUT      the About box; returns wErrNum
//   1001 FP_QUERY      1 when the capability (wArg1, wArg2) is present
//   1007, 1300         20007, not supported
//   1008 FP_GETFILTER  copies "*.PCX" and its zero to lpData; returns 1
//   1200-1202          the page writer's steps, called as (wArg2, wArg1, lpData)
//   anything else      0
// The capabilities: wArg1 1008 with any wArg2; wArg1 1200 with wArg2 0,
// 1212 to 1215 or 1231.  Nothing else, not even 1201 or 1202.
#pragma once

#include "tolvan16.h"

// Answer of FP_QUERY.
LONG QueryCapability(WORD wArg1, WORD wArg2);

// Called once by the start-up code; records the instance handle.
WORD LIBMAIN(HINSTANCE hInstance, WORD wDataSegment, WORD cbHeapSize, const char* lpszCmdLine);

// The start-up code: registers the module, sets up its local heap and calls
// LIBMAIN.  False (and LIBMAIN not called) when the heap cannot be set up.
// The platform's load hook (a load-time initialiser on POSIX, DllMain on
// Windows; platform/*/dllentry.cpp) runs it; tests may run it again.
bool ModuleStartup();

// The exit code: runs WEP and unregisters the module.  The platform's unload
// hook runs it.
void ModuleShutdown();
