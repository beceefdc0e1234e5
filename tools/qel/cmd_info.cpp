// qel info: recognises each file of the system by its content and summarises it.
#include "info.h"
#include "files.h"
#include "qel.h"
#include "report_sink.h"
#include "settings.h"
#include "status.h"
#include "timearg.h"

#include "base/common.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace qeltool::info {

// ----- summary ---------------------------------------------------------------------------------

Summary::Node& Summary::Top()
{
    // The open groups are kept as child indices and not as pointers, because push_back may move
    // the nodes of a vector while an index stays right. With open_ holding 2 and 0, this returns
    // root_.children[2].children[0]; with nothing open it returns the root.
    Node* n = &root_;
    for (size_t i : open_) n = &n->children[i];
    return *n;
}

void Summary::Str(const char* key, const std::string& value) { Top().children.push_back({Node::kStr, key, value, 0.0, {}}); }

void Summary::Int(const char* key, uint64_t value)
{
    Top().children.push_back({Node::kNum, key, std::to_string(value), 0.0, {}});
}

void Summary::Real(const char* key, double value)
{
    char sz[64];
    // JSON has no notation for infinities or NaN, so these become null, which both printers put
    // out unquoted. Finite values keep six significant digits: 1234.5678 becomes 1234.57.
    if (std::isfinite(value))
        std::snprintf(sz, sizeof sz, "%.6g", value);
    else
        std::snprintf(sz, sizeof sz, "null");
    Top().children.push_back({Node::kNum, key, sz, 0.0, {}});
}

void Summary::Bool(const char* key, bool value) { Top().children.push_back({Node::kBool, key, value ? "true" : "false", 0.0, {}}); }

void Summary::Time(const char* key, REALTIME rt)
{
    std::string text = TimeText(rt);
    // Keeps the time in both forms: the text printer shows the stored text, while the JSON printer
    // makes its own from the seconds.
    Top().children.push_back({Node::kTime, key, text, rt, {}});
}

void Summary::Begin(const char* key)
{
    Top().children.push_back({Node::kGroup, key, "", 0.0, {}});
    // Top() is still the parent here, so the last child is the node just added. From this push
    // until the matching End, new entries go into that node.
    open_.push_back(Top().children.size() - 1);
}

void Summary::BeginList(const char* key, const char* itemLabel)
{
    // A list has no value of its own, so its text field carries the label from which BeginItem
    // names the items.
    Top().children.push_back({Node::kList, key, itemLabel, 0.0, {}});
    open_.push_back(Top().children.size() - 1);
}

void Summary::BeginItem()
{
    // The innermost open node must be the list, so the previous item has to be closed with End
    // first. The reference stays good across the push_back below, which moves the children of the
    // list and not the list itself.
    Node& list = Top();
    // Items count from 1: with the label "record" and two items present, the new key is "record
    // 3".
    std::string key = list.text + " " + std::to_string(list.children.size() + 1);
    list.children.push_back({Node::kGroup, key, "", 0.0, {}});
    open_.push_back(list.children.size() - 1);
}

void Summary::End()
{
    // An End too many does nothing, and the root cannot be closed.
    if (!open_.empty()) open_.pop_back();
}

