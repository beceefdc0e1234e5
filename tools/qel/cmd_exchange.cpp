// qel export, qel import: the field's exchange formats, one registered handler per format.
#include "exchange.h"
#include "qel.h"

#include <cstring>
#include <string>

namespace qeltool {

// Routes an export or import command to the handler of the named format. The two lists are
// function-local statics, built on first use, so that formats can be added during static
// initialisation. Dispatch serves both commands: it answers a general --help from the list, and
// otherwise finds the format by name and either prints its usage or runs it.
std::vector<ExchangeFormat>& ExportFormats()
{
    static std::vector<ExchangeFormat> formats;
    return formats;
}

std::vector<ExchangeFormat>& ImportFormats()
{
    static std::vector<ExchangeFormat> formats;
    return formats;
}

}  // namespace qeltool

namespace {

using qeltool::ExchangeFormat;

const char kExportUsage[] =
    "usage: qel export FORMAT [OPTIONS] FILE...\n"
    "\n"
    "Writes stores and analysis files in the field's exchange formats (miniSEED, SAC, ASCII time\n"
    "series, QuakeML, StationXML). qel export --help lists the formats; qel export FORMAT --help\n"
    "gives each one's options.\n";
const char kImportUsage[] =
    "usage: qel import FORMAT [OPTIONS] FILE...\n"
    "\n"
    "Reads the field's exchange formats into the stores and analysis files. qel import --help\n"
    "lists the formats; qel import FORMAT --help gives each one's options.\n";

std::string FormatList(const std::vector<ExchangeFormat>& formats)
{
    std::string s;
    for (const ExchangeFormat& f : formats) {
        s += "  ";
        s += f.name;
        // Pads the name to 12 columns: "quakeml" has 7 characters and gets 5 blanks. A name of 12
        // or more still gets one, so it does not run into its summary.
        s.append(f.name && std::strlen(f.name) < 12 ? 12 - std::strlen(f.name) : 1, ' ');
        s += f.summary;
        s += '\n';
    }
    return s;
}

int Dispatch(const char* command, const std::vector<ExchangeFormat>& formats, int argc, char** argv)
{
    if (argc < 2) return qeltool::Usage(command, "missing FORMAT");
    if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        // The first letter is enough to tell the commands apart, since the callers pass just
        // "export" and "import".
        std::string text = std::string(command[0] == 'e' ? kExportUsage : kImportUsage) + "\nFormats:\n" +
                           FormatList(formats) + "\nqel " + command + " FORMAT --help describes each.\n";
        std::fputs(text.c_str(), stdout);
        return qeltool::kOk;
    }
    for (const ExchangeFormat& f : formats) {
        if (std::strcmp(f.name, argv[1]) != 0) continue;
        // The handler gets argv moved up by one: its argv[0] is the format name and its own
        // arguments start at index 1.
        if (qeltool::WantsHelp(argc - 1, argv + 1)) {
            std::fputs(f.usage, stdout);
            return qeltool::kOk;
        }
        return f.run(argc - 1, argv + 1);
    }
    // The lambda builds the list of names in place; its temporary string lives until Usage has
    // returned, so the pointer from c_str() holds for the whole call.
    return qeltool::Usage(command, "unknown format '%s' (formats: %s)", argv[1],
                          [&] {
                              std::string names;
                              for (const ExchangeFormat& f : formats) names += (names.empty() ? "" : ", ") + std::string(f.name);
                              return names;
                          }()
                              .c_str());
}

int RunExport(int argc, char** argv) { return Dispatch("export", qeltool::ExportFormats(), argc, argv); }
int RunImport(int argc, char** argv) { return Dispatch("import", qeltool::ImportFormats(), argc, argv); }

}  // namespace

QEL_COMMAND("export", "write stores and analysis files as miniSEED, SAC, ASCII, QuakeML, StationXML", kExportUsage, RunExport, true);
QEL_COMMAND("import", "read miniSEED and QuakeML into rings and pick files", kImportUsage, RunImport, true);
