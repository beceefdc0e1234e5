// Demo step: the tool's own settings as an application keeps them, a described record in an
// INI file.
#include "demo.h"
#include "settings.h"

#include <cstring>
#include <fstream>
#include <string>

namespace {

using qeltool::demo::Context;

// Compares field by field. The strings go through strcmp, so bytes behind a terminator do not
// count, as they would if the whole records were compared with memcmp. A field added to the record
// needs a term here, or the round trip no longer covers it.
bool Same(const qeltool::QELSETTINGS& a, const qeltool::QELSETTINGS& b)
{
    return std::strcmp(a.Format, b.Format) == 0 && std::strcmp(a.Start, b.Start) == 0 &&
           std::strcmp(a.End, b.End) == 0 && a.TailLines == b.TailLines && a.Progress == b.Progress;
}

void Config(Context& ctx)
{
    using namespace qeltool;
    // The values set below differ from the defaults, for example TailLines 20 against 10 and
    // Progress FALSE against TRUE, so a key lost on the way shows up as a difference in Same.
    QELSETTINGS s = DefaultSettings();
    std::strcpy(s.Format, "json");
    std::strcpy(s.Start, "2023-11-14_23:01:00");
    std::strcpy(s.End, "2023-11-14_23:01:30");
    s.TailLines = 20;
    s.Progress = FALSE;
    const std::string path = ctx.PathOf("qel.ini");
    INIFILE* pini = IniOpen(path.c_str(), 0);
    if (!ctx.Check(pini != nullptr, "IniOpen for writing: %s", path.c_str())) return;
    IniWrite(pini, &s, &fdscQELSETTINGS);
    IniClose(pini);

    std::ifstream f(path);
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration; {} is the end-of-stream iterator.
    std::string text((std::istreambuf_iterator<char>(f)), {});
    ctx.Check(text.find("[ Qel ]") != std::string::npos && text.find("  Format = \"json\"") != std::string::npos &&
                  text.find("  TailLines = 20") != std::string::npos,
              "IniWrite: section [ Qel ] with one key per field of the descriptor");

    pini = IniOpen(path.c_str(), INI_READ);
    if (!ctx.Check(pini != nullptr, "IniOpen for reading: %lu entries", pini ? (unsigned long)pini->cEntries : 0ul))
        return;
    // IniRead leaves a field alone when its key is missing, so the record has to hold usable
    // values before the call.
    QELSETTINGS back = DefaultSettings();
    ULONG rc = IniRead(pini, &back, &fdscQELSETTINGS);
    IniClose(pini);
    ctx.Check(rc == 0 && Same(back, s), "IniRead: the record reads back equal (Format %s, window %s to %s)",
              back.Format, back.Start, back.End);
    std::string why;
    ctx.Check(CheckSettings(back, &why), "the values are usable%s%s", why.empty() ? "" : ": ", why.c_str());

    // A file written by hand with only some keys: the others keep their built-in values.
    const std::string partial = ctx.PathOf("qel-partial.ini");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before IniOpen reads it. The check expects Format to be taken from [ Qel ] although an
    // empty section [ qel ] stands before it.
    std::ofstream(partial) << "[ qel ]\n[ Qel ]\n  Format = \"json\"\n";
    pini = IniOpen(partial.c_str(), INI_READ);
    QELSETTINGS some = DefaultSettings();
    // 2 stands for a failed open. It differs from the 1 that the check expects, so the step
    // reports the failure without calling IniRead on a null file.
    rc = pini ? IniRead(pini, &some, &fdscQELSETTINGS) : 2;
    if (pini) IniClose(pini);
    ctx.Check(rc == 1 && std::strcmp(some.Format, "json") == 0 && some.TailLines == 10 && some.Progress == TRUE,
              "a file with only Format: IniRead answers 1 (a key missing), the rest keep their defaults");
    ctx.Say("use it: qel --config %s info FILE", path.c_str());
}

}  // namespace

QEL_DEMO_STEP(190, "config", "the tool's settings: a described record written to and read from an INI file", Config);
