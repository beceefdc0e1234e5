// qel map: what a map file holds, and conversion between its compiled and ASCII forms.
#include "files.h"
#include "options.h"
#include "info.h"
#include "qel.h"
#include "report_sink.h"
#include "status.h"

#include "qelacq.h"

#include <cstring>
#include <vector>

using namespace qeltool;

namespace {

// Reads a map file of either form into a linked list of features, then tallies the list or writes
// it out again. The form is judged from the first four bytes, never from the file's name. Load
// wraps the reading for both actions and treats any message reported by the library as a failure.
// Convert opens its output after the input has been read and commits it after a write without
// complaints, so an unreadable input fails before OUT is opened.
const char kMapHelp[] =
    "usage: qel map info [--json] FILE\n"
    "       qel map convert [--ascii|--compiled] IN OUT\n"
    "\n"
    "info     prints the form of a map file (compiled or ASCII), its extent, and its features\n"
    "         counted by type (0 points, 1 coastlines, 2 borders, 3 lakes, 4 other) and level.\n"
    "convert  reads IN in either form and writes it to OUT: with -a (--ascii) in ASCII form,\n"
    "         with -c (--compiled) in compiled form, by default in the form IN is not in.\n";

// Indexed by a feature's type number, so the order must follow the numbering in the help text.
const char* const kTypeNames[MAP_TYPES] = {"points", "coastlines", "borders", "lakes", "other"};

// A file that cannot be opened or has fewer than four bytes is taken as not compiled, and thus as
// ASCII; whether it is a valid map is left to Load.
bool IsCompiled(const char* pszFile)
{
    unsigned char ab[4] = {};
    FILE* pf = std::fopen(pszFile, "rb");
    if (!pf) return false;
    size_t n = std::fread(ab, 1, 4, pf);
    std::fclose(pf);
    ULONG ul;
    // Copying the bytes avoids a misaligned read through a cast pointer. ULONG must be four bytes
    // wide for ul to be filled completely.
    std::memcpy(&ul, ab, 4);
    // The swapped comparison accepts a compiled map written on a machine of the other byte order.
    return n == 4 && (ul == MAP_MAGIC || __builtin_bswap32(ul) == MAP_MAGIC);
}

// Reads a map; on failure prints the reason and returns null.
MAP* Load(const char* pszFile)
{
    // Real maps hold far more blocks than the allocator's default limit allows.
    MemSetLimits(0xC0000000u, 0x7FFFFFFFu, TRUE);
    MAP* pmap = MapNewMap(nullptr);
    if (!pmap) {
        Fail("map", "%s: out of memory", pszFile);
        return nullptr;
    }
    // Must exist before MapReadFile runs so that it collects the messages from that call.
    ReportSink sink;
    ULONG ulStatus = MapReadFile(pmap, pszFile);
    // A zero status isn't enough: a map read with any message reported is refused too.
    if (ulStatus || !sink.Empty()) {
        Fail("map", "%s: %s", pszFile, sink.Empty() ? "cannot be read" : sink.LastMessage().c_str());
        return nullptr;
    }
    return pmap;
}

int Info(const char* pszArg)
{
    InputFile in;
    std::string why;
    if (!in.Open(pszArg, &why)) return Fail("map", "%s: %s", ShownName(pszArg).c_str(), why.c_str());
    const char* pszFile = in.Path();
    MAP* pmap = Load(pszFile);
    if (!pmap) return kFail;
    // One row for each type and one column for each level from 0 to MAP_MAX_LEVEL inclusive, hence
    // the + 1.
    unsigned long aCount[MAP_TYPES][MAP_MAX_LEVEL + 1] = {};
    unsigned long cFeatures = 0, cPoints = 0;
    for (MAPFEATURE* pmf = pmap->pmfFirst; pmf; pmf = pmf->pmfNext) {
        ++cFeatures;
        cPoints += pmf->ulPoints;
        // A feature with a type or level outside the table still counts in the totals above, so
        // the table may add up to less than the features line. The test also keeps the index
        // inside the array.
        if (pmf->ulType < MAP_TYPES && pmf->ulLevel <= MAP_MAX_LEVEL) ++aCount[pmf->ulType][pmf->ulLevel];
    }
    const COORDBOX& cob = pmap->cobExtent;
    std::printf("file:     %s\n", pszArg);
    std::printf("form:     %s\n", IsCompiled(pszFile) ? "compiled" : "ASCII");
    std::printf("features: %lu\n", cFeatures);
    std::printf("points:   %lu\n", cPoints);
    // Without features the extent box is not printed, as no coordinates stand behind it.
    if (cFeatures)
        std::printf("extent:   north %.3f south %.3f east %.3f west %.3f\n", double(cob.fMaxLatitude),
                    double(cob.fMinLatitude), double(cob.fMaxLongitude), double(cob.fMinLongitude));
    else
        std::printf("extent:   none\n");
    // The heading names five level columns, level 0 being "off", so it has to change along with
    // MAP_MAX_LEVEL.
    std::printf("\n%-14s %7s %7s %7s %7s %7s %7s\n", "type", "off", "level 1", "level 2", "level 3", "level 4", "total");
    for (int t = 0; t < MAP_TYPES; ++t) {
        unsigned long total = 0;
        std::printf("%d %-12s", t, kTypeNames[t]);
        for (int l = 0; l <= MAP_MAX_LEVEL; ++l) {
            std::printf(" %7lu", aCount[t][l]);
            total += aCount[t][l];
        }
        std::printf(" %7lu\n", total);
    }
    MAP* pmapEmpty = MapNewMap(pmap);  // releases the map read
    if (pmapEmpty) {
        // The view box is reached through the map, so it has to be released first.
        MemFreeMem_(pmapEmpty->pcobView);
        MemFreeMem_(pmapEmpty);
    }
    return kOk;
}

// Gets the arguments after the action word, so argv[0] is already an option or a file name.
// Options must come before the names, and the last of several form options wins.
int Convert(int argc, char** argv)
{
    int form = -1;  // -1: the other form, 1 ASCII, 0 compiled
    int i = 0;
    // A lone "-" has no second character, so it ends the options and counts as a file name.
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
        if (std::strcmp(argv[i], "-a") == 0 || std::strcmp(argv[i], "--ascii") == 0)
            form = 1;
        else if (std::strcmp(argv[i], "-c") == 0 || std::strcmp(argv[i], "--compiled") == 0)
            form = 0;
        else if (std::strcmp(argv[i], "--") == 0) {
            // Steps past "--" so that the names after it may begin with a dash.
            ++i;
            break;
        } else
            return Usage("map", "unknown option '%s'", argv[i]);
    }
    if (argc - i != 2) return Usage("map", "convert needs IN and OUT");
    const char* pszArgIn = argv[i];
    const char* pszOut = argv[i + 1];
    // Tested before either file is opened, as writing the result would replace the map being read.
    if (SameFile(pszArgIn, pszOut)) return Fail("map", "%s: the output is the input itself", pszOut);
    InputFile in;
    std::string why;
    if (!in.Open(pszArgIn, &why)) return Fail("map", "%s: %s", ShownName(pszArgIn).c_str(), why.c_str());
    const char* pszIn = in.Path();
    bool fCompiledIn = IsCompiled(pszIn);
    MAP* pmap = Load(pszIn);
    if (!pmap) return kFail;
    // With no form option the output takes the opposite form: a compiled input gives fAscii true,
    // an ASCII input gives false.
    BOOL fAscii = form < 0 ? BOOL(fCompiledIn) : BOOL(form);
    OutputFile out;
    if (!out.Open(pszOut, &why, false)) return Fail("map", "%s: %s", ShownName(pszOut, true).c_str(), why.c_str());
    // A fresh sink for the writing; the one in Load was gone when Load returned.
    ReportSink sink;
    ULONG ulStatus = MapWriteFile(pmap, out.Path(), fAscii);
    // Returning here skips Commit, so a write that failed or drew a message is not put in place as
    // OUT.
    if (ulStatus || !sink.Empty())
        return Fail("map", "%s: %s", ShownName(pszOut, true).c_str(),
                    sink.Empty() ? "cannot be written" : sink.LastMessage().c_str());
    if (!out.Commit(&why)) return Fail("map", "%s: %s", ShownName(pszOut, true).c_str(), why.c_str());
    unsigned long cFeatures = 0;
    for (MAPFEATURE* pmf = pmap->pmfFirst; pmf; pmf = pmf->pmfNext) ++cFeatures;
    if (!IsStdStream(pszOut)) Note("%s: %lu features written in %s form\n", pszOut, cFeatures, fAscii ? "ASCII" : "compiled");
    return kOk;
}

int RunMap(int argc, char** argv)
{
    if (argc < 2) return Usage("map", "missing action (info or convert)");
    if (std::strcmp(argv[1], "info") == 0) {
        std::vector<const char*> files;
        bool fJson = false;
        Options o("map", argc, argv, 2);
        while (o.Next()) {
            if (o.IsOperand())
                files.push_back(o.Arg());
            else if (o.Flag("--json", 'j'))
                fJson = true;
            else
                return o.Unknown();
        }
        if (o.Failed()) return o.Status();
        // With --json but no file the test fails, and the next line reports the usage error. The
        // kind argument names both forms, as either is a map here.
        if (fJson && !files.empty()) return info::PrintJsonSummaries("map", files, "compiled map file|ASCII map file");
        if (files.size() != 1) return Usage("map", "info needs one FILE");
        return Info(files[0]);
    }
    // Convert does its own option parsing, so it gets the arguments past the command and action
    // words.
    if (std::strcmp(argv[1], "convert") == 0) return Convert(argc - 2, argv + 2);
    return Usage("map", "unknown action '%s'", argv[1]);
}

}  // namespace

QEL_COMMAND("map", "show a map file, convert it between compiled and ASCII form", kMapHelp, RunMap);
