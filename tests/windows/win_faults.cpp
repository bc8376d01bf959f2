// win_faults PAGES_DIR - the fault seam of the Windows backend, through the
// test build of tolvan16plat.dll (next to this program, with a copy of
// TOLVAN16.DLL that shares it): failing allocations, a short write, blocks
// that move at every last unlock, dialogs that cannot be shown, a start-up
// that fails; and the checks every backend passes alike.
#include "tests/windows/winhost.h"
// (the page set and the seam see the system's types, as this host does)
#include "platform/fault.h"
#include "tests/pagewriter/pages.h"
#include "tests/platform/backend_cases.h"

namespace {

using namespace winhost;
using plat::fault::Call;

struct Scratch {
    std::string dir = ScratchDir("faults");
    std::string path = dir + "\\page.pcx";
    HFILE hf = CreateFileForPage(path);
    HFILE16 h() const { return PlatFileHandle(hf); }
    std::vector<BYTE> Close() {
        _lclose(hf);
        return ReadBytes(path);
    }
    ~Scratch() {
        DeleteFileA(path.c_str());
        RemoveDirectoryA(dir.c_str());
    }
};

void NoMemory() {
    plat::fault::Reset();
    plat::fault::FailNth(Call::GlobalAlloc, 1, true);
    Scratch s;
    pages::Page p = pages::WorkedPage();
    CheckEq(pages::Begin(s.h(), p.desc), ERR_NOMEMORY, "open with no global memory");
    CheckEq(p.desc.hWork, 0, "no work block without memory");
    Check(plat::fault::Calls(Call::GlobalAlloc) >= 1, "the open asked for memory");
    CheckEq(plat::fault::LiveBlocks(), 0, "live blocks after the failed open");
    s.Close();
}

void ShortFlush() {
    plat::fault::Reset();
    Scratch s;
    pages::Page p = pages::WorkedPage();
    CheckEq(pages::Begin(s.h(), p.desc), 0, "open");
    plat::fault::ShortWrite(1, 10);  // the first band's flush stores 10 bytes
    CheckEq(pages::Band(s.h(), p, 0, 1), ERR_DISKFULL, "band whose flush stores less than asked");
    CheckEq(p.desc.hWork, 0, "the failed band freed the work block");
    CheckEq(plat::fault::LiveBlocks(), 0, "live blocks after the failed band");
    CheckEq(static_cast<long long>(s.Close().size()), 128 + 10, "bytes in the file: header and what was stored");
}

void MovingBlocks(const std::string& expectedDir) {
    plat::fault::Reset();
    plat::fault::MoveOnUnlock(true);  // nothing may keep a native pointer across calls
    Scratch s;
    pages::Page p = pages::WorkedPage();
    CheckEq(pages::WritePage(s.h(), p, 2), 0, "the worked page with moving blocks");
    CheckEq(plat::fault::Allocations(), 1, "blocks allocated for one page");
    CheckEq(plat::fault::LiveBlocks(), 0, "live blocks after the page");
    Check(s.Close() == ReadBytes(expectedDir + "/Worked20x3.pcx"), "the worked page differs with moving blocks");
}

void DialogsThatCannotBeShown() {
    for (const Call c : {Call::MakeProcInstance, Call::DialogBox}) {
        plat::fault::Reset();
        plat::fault::FailNth(c, 1);
        CheckEq(FILEPROC(0, FP_ABOUT, 0, 0, nullptr), 0, plat::fault::CallName(c));
        CheckEq(plat::fault::Calls(Call::DialogBox), c == Call::DialogBox ? 1 : 0, "dialogs asked for");
        CheckEq(plat::fault::LiveProcInstances(), 0, "procedure instances left");
    }
}

// The driver under a name of its own (TOLVAN16.DLL came with this program),
// so that each LoadLibrary of it runs its DllMain: when the local heap
// cannot be set up the load fails and leaves no module behind, and the next
// load starts it afresh.
void AFailedStartFailsTheLoad() {
    static const char kCopy[] = "tolvan16start.dll";
    plat::fault::Reset();
    const unsigned live = plat::fault::LiveModules();
    plat::fault::FailNth(Call::LocalInit, 1);
    HMODULE h = LoadLibraryA(kCopy);
    Check(h == nullptr, "LoadLibrary of a module whose local heap fails");
    CheckEq(plat::fault::Calls(Call::LocalInit), 1, "start-ups run");
    CheckEq(plat::fault::Calls(Call::UnlockSegment), 0, "LIBMAIN runs only after the heap is set up");
    CheckEq(plat::fault::LiveModules(), live, "modules after the failed start-up");
    Check(GetModuleHandleA(kCopy) == nullptr, "the system unloaded the module whose start-up failed");
    h = LoadLibraryA(kCopy);
    if (!Check(h != nullptr, "LoadLibrary once the fault is gone: %lu", GetLastError())) return;
    CheckEq(plat::fault::LiveModules(), live + 1, "modules once started");
    CheckEq(plat::fault::Calls(Call::UnlockSegment), 1, "LIBMAIN ran");
    FreeLibrary(h);
    CheckEq(plat::fault::LiveModules(), live, "modules once unloaded");
}

// The checks of tests/platform/backend_cases.h, as the POSIX tests run them.
void SharedCases() {
    for (const backend_cases::Case& c : backend_cases::Cases()) {
        const std::vector<std::string> failures = backend_cases::Run(c);
        for (const std::string& f : failures) std::printf("%s: %s\n", c.name, f.c_str());
        Check(failures.empty(), "%s: %zu checks (above)", c.name, failures.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    BinaryOutput();
    if (argc != 2) {
        std::printf("usage: win_faults PAGES_DIR\n");
        return 2;
    }
    NoMemory();
    ShortFlush();
    MovingBlocks(argv[1]);
    DialogsThatCannotBeShown();
    AFailedStartFailsTheLoad();
    SharedCases();
    plat::fault::Reset();
    return Finish();
}