static std::string Label(const std::string& key)
{
    // Keys are spelled for JSON; the text output shows "sample_rate" as "sample rate".
    std::string s = key;
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

static void PrintTextNode(FILE* out, const Summary::Node& group, int indent)
{
    // The width comes from the plain values of this group alone, so each nested group is aligned
    // by itself.
    size_t width = 0;
    for (const auto& n : group.children)
        if (n.kind != Summary::Node::kGroup && n.kind != Summary::Node::kList) width = std::max(width, n.key.size());
    for (const auto& n : group.children) {
        if (n.kind == Summary::Node::kList) {
            // A list prints no heading and adds no indent, because its items are groups with
            // headings of their own, such as "record 1:".
            PrintTextNode(out, n, indent);
            continue;
        }
        if (n.kind == Summary::Node::kGroup) {
            std::fprintf(out, "%*s%s:\n", indent, "", Label(n.key).c_str());
            PrintTextNode(out, n, indent + 2);
            continue;
        }
        std::string label = Label(n.key) + ":";
        // The extra column is for the colon: with "sample_rate" as the longest key (11
        // characters), labels fill 12 columns and the values start after one more blank.
        std::fprintf(out, "%*s%-*s %s", indent, "", int(width + 1), label.c_str(), n.text.c_str());
        if (n.kind == Summary::Node::kTime && qeltool::IsPrintableTime(n.seconds))
            std::fprintf(out, " (%s)", qeltool::SecondsText(n.seconds).c_str());
        std::fputc('\n', out);
    }
}

void Summary::PrintText(FILE* out) const { PrintTextNode(out, root_, 0); }

static std::string JsonString(const std::string& s)
{
    std::string o = "\"";
    // Read as unsigned char, since a plain char may be signed, and bytes from 0x80 up would then
    // be negative and pass for control characters.
    for (unsigned char c : s) {
        switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        case '\b': o += "\\b"; break;
        case '\f': o += "\\f"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                // Texts from files are not known to be UTF-8: bytes outside ASCII become code points.
                char sz[8];
                std::snprintf(sz, sizeof sz, "\\u%04x", unsigned(c));
                o += sz;
            } else {
                o += char(c);
            }
        }
    }
    return o + "\"";
}

static void PrintJsonNode(FILE* out, const Summary::Node& group, int indent)
{
    // The opening brace goes wherever the caller has left the line; indent only serves the lines
    // that follow and the closing brace.
    std::fputs("{", out);
    bool first = true;
    for (const auto& n : group.children) {
        // The comma is written before each member except the first, so none is left hanging after
        // the last.
        std::fprintf(out, "%s\n%*s%s: ", first ? "" : ",", indent + 2, "", JsonString(n.key).c_str());
        first = false;
        switch (n.kind) {
        case Summary::Node::kStr: std::fputs(JsonString(n.text).c_str(), out); break;
        // These texts are JSON literals already (digits, null, true, false) and go out without
        // quotes.
        case Summary::Node::kNum:
        case Summary::Node::kBool: std::fputs(n.text.c_str(), out); break;
        // One time gives two members, the key itself and the key with "_seconds". A time that
        // cannot be printed gives null for both, so a reader finds the same keys either way.
        case Summary::Node::kTime:
            // JSON times are ISO 8601 UTC with microseconds, and seconds to the microsecond.
            if (qeltool::IsPrintableTime(n.seconds))
                std::fprintf(out, "%s,\n%*s%s: %.6f", JsonString(qeltool::IsoText(n.seconds)).c_str(), indent + 2, "",
                             JsonString(n.key + "_seconds").c_str(), n.seconds);
            else
                std::fprintf(out, "null,\n%*s%s: null", indent + 2, "", JsonString(n.key + "_seconds").c_str());
            break;
        case Summary::Node::kGroup: PrintJsonNode(out, n, indent + 2); break;
        case Summary::Node::kList: {
            std::fputs("[", out);
            for (size_t i = 0; i < n.children.size(); ++i) {
                // The item's own key, such as "record 1", is dropped here: in a JSON array the
                // position says the same.
                std::fprintf(out, "%s\n%*s", i ? "," : "", indent + 4, "");
                PrintJsonNode(out, n.children[i], indent + 4);
            }
            // An empty list closes on the same line, as "[]".
            std::fprintf(out, "%s]", n.children.empty() ? "" : ("\n" + std::string(size_t(indent + 2), ' ')).c_str());
            break;
        }
        }
    }
    std::fprintf(out, "%s}", first ? "" : ("\n" + std::string(size_t(indent), ' ')).c_str());
}

void Summary::PrintJson(FILE* out, int indent) const { PrintJsonNode(out, root_, indent); }

// ----- helpers ---------------------------------------------------------------------------------

std::vector<Probe>& Probes()
{
    static std::vector<Probe> probes;
    return probes;
}

const char* OrderName(char chOrder)
{
    return chOrder == TAG_ORDER_MOTOROLA ? "big-endian (M)" : chOrder == TAG_ORDER_INTEL ? "little-endian (I)" : "unknown";
}

