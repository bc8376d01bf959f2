// temp_file.h - temporary files that no signal can leave behind.
//
// A file that will become an output is made with no name at all where the
// file system can (O_TMPFILE in the destination's folder): whatever ends
// the process, SIGKILL and a crash included, the kernel frees it and no
// name is left.  It gets its name only when it is complete, by linkat():
// the final name directly when nothing may be replaced (linkat refuses an
// existing entry), else a hidden name first that rename() then moves over
// the destination in one step.
//
// Where the file system refuses O_TMPFILE, the file is named from the
// start (".NAME.tmp-XXXXXX" beside the page it will become).  The tool ends
// on SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM
// as those signals mean it to (the process is killed by the signal, SIGQUIT
// with its core), but first a handler removes every named temporary file it
// has made and not yet moved into place.  That holds at every instant, on
// every thread, for every named file here: a TempFile's named file, and the
// hidden name an unnamed file is linked to on its way over a destination,
// are listed in the handler's table from the moment they exist until they
// are moved into place or removed.  Only SIGKILL (and a crash) can leave
// such a named file behind, as they leave any file.
//
// SIGXFSZ (a file-size limit, ulimit -f) is ignored unless the process
// already handles it, so that a write past the limit fails with EFBIG and
// is reported like a full disk, instead of ending the process with the
// temporary file in place.
//
// A signal the process ignores (SIGHUP under nohup) stays ignored, and one
// that a host program already handles keeps its handler.
//
// open_unnamed_temp() makes a file with no name for a spool that is only
// read back (O_TMPFILE; where the file system cannot, a named file removed
// at once, all while the signals are held off): nothing to remove,
// whatever happens.
#pragma once

#include <string>

namespace tv {

// Sets up the handlers, once; every function here calls it.
void install_temp_file_cleanup();

class TempFile {
  public:
    // Creates the file, mode 0600, open for reading and writing: unnamed in
    // `dir` ("" for the current folder) where the file system allows it,
    // else named `dir` + `stem` + six random characters (stem has no
    // slash); throws Error with the system's reason.
    TempFile(const std::string& dir, const std::string& stem);
    ~TempFile();  // closes and removes the file unless it was moved into place
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    // The file's name while it has one ("" for an unnamed file).
    const std::string& path() const { return path_; }
    bool unnamed() const { return unnamed_; }

    // Flushes the file to the disk (fsync); returns its result.
    int sync();
    // Moves the file to dest: replacing what is there when `replace`, else
    // refusing (EEXIST) an existing entry, a link to nothing included.
    // 0 on success (the file is no longer temporary; the descriptor is
    // closed), else -1 with errno (the file is still temporary).  Where the
    // file system has neither a no-replace rename nor hard links (FAT
    // through FUSE), the name is first claimed by creating an empty file
    // there exclusively, which the page then replaces.
    int move_to(const std::string& dest, bool replace);
    // Closes and removes the file now.
    void remove();

  private:
    int close_fd();
    int link_unnamed(const std::string& dest);
    int replace_from_unnamed(const std::string& dest);

    std::string path_, dir_, stem_;
    int fd_ = -1;
    bool unnamed_ = false;
    void* slot_ = nullptr;  // its entry in the handler's table
};

// Test seam: when set, TempFile never makes an unnamed file, as on a file
// system that refuses O_TMPFILE.
void set_unnamed_temp_files_for_tests(bool allowed);

// A file in dir ("/" at its end or not) that has no name, open for reading
// and writing at offset 0; throws Error with the system's reason.
int open_unnamed_temp(const std::string& dir);

}  // namespace tv
