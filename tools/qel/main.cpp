// qel: one front door to the files and stores of the qel libraries.
#include "files.h"
#include "qel.h"
#include "settings.h"
#include "status.h"
#include "timearg.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qeltool {

// Takes the command line apart, finds the named command in a table and runs it. Dispatch first
// splits the long options, then takes out those common to the commands and loads the settings, and
// only then looks at the command word; main adds a last check that the output has arrived. The
// table is a static inside its function, so it is constructed at the first call, even one made
// before main starts. Errors go through Fail and Usage, whose return value is the exit status.
std::vector<Command>& Commands()
{
    static std::vector<Command> commands;
    return commands;
}

// Takes a va_list because a variadic function cannot pass its "..." on to another. It returns the
// code it was given, so a caller can report and leave in one statement.
static int Report(int code, const char* name, const char* fmt, va_list ap)
{
    std::fprintf(stderr, "qel %s: ", name);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    if (code == kUsage) std::fprintf(stderr, "Try 'qel help %s'.\n", name);
    return code;
}

int Fail(const char* name, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = Report(kFail, name, fmt, ap);
    va_end(ap);
    return rc;
}

// Differs from Fail in the status, for which Report adds the hint to try the help.
int Usage(const char* name, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = Report(kUsage, name, fmt, ap);
    va_end(ap);
    return rc;
}

// Starts at 1 because argv[0] is the command's own name. Words after "--" are plain arguments, so
// "-- -h" asks for no help.
bool WantsHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
    }
    return false;
}

}  // namespace qeltool

using namespace qeltool;

// The pointer leads into the table's vector and would dangle if a command were added later, so the
// table must be complete before the first lookup.
static const Command* Find(const char* name)
{
    for (const Command& c : Commands())
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

static void PrintOverview(FILE* out)
{
    // Sorts a copy, so the table keeps its order and pointers into it keep their meaning.
    std::vector<Command> sorted = Commands();
    std::sort(sorted.begin(), sorted.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    std::fprintf(out,
                 "usage: qel [--config FILE] COMMAND [ARGS...]\n"
                 "       qel help [COMMAND]\n"
                 "       qel --version\n\n"
                 "Options of every command: -h/--help, -q/--quiet (no confirmations), --verbose\n"
                 "(library status numbers with the errors), --iso (times printed as ISO 8601 UTC\n"
                 "with microseconds), \"--\" ends the options, and \"-\" is standard input or output\n"
                 "wherever a file is read or written.\n\n"
                 "Commands:\n");
    for (const Command& c : sorted) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    // The whole text is the format string, the time forms included, so a percent sign added to it
    // has to be doubled.
    std::fprintf(out,
                 "\nRun 'qel help COMMAND' or 'qel COMMAND --help' for a command's options.\n"
                 "Long options take their value as --name VALUE or --name=VALUE; \"--\" ends the options.\n"
                 "\n"
                 "--config FILE  reads the tool's settings from an INI file (anywhere on the line;\n"
                 "               without it $XDG_CONFIG_HOME/qel/qel.ini, else ~/.config/qel/qel.ini,\n"
                 "               is read when present):\n"
                 "               section [ Qel ] with the keys Format (\"text\" or \"json\": the\n"
                 "               output of 'qel info'), Start and End (the default window of the\n"
                 "               extract actions), TailLines (for 'qel rbf tail') and Progress\n"
                 "               (TRUE or FALSE: progress lines on a terminal).\n"
                 "Times are accepted in these forms by every command:\n" QEL_TIME_FORMS
                 "Exit status: 0 success, 1 a file or value could not be used, 2 usage error.\n");
}

// Takes "--config FILE" out of the arguments before any "--" and loads
// the settings. Returns kOk, or the exit status of a failure already reported.
static int TakeConfig(int* pargc, char** argv)
{
    // Closes the gaps in place: out never runs ahead of i, and argv[0] stays. "qel --iso info
    // a.xml" becomes "qel info a.xml" with a count of 3.
    int out = 1;
    bool fEnd = false;
    const char* file = nullptr;
    for (int i = 1; i < *pargc; ++i) {
        const char* a = argv[i];
        // The "--" itself falls through to the last branch and is kept, so the command still sees
        // where its options end.
        if (!fEnd && std::strcmp(a, "--") == 0) fEnd = true;
        if (!fEnd && std::strcmp(a, "--config") == 0) {
            if (i + 1 >= *pargc) return Usage("config", "--config needs a FILE");
            // A later --config replaces an earlier one, whose file is then not read at all.
            file = argv[++i];
        } else if (!fEnd && std::strcmp(a, "--verbose") == 0) {
            Verbose() = true;
        } else if (!fEnd && std::strcmp(a, "--iso") == 0) {
            IsoTimes() = true;
        } else if (!fEnd && (std::strcmp(a, "-q") == 0 || std::strcmp(a, "--quiet") == 0)) {
            Quiet() = true;
        } else {
            argv[out++] = argv[i];
        }
    }
    // Restores the null pointer that ends an argv. out is at most the old count, where the array
    // already has a slot for it.
    argv[out] = nullptr;
    *pargc = out;
    std::string fallback;
    if (!file) {
        // The default settings file, when there is one.
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        const char* home = std::getenv("HOME");
        // An empty variable counts as unset. Once XDG_CONFIG_HOME is set, the file under HOME is
        // not tried, even when the first one does not exist.
        if (xdg && *xdg)
            fallback = std::string(xdg) + "/qel/qel.ini";
        else if (home && *home)
            fallback = std::string(home) + "/.config/qel/qel.ini";
        // A missing default file is no error, whereas a file named with --config goes to
        // LoadSettings unchecked and fails there if it cannot be loaded.
        if (fallback.empty() || access(fallback.c_str(), F_OK) != 0) return kOk;
        file = fallback.c_str();
    }
    std::string why;
    if (!LoadSettings(file, &why)) return Fail("config", "%s: %s", file, why.c_str());
    return kOk;
}

// Splits every "--name=value" before any "--" into "--name" and "value", so that each
// subcommand takes both spellings of its long options.
static std::vector<char*> SplitLongOptions(int argc, char** argv, std::vector<std::string>& storage)
{
    // The reserve is essential: out keeps pointers into these strings, and a vector that grew
    // would move them and leave the pointers dangling. An argument adds two strings at most, so
    // twice the count is enough.
    storage.reserve(size_t(argc) * 2);
    std::vector<char*> out;
    bool fEnd = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        const char* eq = std::strchr(a, '=');
        if (std::strcmp(a, "--") == 0) fEnd = true;
        // The split is at the first '=', so "--name=a=b" gives "--name" and "a=b". "--=x" has no
        // name and stays whole.
        if (!fEnd && i > 0 && std::strncmp(a, "--", 2) == 0 && eq && eq > a + 2) {
            storage.emplace_back(a, size_t(eq - a));
            out.push_back(storage.back().data());
            storage.emplace_back(eq + 1);
            out.push_back(storage.back().data());
        } else {
            out.push_back(argv[i]);
        }
    }
    out.push_back(nullptr);
    return out;
}

// The registered command nearest to a mistyped name (by edit distance), or null when none is
// near enough to be what was meant.
static const Command* Nearest(const char* name)
{
    const Command* best = nullptr;
    // Only a smaller distance replaces it, so a name may be two edits away at most, and among
    // equals the command registered first wins. "ifno" is two edits from "info" and is still
    // suggested.
    size_t bestDistance = 3;
    const size_t n = std::strlen(name);
    for (const Command& c : Commands()) {
        const size_t m = std::strlen(c.name);
        std::vector<size_t> row(m + 1);
        for (size_t j = 0; j <= m; ++j) row[j] = j;
        for (size_t i = 1; i <= n; ++i) {
            // One row serves for the whole table of distances: diag keeps the previous row's value
            // from the column to the left, which row[j - 1] has already overwritten.
            size_t diag = row[0];
            row[0] = i;
            for (size_t j = 1; j <= m; ++j) {
                const size_t up = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (name[i - 1] == c.name[j - 1] ? 0 : 1)});
                diag = up;
            }
        }
        if (row[m] < bestDistance) {
            bestDistance = row[m];
            best = &c;
        }
    }
    return best;
}

