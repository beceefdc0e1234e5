// qel pick: what a pick file holds, the whole graph as text, the event index, and merging or
// adding the records of another pick file.
#include "qel.h"

#include "base/common.h"
#include "qelacq.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const char kName[] = "pick";

const char kUsage[] =
    "usage: qel pick info FILE\n"
    "       qel pick dump FILE [INI]\n"
    "       qel pick scan FILE\n"
    "       qel pick merge FILE OTHER\n"
    "       qel pick add FILE OTHER\n"
    "\n"
    "info   counts the records of each kind, names the byte order and lists the events with their\n"
    "       times, picks, solutions and preferred solution.\n"
    "dump   the whole graph as INI text, through the records' descriptors: one section per record,\n"
    "       one key per field; on standard output, or into the file INI.\n"
    "scan   the event index: the offset of each event in the file and its name.\n"
    "merge  merges every record of OTHER into FILE: OTHER's records come first in each section,\n"
    "       FILE's records of the same key are replaced. FILE's old content stays in FILE.old.\n"
    "add    puts the unassociated picks of OTHER in front of FILE's content (FILE.old keeps it).\n";

std::vector<std::string> g_reports;
void OnReport(ULONG, PCSZ psz) { g_reports.emplace_back(psz ? psz : ""); }

void StartUp()
{
    ErrInitialize(ERRTYPE_REPORT, "QEL", &OnReport);
    // Analysts' files hold far more records than the allocator's default limits allow.
    MemSetLimits(0xF0000000u, 0xFFFFFFFFu, FALSE);
}

const char* Reason(ULONG rc)
{
    switch (rc) {
    case ERR_OPEN: return "cannot open the file";
    case ERR_READ: return "read failed (truncated file?)";
    case ERR_WRITE: return "write failed";
    case ERR_MALLOC: return "out of memory";
    case ERR_FORMAT: return "not a pick file, or a damaged one";
    default: return "failed";
    }
}

int FailRc(const char* path, ULONG rc)
{
    std::string detail;
    for (const auto& r : g_reports)
        if (r != path) detail += std::string(detail.empty() ? ": " : "; ") + r;
    return qeltool::Fail(kName, "%s: %s (%u)%s", path, Reason(rc), rc, detail.c_str());
}

template <class T>
std::vector<T*> Items(const LST* pl)
{
    std::vector<T*> v;
    if (pl)
        for (LSTITEM* pli = pl->pliFirst; pli; pli = pli->pliNext)
            if (pli->pData) v.push_back(static_cast<T*>(pli->pData));
    return v;
}
ULONG Count(const LST* pl) { return ULONG(Items<void>(pl).size()); }

struct Graph {
    LST *un = nullptr, *st = nullptr, *mo = nullptr, *ev = nullptr;
    ~Graph() { PikFreeLists(&un, &st, &mo, &ev); }
    ULONG Read(const char* path) { return PikReadPickFile(path, &un, &st, &mo, &ev, nullptr); }
};

std::string Text(const char* p, size_t cb)
{
    size_t n = 0;
    while (n < cb && p[n]) ++n;
    return std::string(p, n);
}
std::string TimeText(REALTIME rt)
{
    char sz[TME_STRING_SIZE];
    return rt == 0.0 ? std::string("-") : std::string(TmeRealTimeToString(rt, sz));
}

// ----- info ------------------------------------------------------------------------------------

int Info(const char* path)
{
    Graph g;
    if (ULONG rc = g.Read(path)) return FailRc(path, rc);
    char mark = '?';
    if (qel::File f(path, "rb"); f) mark = char(std::fgetc(f.get()));
    ULONG cLayers = 0, cPicks = 0, cSolutions = 0, cAssoc = 0, cMag = 0, cComments = 0;
    for (CRUSTALMODEL* m : Items<CRUSTALMODEL>(g.mo)) cLayers += Count(m->Layer);
    for (EVENT* e : Items<EVENT>(g.ev)) {
        cPicks += Count(e->EventAStruct.Pick);
        cComments += Count(e->EventAStruct.Comment);
        for (SOLUTION* s : Items<SOLUTION>(e->EventAStruct.Solution)) {
            ++cSolutions;
            cAssoc += Count(s->Association);
            cMag += Count(s->Magnitude2);
            cComments += Count(s->Comment);
        }
    }
    std::printf("file:               %s\n", path);
    std::printf("byte order:         %s\n", mark == 'M' ? "M (most significant byte first)"
                                            : mark == 'I' ? "I (least significant byte first)" : "unknown");
    std::printf("unassociated picks: %u\n", Count(g.un));
    std::printf("stations:           %u\n", Count(g.st));
    std::printf("crustal models:     %u (%u layers)\n", Count(g.mo), cLayers);
    std::printf("events:             %u\n", Count(g.ev));
    std::printf("event picks:        %u\n", cPicks);
    std::printf("solutions:          %u\n", cSolutions);
    std::printf("associations:       %u\n", cAssoc);
    std::printf("magnitudes:         %u\n", cMag);
    std::printf("comments:           %u\n", cComments);
    ULONG i = 0;
    for (EVENT* e : Items<EVENT>(g.ev)) {
        const EVENTA& a = e->EventAStruct;
        std::printf("event %u: \"%s\" %s, %u picks, %u solutions", ++i, Text(a.Name, sizeof a.Name).c_str(),
                    TimeText(a.Time).c_str(), Count(a.Pick), Count(a.Solution));
        const SOLUTION* pref = nullptr;
        for (SOLUTION* s : Items<SOLUTION>(a.Solution))
            if (a.PreferredSolution && MemRefFromPtr(s) == a.PreferredSolution) pref = s;
        if (pref)
            std::printf(", preferred \"%s\" %s at %.4f %.4f depth %.2f", Text(pref->Name, sizeof pref->Name).c_str(),
                        TimeText(pref->OriginTime).c_str(), double(pref->Latitude), double(pref->Longitude),
                        double(pref->Depth));
        else
            std::printf(", no preferred solution");
        std::printf("\n");
    }
    return qeltool::kOk;
}

