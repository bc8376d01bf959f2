// session.h - the knobs of a session, for the benchmarks that measure the
// methods against one another (bench/colourbench.cpp) and for the tests,
// and the test build's fault seam.
#pragma once

#include "colour/src/colour_internal.h"
#include "tolvan16_colour.h"

namespace tvc {

// Before tvc_choose: the chooser's and the mapper's settings in place of
// the defaults.
void set_tuning(tvc_session* session, const ChooserTuning& chooser, const MapperTuning& mapper);

#ifdef TVC_FAULT_HOOK
// The fault seam of the test build (tolvan16colour_faults): when set, every
// C entry calls it with its own name ("tvc_open", ...) where its work
// begins, after its arguments are checked; what it throws must come back
// from the entry as a status.
extern void (*fault_hook)(const char* entry);
#endif
// After mapping: the pixels the scalar undithered map found in no cache
// slot and looked up (Mapper::table_lookups); 0 before tvc_choose.
uint64_t table_lookups(const tvc_session* session);

}  // namespace tvc
