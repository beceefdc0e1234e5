// The text parser: byte 0 chooses the options, byte 1 the delimiters, bytes 2-17 are a script
// of reading calls run over and over until the input ends; the rest is the file.
#include "harness.h"

#include <vector>

namespace {

constexpr size_t kScript = 16;
const PCSZ apszKeywords[] = {"begin", "end", "station", "phase", "S", "event"};
const PCSZ apszPatterns[] = {"%w = %n", "%n , %n , %x", "%-w %-n %-x", "%*: %w", "%? %? %w", "( %n )", "%w.%w.%w"};
const PCSZ apszDelimiters[] = {nullptr, "", ",;=", "()-!@#$%&*<>_|/\\:.,;=\"'[]{}~^+?`"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    if (cb < 2 + kScript) return 0;
    const ULONG flOptions = pb[0] & 0x1F;
    const PCSZ pszDelimiters = apszDelimiters[pb[1] % 4];
    const uint8_t* script = pb + 2;
    std::string path = qelfuzz::WriteFile("parse.txt", pb + 2 + kScript, cb - 2 - kScript);
    PRS* pprs = PrsStartParse(path.c_str(), flOptions, pszDelimiters);
    if (!pprs) return 0;
    std::vector<char> buf(PRS_CB_LINE + 1, 0);
    // Every pass over the script either consumes input or fails; bound the passes anyway, so a
    // call that never moves on shows up as a slow input, not a hang.
    int cResets = 0;
    for (int step = 0; step < 20000 && !PrsIsEndOfFile(pprs); ++step) {
        const uint8_t op = script[step % kScript];
        buf[PRS_CB_LINE] = 0x5A;
        switch (op % 20) {
        case 0: PrsNextLine(pprs); break;
        case 1: PrsIsEndOfLine(pprs); break;
        case 2: PrsQueryChar(pprs, char(op >> 3)); break;
        case 3: PrsNextChar(pprs, "=,;:()#\"."[(op >> 5) % 9]); break;
        case 4: PrsGetWord(pprs, buf.data()); break;
        case 5: PrsNextWord(pprs, apszKeywords[(op >> 5) % 6]); break;
        case 6: PrsQueryWord(pprs, apszKeywords[(op >> 5) % 6]); break;
        case 7: PrsGetKeyword(pprs, apszKeywords, 6); break;
        case 8: { LONG l; PrsGetNumber(pprs, &l); break; }
        case 9: { ULONG ul; PrsGetHexNumber(pprs, &ul); break; }
        case 10: { double d; PrsGetReal(pprs, &d); break; }
        case 11: { REALTIME rt; PrsGetRealTime(pprs, &rt); break; }
        case 12: PrsGetSentence(pprs, buf.data()); break;
        case 13: PrsGetLine(pprs, buf.data()); break;
        case 14: {
            char w1[PRS_CB_LINE], w2[PRS_CB_LINE], w3[PRS_CB_LINE];
            LONG l1, l2;
            ULONG ul;
            switch ((op >> 5) % 7) {
            case 0: PrsGetPattern(pprs, apszPatterns[0], w1, &l1); break;
            case 1: PrsGetPattern(pprs, apszPatterns[1], &l1, &l2, &ul); break;
            case 2: PrsGetPattern(pprs, apszPatterns[2]); break;
            case 3: PrsGetPattern(pprs, apszPatterns[3], w1); break;
            case 4: PrsGetPattern(pprs, apszPatterns[4], w1); break;
            case 5: PrsGetPattern(pprs, apszPatterns[5], &l1); break;
            default: PrsGetPattern(pprs, apszPatterns[6], w1, w2, w3); break;
            }
            break;
        }
        case 15: PrsQueryPattern(pprs, apszPatterns[(op >> 5) % 7]); break;
        case 16:
            if (cResets++ < 2) PrsResetToLine(pprs, LONG(op >> 5) - 1);
            else PrsNextLine(pprs);
            break;
        case 17: PrsQueryLineNumber(pprs); (void)std::strlen(PrsQueryFileName(pprs)); break;
        default: PrsNextLine(pprs); break;
        }
        if (buf[PRS_CB_LINE] != 0x5A) std::abort(); // a result longer than its buffer
        if (step % kScript == kScript - 1) PrsNextLine(pprs);
    }
    PrsEndParse_(pprs);
    return 0;
}
