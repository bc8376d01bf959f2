// sysio.h - the few system calls the tool makes in more than one place,
// each written once: reasons in words, whole writes, the temporary folder;
// and how a text that came from outside (a file name, a text inside a
// file) is shown, so that it cannot carry terminal escapes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tv {

// "what: " and the system's text for err, e.g. "cannot open: No such file".
std::string reason(const std::string& what, int err);

// Writes all n bytes, retrying interrupted and partial writes; false with
// errno set when a write fails (ENOSPC when the system stores nothing).
bool write_all(int fd, const void* data, size_t n);

// s with its ASCII letters in lower case (for names given in any case).
std::string lower_case(std::string s);

// The folder for temporary files: TMPDIR when it is set and not empty,
// else the system's; always ends in '/'.
std::string temp_dir();

// The length of the well-formed UTF-8 sequence that starts at s[at] (1 to
// 4), or 0 when none does: a stray continuation byte, a sequence cut short,
// an overlong form, a surrogate or a code point above U+10FFFF.
std::size_t utf8_sequence(std::string_view s, std::size_t at);

// s as it may be printed on a terminal: every byte below 0x20, 0x7F, each
// byte of a C1 control (U+0080 to U+009F) and every byte that is not part of
// well-formed UTF-8 is written as \xHH (two lower-case hex digits); the rest
// is kept, other UTF-8 characters included.
std::string printable(std::string_view s);

}  // namespace tv
