// qel pick: what a pick file holds, the whole graph as text, the event index, and merging or
// adding the records of another pick file.
#include "files.h"
#include "info.h"
#include "options.h"
#include "qel.h"
#include "progress.h"
#include "status.h"
#include "timearg.h"

#include "base/common.h"
#include "qelacq.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads a pick file into four linked lists (unassociated picks, stations, crustal models and
// events) and reports on them, writes them as INI text or puts them into another pick file. Run
// picks the action, and each action opens its input through OpenPickFile, which judges the file
// and then installs this command's report handler. Messages from the library gather in g_reports,
// and FailRc adds them to the error text. Graph owns the lists and frees them on every return.
// Merge and Add read OTHER completely before FILE is changed.
const char kName[] = "pick";

const char kUsage[] =
    "usage: qel pick info [--json] FILE\n"
    "       qel pick dump FILE [INI|-]\n"
    "       qel pick scan FILE\n"
    "       qel pick merge FILE OTHER\n"
    "       qel pick add FILE OTHER\n"
    "\n"
    "info   counts the records of each kind, names the byte order and lists the events with their\n"
    "       times, picks, solutions and preferred solution.\n"
    "dump   the whole graph as INI text, through the records' descriptors: one section per record,\n"
    "       one key per field; on standard output, or into the file INI (made whole or not at\n"
    "       all; INI may not be FILE itself).\n"
    "scan   the event index: the offset of each event in the file and its name.\n"
    "merge  merges every record of OTHER into FILE: OTHER's records come first in each section,\n"
    "       FILE's records of the same key are replaced. FILE's old content stays in FILE.old.\n"
    "add    puts the unassociated picks of OTHER in front of FILE's content (FILE.old keeps it).\n"
    "\n"
    "FILE or OTHER may be \"-\" (standard input) where they are only read.\n";

// Filled by OnReport in the order the messages arrive and read by FailRc. It is not emptied in
// between, which suits a process that runs one action.
std::vector<std::string> g_reports;
// Callback for the library; a null message is stored as empty text, because building a std::string
// from null is undefined.
void OnReport(ULONG, PCSZ psz) { g_reports.emplace_back(psz ? psz : ""); }

// Runs more than once in a normal call, from Run and again from OpenPickFile, so whatever is added
// here must stand repetition.
void StartUp()
{
    ErrInitialize(ERRTYPE_REPORT, "QEL", &OnReport);
    // Analysts' files hold far more records than the allocator's default limits allow.
    MemSetLimits(0xF0000000u, 0xFFFFFFFFu, FALSE);
}

// A pick file to read: "-" is standard input; the same verdict on a damaged file as qel info's.
bool OpenPickFile(const char* path, qeltool::InputFile* pin)
{
    std::string why;
    // The verdict is asked for only when the open succeeded, so why explains the first step that
    // failed. The caller's InputFile has to stay alive for as long as its Path() is used.
    if (!pin->Open(path, &why) || !qeltool::info::Verdict(pin->Path(), "pick file", &why)) {
        qeltool::Fail(kName, "%s: %s", qeltool::ShownName(path).c_str(), why.c_str());
        return false;
    }
    StartUp();  // the verdict's report sink is replaced by the command's own
    return true;
}

// Turns a library status into the command's error message and exit status; path is the name the
// user typed, not the one that was opened.
int FailRc(const char* path, ULONG rc)
{
    std::string detail;
    // Messages that contain the path are dropped, since the path already starts the line. The rest
    // are joined behind the status text: two messages a and b become ": a; b".
    for (const auto& r : g_reports)
        if (r != path && r.find(path) == std::string::npos) detail += std::string(detail.empty() ? ": " : "; ") + r;
    const std::string why = qeltool::StatusMessage(rc, "a pick file");
    return qeltool::Fail(kName, "%s: %s%s", qeltool::ShownName(path).c_str(), why.c_str(), detail.c_str());
}

