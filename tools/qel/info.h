// qel info: the probes that recognise each kind of file by its content, and the summary they
// fill. Each kind lives in its own info_<kind>.cpp and registers its probe with QEL_INFO_PROBE;
// cmd_info.cpp reads the file's head once and asks the probes in the order of their numbers.
#pragma once
#include "qelacq.h"
#include "qelbase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qeltool::info {

// A summary: an ordered tree of named values, printed as aligned text or as JSON. Keys are
// lower case words joined by '_' ("packet_size"); the text form shows them with blanks.
class Summary {
public:
    void Str(const char* key, const std::string& value);
    void Int(const char* key, uint64_t value);
    void Real(const char* key, double value);  // printed with up to 6 significant digits
    void Bool(const char* key, bool value);
    // A time: the main text form, and in JSON also "<key>_seconds".
    void Time(const char* key, REALTIME rt);
    // Opens a nested group; every Begin is closed by an End.
    void Begin(const char* key);
    void End();
    // Opens a list (a JSON array) whose items are groups, each opened by BeginItem and closed
    // by End; the text form heads each item "<label> <number>:". The list is closed by End.
    void BeginList(const char* key, const char* itemLabel);
    void BeginItem();

    void PrintText(FILE* out) const;
    void PrintJson(FILE* out, int indent) const;

    struct Node {
        enum Kind { kStr, kNum, kBool, kTime, kGroup, kList } kind;
        std::string key, text;
        double seconds = 0.0;
        std::vector<Node> children;
    };

private:
    Node root_{Node::kGroup, "", "", 0.0, {}};
    std::vector<size_t> open_;  // path of child indices to the group being filled
    Node& Top();
};

// What every probe gets: the file's name, size and first bytes, and its first two tags when it
// starts as a tagged record file.
struct Input {
    std::string path;
    uint64_t size = 0;
    std::vector<unsigned char> head;  // up to the first 4096 bytes
    bool fTagged = false;             // head starts with a readable tag
    TAG tag1{};                       // at 0, host order, chOrder the file's mark
    bool fTag2 = false;               // a second tag right after the first tag's data
    TAG tag2{};
};

struct Probe {
    int order;         // probes are asked by ascending order
    const char* kind;  // "ring-buffer file"
    bool (*match)(const Input& in);
    // Fills the summary after "file" and "kind". False with the reason when the file is of this
    // kind but cannot be read.
    bool (*describe)(const Input& in, Summary& out, std::string* pwhy);
};

std::vector<Probe>& Probes();

struct ProbeRegistrar {
    explicit ProbeRegistrar(const Probe& p) { Probes().push_back(p); }
};

// The one verdict on a file for every command that reads it: the file is recognised as the
// kind given ("ring-buffer file") and its probe can describe it. False with the reason
// ("not a ring-buffer file", "truncated: ..."); the summary, when wanted, goes to *pout.
// kind may name several kinds separated by '|' ("compiled map file|ASCII map file").
bool Verdict(const char* path, const char* kind, std::string* pwhy, Summary* pout = nullptr, const char* shown = nullptr);

// The --json form of the info actions of the commands (qel rbf info --json ...): the summary
// of each file, as qel info --json prints it, in one JSON array; a file that is not of the
// kind or damaged is an object {"file": ..., "error": ...} and reported on standard error.
// Returns the exit status.
int PrintJsonSummaries(const char* command, const std::vector<const char*>& files, const char* kind);

// Helpers shared by the probes.
const char* OrderName(char chOrder);  // "big-endian (M)", "little-endian (I)"
std::string Trimmed(const char* p, size_t cb);
std::string StationCode(const STNID& id);  // "STA.LO.CHN"
// The station and series records of a Y-file part, as a group "station" and a group "series".
void DescribeYFile(const YFILE& yf, Summary& out);
// The reason for a library status of the stores and Y-files.
std::string StatusText(ULONG rc);
// Checks that the file is as long as a length word of its header says; false with the reason.
bool CheckLength(const Input& in, uint64_t expected, std::string* pwhy);

// What a pick file holds, as its reader links it: the one count of each kind for every
// command (the records of a file that was merged into may be there twice; the reader keeps one).
struct PickCounts {
    uint64_t unassociated = 0, stations = 0, models = 0, layers = 0, events = 0, eventPicks = 0, solutions = 0,
             associations = 0, magnitudes = 0, eventComments = 0, solutionComments = 0;
};
PickCounts CountPicks(const LST* un, const LST* st, const LST* mo, const LST* ev);

// Walks the tagged records from a position: calls fn(tag, position of its data) for each;
// false from fn stops the walk. Returns 0 at the end of the file, or the reason the walk
// stopped early ("record 7 (type 12) runs past the end of the file").
struct TagWalk {
    uint64_t cRecords = 0;
    std::string error;
};
template <class F>
TagWalk WalkTags(const std::string& path, uint64_t start, F fn);
TagWalk WalkTagsWith(const std::string& path, uint64_t start, bool (*fn)(const TAG&, uint64_t, void*), void* ctx);
template <class F>
TagWalk WalkTags(const std::string& path, uint64_t start, F fn)
{
    return WalkTagsWith(
        path, start, [](const TAG& t, uint64_t pos, void* c) { return (*static_cast<F*>(c))(t, pos); }, &fn);
}

}  // namespace qeltool::info

#define QEL_INFO_CAT2(a, b) a##b
#define QEL_INFO_CAT(a, b) QEL_INFO_CAT2(a, b)
#define QEL_INFO_PROBE(...) \
    static ::qeltool::info::ProbeRegistrar QEL_INFO_CAT(qelInfoProbe_, __LINE__){::qeltool::info::Probe{__VA_ARGS__}}
