// temp_file.h - temporary files that no signal can leave behind.
//
// The tool ends on SIGINT, SIGTERM, SIGHUP and SIGPIPE as those signals
// mean it to (the process is killed by the signal), but first a handler
// removes every temporary file it has made and not yet moved into place.
// That holds at every instant, on every thread, for the two kinds here:
//
//   TempFile        a named file (".NAME.tmp-XXXXXX" beside the page it
//                   will become): listed in the handler's table from the
//                   moment it exists until it is moved into place or
//                   removed;
//   open_unnamed_temp()
//                   a file with no name at all (O_TMPFILE; where the file
//                   system cannot, a TempFile removed at once, all while
//                   the signals are held off), for a spool that is only
//                   read back: nothing to remove, whatever happens.
//
// A signal the process ignored when it started (SIGHUP under nohup) stays
// ignored.  Other signals (SIGKILL, a crash) leave a named file behind, as
// they leave any file.
#pragma once

#include <string>

namespace tv {

// Sets up the handlers, once; every function here calls it.
void install_temp_file_cleanup();

class TempFile {
  public:
    // Creates `stem` + six random characters, mode 0600, open for reading
    // and writing; throws Error with the system's reason.
    explicit TempFile(const std::string& stem);
    ~TempFile();  // closes and removes the file unless it was moved into place
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Closes the descriptor (the file stays, and stays listed); returns
    // close()'s result.
    int close_fd();
    // Moves the file to dest: replacing what is there when `replace`, else
    // refusing (EEXIST) an existing entry, a link to nothing included.
    // 0 on success (the file is no longer temporary), else -1 with errno
    // (the file is still temporary).
    int move_to(const std::string& dest, bool replace);
    // Closes and removes the file now.
    void remove();

  private:
    std::string path_;
    int fd_ = -1;
    void* slot_ = nullptr;  // its entry in the handler's table
};

// A file in dir ("/" at its end or not) that has no name, open for reading
// and writing at offset 0; throws Error with the system's reason.
int open_unnamed_temp(const std::string& dir);

}  // namespace tv
