// qel ini: checks an INI file and prints its entries as the reader sees them.
#include "files.h"
#include "options.h"
#include "qel.h"

#include "qelbase.h"

#include <cstring>

namespace {

// Hands the file to IniOpen, which reads it into an array of entries, and walks that array once,
// printing or counting. A flag in each entry tells a section from a key, so a single pass keeps
// the file's order. No entry is printed until IniOpen has accepted the file, so a rejected one
// produces just the error message.
const char kUsage[] =
    "usage: qel ini [--count] FILE\n"
    "\n"
    "Reads FILE as an INI file (a header line \"[ name ]\", section lines \"[ words ]\" and key\n"
    "lines \"key = value\") and prints its entries in file order as the reader joins them:\n"
    "sections as \"[Title]\", keys as \"  Key = value\". With --count only the numbers of\n"
    "sections and keys are printed. Exit status 1 when the file cannot be read as an INI file\n"
    "(missing, no header, a key without \"=\", a word that cannot be read, more than 5100\n"
    "entries).\n";

int Run(int argc, char** argv)
{
    bool fCount = false;
    const char* pszFile = nullptr;
    qeltool::Options o("ini", argc, argv, 1);
    while (o.Next()) {
        if (o.Flag("--count", 'c'))
            fCount = true;
        else if (!o.IsOperand())
            return o.Unknown();
        else if (pszFile)
            return o.Error("more than one file given");
        else
            pszFile = o.Arg();
    }
    if (o.Failed()) return o.Status();
    if (!pszFile) return qeltool::Usage("ini", "no file given");
    qeltool::InputFile in;
    std::string why;
    if (!in.Open(pszFile, &why)) return qeltool::Fail("ini", "%s: %s", qeltool::ShownName(pszFile).c_str(), why.c_str());
    // IniOpen reports failure by a null pointer with no reason attached, which is why the message
    // below lists the possible causes together.
    INIFILE* pini = IniOpen(in.Path(), INI_READ);
    if (!pini)
        return qeltool::Fail("ini", "%s: not a readable INI file (missing, no header, a key without '=', "
                                    "an unreadable word or more than %d entries)",
                             pszFile, INI_MAXENTRIES);
    // Both numbers are kept in either mode; --count merely silences the lines printed in the loop.
    ULONG cSections = 0, cKeys = 0;
    for (ULONG i = 0; i < pini->cEntries; ++i) {
        const INIENTRY& e = pini->aentry[i];
        if (e.fSection) {
            ++cSections;
            if (!fCount) std::printf("[%s]\n", e.pszName);
        } else {
            ++cKeys;
            // A key may carry a null value pointer; it is shown as empty text, because passing
            // null to %s is undefined.
            if (!fCount) std::printf("  %s = %s\n", e.pszName, e.pszValue ? e.pszValue : "");
        }
    }
    if (fCount) std::printf("%lu sections, %lu keys\n", (unsigned long)cSections, (unsigned long)cKeys);
    // The loop reads names and values through pini, so it is closed after the last use of them.
    IniClose(pini);
    return qeltool::kOk;
}

}  // namespace

QEL_COMMAND("ini", "check an INI file and print its entries", kUsage, Run);
