// exports.h - the module's exported entries and their ordinals.
//
// This list is the one place the ordinals are declared.  The start-up code
// hands it to the platform, whose GetProcAddress then finds an entry by
// ordinal (a name pointer whose high word is 0) as well as by name; the
// build checks the shared object's exports against it, and a module-
// definition file for a DLL is made from it.  Each TV_EXPORT_ENTRY line is
// read by the build as well as by the compiler: keep one entry a line.
#pragma once

#include "platform/win16.h"

#define TV_EXPORT_LIST(TV_EXPORT_ENTRY) \
    TV_EXPORT_ENTRY(1, WEP)             \
    TV_EXPORT_ENTRY(2, FILEPROC)        \
    TV_EXPORT_ENTRY(3, ABOUTDLG)        \
    TV_EXPORT_ENTRY(4, HEADERDLG)

// The module's name and the description its definition file carries.
#define TV_MODULE_NAME "TOLVAN16"
#define TV_MODULE_DESCRIPTION "TOLVAN 16 DLL"

extern const plat::EXPORTENTRY kTolvan16Exports[];
extern const WORD cTolvan16Exports;
