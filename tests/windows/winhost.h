// winhost.h - what the Windows test programs share: checks that count and
// report, output without carriage returns, scratch files, and the driver.
//
// Each program ends with one line "N passed, N failed" and exits nonzero
// when a check failed.
#pragma once

#include <windows.h>
// (after windows.h: a Windows host sees the system's types)
#include <fcntl.h>
#include <io.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tolvan16.h"

namespace winhost {

struct Tally {
    int passed = 0, failed = 0;
};
inline Tally& T() {
    static Tally t;
    return t;
}

// Records one check; prints what failed, "have" against "want".
inline bool Check(bool ok, const char* fmt, ...) {
    if (ok) {
        ++T().passed;
        return true;
    }
    ++T().failed;
    std::printf("FAILED: ");
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::printf("\n");
    return false;
}
inline bool CheckEq(long long have, long long want, const char* what) {
    return Check(have == want, "%s: have %lld, want %lld", what, have, want);
}

// Output in binary mode: no CR before each LF.
inline void BinaryOutput() {
    _setmode(_fileno(stdout), _O_BINARY);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

inline int Finish() {
    std::printf("%d passed, %d failed\n", T().passed, T().failed);
    return T().failed ? 1 : 0;
}

// An entry from GetProcAddress as the function type it has.
template <typename F>
F ProcAs(FARPROC p) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

inline std::vector<BYTE> ReadBytes(const std::string& path) {
    std::vector<BYTE> v;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        BYTE buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
        std::fclose(f);
    }
    return v;
}

// A scratch folder of its own under the system's temporary folder.
inline std::string ScratchDir(const char* tag) {
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    const std::string dir = std::string(base) + "tolvan16-" + tag + "-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

// A new empty file opened for reading and writing, through OpenFile.
inline HFILE CreateFileForPage(const std::string& path) {
    OFSTRUCT of{};
    return OpenFile(path.c_str(), &of, OF_CREATE | OF_READWRITE);
}

}  // namespace winhost