std::string Trimmed(const char* p, size_t cb)
{
    // strnlen stops at the field's end, so a fixed-width field that fills all its bytes needs no
    // terminating zero. Padding blanks are then cut from the end: "ABC  " gives "ABC".
    std::string s(p, strnlen(p, cb));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

std::string StationCode(const STNID& id)
{
    // The parts are cut to 5, 2 and 3 characters. Both dots stay when the location is blank, as in
    // "ABC..BHZ".
    return Trimmed(id.Station, 5) + "." + Trimmed(id.Location, 2) + "." + Trimmed(id.Channel, 3);
}

void DescribeYFile(const YFILE& yf, Summary& out)
{
    // Each description in a Y-file is optional: a null pointer leaves out its group or its
    // entries.
    if (const STNINFO* si = yf.StnInfo) {
        out.Begin("station");
        out.Str("code", StationCode(si->StnLocChn));
        // Leaves out fields that are blank, so the summary has no empty entries for them.
        auto text = [&](const char* key, const char* p, size_t cb) {
            std::string s = Trimmed(p, cb);
            if (!s.empty()) out.Str(key, s);
        };
        text("network", si->NetworkId, sizeof si->NetworkId);
        text("site", si->SiteName, sizeof si->SiteName);
        text("sensor", si->SensorType, sizeof si->SensorType);
        text("comment", si->Comment, sizeof si->Comment);
        text("data_format", si->DataFormat, sizeof si->DataFormat);
        if (const STNLOCATION* sl = yf.StnLocation) {
            out.Real("latitude", sl->Latitude);
            out.Real("longitude", sl->Longitude);
            out.Real("elevation", sl->Elevation);
            // A depth of exactly 0 counts as not given and is not shown.
            if (sl->Depth != 0.0f) out.Real("depth", sl->Depth);
        }
        if (const STNPARAMETERS* sp = yf.StnParameters) {
            if (sp->SampleRate > 0) out.Real("sample_rate", sp->SampleRate);
            if (sp->Sensitivity != 0.0f) out.Real("sensitivity", sp->Sensitivity);
            std::string units = Trimmed(sp->SensUnits, sizeof sp->SensUnits);
            if (!units.empty()) out.Str("units", units);
        }
        if (const STNRESPONSE* rs = yf.StnResponse) out.Str("response", Trimmed(rs->PathName, sizeof rs->PathName));
        out.End();
    }
    if (const SERIESINFO* sr = yf.SeriesInfo) {
        out.Begin("series");
        if (yf.DatabaseSeries) {
            std::string key = Trimmed(yf.DatabaseSeries->Key, sizeof yf.DatabaseSeries->Key);
            if (!key.empty()) out.Str("key", key);
        }
        // Start and end appear only when positive; zero is taken as no time.
        if (sr->StartTime > 0.0) out.Time("start", sr->StartTime);
        if (sr->EndTime > 0.0) out.Time("end", sr->EndTime);
        out.Int("samples", sr->NumberSamples);
        std::string fmt = Trimmed(sr->Format, sizeof sr->Format);
        if (!fmt.empty()) out.Str("format", fmt);
        // Without samples there are no extremes to show.
        if (sr->NumberSamples) {
            out.Int("min_amplitude", uint64_t(int64_t(sr->MinAmplitude)));
            out.Int("max_amplitude", uint64_t(int64_t(sr->MaxAmplitude)));
        }
        out.End();
    }
}

std::string StatusText(ULONG rc)
{
    switch (rc) {
    // Worded for any kind of file, as this text is not tied to one probe.
    case RBF_ERR_NOTRBF: return qeltool::StatusMessage(rc, "a file of this kind");
    default: return qeltool::StatusMessage(rc);
    }
}

bool CheckLength(const Input& in, uint64_t expected, std::string* pwhy)
{
    // Only a shorter file is an error; bytes beyond the announced length are accepted.
    if (in.size >= expected) return true;
    *pwhy = "truncated: " + std::to_string(in.size) + " of the " + std::to_string(expected) +
            " bytes its header announces";
    return false;
}

// Steps through the tagged records from start and calls fn with each tag, the offset of its data
// and ctx. The walk ends at the end of the file, at an error, or when fn returns false; the last
// leaves w.error untouched, so a caller can stop early without it looking like damage.
TagWalk WalkTagsWith(const std::string& path, uint64_t start, bool (*fn)(const TAG&, uint64_t, void*), void* ctx)
{
    TagWalk w;
    qel::File f(path.c_str(), "rb");
    struct stat st;
    if (!f || fstat(fileno(f.get()), &st) != 0) {
        w.error = "cannot be opened";
        return w;
    }
    const uint64_t size = uint64_t(st.st_size);
    uint64_t pos = start;
    while (pos < size) {
        // Seeks to each tag afresh, because the record's data is not read here and has to be
        // skipped.
        if (fseeko(f.get(), off_t(pos), SEEK_SET) != 0) {
            w.error = "a seek failed";
            break;
        }
        TAG tag;
        ULONG rc = TagReadTag(f.get(), &tag);
        if (rc) {
            w.error = "record " + std::to_string(w.cRecords + 1) + " at byte " + std::to_string(pos) +
                      (rc == TAG_ERR_READ ? ": its tag is cut off" : ": its tag is damaged");
            break;
        }
        // Counted as soon as the tag has been read, so a record whose data runs past the end is
        // included, while one with a bad tag is not. That is why the message above adds 1 and the
        // one below does not.
        ++w.cRecords;
        // The data follows the 16 bytes of the tag: a record at 0 with a length of 48 has its data
        // at 16, and the next tag is at 64.
        const uint64_t data = pos + 16;
        // The sum is made in 64 bits, so a huge length from a damaged tag ends in this error and
        // does not wrap round to a small offset.
        if (data + tag.ulLength > size) {
            w.error = "record " + std::to_string(w.cRecords) + " (type " + std::to_string(tag.usType) +
                      ") runs past the end of the file";
            break;
        }
        if (!fn(tag, data, ctx)) break;
        pos = data + tag.ulLength;
    }
    return w;
}

// ----- reading the head ------------------------------------------------------------------------

static bool ReadInput(const char* path, Input* pin, std::string* pwhy)
{
    qel::File f(OpenInputStream(path, pwhy));
    if (!f) return false;
    struct stat st;
    // The size and the seeks below only make sense for a regular file, so directories and pipes
    // are turned away.
    if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        *pwhy = "not a regular file";
        return false;
    }
    pin->path = path;
    pin->size = uint64_t(st.st_size);
    pin->head.resize(4096);
    // Reads up to 4096 bytes and then cuts the buffer to what arrived: a file of 100 bytes leaves
    // a head of 100, and an empty one leaves it empty.
    pin->head.resize(std::fread(pin->head.data(), 1, pin->head.size(), f.get()));
    std::rewind(f.get());
    pin->fTagged = TagReadTag(f.get(), &pin->tag1) == 0;
    // The second tag is tried only when it lies wholly inside the file. With a first length of 48
    // that takes 16 + 48 + 16 = 80 bytes. The cast makes the sum 64 bits wide before a large
    // length is added.
    if (pin->fTagged && 16 + uint64_t(pin->tag1.ulLength) + 16 <= pin->size &&
        fseeko(f.get(), off_t(16 + uint64_t(pin->tag1.ulLength)), SEEK_SET) == 0)
        pin->fTag2 = TagReadTag(f.get(), &pin->tag2) == 0;
    return true;
}

