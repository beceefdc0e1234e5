// Command lines: the input is split at NUL bytes into argv words and parsed against a table
// that has every value type, positional and switch arguments, groups and a string array.
#include "harness.h"

#include <string>
#include <vector>

namespace {

// Turns fuzz bytes into an argument vector, parses it against a fixed option table and checks what
// comes back. The table is built afresh for each input because the parser leaves its results in
// the rows. The run aborts on a null result or an unterminated message, then reads the string
// array and frees the tracked blocks before the leak check runs.
CMDOPTION Opt(ULONG fMandatory, ULONG fFlag, char ch, ULONG ulGroup, ULONG ulKey, ULONG ulType,
              const char* conv, const char* name, const char* def)
{
    CMDOPTION o{};
    o.fMandatory = fMandatory;
    o.fFlag = fFlag;
    o.chSwitch = ch;
    o.ulGroup = ulGroup;
    o.ulHelpKey = ulKey;
    o.ulCmdType = ulType;
    // The struct starts zeroed and each copy stops one byte short, so a cut text still ends in
    // NUL.
    std::strncpy(o.szConversion, conv, sizeof o.szConversion - 1);
    std::strncpy(o.szArgName, name, sizeof o.szArgName - 1);
    std::strncpy(o.szDefault, def, sizeof o.szDefault - 1);
    return o;
}

std::vector<CMDOPTION> Table()
{
    // A lettered row with fFlag 0 shares its letter with the switch row above: 'x' covers a
    // mandatory long and an optional double.
    return {
        Opt(1, 0, 0, 0, 201, CMD_STRING, "%s", "input", ""),
        Opt(0, 0, 0, 0, 202, CMD_SHORT, "%hd", "count", "5"),
        Opt(0, 0, 0, 0, 203, CMD_USHORT, "%hu", "port", "7"),
        Opt(0, 1, 'v', 0, 204, CMD_BOOLEAN, "", "verbose", ""),
        Opt(0, 1, 'o', 0, 205, CMD_BOOLEAN, "", "output", ""),
        Opt(0, 0, 'o', 0, 206, CMD_STRING, "%s", "file", "out.txt"),
        Opt(0, 1, 'a', 1, 207, CMD_BOOLEAN, "", "alpha", ""),
        Opt(0, 1, 'b', 1, 208, CMD_BOOLEAN, "", "beta", ""),
        Opt(0, 1, 'l', 0, 209, CMD_BOOLEAN, "", "list", ""),
        Opt(1, 0, 'l', 0, 210, CMD_STRINGARRAY, "", "names", ""),
        Opt(0, 1, 'x', 0, 211, CMD_BOOLEAN, "", "extent", ""),
        Opt(1, 0, 'x', 0, 212, CMD_LONG, "%ld", "size", "-1"),
        Opt(0, 0, 'x', 0, 213, CMD_DOUBLE, "%lf", "scale", "0.5"),
        Opt(0, 1, 'u', 0, 214, CMD_BOOLEAN, "", "unsigned", ""),
        Opt(0, 0, 'u', 0, 215, CMD_ULONG, "%lx", "mask", "ff"),
        Opt(0, 0, 'u', 0, 216, CMD_FLOAT, "%f", "ratio", "1.5"),
        Opt(0, 1, 'c', 0, 217, CMD_BOOLEAN, "", "char", ""),
        Opt(0, 0, 'c', 0, 218, CMD_CHARACTER, "%c", "letter", "z"),
        Opt(0, 1, 'f', 0, 219, CMD_BOOLEAN, "", "flagged", ""),
        Opt(0, 0, 'f', 0, 220, CMD_BOOLEAN, "", "state", ""),
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    std::vector<std::string> words{"prog"};
    std::string cur;
    for (size_t i = 0; i < cb && words.size() < 64; ++i) {
        // Every NUL ends a word, even an empty one: a, NUL, NUL, b gives "prog", "a", "", "b".
        if (pb[i] == 0) {
            words.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(char(pb[i]));
        }
    }
    if (!cur.empty() && words.size() < 64) words.push_back(cur);
    std::vector<char*> argv;
    // These pointers reach into the strings of words, which must stay unchanged until the last use
    // of argv.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<CMDOPTION> table = Table();
    CMDRESULT* r = CmdParseCmdLine(int(words.size()), argv.data(), table.data(), ULONG(table.size()));
    if (!r) std::abort();
    if (!std::memchr(r->szCmdMessage, 0, sizeof r->szCmdMessage)) std::abort();
    for (const CMDOPTION& o : table)
        if (o.ulCmdType == CMD_STRINGARRAY && o.uValue.apszValue) {
            // After parsing, fFlag of the string array row is its element count.
            for (ULONG i = 0; i < o.fFlag; ++i) (void)std::strlen(o.uValue.apszValue[i]);
            MemFreeMem_(o.uValue.apszValue);
        }
    MemFreeMem_(r);
    return 0;
}
