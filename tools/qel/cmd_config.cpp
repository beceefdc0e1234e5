// qel config: the tool's own settings, shown or written as an INI file.
#include "qel.h"
#include "settings.h"

#include <cstring>

namespace {

const char kUsage[] =
    "usage: qel [--config FILE] config show\n"
    "       qel [--config FILE] config write OUT\n"
    "\n"
    "show   prints the settings in force (the built-in values, or those of the --config file)\n"
    "       as the keys of their INI section.\n"
    "write  writes them to OUT as an INI file that --config reads back.\n"
    "\n"
    "The settings, section [ Qel ]:\n"
    "  Format     \"text\" or \"json\": the output of 'qel info' (default text)\n"
    "  Start      default window start of 'qel xring extract' and 'qel rbf extract'\n"
    "  End        default window end (both empty by default: the whole ring)\n"
    "  TailLines  packets 'qel rbf tail' shows first (default 10)\n"
    "  Progress   TRUE or FALSE: progress lines on a terminal (default TRUE)\n";

int Show()
{
    using namespace qeltool;
    QELSETTINGS s = Settings();
    std::printf("[%s]\n", fdscQELSETTINGS.pszFieldName);
    for (ULONG i = 0; i < sdscQELSETTINGS.cFields; ++i) {
        const FDSC& fd = sdscQELSETTINGS.afdsc[i];
        // The fields lie back to back (the table is checked against the record's layout).
        size_t offset = 0;
        for (ULONG k = 0; k < i; ++k) {
            const FDSC& f = sdscQELSETTINGS.afdsc[k];
            offset += f.ulTypeCode == FT_STRING ? f.cCount : IniGetTypeDefaults()[f.ulTypeCode].cbElement * f.cCount;
        }
        void* pv = reinterpret_cast<char*>(&s) + offset;
        char sz[CB_CONVERT_BUFFER] = "";
        IniConvertToString(&pv, sz, &fd);
        std::printf("  %s = %s\n", fd.pszFieldName, sz);
    }
    return kOk;
}

int Write(const char* path)
{
    using namespace qeltool;
    INIFILE* pini = IniOpen(path, 0);
    if (!pini) return Fail("config", "%s: cannot create the file", path);
    IniWrite(pini, &Settings(), &fdscQELSETTINGS);
    IniClose(pini);
    std::printf("%s: settings written\n", path);
    return kOk;
}

int Run(int argc, char** argv)
{
    if (argc < 2) return qeltool::Usage("config", "missing action (show or write)");
    if (std::strcmp(argv[1], "show") == 0) {
        if (argc != 2) return qeltool::Usage("config", "show takes no arguments");
        return Show();
    }
    if (std::strcmp(argv[1], "write") == 0) {
        if (argc != 3) return qeltool::Usage("config", "write needs OUT");
        return Write(argv[2]);
    }
    return qeltool::Usage("config", "unknown action '%s'", argv[1]);
}

}  // namespace

QEL_COMMAND("config", "show or write the tool's own settings (--config FILE)", kUsage, Run);