static const Probe* Recognise(const Input& in)
{
    std::vector<Probe> probes = Probes();
    // The lowest order is asked first and the first match wins; probes of equal order keep their
    // order of registration.
    std::stable_sort(probes.begin(), probes.end(), [](const Probe& a, const Probe& b) { return a.order < b.order; });
    // p belongs to the local copy, which is gone after the return. The match is therefore looked
    // up again by order and kind in the lasting list, and the pointer goes to that entry.
    for (const Probe& p : probes)
        if (p.match(in))
            for (const Probe& q : Probes())
                if (q.order == p.order && q.kind == p.kind) return &q;
    return nullptr;
}

// Checks that the file is of one of the kinds in kind, separated by '|', and that its probe can
// describe it. On failure pwhy holds the reason. A caller that only wants the answer passes no
// pout, and the summary goes to a scratch object; shown, when given, replaces the path in the
// summary.
bool Verdict(const char* path, const char* kind, std::string* pwhy, Summary* pout, const char* shown)
{
    Input in;
    if (!ReadInput(path, &in, pwhy)) return false;
    const Probe* probe = Recognise(in);
    bool fKind = false;
    // Takes the names one at a time: for "ab|cde" n is 2 and k moves on by 3, then n is 3 and k
    // reaches the terminating zero. Comparing the lengths as well keeps a mere prefix from
    // matching. With no probe found the loop does not run and fKind stays false.
    for (const char* k = kind; probe && *k && !fKind;) {
        const char* bar = std::strchr(k, '|');
        const size_t n = bar ? size_t(bar - k) : std::strlen(k);
        fKind = std::strlen(probe->kind) == n && std::strncmp(probe->kind, k, n) == 0;
        k += bar ? n + 1 : n;
    }
    if (!fKind) {
        // The message names the first kind alone, with "a" or "an" chosen by its first letter.
        const std::string first(kind, std::strcspn(kind, "|"));
        *pwhy = std::string(std::strchr("aeiouAEIOUX", kind[0]) ? "not an " : "not a ") + first;
        return false;
    }
    Summary scratch;
    Summary& out = pout ? *pout : scratch;
    out.Str("file", shown ? shown : path);
    out.Str("kind", probe->kind);
    out.Int("size", in.size);
    MemSetLimits(0xC0000000u, 0x7FFFFFFFu, TRUE);
    // The sink has to exist before describe runs, so that what the library reports meanwhile can
    // be looked at afterwards.
    qeltool::ReportSink sink;
    bool ok = probe->describe(in, out, pwhy);
    // A report overrules a result of true and becomes the reason; after a result of false it is
    // added to the reason already there.
    if (ok && !sink.Empty()) {
        ok = false;
        *pwhy = sink.LastMessage();
    } else if (!ok && !sink.Empty()) {
        *pwhy += ": " + sink.LastMessage();
    }
    return ok;
}

