// SeedLink command lines: any bytes through the server's parser. A refusal has a reason; an
// accepted line has a known verb, and the same line parses the same way again.
#include "harness.h"

#include <qelnet.h>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    CHAR szVerb[16] = "";
    const char* pch = reinterpret_cast<const char*>(pb);
    ULONG rc = NetParseSeedLinkCommand(pch, ULONG(cb), szVerb, sizeof szVerb);
    if (rc != 0) {
        if (rc != NET_ERR_SYNTAX || NetGetErrorText()[0] == '\0') std::abort();
        return 0;
    }
    static const char* const apszVerbs[] = {"HELLO", "CAT", "STATION", "SELECT", "DATA", "FETCH", "TIME", "END", "BYE", "INFO"};
    bool known = false;
    for (const char* v : apszVerbs) known = known || std::strcmp(v, szVerb) == 0;
    if (!known || cb > 258) std::abort();
    CHAR szAgain[16] = "";
    if (NetParseSeedLinkCommand(pch, ULONG(cb), szAgain, sizeof szAgain) != 0 || std::strcmp(szVerb, szAgain) != 0) std::abort();
    return 0;
}
