// dllentry.cpp - the driver's load hook in WebAssembly, where the driver is
// linked into its host: at the program's start it hands the platform its
// name, its start-up and exit code and its entries (made from the one list
// of exports, driver/exports.h), and the platform starts it
// (wasm/linked.h).
#include "driver/exports.h"
#include "driver/filedll.h"
#include "platform/wasm/linked.h"

namespace {

#define TV_LINKED_ENTRY(ordinal, name) {ordinal, #name, reinterpret_cast<FARPROC>(&name)},
const plat::LinkedEntry kEntries[] = {TV_EXPORT_LIST(TV_LINKED_ENTRY)};
#undef TV_LINKED_ENTRY

const plat::LinkedModule kModule = {TV_MODULE_NAME, &ModuleStartup, &ModuleShutdown, kEntries,
                                    static_cast<WORD>(sizeof kEntries / sizeof kEntries[0])};

__attribute__((constructor)) void ModuleLoad() { plat::LinkModule(&kModule); }

}  // namespace
