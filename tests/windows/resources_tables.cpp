// resources_tables.cpp - the converter's tables in the text form of
// resources_dump.h.  Built with the 16-bit platform's types.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "dialogs/rctables.h"
#include "tests/windows/resources_dump.h"

// Prints the dialogs and then the strings of kTolvan16Resources, each group sorted by ID, one line
// per dialog, item or string. Sorting works on pointers for the dialogs and on copies for the
// strings, so the constant tables stay as they are.
std::string DumpConvertedResources() {
    const plat::MODULERESOURCES& r = kTolvan16Resources;
    std::vector<const plat::DLGRES*> dialogs;
    for (WORD i = 0; i < r.cDialogs; ++i) dialogs.push_back(&r.lpDialogs[i]);
    std::sort(dialogs.begin(), dialogs.end(), [](auto* a, auto* b) { return a->wId < b->wId; });
    std::string out;
    char line[512];
    for (const plat::DLGRES* d : dialogs) {
        // The cast makes the style match %X whatever type DWORD is, and the eight padded digits
        // give equal styles equal text.
        std::snprintf(line, sizeof line, "dialog %u style %08X at %d %d %d %d caption \"%s\" font %u \"%s\"\n",
                      d->wId, static_cast<unsigned>(d->dwStyle), d->x, d->y, d->cx, d->cy, d->lpszCaption,
                      d->wPointSize, d->lpszFace);
        out += line;
        // Items are not sorted, because their order in the template is part of what is compared.
        for (WORD j = 0; j < d->cItems; ++j) {
            const plat::DLGITEMRES& it = d->lpItems[j];
            std::snprintf(line, sizeof line, "  item %u %s style %08X at %d %d %d %d text \"%s\"\n", it.wId,
                          it.lpszClass, static_cast<unsigned>(it.dwStyle), it.x, it.y, it.cx, it.cy, it.lpszText);
            out += line;
        }
    }
    std::vector<plat::STRINGRES> strings(r.lpStrings, r.lpStrings + r.cStrings);
    std::sort(strings.begin(), strings.end(), [](auto& a, auto& b) { return a.wId < b.wId; });
    for (const plat::STRINGRES& s : strings) {
        std::snprintf(line, sizeof line, "string %u \"%s\"\n", s.wId, s.lpszText);
        out += line;
    }
    return out;
}
