// process_util.h - the test host (dialog_host) run as a child process: in
// a pseudo-terminal whose screen is kept by a small VT100 model, or with
// its stdin and stdout on a file and a pipe.
//
// Waiting is bounded only to keep a broken front end from hanging the
// suite (kHangGuardMs); no test asserts how long anything takes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace dlgtest {

constexpr int kHangGuardMs = 60000;

// The screen as a VT100 shows it, for the sequences a full-screen program
// uses: cursor position (CSI H), erase (CSI J, CSI K), reverse video (CSI
// 7 m / CSI 0 m); other sequences are read and ignored.
class VtScreen {
  public:
    VtScreen(int rows, int cols) : rows_(rows), cols_(cols) { Clear(); }

    void Feed(const std::string& bytes) {
        pending_ += bytes;
        std::size_t i = 0;
        while (i < pending_.size()) {
            const unsigned char c = static_cast<unsigned char>(pending_[i]);
            if (c == 0x1B) {
                const std::size_t used = Escape(i);
                if (used == 0) break;  // the rest of the sequence is still to come
                i += used;
                continue;
            }
            ++i;
            if (c == '\r') {
                col_ = 0;
            } else if (c == '\n') {
                NewLine();
            } else if (c == '\b') {
                col_ = col_ > 0 ? col_ - 1 : 0;
            } else if (c >= 0x20) {
                if (col_ >= cols_) {
                    col_ = 0;
                    NewLine();
                }
                text_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(col_)] = static_cast<char>(c);
                inverse_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(col_)] = inverseOn_;
                ++col_;
            }
        }
        pending_.erase(0, i);
    }

    std::string Row(int r) const { return r >= 0 && r < rows_ ? text_[static_cast<std::size_t>(r)] : ""; }
    bool Inverse(int r, int c) const {
        return r >= 0 && r < rows_ && c >= 0 && c < cols_ &&
               inverse_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    }
    // The text at (r, c), n characters.
    std::string At(int r, int c, int n) const {
        const std::string row = Row(r);
        return c >= 0 && static_cast<std::size_t>(c) < row.size() ? row.substr(static_cast<std::size_t>(c), n)
                                                                  : "";
    }
    bool Contains(const std::string& s) const {
        for (int r = 0; r < rows_; ++r)
            if (Row(r).find(s) != std::string::npos) return true;
        return false;
    }
    int Clears() const { return clears_; }
    std::string Dump() const {
        std::string out;
        for (int r = 0; r < rows_; ++r) out += Row(r) + "|\n";
        return out;
    }

  private:
    void Clear() {
        text_.assign(static_cast<std::size_t>(rows_), std::string(static_cast<std::size_t>(cols_), ' '));
        inverse_.assign(static_cast<std::size_t>(rows_),
                        std::vector<bool>(static_cast<std::size_t>(cols_), false));
    }
    void NewLine() {
        if (++row_ < rows_) return;
        row_ = rows_ - 1;
        text_.erase(text_.begin());
        text_.push_back(std::string(static_cast<std::size_t>(cols_), ' '));
        inverse_.erase(inverse_.begin());
        inverse_.push_back(std::vector<bool>(static_cast<std::size_t>(cols_), false));
    }
    // Bytes used by the sequence at i, 0 when it is not complete yet.
    std::size_t Escape(std::size_t i) {
        if (i + 1 >= pending_.size()) return 0;
        if (pending_[i + 1] != '[') return 2;
        std::size_t j = i + 2;
        while (j < pending_.size() && !(pending_[j] >= 0x40 && pending_[j] <= 0x7E)) ++j;
        if (j >= pending_.size()) return 0;
        const std::string params = pending_.substr(i + 2, j - i - 2);
        const char final = pending_[j];
        if (params.empty() || params[0] != '?') Apply(final, params);
        return j - i + 1;
    }
    void Apply(char final, const std::string& params) {
        std::vector<int> n;
        std::size_t p = 0;
        while (p <= params.size()) {
            const std::size_t semi = params.find(';', p);
            const std::string part =
                params.substr(p, semi == std::string::npos ? std::string::npos : semi - p);
            n.push_back(part.empty() ? 0 : std::stoi(part));
            if (semi == std::string::npos) break;
            p = semi + 1;
        }
        switch (final) {
            case 'H':
                row_ = std::min(rows_ - 1, std::max(0, (n.size() > 0 && n[0] ? n[0] : 1) - 1));
                col_ = std::min(cols_ - 1, std::max(0, (n.size() > 1 && n[1] ? n[1] : 1) - 1));
                break;
            case 'J':
                if (n[0] == 2) {
                    Clear();
                    ++clears_;
                }
                break;
            case 'K':
                for (int c = col_; c < cols_; ++c)
                    text_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(c)] = ' ';
                break;
            case 'm':
                for (int v : n) inverseOn_ = v == 7 ? true : v == 0 ? false : inverseOn_;
                break;
            default:
                break;
        }
    }

    int rows_, cols_;
    int row_ = 0, col_ = 0;
    bool inverseOn_ = false;
    int clears_ = 0;
    std::vector<std::string> text_;
    std::vector<std::vector<bool>> inverse_;
    std::string pending_;
};

