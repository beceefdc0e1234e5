// FDSN web-service requests: any bytes as the query string and as the POST body of each
// service. A refusal names its reason; an accepted request has at least one selection and no
// more than the parser's limit.
#include "harness.h"

#include <qelnet.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    const char* pch = reinterpret_cast<const char*>(pb);
    for (const char* service : {"dataselect", "station", "event"})
        for (BOOL fPost : {FALSE, TRUE}) {
            ULONG cSel = 0;
            ULONG rc = NetParseQuery(service, pch, ULONG(cb), fPost, &cSel);
            if (rc != 0) {
                if (rc != NET_ERR_SYNTAX || NetGetErrorText()[0] == '\0') std::abort();
                continue;
            }
            if (cSel == 0 || cSel > 1000) std::abort();
        }
    return 0;
}