// Prints one array with an object for each file. A bad file gives an object with its error and
// sets the status, and the loop goes on with the next, so the array stays complete.
int PrintJsonSummaries(const char* command, const std::vector<const char*>& files, const char* kind)
{
    int status = qeltool::kOk;
    std::fputs("[", stdout);
    for (size_t k = 0; k < files.size(); ++k) {
        Summary out;
        std::string why;
        qeltool::InputFile spool;
        // The work is done on the spool's path, but the name the user gave is passed along and is
        // the one shown in the output.
        bool ok = spool.Open(files[k], &why) && Verdict(spool.Path(), kind, &why, &out, files[k]);
        if (!ok) {
            status = qeltool::Fail(command, "%s: %s", qeltool::ShownName(files[k]).c_str(), why.c_str());
            // Drops what describe had added before it failed, so the object holds just the file
            // and the error.
            out = Summary();
            out.Str("file", files[k]);
            out.Str("error", why);
        }
        std::fputs(k ? ",\n  " : "\n  ", stdout);
        out.PrintJson(stdout, 2);
    }
    std::fputs(files.empty() ? "]\n" : "\n]\n", stdout);
    return status;
}

}  // namespace qeltool::info

// ----- the command -----------------------------------------------------------------------------

namespace {

using namespace qeltool::info;

const char kUsage[] =
    "usage: qel info [--json|--text] FILE...\n"
    "\n"
    "Recognises each FILE by its content (never by its name) and prints a summary: its kind,\n"
    "byte order and sizes, the ring's state with the times of the oldest and newest data, the\n"
    "station and series description, and the numbers of records. Known kinds:\n"
    "  ring-buffer file (header kind 43 or 44), X-block ring buffer, log buffer,\n"
    "  Y-file (integer or Steim samples), pick file, map file (compiled or ASCII), INI file,\n"
    "  station file, response file, daily log file, file of wire packets, file of X-blocks.\n"
    "\n"
    "  --json   prints a JSON array with one object per FILE (a file that cannot be read\n"
    "           gives {\"file\": ..., \"error\": ...}); times also as \"<name>_seconds\".\n"
    "  --text   prints aligned text (the default; a --config file may choose json).\n"
    "Exit status: 0 every FILE summarised, 1 a FILE missing, of no known kind or damaged,\n"
    "2 usage error.\n";

int Run(int argc, char** argv)
{
    // The settings only give the starting value; of several --json and --text options the last one
    // counts.
    bool fJson = std::strcmp(qeltool::Settings().Format, "json") == 0;
    std::vector<const char*> files;
    // Goes false at the first "--", after which every argument is a file, whatever it starts with.
    bool fOptions = true;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (fOptions && std::strcmp(a, "--") == 0)
            fOptions = false;
        else if (fOptions && (std::strcmp(a, "--json") == 0 || std::strcmp(a, "-j") == 0))
            fJson = true;
        else if (fOptions && std::strcmp(a, "--text") == 0)
            fJson = false;
        else if (fOptions && a[0] == '-' && a[1])
            return qeltool::Usage("info", "unknown option '%s'", a);
        else
            files.push_back(a);
    }
    if (files.empty()) return qeltool::Usage("info", "missing FILE");