// Collects the data pointers of a list so that callers can use a range loop. A null list gives an
// empty vector, and items without data are skipped. The pointers still belong to the list, and T
// isn't checked, so the caller must name the type the list really holds.
template <class T>
std::vector<T*> Items(const LST* pl)
{
    std::vector<T*> v;
    if (pl)
        for (LSTITEM* pli = pl->pliFirst; pli; pli = pli->pliNext)
            if (pli->pData) v.push_back(static_cast<T*>(pli->pData));
    return v;
}
// Walks the list and builds a vector on each call, so the cost grows with the list. Items without
// data are not counted, in line with Items.
ULONG Count(const LST* pl) { return ULONG(Items<void>(pl).size()); }

// Owns the four lists and frees them in the destructor, also when a read failed partway or an
// action returns early. Pass it by reference: a copy would hold the same pointers and free them a
// second time.
struct Graph {
    LST *un = nullptr, *st = nullptr, *mo = nullptr, *ev = nullptr;
    ~Graph() { PikFreeLists(&un, &st, &mo, &ev); }
    ULONG Read(const char* path) { return PikReadPickFile(path, &un, &st, &mo, &ev, nullptr); }
};

// For name fields of fixed size, which may fill all their bytes and then have no terminator. The
// length is tested before the byte, so reading stops at cb: four bytes "ABCD" give all four, while
// "AB" and a zero give two.
std::string Text(const char* p, size_t cb)
{
    size_t n = 0;
    while (n < cb && p[n]) ++n;
    return std::string(p, n);
}
// An unset time of 0.0 becomes a dash instead of a date.
std::string TimeText(REALTIME rt) { return rt == 0.0 ? std::string("-") : qeltool::TimeText(rt); }

// ----- info ------------------------------------------------------------------------------------