static int Dispatch(int argc, char** argv);

int main(int argcIn, char** argvIn)
{
    int rc = Dispatch(argcIn, argvIn);
    // Everything a command printed must have arrived: a full disk or a closed pipe is a failure.
    std::string why;
    // Runs whatever the command returned, but changes only a success, so the status of an earlier
    // error is kept.
    if (!FinishStdout(&why) && rc == kOk) {
        std::fprintf(stderr, "qel: standard output: %s\n", why.c_str());
        rc = kFail;
    }
    return rc;
}

static int Dispatch(int argcIn, char** argvIn)
{
    std::vector<std::string> storage;
    // args and storage own what argv points to, so they must live until the command has returned.
    std::vector<char*> args = SplitLongOptions(argcIn, argvIn, storage);
    int argc = int(args.size()) - 1;
    char** argv = args.data();
    if (int rc = TakeConfig(&argc, argv)) return rc;
    if (argc < 2) {
        // With no command the overview goes to standard error as a usage error; when asked for, it
        // goes to standard output with success.
        PrintOverview(stderr);
        return kUsage;
    }
    const char* first = argv[1];
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
        PrintOverview(stdout);
        return kOk;
    }
    if (std::strcmp(first, "--version") == 0) {
        std::printf("qel %s\n", QEL_VERSION);
        return kOk;
    }
    if (std::strcmp(first, "help") == 0) {
        if (argc < 3) {
            PrintOverview(stdout);
            return kOk;
        }
        if (std::strcmp(argv[2], "help") == 0) {
            PrintOverview(stdout);
            return kOk;
        }
        const Command* c = Find(argv[2]);
        if (!c) {
            const Command* near = Nearest(argv[2]);
            if (near) return Usage("help", "unknown command '%s'; did you mean '%s'?", argv[2], near->name);
            return Usage("help", "unknown command '%s'", argv[2]);
        }
        // Such a command prints its help itself, so it is run as if "--help" had been typed after
        // its name. The text is a local array because run takes pointers to writable characters.
        if (c->ownHelp) {
            char help[] = "--help";
            char* args[] = {argv[2], help, nullptr};
            return c->run(2, args);
        }
        std::fputs(c->usage, stdout);
        return kOk;
    }
    const Command* c = Find(first);
    if (!c) {
        const Command* near = Nearest(first);
        if (near)
            std::fprintf(stderr, "qel: unknown command '%s'; did you mean '%s'?\nTry 'qel help'.\n", first, near->name);
        else
            std::fprintf(stderr, "qel: unknown command '%s'\nTry 'qel help'.\n", first);
        return kUsage;
    }
    // A command with its own help gets the option untouched. For the others it is answered here,
    // before the command does any work.
    if (!c->ownHelp && WantsHelp(argc - 1, argv + 1)) {
        std::fputs(c->usage, stdout);
        return kOk;
    }
    // Shifted by one, so the command finds its own name in argv[0]: "qel info a.xml" arrives as
    // "info a.xml" with a count of 2.
    return c->run(argc - 1, argv + 1);
}
