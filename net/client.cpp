// The SeedLink client (filled in below).
#include "net/internal.h"

extern "C" ULONG NetSeedLinkFeed(const NETSLCLIENT*, ULONG* pc)
{
    if (pc) *pc = 0;
    return qelnet::Failure(NET_ERR_ARGUMENT, "not yet");
}
extern "C" ULONG NetSeedLinkInfo(PCSZ, USHORT, PCSZ, FILE*) { return qelnet::Failure(NET_ERR_ARGUMENT, "not yet"); }
