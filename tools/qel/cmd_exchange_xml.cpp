// qel export quakeml, qel export stationxml, qel import quakeml: pick files and station files in
// and out of the field's XML exchange formats.
#include "exchange.h"
#include "qel.h"

#include "base/common.h"
#include "qelio.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Converts pick files to QuakeML, station files to StationXML, and QuakeML back to a pick file.
// The three handlers share ParseArgs, which fills one Args, and then install OnReport before they
// call the library. The two QuakeML handlers pass the same pair of lists to the reader for every
// input, write once after the last one, and free the lists on success and failure alike. The
// registrations at the end tie each handler to its format name and usage text.
const char kExportQuakeMLUsage[] =
    "usage: qel export quakeml [--network NET] [--authority NAME] [-o FILE] PICKFILE...\n"
    "\n"
    "Writes the events of the pick files (their picks, solutions as origins, associations as\n"
    "arrivals, magnitudes and comments) and their unassociated picks (in one event of type \"not\n"
    "existing\") as one QuakeML 1.2 document.\n"
    "\n"
    "-n, --network NET   network code of the picks' waveform ids (default XX)\n"
    "-a, --authority NAME\n"
    "                    authority of the public ids, smi:NAME/... (default qel)\n"
    "-o, --output FILE   the document; - (the default) is standard output\n";

const char kExportStationXMLUsage[] =
    "usage: qel export stationxml [--network NET] [--responses DIR] [--describe FILE]... [-o FILE]\n"
    "                              STATIONFILE...\n"
    "\n"
    "Writes the channels of the station files as one FDSN StationXML 1.1 document: network,\n"
    "stations, channels with position and elevation, and each channel's response file as a\n"
    "response list with the instrument sensitivity at 1 Hz.\n"
    "\n"
    "-n, --network NET   network code of channels no description names one for (default XX)\n"
    "-d, --describe FILE a Y-file or ring-buffer file whose station description adds the network,\n"
    "                    site name, depth, orientation, sample rate and sensor of its channel\n"
    "                    (repeatable)\n"
    "-r, --responses DIR look for response files in DIR (by default in the current directory)\n"
    "-s, --sensitivity-only\n"
    "                    each response as its sensitivity alone, without the response list\n"
    "-o, --output FILE   the document; - (the default) is standard output\n";

const char kImportQuakeMLUsage[] =
    "usage: qel import quakeml -o PICKFILE QUAKEML...\n"
    "\n"
    "Reads QuakeML 1.2 documents (- is standard input) into one pick file: every event with its\n"
    "picks, origins as solutions, arrivals as associations, magnitudes and comments; the picks of\n"
    "events of type \"not existing\" as unassociated picks.\n"
    "\n"
    "-o, --output FILE   the pick file to write (replaced); - writes it to standard output\n";

// Bit 0x8000 of the severity decides the wording: with it set the text is printed as it is,
// without it "warning: " goes in front. A null text prints as an empty one.
void OnReport(ULONG ulSeverity, PCSZ psz)
{
    std::fprintf(stderr, "qel: %s%s\n", (ulSeverity & 0x8000) ? "" : "warning: ", psz ? psz : "");
}

struct Args {
    // Value-initialised, so a field whose option is not given does not hold garbage when the
    // library gets the structure.
    IOXMLOPTIONS opt{};
    // The exporters rely on this default; ImportQuakeML clears it first, to notice a missing -o.
    std::string out = "-";
    std::vector<std::string> files;
    std::vector<std::string> descriptions;
};

