// sysio.h - the few system calls the tool makes in more than one place,
// each written once: reasons in words, whole writes, the temporary folder.
#pragma once

#include <cstddef>
#include <string>

namespace tool {

// "what: " and the system's text for err, e.g. "cannot open: No such file".
std::string reason(const std::string& what, int err);

// Writes all n bytes, retrying interrupted and partial writes; false with
// errno set when a write fails (ENOSPC when the system stores nothing).
bool write_all(int fd, const void* data, size_t n);

// The folder for temporary files: TMPDIR when it is set and not empty,
// else the system's; always ends in '/'.
std::string temp_dir();

}  // namespace tool