int Info(const char* arg)
{
    qeltool::InputFile in;
    if (!OpenPickFile(arg, &in)) return qeltool::kFail;
    const char* path = in.Path();
    Graph g;
    if (ULONG rc = g.Read(path)) return FailRc(arg, rc);
    // Stays '?' if the second open fails, and the byte order is then shown as unknown.
    char mark = '?';
    // The lists don't tell the byte order, so the file is opened again to look at its first byte,
    // M or I.
    if (qel::File f(path, "rb"); f) mark = char(std::fgetc(f.get()));
    // From here on path serves as the name to print, so the file on disk must not be opened
    // through it any more.
    path = arg;
    const qeltool::info::PickCounts c = qeltool::info::CountPicks(g.un, g.st, g.mo, g.ev);
    std::printf("file:               %s\n", path);
    std::printf("byte order:         %s\n", mark == 'M' ? "M (most significant byte first)"
                                            : mark == 'I' ? "I (least significant byte first)" : "unknown");
    // uint64_t is unsigned long on some platforms, while %llu needs unsigned long long.
    auto u = [](uint64_t n) { return (unsigned long long)n; };
    std::printf("unassociated picks: %llu\n", u(c.unassociated));
    std::printf("stations:           %llu\n", u(c.stations));
    std::printf("crustal models:     %llu (%llu layers)\n", u(c.models), u(c.layers));
    std::printf("events:             %llu\n", u(c.events));
    std::printf("event picks:        %llu\n", u(c.eventPicks));
    std::printf("solutions:          %llu\n", u(c.solutions));
    std::printf("associations:       %llu\n", u(c.associations));
    std::printf("magnitudes:         %llu\n", u(c.magnitudes));
    std::printf("comments:           %llu\n", u(c.eventComments + c.solutionComments));
    ULONG i = 0;
    for (EVENT* e : Items<EVENT>(g.ev)) {
        const EVENTA& a = e->EventAStruct;
        std::printf("event %u: \"%s\" %s, %u picks, %u solutions", ++i, Text(a.Name, sizeof a.Name).c_str(),
                    TimeText(a.Time).c_str(), Count(a.Pick), Count(a.Solution));
        const SOLUTION* pref = nullptr;
        // The event names its preferred solution by a memory reference, not a pointer, so each
        // solution's pointer is converted and compared. A zero reference means none, and one that
        // matches no solution in the list is shown the same way.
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
// the crustal models and the events with everything they own. False with the reason when a
// write or the close failed.
bool WriteIni(const char* out, Graph& g, std::string* pwhy)
{
    INIFILE* pini = qeltool::OpenIniWriter(out, pwhy);
    if (!pini) return false;
    // Pairs each list with the descriptor of its record type. The order of the rows is the order
    // of the sections in the output, and a wrong pairing would read records with the wrong layout.
    struct Root {
        const FDSC* pfdsc;
        LST* plst;
    } roots[] = {{&fdscPICK, g.un}, {&fdscSTNLOC, g.st}, {&fdscCRUSTALMODEL, g.mo}, {&fdscEVENT, g.ev}};
    for (const Root& r : roots) {
        Ptr32<LST> list = r.plst;  // a list field holds the list's reference
        // An absent list is skipped. The qualified name calls the general writer, which takes the
        // address of a list field, and not the function being defined here.
        if (r.plst) qeltool::WriteIni(pini, &list, r.pfdsc);
    }
    return qeltool::CloseIniWriter(pini, pwhy);
}

int Dump(const char* path, const char* out)
{
    // Checked before anything is opened, because writing the text would destroy the pick file.
    if (out && qeltool::SameFile(path, out))
        return qeltool::Fail(kName, "%s: the output is the pick file itself", out);
    qeltool::InputFile in;
    std::string why;
    if (!OpenPickFile(path, &in)) return qeltool::kFail;
    // A large pick file takes a while to read and to write out: say so on a terminal (not when
    // the text itself goes to the same terminal).
    const bool fToStdout = !out || qeltool::IsStdStream(out);
    qeltool::Progress progress(std::string("dumping ") + qeltool::ShownName(path), 0, fToStdout);
    // Called ahead of the read, the first long step, so that the progress line needn't wait for
    // it.
    progress.Update(0);
    Graph g;
    if (ULONG rc = g.Read(in.Path())) return FailRc(path, rc);
    // Counts the top-level records alone; the picks and solutions inside the events are not added.
    progress.Update(Count(g.un) + Count(g.st) + Count(g.mo) + Count(g.ev));
    qeltool::OutputFile file;
    const std::string name = std::string(qel::BaseName(path)) + ".ini";
    // The three steps depend on their order: open, write to the path that gave, then commit. The
    // first failure ends the chain with its reason in why, so a failed write is never committed.
    if (!file.Open(out ? out : "-", &why, false, name.c_str()) || !WriteIni(file.Path(), g, &why) || !file.Commit(&why))
        return qeltool::Fail(kName, "%s: %s", qeltool::ShownName(out ? out : "-", true).c_str(), why.c_str());
    return qeltool::kOk;
}

// ----- scan, merge, add ------------------------------------------------------------------------

int Scan(const char* path)
{
    qeltool::InputFile in;
    if (!OpenPickFile(path, &in)) return qeltool::kFail;
    LST* index = nullptr;
    ULONG rc = PikScanPickFile(in.Path(), &index);
    // Entries found before an error are printed too; the status is looked at after the list has
    // been released.
    for (EVENTINDEX* e : Items<EVENTINDEX>(index)) std::printf("%10u %s\n", e->ulOffset, e->szName);
    if (index) {
        // The items and their data go first, then the list itself, which would otherwise no longer
        // be reachable for the deletion.
        LstDeleteAllBoth(index);
        LstFreeList_(index);
    }
    return rc ? FailRc(path, rc) : qeltool::kOk;
}

// FILE is rewritten in place by the library (its old content kept in FILE.old): it must be a
// pick file already, and OTHER must be another file.
int CheckMergeFiles(const char* path, const char* other, qeltool::InputFile* pin)
{
    std::string why;
    // Comes first, since a standard stream cannot be rewritten in place whatever the other
    // argument is.
    if (qeltool::IsStdStream(path)) return qeltool::Usage(kName, "FILE is changed in place and cannot be '-'");
    if (!qeltool::CheckInputFile(path, &why)) return qeltool::Fail(kName, "%s: %s", path, why.c_str());
    // Tested before OTHER is opened, as a file merged into itself would be source and target at
    // once.
    if (qeltool::SameFile(path, other)) return qeltool::Fail(kName, "%s: OTHER is FILE itself", other);
    if (!OpenPickFile(other, pin)) return qeltool::kFail;
    // The callers take any nonzero result as a failure to return, so kOk has to be zero.
    return qeltool::kOk;
}

// OTHER is read in full before FILE is touched, so a damaged OTHER leaves FILE as it was. Each
// error names the file whose call failed.
int Merge(const char* path, const char* other)
{
    qeltool::InputFile in;
    if (int rc = CheckMergeFiles(path, other, &in)) return rc;
    Graph g;
    if (ULONG rc = g.Read(in.Path())) return FailRc(other, rc);
    if (ULONG rc = PikAppendPickFile(path, g.un, g.st, g.mo, g.ev)) return FailRc(path, rc);
    // The numbers are the records read from OTHER, not the change in FILE, where records of the
    // same key are replaced.
    qeltool::Note("%s: merged %u unassociated picks, %u stations, %u crustal models and %u events from %s\n", path,
                Count(g.un), Count(g.st), Count(g.mo), Count(g.ev), other);
    return qeltool::kOk;
}

// Works like Merge but asks the reader for the unassociated picks alone. The other three lists of
// the Graph stay null, which its destructor must accept.
int Add(const char* path, const char* other)
{
    qeltool::InputFile in;
    if (int rc = CheckMergeFiles(path, other, &in)) return rc;
    Graph g;
    if (ULONG rc = PikReadPickFile(in.Path(), &g.un, nullptr, nullptr, nullptr, nullptr)) return FailRc(other, rc);
    if (ULONG rc = PikAddNewUnassociatedPicks(path, g.un)) return FailRc(path, rc);
    qeltool::Note("%s: added %u unassociated picks from %s\n", path, Count(g.un), other);
    return qeltool::kOk;
}

// Help is answered before the action is looked at, so it works without one. The number of file
// names is checked for each action after the options are parsed.
int Run(int argc, char** argv)
{
    if (qeltool::WantsHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return qeltool::kOk;
    }
    if (argc < 2) return qeltool::Usage(kName, "missing action (info, dump, scan, merge or add)");
    const std::string action = argv[1];
    std::vector<const char*> pos;
    bool fJson = false;
    qeltool::Options o(kName, argc, argv, 2);
    while (o.Next()) {
        if (o.IsOperand())
            pos.push_back(o.Arg());
        else if (action == "info" && o.Flag("--json", 'j'))
            fJson = true;
        else
            return o.Unknown();
    }
    if (o.Failed()) return o.Status();
    // Takes any number of files and returns before StartUp, so the report handler and memory
    // limits set there don't apply to this path.
    if (fJson) {
        if (pos.empty()) return qeltool::Usage(kName, "missing FILE");
        return qeltool::info::PrintJsonSummaries(kName, pos, "pick file");
    }
    const size_t cArgs = pos.size();
    // Gives 0 when the number of names is right and otherwise the status of a usage error, so
    // callers can return it directly. One name for merge gives "missing FILE or OTHER"; the text
    // for too many has no placeholder and ignores the extra argument.
    auto want = [&](size_t n) {
        if (cArgs == n) return 0;
        return qeltool::Usage(kName, cArgs < n ? "missing %s" : "too many arguments", n == 1 ? "FILE" : "FILE or OTHER");
    };
    // Done ahead of the dispatch so that messages are collected from the first library call of the
    // action.
    StartUp();
    if (action == "dump") {
        // The INI name is optional, so dump accepts two counts and cannot use want, which tests
        // for one.
        if (cArgs != 1 && cArgs != 2) return qeltool::Usage(kName, cArgs < 1 ? "missing FILE" : "too many arguments");
        return Dump(pos[0], cArgs == 2 ? pos[1] : nullptr);
    }
    if (action == "info" || action == "scan") {
        if (int rc = want(1)) return rc;
        return action == "info" ? Info(pos[0]) : Scan(pos[0]);
    }
    if (action == "merge" || action == "add") {
        if (int rc = want(2)) return rc;
        return action == "merge" ? Merge(pos[0], pos[1]) : Add(pos[0], pos[1]);
    }
    return qeltool::Usage(kName, "unknown action '%s'", action.c_str());
}

}  // namespace

QEL_COMMAND("pick", "pick files: info, dump, scan, merge, add", kUsage, Run);
