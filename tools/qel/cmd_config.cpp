// qel config: the tool's own settings, shown or written as an INI file.
#include "qel.h"
#include "files.h"
#include "options.h"
#include "settings.h"
#include "status.h"

#include <cstring>
#include <vector>

namespace {

// Shows the settings in force as INI text, or writes them to a file. Run picks the action, and
// both actions end in Write, with show passing "-" as the path. The settings come from the shared
// Settings() object, described by fdscQELSETTINGS, and nothing here changes them. Write opens the
// output, fills it through the INI writer, closes that writer and then commits, in this order.
const char kUsage[] =
    "usage: qel [--config FILE] config show\n"
    "       qel [--config FILE] config write OUT\n"
    "\n"
    "show   prints the settings in force (the built-in values, or those of the --config file)\n"
    "       as an INI file that --config reads back.\n"
    "write  writes them to OUT (\"-\": standard output) as an INI file that --config reads back.\n"
    "\n"
    "The settings, section [ Qel ]:\n"
    "  Format     \"text\" or \"json\": the output of 'qel info' (default text)\n"
    "  Start      default window start of 'qel xring extract' and 'qel rbf extract'\n"
    "  End        default window end (both empty by default: the whole ring)\n"
    "  TailLines  packets 'qel rbf tail' shows first (default 10)\n"
    "  Progress   TRUE or FALSE: progress lines on a terminal (default TRUE)\n";

int Write(const char* path)
{
    using namespace qeltool;
    OutputFile out;
    std::string why;
    INIFILE* pini = nullptr;
    // The && chain keeps the order: the INI writer is opened on the path that Open has prepared,
    // and pini stays null when Open fails.
    bool ok = out.Open(path, &why, false, "qel.ini") && (pini = OpenIniWriter(out.Path(), &why)) != nullptr;
    if (ok) {
        WriteIni(pini, &Settings(), &fdscQELSETTINGS);
        // A failed close skips Commit, and either failure hands its reason to the message below
        // through why.
        ok = CloseIniWriter(pini, &why) && out.Commit(&why);
    }
    if (!ok) return Fail("config", "%s: %s", ShownName(path, true).c_str(), why.c_str());
    if (!IsStdStream(path)) Note("%s: settings written\n", path);
    return kOk;
}

int Run(int argc, char** argv)
{
    std::vector<const char*> pos;
    qeltool::Options o("config", argc, argv, 1);
    while (o.Next())
        if (o.IsOperand())
            pos.push_back(o.Arg());
        else
            return o.Unknown();
    if (o.Failed()) return o.Status();
    if (pos.empty()) return qeltool::Usage("config", "missing action (show or write)");
    if (std::strcmp(pos[0], "show") == 0) {
        // pos[0] is the action itself, so show wants a count of 1 and write a count of 2.
        if (pos.size() != 1) return qeltool::Usage("config", "show takes no arguments");
        return Write("-");
    }
    if (std::strcmp(pos[0], "write") == 0) {
        if (pos.size() != 2) return qeltool::Usage("config", "write needs OUT");
        return Write(pos[1]);
    }
    return qeltool::Usage("config", "unknown action '%s'", pos[0]);
}

}  // namespace

QEL_COMMAND("config", "show or write the tool's own settings (--config FILE)", kUsage, Run);