// ----- dump ------------------------------------------------------------------------------------

// The graph as an INI file through the root descriptors: the unassociated picks, the stations,
// the crustal models and the events with everything they own.
bool WriteIni(const char* out, Graph& g)
{
    INIFILE* pini = IniOpen(out, 0);
    if (!pini) return false;
    struct Root {
        const FDSC* pfdsc;
        LST* plst;
    } roots[] = {{&fdscPICK, g.un}, {&fdscSTNLOC, g.st}, {&fdscCRUSTALMODEL, g.mo}, {&fdscEVENT, g.ev}};
    for (const Root& r : roots) {
        Ptr32<LST> list = r.plst;  // a list field holds the list's reference
        if (r.plst) IniWrite(pini, &list, r.pfdsc);
    }
    const bool ok = pini->pfOutput && !std::ferror(pini->pfOutput);
    IniClose(pini);
    return ok;
}

int Dump(const char* path, const char* out)
{
    Graph g;
    if (ULONG rc = g.Read(path)) return FailRc(path, rc);
    if (out) {
        if (!WriteIni(out, g)) return qeltool::Fail(kName, "%s: cannot write the INI file", out);
        return qeltool::kOk;
    }
    // To standard output through a file of the pick file's name in a scratch directory.
    char tmpl[] = "/tmp/qelpick-XXXXXX";
    if (!mkdtemp(tmpl)) return qeltool::Fail(kName, "cannot make a scratch directory");
    const std::string ini = std::string(tmpl) + "/" + qel::BaseName(path) + ".ini";
    int rc = qeltool::kOk;
    if (!WriteIni(ini.c_str(), g)) {
        rc = qeltool::Fail(kName, "%s: cannot write the INI text", ini.c_str());
    } else if (qel::File f(ini.c_str(), "rb"); f) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) std::fwrite(buf, 1, n, stdout);
    }
    std::remove(ini.c_str());
    rmdir(tmpl);
    return rc;
}

// ----- scan, merge, add ------------------------------------------------------------------------

int Scan(const char* path)
{
    LST* index = nullptr;
    ULONG rc = PikScanPickFile(path, &index);
    for (EVENTINDEX* e : Items<EVENTINDEX>(index)) std::printf("%10u %s\n", e->ulOffset, e->szName);
    if (index) {
        LstDeleteAllBoth(index);
        LstFreeList_(index);
    }
    return rc ? FailRc(path, rc) : qeltool::kOk;
}

int Merge(const char* path, const char* other)
{
    Graph g;
    if (ULONG rc = g.Read(other)) return FailRc(other, rc);
    if (ULONG rc = PikAppendPickFile(path, g.un, g.st, g.mo, g.ev)) return FailRc(path, rc);
    std::printf("%s: merged %u unassociated picks, %u stations, %u crustal models and %u events from %s\n", path,
                Count(g.un), Count(g.st), Count(g.mo), Count(g.ev), other);
    return qeltool::kOk;
}

int Add(const char* path, const char* other)
{
    Graph g;
    if (ULONG rc = PikReadPickFile(other, &g.un, nullptr, nullptr, nullptr, nullptr)) return FailRc(other, rc);
    if (ULONG rc = PikAddNewUnassociatedPicks(path, g.un)) return FailRc(path, rc);
    std::printf("%s: added %u unassociated picks from %s\n", path, Count(g.un), other);
    return qeltool::kOk;
}

int Run(int argc, char** argv)
{
    if (qeltool::WantsHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return qeltool::kOk;
    }
    if (argc < 2) return qeltool::Usage(kName, "missing action (info, dump, scan, merge or add)");
    const std::string action = argv[1];
    const int cArgs = argc - 2;
    auto want = [&](int n) {
        if (cArgs == n) return 0;
        return qeltool::Usage(kName, cArgs < n ? "missing %s" : "too many arguments", n == 1 ? "FILE" : "FILE or OTHER");
    };
    StartUp();
    if (action == "dump") {
        if (cArgs != 1 && cArgs != 2) return qeltool::Usage(kName, cArgs < 1 ? "missing FILE" : "too many arguments");
        return Dump(argv[2], cArgs == 2 ? argv[3] : nullptr);
    }
    if (action == "info" || action == "scan") {
        if (int rc = want(1)) return rc;
        return action == "info" ? Info(argv[2]) : Scan(argv[2]);
    }
    if (action == "merge" || action == "add") {
        if (int rc = want(2)) return rc;
        return action == "merge" ? Merge(argv[2], argv[3]) : Add(argv[2], argv[3]);
    }
    return qeltool::Usage(kName, "unknown action '%s'", action.c_str());
}

}  // namespace

QEL_COMMAND("pick", "pick files: info, dump, scan, merge, add", kUsage, Run);
