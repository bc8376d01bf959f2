// safe_output.h - an output file that appears only when it is complete,
// and never in place of something the user would lose.
//
// The bytes go to a temporary file in the destination's folder (created
// 0666 less the umask; unnamed where the file system allows, temp_file.h);
// commit() flushes it to the disk and gives it its name.
//
//   * Never over one of this run's own inputs (protect_input): the same
//     file, by device and inode, whatever name or link reaches it, is
//     refused with or without `force`, and nothing is touched.  Where
//     inode numbers cannot tell (a name in the input's folder that differs
//     from the input's only in case, as on a case-insensitive file system;
//     any name on FAT, exFAT, NTFS, FUSE or a network share), an existing
//     destination that holds the same bytes as an input is taken for that
//     input and refused: refused rather than guessed at, also when either
//     cannot be read.
//   * Without `force` an existing destination is never replaced, not even
//     one that appears while the output is being written.  A link at the
//     destination is an existing entry, a link to nothing included; with
//     `force` the link itself is replaced, not what it points to.
//   * Never onto a block device (a disk, a partition, a loop device), by
//     its own name or through a link, `force` or not.
//   * "-" is standard output, and an existing destination that is a
//     character device (/dev/null, a terminal) or a named pipe takes the
//     bytes as a stream, without `force`: it holds no file that could be
//     lost.  The bytes go to an unnamed temporary file in TMPDIR and
//     commit() copies them out (the driver seeks in its file, so a page
//     cannot be written to a pipe directly).
//
// The temporary file is gone on every other way out: an exception, a
// destructor without commit(), and a signal at any instant (an unnamed
// file, whatever the signal; a named one, for the signals temp_file.h
// lists).
#pragma once

#include <memory>
#include <string>

#include "engine/output/temp_file.h"

namespace tv {

// Records path ("-": standard input) as one of this run's inputs: no
// SafeOutput in this process writes over that file.  Call it for every
// input before the outputs are opened; a name that does not exist (yet) is
// not recorded.  Safe to call from several threads.
void protect_input(const std::string& path);

// Test seam: when set, every file system is taken for one whose inode
// numbers cannot be trusted.
void set_identity_untrusted_for_tests(bool untrusted);

class SafeOutput {
  public:
    // Throws Error (with a one-line reason that does not name path) when
    // the destination is an input, exists and force is false, is a block
    // device or a folder, or its folder is missing or not writable.
    SafeOutput(std::string path, bool force);
    ~SafeOutput();
    SafeOutput(SafeOutput&&) = delete;
    SafeOutput& operator=(SafeOutput&&) = delete;

    int fd() const { return fd_; }  // open for reading and writing, at offset 0
    // A name by which other code of this process can open the temporary
    // file itself (for code that takes a path, not a descriptor).
    std::string fd_path() const { return "/proc/self/fd/" + std::to_string(fd_); }
    const std::string& path() const { return path_; }
    void commit();  // throws Error; the temporary file is gone either way

    // True when path names an existing regular file (through links): a
    // page that --skip-existing leaves alone.
    static bool holds_a_file(const std::string& path);

  private:
    void discard();  // closes and removes the temporary file

    std::string path_;
    std::unique_ptr<TempFile> tmp_;  // a file destination: the file to move into place
    int fd_ = -1;                    // tmp_'s descriptor, or the unnamed spool's
    int stream_fd_ = -1;             // where commit() copies the bytes: stdout or a device
    bool owns_stream_ = false, force_ = false, committed_ = false;
};

}  // namespace tv
