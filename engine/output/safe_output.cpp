// safe_output.cpp - outputs that appear whole or not at all, and never in
// place of an input, an existing file (without --force) or a disk.
#include "engine/output/safe_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/util/error.h"
#include "engine/util/sysio.h"

namespace tv {
namespace {

// A new file's mode under the process's umask, read before main() while
// the process has one thread (umask() can only be read by setting it).
const mode_t g_mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}();

struct InputFile {
    dev_t dev;
    ino_t ino;
    std::string name;     // as messages give it
    std::string opens;    // a name that opens it again
    dev_t folder_dev;     // its folder, as stat() gives it
    ino_t folder_ino;
    std::string base;     // its last name, in lower case
    off_t size;
};

std::mutex g_inputs_mutex;
std::vector<InputFile> g_inputs;
std::atomic<bool> g_identity_untrusted{false};

// The folder part of a path with its last slash ("" for a bare name).
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool stat_folder(const std::string& path, struct stat& st) {
    const std::string dir = folder_of(path);
    return ::stat(dir.empty() ? "." : dir.c_str(), &st) == 0;
}

// File systems whose inode numbers do not say which file a name reaches:
// FAT, exFAT and NTFS through the kernel or FUSE, network shares, and any
// FUSE file system (each may number one file anew for each name).
bool identity_trusted(const std::string& path) {
    if (g_identity_untrusted.load()) return false;
    struct statfs fs {};
    const std::string dir = folder_of(path);
    if (::statfs(dir.empty() ? "." : dir.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x4d44:      // FAT (msdos, vfat)
        case 0x2011BAB0:  // exFAT
        case 0x5346544e:  // NTFS
        case 0x65735546:  // FUSE
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x01021997:  // 9p
        case 0x786f4256:  // VirtualBox shared folders
            return false;
        default:
            return true;
    }
}

// True when the two open files hold the same bytes; also when either
// cannot be read to the end (then nothing is known, and the caller refuses).
bool same_content(int a, int b) {
    struct stat sa {}, sb{};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return true;
    if (sa.st_size != sb.st_size) return false;
    static thread_local char buf_a[1 << 16], buf_b[1 << 16];
    for (off_t at = 0; at < sa.st_size;) {
        const ssize_t na = ::pread(a, buf_a, sizeof buf_a, at);
        if (na <= 0) return true;
        ssize_t nb = 0;
        while (nb < na) {
            const ssize_t n = ::pread(b, buf_b + nb, static_cast<size_t>(na - nb), at + nb);
            if (n <= 0) return true;
            nb += n;
        }
        if (std::memcmp(buf_a, buf_b, static_cast<size_t>(na)) != 0) return false;
        at += na;
    }
    return true;
}

// Whether the name `opens` and the file at dest_path hold the same bytes
// (true when either cannot be opened: nothing is known).
bool same_content_by_name(const std::string& opens, const std::string& dest_path) {
    const int a = ::open(opens.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    const int b = ::open(dest_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    const bool same = a < 0 || b < 0 || same_content(a, b);
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
    return same;
}

// The input that the existing file st at dest_path is, if it is one (or
// may be one: then it is refused rather than guessed at).  By device and
// inode; and by what the names open where those cannot be trusted: in the
// same folder under a name that differs only in case, or anywhere on a
// file system whose inode numbers say nothing.
bool is_input(const struct stat& st, const std::string& dest_path, std::string& name) {
    if (!S_ISREG(st.st_mode)) return false;
    std::vector<InputFile> inputs;
    {
        const std::lock_guard lock(g_inputs_mutex);
        for (const InputFile& f : g_inputs)
            if (f.dev == st.st_dev && f.ino == st.st_ino) {
                name = f.name;
                return true;
            }
        inputs = g_inputs;
    }
    if (dest_path.empty() || dest_path == "-") return false;
    const bool trusted = identity_trusted(dest_path);
    struct stat folder {};
    const bool have_folder = stat_folder(dest_path, folder);
    const std::string base = lower_case(dest_path.substr(folder_of(dest_path).size()));
    for (const InputFile& f : inputs) {
        const bool case_twin = have_folder && f.folder_dev == folder.st_dev && f.folder_ino == folder.st_ino &&
                               f.base == base;
        if ((case_twin || (!trusted && f.dev == st.st_dev)) && f.size == st.st_size &&
            same_content_by_name(f.opens, dest_path)) {
            name = f.name;
            return true;
        }
    }
    return false;
}

[[noreturn]] void RefuseInput(const std::string& input) {
    throw Error("is the same file as the input " + input + "; it is kept, --force or not");
}

[[noreturn]] void RefuseBlockDevice() {
    throw Error("is a block device; pages are never written to one, --force or not");
}

// Copies the whole of fd from its start to out; false with errno when a
// read or a write fails.
bool copy_out(int fd, int out) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!write_all(out, buf, static_cast<size_t>(n))) return false;
    }
}

}  // namespace

