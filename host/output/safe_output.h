// safe_output.h - an output file that appears only when it is complete.
//
// The bytes go to a temporary file beside the destination (created 0666
// less the umask); commit() flushes it to the disk and moves it into place.
// Without `force` an existing destination is never replaced, not even one
// that appears while the output is being written.  The temporary file is
// removed on every other way out: an exception, a destructor without
// commit(), and SIGINT, SIGTERM, SIGHUP or SIGPIPE (the handler removes
// every temporary file still open, then lets the signal end the process).
// "-" is standard output: the bytes go to a temporary file in TMPDIR and
// commit() copies them out (the driver seeks in its file, so a page cannot
// be written to a pipe directly).  An existing destination that is not a
// regular file (a device such as /dev/null, a named pipe) is written the
// same way, without --force: it holds no file that could be lost.
#pragma once

#include <string>

namespace tool {

class SafeOutput {
  public:
    // Throws Error (with a one-line reason) when the destination exists and
    // force is false, or its folder is missing or not writable.
    SafeOutput(std::string path, bool force);
    ~SafeOutput();
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;

    int fd() const { return fd_; }  // open for reading and writing, at offset 0
    const std::string& path() const { return path_; }
    void commit();  // throws Error; the temporary file is gone either way

  private:
    void discard();  // closes and removes the temporary file
    void closeStream();

    std::string path_, tmp_;
    int fd_ = -1;
    int slot_ = -1;       // the temporary file's entry in the signal handler's table
    int stream_fd_ = -1;  // where commit() copies the bytes: stdout or a device
    bool owns_stream_ = false, force_ = false, committed_ = false;
};

}  // namespace tool