    // Sorted once for all files. The probe pointer in the loop points into this copy, which lives
    // until the command ends.
    std::vector<Probe> probes = Probes();
    std::stable_sort(probes.begin(), probes.end(), [](const Probe& a, const Probe& b) { return a.order < b.order; });
    // Maps and pick files hold far more blocks than the allocator's default limit allows.
    MemSetLimits(0xC0000000u, 0x7FFFFFFFu, TRUE);

    int status = qeltool::kOk;
    if (fJson) std::fputs("[", stdout);
    for (size_t k = 0; k < files.size(); ++k) {
        const char* path = files[k];
        Summary out;
        out.Str("file", path);
        std::string why;
        Input in;
        qeltool::InputFile spool;  // "-": standard input, taken whole
        // ReadInput runs only when Open has worked, and whichever fails gives its reason in why.
        bool ok = spool.Open(path, &why) && ReadInput(spool.Path(), &in, &why);
        if (ok) {
            const Probe* probe = nullptr;
            for (const Probe& p : probes)
                if (p.match(in)) {
                    probe = &p;
                    break;
                }
            if (!probe) {
                ok = false;
                why = in.size == 0 ? "empty file, of no known kind" : "not a file of a kind qel knows";
            } else {
                out.Str("kind", probe->kind);
                out.Int("size", in.size);
                // A new sink for each file, made only after a probe has matched, so a report is
                // set against the file being described.
                qeltool::ReportSink sink;
                ok = probe->describe(in, out, &why);
                // A library that reports has failed, whatever the status its sink let it return.
                if (ok && !sink.Empty()) {
                    ok = false;
                    why = sink.LastMessage();
                } else if (!ok && !sink.Empty()) {
                    why += ": " + sink.LastMessage();
                }
                // Puts the recognised kind in front, so the message tells what the file was taken
                // for.
                if (!ok) why = std::string(probe->kind) + ": " + why;
            }
        }
        if (!ok) {
            // The status stays at failure for the rest of the run, but the remaining files are
            // still handled.
            status = qeltool::kFail;
            qeltool::Fail("info", "%s: %s", qeltool::ShownName(path).c_str(), why.c_str());
            if (fJson) {
                Summary err;
                err.Str("file", path);
                err.Str("error", why);
                // Replaces the partial summary, so a failed file shows no half-read values in the
                // JSON output.
                out = err;
            }
        }
        if (fJson) {
            std::fputs(k ? ",\n  " : "\n  ", stdout);
            out.PrintJson(stdout, 2);
        } else if (ok) {
            // A blank line separates text summaries; it depends on the position in the list, so it
            // also comes after a first file that failed.
            if (k) std::fputc('\n', stdout);
            out.PrintText(stdout);
        }
        // Flushed after each file, so that its summary is out before the next file is worked on.
        std::fflush(stdout);
    }
    if (fJson) std::fputs(files.empty() ? "]\n" : "\n]\n", stdout);
    return status;
}

}  // namespace

QEL_COMMAND("info", "recognise files by their content and summarise them", kUsage, Run);