// Parses the options the XML formats share; returns kOk or the usage failure.
int ParseArgs(const char* pszName, int argc, char** argv, bool fResponses, Args* pa)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Takes the argument after the option and moves i onto it, so the main loop does not read
        // it again as an option or a file. At the end of argv it returns null and leaves i alone;
        // each caller turns that into a usage error.
        auto value = [&](const char* pszWhat) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)pszWhat;
            return argv[++i];
        };
        if (!std::strcmp(a, "-n") || !std::strcmp(a, "--network")) {
            const char* v = value("network");
            if (!v) return qeltool::Usage(pszName, "%s needs a network code", a);
            // A code that is too long is refused with a message here instead of being cut short by
            // the bounded copy.
            if (!*v || std::strlen(v) > 8) return qeltool::Usage(pszName, "network code '%s' is not 1 to 8 characters", v);
            qel::CopyBounded(pa->opt.szNetwork, sizeof pa->opt.szNetwork, v);
        } else if (!std::strcmp(a, "-a") || !std::strcmp(a, "--authority")) {
            const char* v = value("authority");
            if (!v) return qeltool::Usage(pszName, "%s needs a name", a);
            // strcspn gives the length before the first '/', ':' or blank, so it equals strlen
            // only when none of them occurs: "my:org" gives 2 against 6 and is refused.
            if (std::strlen(v) < 3 || std::strlen(v) > 32 || std::strcspn(v, "/: ") != std::strlen(v))
                return qeltool::Usage(pszName, "authority '%s' is not 3 to 32 characters without '/', ':' or blanks", v);
            qel::CopyBounded(pa->opt.szAuthority, sizeof pa->opt.szAuthority, v);
        } else if (fResponses && (!std::strcmp(a, "-r") || !std::strcmp(a, "--responses"))) {
            // This option, --describe and --sensitivity-only are known only with fResponses set.
            // For the QuakeML formats they fall through to the unknown option error.
            const char* v = value("directory");
            if (!v) return qeltool::Usage(pszName, "%s needs a directory", a);
            // The longest name taken has QEL_MAXPATH - 1 characters, which leaves room for the
            // terminating zero in a buffer of QEL_MAXPATH.
            if (std::strlen(v) >= QEL_MAXPATH) return qeltool::Usage(pszName, "directory name too long");
            qel::CopyBounded(pa->opt.szResponseDir, sizeof pa->opt.szResponseDir, v);
        } else if (fResponses && (!std::strcmp(a, "-d") || !std::strcmp(a, "--describe"))) {
            const char* v = value("file");
            if (!v || !*v) return qeltool::Usage(pszName, "%s needs a Y-file or ring-buffer file", a);
            // Each --describe adds a file, while a repeated -o, -n, -a or -r replaces the earlier
            // value.
            pa->descriptions.emplace_back(v);
        } else if (fResponses && (!std::strcmp(a, "-s") || !std::strcmp(a, "--sensitivity-only"))) {
            pa->opt.flFlags |= IO_XML_SENSITIVITY_ONLY;
        } else if (!std::strcmp(a, "-o") || !std::strcmp(a, "--output")) {
            const char* v = value("file");
            if (!v || !*v) return qeltool::Usage(pszName, "%s needs a file name", a);
            pa->out = v;
        } else if (!std::strcmp(a, "--")) {
            // After "--" the rest are files, even those that start with '-'. The inner loop uses
            // up i, so the outer loop ends too.
            for (++i; i < argc; ++i) pa->files.emplace_back(argv[i]);
        } else if (a[0] == '-' && a[1]) {
            return qeltool::Usage(pszName, "unknown option '%s'", a);
        } else {
            // A lone "-" also lands here, because the option test above wants a second character.
            pa->files.emplace_back(a);
        }
    }
    if (pa->files.empty()) return qeltool::Usage(pszName, "no input file");
    return qeltool::kOk;
}

int ExportQuakeML(int argc, char** argv)
{
    const char* kName = "export quakeml";
    Args args;
    // Any result other than zero ends the command here, before there are lists to free.
    if (int rc = ParseArgs(kName, argc, argv, false, &args)) return rc;
    ErrInitialize(ERRTYPE_REPORT, "qel", &OnReport);
    LST* plstUnassociated = nullptr;
    LST* plstEvents = nullptr;
    int rc = qeltool::kOk;
    for (const std::string& f : args.files) {
        // Every call gets the same two list pointers; the null arguments stand for the parts this
        // command does not use.
        if (PikReadPickFile(f.c_str(), &plstUnassociated, nullptr, nullptr, &plstEvents, nullptr) != 0) {
            rc = qeltool::Fail(kName, "%s: the pick file does not read", f.c_str());
            break;
        }
    }
    // The document is written only when every file has been read, so a bad input does not lead to
    // an export of the others alone.
    if (rc == qeltool::kOk && IoWriteQuakeMLLists(plstUnassociated, plstEvents, args.out.c_str(), &args.opt) != 0)
        rc = qeltool::kFail;
    // The loop above leaves by break and not by return, so the lists are freed after a failed read
    // as well.
    PikFreeLists(&plstUnassociated, nullptr, nullptr, &plstEvents);
    return rc;
}