void protect_input(const std::string& path) {
    struct stat st {};
    const int r = path == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(path.c_str(), &st);
    if (r != 0 || !S_ISREG(st.st_mode)) return;  // only a regular file can be lost
    InputFile f{st.st_dev, st.st_ino, path == "-" ? std::string("standard input") : path,
                path == "-" ? std::string("/proc/self/fd/0") : path, 0, 0, std::string(), st.st_size};
    struct stat folder {};
    if (path != "-" && stat_folder(path, folder)) {
        f.folder_dev = folder.st_dev;
        f.folder_ino = folder.st_ino;
        f.base = lower_case(path.substr(folder_of(path).size()));
    }
    const std::lock_guard lock(g_inputs_mutex);
    g_inputs.push_back(std::move(f));
}

void set_identity_untrusted_for_tests(bool untrusted) { g_identity_untrusted.store(untrusted); }

bool SafeOutput::holds_a_file(const std::string& path) {
    struct stat st {};
    return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

SafeOutput::SafeOutput(std::string path, bool force) : path_(std::move(path)), force_(force) {
    install_temp_file_cleanup();
    if (path_.empty()) throw Error("an empty output name");
    try {
        std::string input;
        struct stat st {
        }, lst{};
        bool stream = false;
        if (path_ == "-") {
            if (::fstat(STDOUT_FILENO, &st) != 0) throw Error(reason("cannot write", errno));
            if (is_input(st, "", input)) RefuseInput(input);
            if (S_ISBLK(st.st_mode)) RefuseBlockDevice();
            stream_fd_ = STDOUT_FILENO;
            stream = true;
        } else if (::lstat(path_.c_str(), &lst) != 0) {
            if (errno != ENOENT) throw Error(reason("cannot reach", errno));
            // Nothing there: the page is a new file.
        } else if (::stat(path_.c_str(), &st) != 0) {
            // A link that leads nowhere is an entry all the same.
            const int err = errno;
            if (!S_ISLNK(lst.st_mode)) throw Error(reason("cannot reach", err));
            if (!force_) {
                char target[512] = {};
                const ssize_t n = ::readlink(path_.c_str(), target, sizeof target - 1);
                const std::string to = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
                throw Error(err == ENOENT ? "exists, a link to the missing " + to +
                                                "; it is kept (use --force to replace the link)"
                                          : reason("exists, a link that cannot be followed", err) +
                                                "; it is kept (use --force to replace the link)");
            }
        } else {
            if (is_input(st, path_, input)) RefuseInput(input);
            if (S_ISDIR(st.st_mode)) throw Error("is a directory");
            if (S_ISBLK(st.st_mode)) RefuseBlockDevice();
            if (S_ISREG(st.st_mode)) {
                if (!force_) throw Error("exists; it is kept (use --force to replace it)");
            } else {
                // A character device or a pipe takes the bytes as a stream:
                // nothing there can be lost.  What was opened is checked
                // again, in case the name changed in between.
                stream_fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
                if (stream_fd_ < 0) throw Error(reason("cannot open", errno));
                owns_stream_ = true;
                if (::fstat(stream_fd_, &st) != 0) throw Error(reason("cannot open", errno));
                if (S_ISBLK(st.st_mode)) RefuseBlockDevice();
                if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
                    throw Error("changed while it was opened; it is kept");
                stream = true;
            }
        }

        if (stream) {
            fd_ = open_unnamed_temp(temp_dir());
            return;
        }
        const std::string dir = folder_of(path_);
        std::string base = path_.substr(dir.size());
        if (base.size() > 200) base.resize(200);  // room for ".tmp-XXXXXX" in the folder's name limit
        tmp_ = std::make_unique<TempFile>(dir, "." + base + ".tmp-");
        fd_ = tmp_->fd();
        ::fchmod(fd_, g_mode);
    } catch (...) {
        discard();
        throw;
    }
}

void SafeOutput::discard() {
    if (tmp_) {
        tmp_->remove();
        tmp_.reset();
    } else if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    if (owns_stream_ && stream_fd_ >= 0) ::close(stream_fd_);
    stream_fd_ = -1;
    owns_stream_ = false;
}

SafeOutput::~SafeOutput() {
    if (!committed_) discard();
}

void SafeOutput::commit() {
    if (committed_ || fd_ < 0) throw Error("the output was already finished");
    if (!tmp_) {
        if (!copy_out(fd_, stream_fd_)) {
            const int err = errno;
            discard();
            throw Error(reason("cannot write", err));
        }
        discard();
        committed_ = true;
        return;
    }
    if (tmp_->sync() != 0) {
        const int err = errno;
        discard();
        throw Error(reason("cannot write", err));
    }
    // What the name leads to now, in case it changed while the page was
    // written: still never an input.
    struct stat st {};
    std::string input;
    if (::stat(path_.c_str(), &st) == 0 && is_input(st, path_, input)) {
        discard();
        RefuseInput(input);
    }
    fd_ = -1;  // move_to() closes it
    if (tmp_->move_to(path_, force_) != 0) {
        const int err = errno;
        discard();
        if (err == EEXIST)
            throw Error("appeared while it was written; it is kept (use --force to replace it)");
        throw Error(reason("cannot put the file in place", err));
    }
    tmp_.reset();
    committed_ = true;
    // Make the new name itself durable (best effort: not every file system can).
    const std::string dir = folder_of(path_);
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace tv