inline std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// The test host in a pseudo-terminal of rows x cols.
class PtyHost {
  public:
    PtyHost(std::vector<std::string> args, int rows = 40, int cols = 100) : screen(rows, cols) {
        std::vector<char*> argv = Argv(args);  // made before the fork: the child only execs
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~PtyHost() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    PtyHost(const PtyHost&) = delete;
    PtyHost& operator=(const PtyHost&) = delete;

    bool Started() const { return pid_ > 0 && master_ >= 0; }
    pid_t Pid() const { return pid_; }

    // Reads until pred holds; false when the output ends first (or the
    // hang guard fires).
    bool WaitFor(const std::function<bool(const VtScreen&)>& pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
        while (!pred(screen)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return pred(screen);
        }
        return true;
    }

    void Send(const std::string& keys) {
        std::size_t done = 0;
        while (done < keys.size()) {
            const ssize_t w = ::write(master_, keys.data() + done, keys.size() - done);
            if (w <= 0) return;
            done += static_cast<std::size_t>(w);
        }
    }

    // Whether the terminal is in its ordinary line mode (echo, lines).
    bool Cooked() const {
        termios t;
        if (::tcgetattr(master_, &t) != 0) return false;
        return (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
    }

    // Reads to the end of the output and reaps the child: its wait status.
    // A child still running once its output has ended (or the hang guard
    // has run out) is killed, so that a hung host fails its test instead
    // of stopping the suite; its status then says SIGKILL.
    int Finish() {
        WaitFor([](const VtScreen&) { return false; });
        int status = -1;
        if (!reaped_) {
            pid_t got = ::waitpid(pid_, &status, WNOHANG);
            for (int i = 0; got == 0 && i < 50; ++i) {
                ::usleep(100 * 1000);
                got = ::waitpid(pid_, &status, WNOHANG);
            }
            if (got == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
            reaped_ = true;
        }
        return status;
    }

    VtScreen screen;
    std::string output;  // every byte the host wrote

  private:
    bool ReadSome(int timeoutMs) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return false;  // EIO: the child has gone
        output.append(buf, static_cast<std::size_t>(n));
        screen.Feed(std::string(buf, static_cast<std::size_t>(n)));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The test host with stdin from inPath and stdout (and stderr) into a pipe:
// what it printed, and its wait status.
struct Piped {
    std::string output;
    int status = -1;
};

inline Piped RunPiped(std::vector<std::string> args, const char* inPath = "/dev/null") {
    Piped r;
    std::vector<char*> argv = Argv(args);
    int fds[2];
    if (::pipe(fds) != 0) return r;
    const int in = ::open(inPath, O_RDONLY);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    ::close(in);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            ::kill(pid, SIGKILL);
            r.output += "\n[hang guard: killed]";
            break;
        }
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        r.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ::waitpid(pid, &r.status, 0);
    return r;
}

}  // namespace dlgtest
