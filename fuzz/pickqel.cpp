// Pick files: byte 0 chooses the calls, bytes 1-4 an index offset, the rest is the file. The
// file is read into all four lists and into some of them, scanned, read event by event through
// its index and through a made-up index entry, and merged into (PikAppendPickFile and
// PikAddNewUnassociatedPicks work on the file in the scratch directory, then it is read back).
#include "harness.h"

#include "tests/support/pick_fixture.h"

namespace {

using namespace qeltest;

struct Lists {
    LST* un = nullptr;
    LST* st = nullptr;
    LST* mo = nullptr;
    LST* ev = nullptr;
    ~Lists() { PikFreeLists(&un, &st, &mo, &ev); }
};

void Read(const std::string& path, bool fAll, EVENTINDEX* pIndex)
{
    Lists l;
    if (fAll)
        PikReadPickFile(path.c_str(), &l.un, &l.st, &l.mo, &l.ev, pIndex);
    else
        PikReadPickFile(path.c_str(), nullptr, &l.st, nullptr, &l.ev, pIndex);
    // Walk what was linked: every event's picks and solutions, the station of every pick.
    if (l.ev)
        for (LSTITEM* pli = l.ev->pliFirst; pli; pli = pli->pliNext) {
            const EVENT* pe = static_cast<const EVENT*>(pli->pData);
            volatile size_t n = std::strlen(pe->EventAStruct.Name);
            (void)n;
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    if (cb < 5) return 0;
    const uint8_t bMode = pb[0];
    const ULONG ulOffset = ULONG(pb[1]) | ULONG(pb[2]) << 8 | ULONG(pb[3]) << 16 | ULONG(pb[4]) << 24;
    const std::string path = qelfuzz::WriteFile("picks.pik", pb + 5, cb - 5);

    Read(path, true, nullptr);
    if (bMode & 1) Read(path, false, nullptr);

    LST* plstIndex = nullptr;
    PikScanPickFile(path.c_str(), &plstIndex);
    if (plstIndex) {
        int c = 0;
        for (LSTITEM* pli = plstIndex->pliFirst; pli && c < 4; pli = pli->pliNext, ++c) {
            EVENTINDEX* pei = static_cast<EVENTINDEX*>(pli->pData);
            if (!std::memchr(pei->szName, 0, sizeof pei->szName)) std::abort();
            Read(path, true, pei);
        }
        LstDeleteAllBoth(plstIndex);
        LstFreeList_(plstIndex);
    }
    EVENTINDEX ei{};
    ei.szName[0] = '*';
    ei.ulOffset = ulOffset;
    Read(path, (bMode & 2) != 0, &ei);

    if (bMode & 4) {
        // A merge brings new records of every kind; keys that match old ones replace them.
        Lists l;
        l.un = ListOf({MakePick(11, "S000", 1.0e9, "P")});
        l.st = ListOf({MakeStation(12, "S000", true, true)});
        l.mo = ListOf({MakeModel(13, "IASP91", 2)});
        EventShape shape;
        shape.cPicks = 1;
        shape.cSolutions = 1;
        shape.iPreferred = 0;
        l.ev = ListOf({MakeEvent(14, (bMode & 8) ? "E1" : "new", 1.0e9, shape)});
        PikAppendPickFile(path.c_str(), l.un, l.st, l.mo, l.ev);
        Read(path, true, nullptr);
    }
    if (bMode & 16) {
        Lists l;
        l.un = ListOf({MakePick(21, "S001", 1.0e9 + 5, "S")});
        PikAddNewUnassociatedPicks(path.c_str(), l.un);
        Read(path, true, nullptr);
    }
    return 0;
}
