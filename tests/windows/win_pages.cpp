// win_pages PAGES_DIR - a Windows host of TOLVAN16.DLL.
//
// Loads the DLL with LoadLibrary and finds its entries by ordinal and by
// name; writes the page set (tests/pagewriter/pages.h) into real files
// opened with OpenFile and compares each, byte for byte, with the file the
// Linux build wrote (PAGES_DIR); and causes from outside the failures a
// host can cause: a read-only handle, a full device, a disabled record, a
// band after a failed band.
#include "tests/windows/winhost.h"
// (the page set sees the system's types, as any Windows host does)
#include "tests/pagewriter/pages.h"

namespace {

using namespace winhost;

void ChecksEntries() {
    const HMODULE h = LoadLibraryA("TOLVAN16.DLL");
    if (!Check(h != nullptr, "LoadLibrary(TOLVAN16.DLL) failed: %lu", GetLastError())) return;
    const struct {
        WORD ordinal;
        const char* name;
    } entries[] = {{1, "WEP"}, {2, "FILEPROC"}, {3, "ABOUTDLG"}, {4, "HEADERDLG"}};
    for (const auto& e : entries) {
        const FARPROC byOrdinal = GetProcAddress(h, MAKEINTRESOURCEA(e.ordinal));
        const FARPROC byName = GetProcAddress(h, e.name);
        Check(byOrdinal && byOrdinal == byName, "ordinal %u and name %s name one entry", e.ordinal, e.name);
    }
    Check(GetProcAddress(h, MAKEINTRESOURCEA(5)) == nullptr, "ordinal 5 names no entry");
    const auto fileproc = ProcAs<LPFNFILEPROC>(GetProcAddress(h, MAKEINTRESOURCEA(2)));
    Check(fileproc == &FILEPROC, "FILEPROC by ordinal 2 is the entry the import names");
    if (fileproc) {
        char filter[8] = "xxxxxxx";
        CheckEq(fileproc(0, FP_GETFILTER, 0, 0, filter), 1, "FP_GETFILTER");
        Check(std::memcmp(filter, "*.PCX\0x", 7) == 0, "FP_GETFILTER copies \"*.PCX\" and its zero");
        CheckEq(fileproc(0, FP_QUERY, FP_WRITEBLOCK, 1212, nullptr), 1, "FP_QUERY 1200/1212");
        CheckEq(fileproc(0, 1300, 0, 0, nullptr), ERR_NOTSUPPORTED, "command 1300");
    }
    FreeLibrary(h);
}

void WritesThePageSet(const std::string& expectedDir) {
    const std::string dir = ScratchDir("pages");
    for (pages::NamedPage& p : pages::PageSet()) {
        const std::string path = dir + "\\" + p.name + ".pcx";
        const HFILE hf = CreateFileForPage(path);
        if (!Check(hf != HFILE_ERROR, "%s: OpenFile failed", p.name.c_str())) continue;
        const HFILE16 h = PlatFileHandle(hf);
        CheckEq(pages::WritePage(h, p.page, p.bandRows), 0, (p.name + ": page steps").c_str());
        _lclose(hf);
        const std::vector<BYTE> have = ReadBytes(path);
        const std::vector<BYTE> want = ReadBytes(expectedDir + "/" + p.name + ".pcx");
        Check(!want.empty(), "%s: no expected file in %s", p.name.c_str(), expectedDir.c_str());
        Check(have == want, "%s: %zu bytes written, differ from the Linux build's %zu", p.name.c_str(),
              have.size(), want.size());
        DeleteFileA(path.c_str());
    }
    RemoveDirectoryA(dir.c_str());
}

void HostCausedFailures() {
    const std::string dir = ScratchDir("fail");
    const std::string path = dir + "\\page.pcx";

    {  // A handle opened for reading only: the header write fails outright.
        HFILE hf = CreateFileForPage(path);
        _lclose(hf);
        hf = _lopen(path.c_str(), OF_READ);
        pages::Page p = pages::WorkedPage();
        CheckEq(pages::Begin(PlatFileHandle(hf), p.desc), ERR_WRITE, "page opened on a read-only handle");
        CheckEq(p.desc.hWork, 0, "no work block after the failed open");
        _lclose(hf);
        CheckEq(static_cast<long long>(ReadBytes(path).size()), 0, "bytes in the read-only file");
    }
    {  // A full device (Wine shows the system's /dev/full on drive Z:).
        const HFILE hf = _lopen("Z:\\dev\\full", OF_WRITE);
        if (Check(hf != HFILE_ERROR, "Z:\\dev\\full cannot be opened")) {
            pages::Page p = pages::WorkedPage();
            CheckEq(pages::Begin(PlatFileHandle(hf), p.desc), ERR_DISKFULL, "page opened on a full device");
            _lclose(hf);
        }
    }
    {  // A record with nEnable 0 opens no page and writes nothing.
        const HFILE hf = CreateFileForPage(path);
        pages::Page p = pages::WorkedPage();
        p.desc.nEnable = 0;
        CheckEq(pages::Begin(PlatFileHandle(hf), p.desc), ERR_BADDESC, "page opened with nEnable 0");
        CheckEq(p.desc.hWork, 0, "no work block for a disabled record");
        _lclose(hf);
        CheckEq(static_cast<long long>(ReadBytes(path).size()), 0, "bytes written for a disabled record");
    }
    {  // The host closes the file under an open page: the band cannot be
       // positioned, the page is ended, and later steps do nothing.
        const HFILE hf = CreateFileForPage(path);
        const HFILE16 h = PlatFileHandle(hf);
        pages::Page p = pages::WorkedPage();
        CheckEq(pages::Begin(h, p.desc), 0, "page opened");
        _lclose(hf);
        CheckEq(pages::Band(h, p, 0, 1), ERR_DISKFULL, "band on a closed handle");
        CheckEq(p.desc.hWork, 0, "the failed band freed the work block");
        CheckEq(pages::Band(h, p, 2, 2), 0, "band after a failed band");
        CheckEq(pages::End(h, p.desc), 0, "close step after a failed band");
        CheckEq(static_cast<long long>(ReadBytes(path).size()), 128, "bytes in the file: the header only");
    }
    DeleteFileA(path.c_str());
    RemoveDirectoryA(dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    BinaryOutput();
    if (argc != 2) {
        std::printf("usage: win_pages PAGES_DIR\n");
        return 2;
    }
    ChecksEntries();
    WritesThePageSet(argv[1]);
    HostCausedFailures();
    return Finish();
}