int ExportStationXML(int argc, char** argv)
{
    const char* kName = "export stationxml";
    Args args;
    if (int rc = ParseArgs(kName, argc, argv, true, &args)) return rc;
    ErrInitialize(ERRTYPE_REPORT, "qel", &OnReport);
    // These arrays hold pointers into the strings of args, so args must stay alive and unchanged
    // until the library call returns.
    std::vector<PCSZ> files, descriptions;
    for (const std::string& f : args.files) files.push_back(f.c_str());
    for (const std::string& f : args.descriptions) descriptions.push_back(f.c_str());
    return IoWriteStationXMLFiles(files.data(), ULONG(files.size()), descriptions.data(), ULONG(descriptions.size()),
                                  args.out.c_str(), &args.opt) == 0
               ? qeltool::kOk
               : qeltool::kFail;
}

int ImportQuakeML(int argc, char** argv)
{
    const char* kName = "import quakeml";
    Args args;
    args.out.clear();
    if (int rc = ParseArgs(kName, argc, argv, false, &args)) return rc;
    // ParseArgs refuses an empty -o value, so an empty name here can only mean that no -o was
    // given.
    if (args.out.empty()) return qeltool::Usage(kName, "no pick file to write (-o FILE)");
    ErrInitialize(ERRTYPE_REPORT, "qel", &OnReport);
    LST* plstUnassociated = nullptr;
    LST* plstEvents = nullptr;
    int rc = qeltool::kOk;
    for (const std::string& f : args.files)
        if (IoReadQuakeML(f.c_str(), &plstUnassociated, &plstEvents) != 0) {
            rc = qeltool::kFail;
            break;
        }
    if (rc == qeltool::kOk) {
        // A pick file is written with seeks: to standard output it goes through a scratch file.
        std::string target = args.out;
        if (target == "-") {
            char tmpl[] = "/tmp/qelpick.XXXXXX";
            // mkstemp creates the file and puts its real name into tmpl. Only the name is needed,
            // as PikWritePickFile takes a path, so the descriptor is closed at once.
            int fd = mkstemp(tmpl);
            if (fd < 0) {
                rc = qeltool::Fail(kName, "no scratch file for standard output");
            } else {
                close(fd);
                target = tmpl;
            }
        }
        if (rc == qeltool::kOk && PikWritePickFile(target.c_str(), plstUnassociated, nullptr, nullptr, plstEvents) != 0)
            rc = qeltool::Fail(kName, "%s: the pick file cannot be written", target.c_str());
        // Once a scratch file exists, target no longer equals "-". If mkstemp failed it still
        // does, and there is nothing to copy or remove.
        if (args.out == "-" && target != "-") {
            if (rc == qeltool::kOk) {
                qel::File f(target.c_str(), "rb");
                char ach[65536];
                size_t n;
                // Copies in blocks of up to 65536 bytes: a file of 70000 bytes goes out as 65536
                // and then 4464. The count of 0 at the end of the file stops the loop.
                while (f && (n = std::fread(ach, 1, sizeof ach, f.get())) > 0)
                    if (std::fwrite(ach, 1, n, stdout) != n) {
                        rc = qeltool::Fail(kName, "standard output cannot be written");
                        break;
                    }
                std::fflush(stdout);
            }
            // Outside the test of rc, so the scratch file goes away after a failed write or copy
            // too.
            std::remove(target.c_str());
        }
    }
    PikFreeLists(&plstUnassociated, nullptr, nullptr, &plstEvents);
    return rc;
}

}  // namespace

QEL_EXPORT_FORMAT("quakeml", "pick files as QuakeML 1.2 events, origins, picks and arrivals", kExportQuakeMLUsage,
                  ExportQuakeML);
QEL_EXPORT_FORMAT("stationxml", "station and response files as FDSN StationXML 1.1", kExportStationXMLUsage,
                  ExportStationXML);
QEL_IMPORT_FORMAT("quakeml", "QuakeML 1.2 documents into a pick file", kImportQuakeMLUsage, ImportQuakeML);
