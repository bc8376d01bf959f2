// rcscript.h - reads a resource script: the dialog templates and string
// tables of the resource compiler's language, as far as the driver uses it.
//
// Understood:
//   #include "file"     a header, searched beside the including file and then
//                       in the include directories; only its preprocessor
//                       lines count, as with the resource compiler
//   #include <file>     a system header: skipped, its constants are built in
//                       (WS_*, DS_*, SS_*, BS_*, IDOK, IDCANCEL)
//   #define, #undef, #ifdef, #ifndef, #else, #endif, #pragma (ignored)
//   id DIALOG [load and memory options] x, y, cx, cy
//       STYLE, CAPTION, FONT; BEGIN (or {) controls END (or })
//   controls: LTEXT, CTEXT, RTEXT, PUSHBUTTON, DEFPUSHBUTTON
//       "text", id, x, y, cx, cy [, style]
//   STRINGTABLE [options] BEGIN id[,] "text" ... END
// Styles are |-joined names or numbers; "NOT name" takes bits away.  The
// compiler's defaults apply: a dialog without STYLE is WS_POPUP | WS_BORDER |
// WS_SYSMENU, CAPTION adds WS_CAPTION and FONT adds DS_SETFONT; every control
// is WS_CHILD | WS_VISIBLE, the texts WS_GROUP with their SS_ alignment, the
// push buttons WS_TABSTOP with BS_PUSHBUTTON or BS_DEFPUSHBUTTON.  Strings
// take "" for a quote and the escapes \n \t \r \a \\ \".  Anything else is
// an error, reported as "file:line: message".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/win16.h"

namespace rc {

struct Script {
    std::vector<plat::DlgTemplate> dialogs;             // in script order
    std::vector<std::pair<WORD, std::string>> strings;  // in script order
};

// Reads the script in file path.  False, with *error set, when it cannot.
bool ParseFile(const std::string& path, const std::vector<std::string>& includeDirs, Script* out,
               std::string* error);

// The same for script text; name is the file name errors give and the
// directory of name is where quoted includes are searched first.
bool ParseText(const std::string& text, const std::string& name, const std::vector<std::string>& includeDirs,
               Script* out, std::string* error);

}  // namespace rc
