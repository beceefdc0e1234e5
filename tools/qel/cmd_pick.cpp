// qel pick: what a pick file holds, the whole graph as text, the event index, and merging or
// adding the records of another pick file.
#include "qel.h"

#include "base/common.h"
#include "base/descwalk.h"
#include "qelacq.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

const char kName[] = "pick";

const char kUsage[] =
    "usage: qel pick info FILE\n"
    "       qel pick dump FILE\n"
    "       qel pick scan FILE\n"
    "       qel pick merge FILE OTHER\n"
    "       qel pick add FILE OTHER\n"
    "\n"
    "info   counts the records of each kind, names the byte order and lists the events with their\n"
    "       times, picks, solutions and preferred solution.\n"
    "dump   the whole graph as text, one [section] per record and one KEY = VALUE line per field.\n"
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

// One line per described value; sub-structures by their path, inline parts without one.
void DumpFields(const void* pv, const SDSC& s, const std::string& prefix)
{
    using namespace qel::desc;
    const unsigned char* base = static_cast<const unsigned char*>(pv);
    ForEachField(s, Walk::Dense, [&](const Slot& sl) {
        const FDSC& f = *sl.pfdsc;
        if ((f.flFlags & FF_NOINI) || IsPointerCode(f.ulTypeCode)) return;
        const unsigned char* p = base + sl.ulOffset;
        const std::string name = prefix + (f.pszFieldName ? f.pszFieldName : "?");
        if (f.ulTypeCode == FT_STRUCT) {
            const SDSC* sub = SubSdsc(f);
            if (!sub) return;
            for (ULONG i = 0; i < f.cCount; ++i)
                DumpFields(p + i * sub->cbStruct, *sub, (f.flFlags & FF_INLINE) ? prefix : name + ".");
            return;
        }
        std::string value;
        const ULONG cElem = IsTextCode(f.ulTypeCode) ? 1 : f.cCount;
        const ULONG cbElem = IsTextCode(f.ulTypeCode) ? f.cCount : ElementSize(f.ulTypeCode);
        for (ULONG i = 0; i < cElem; ++i) {
            char sz[512];
            void* pe = const_cast<unsigned char*>(p + size_t(i) * cbElem);
            if (f.ulTypeCode == FT_DOTTED) {
                // Station codes as station.location.channel.
                const STNID* id = static_cast<const STNID*>(pe);
                qel::FormatBounded(sz, sizeof sz, "%s.%s.%s", Text(id->Station, 5).c_str(),
                                   Text(id->Location, 2).c_str(), Text(id->Channel, 3).c_str());
            } else if (f.ulTypeCode == FT_REALTIME) {
                REALTIME rt;
                std::memcpy(&rt, pe, sizeof rt);
                qel::FormatBounded(sz, sizeof sz, "%s", TimeText(rt).c_str());
            } else if (!IniConvertToString(&pe, sz, &f)) {
                sz[0] = '\0';
            }
            value += (i ? " " : "") + std::string(sz);
        }
        std::printf("%s = %s\n", name.c_str(), value.c_str());
    });
}

void Section(const std::string& title, const void* p, const SDSC& s)
{
    std::printf("[%s]\n", title.c_str());
    DumpFields(p, s, "");
    std::printf("\n");
}

int Dump(const char* path)
{
    Graph g;
    if (ULONG rc = g.Read(path)) return FailRc(path, rc);
    ULONG i = 0;
    for (PICK* p : Items<PICK>(g.un)) Section("Unassociated pick " + std::to_string(++i), p, sdscPICK);
    i = 0;
    for (STNLOC* s : Items<STNLOC>(g.st)) {
        const std::string t = "Station " + std::to_string(++i);
        Section(t, s, sdscSTNLOC);
        if (s->Hypo71) Section(t + " Hypo71", s->Hypo71.get(), sdscHYPOSTNLOC);
        if (s->LOC) Section(t + " LOC", s->LOC.get(), sdscLOCSTNLOC);
    }
    i = 0;
    for (CRUSTALMODEL* m : Items<CRUSTALMODEL>(g.mo)) {
        const std::string t = "CrustalModel " + std::to_string(++i);
        Section(t, m, sdscCRUSTALMODEL);
        ULONG k = 0;
        for (CRUSTALLAYER* l : Items<CRUSTALLAYER>(m->Layer)) Section(t + " Layer " + std::to_string(++k), l, sdscCRUSTALLAYER);
    }
    i = 0;
    for (EVENT* e : Items<EVENT>(g.ev)) {
        const std::string t = "Event " + std::to_string(++i);
        Section(t, e, sdscEVENT);
        ULONG k = 0;
        for (PICK* p : Items<PICK>(e->EventAStruct.Pick)) Section(t + " Pick " + std::to_string(++k), p, sdscPICK);
        k = 0;
        for (COMMENTS* c : Items<COMMENTS>(e->EventAStruct.Comment))
            Section(t + " Comment " + std::to_string(++k), c, sdscCOMMENTS);
        k = 0;
        for (SOLUTION* s : Items<SOLUTION>(e->EventAStruct.Solution)) {
            const std::string ts = t + " Solution " + std::to_string(++k);
            Section(ts, s, sdscSOLUTION);
            if (s->HypoParameters) Section(ts + " HypoParameters", s->HypoParameters.get(), sdscHYPOPARAMETERS);
            if (s->LocParameters) Section(ts + " LocParameters", s->LocParameters.get(), sdscLOCPARAMETERS);
            ULONG j = 0;
            for (MAGNITUDE* m : Items<MAGNITUDE>(s->Magnitude2))
                Section(ts + " Magnitude " + std::to_string(++j), m, sdscMAGNITUDE);
            j = 0;
            for (ASSOCIATION* a : Items<ASSOCIATION>(s->Association)) {
                Section(ts + " Association " + std::to_string(++j), a, sdscASSOCIATION);
            }
            j = 0;
            for (COMMENTS* c : Items<COMMENTS>(s->Comment)) Section(ts + " Comment " + std::to_string(++j), c, sdscCOMMENTS);
        }
    }
    return qeltool::kOk;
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
    if (action == "info" || action == "dump" || action == "scan") {
        if (int rc = want(1)) return rc;
        if (action == "info") return Info(argv[2]);
        if (action == "dump") return Dump(argv[2]);
        return Scan(argv[2]);
    }
    if (action == "merge" || action == "add") {
        if (int rc = want(2)) return rc;
        return action == "merge" ? Merge(argv[2], argv[3]) : Add(argv[2], argv[3]);
    }
    return qeltool::Usage(kName, "unknown action '%s'", action.c_str());
}

}  // namespace

QEL_COMMAND("pick", "pick files: info, dump, scan, merge, add", kUsage, Run);
