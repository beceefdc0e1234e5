// Private helpers of libqelio shared by the readers and writers of the stores.
#pragma once

#include "io/wave.h"

#include <vector>

namespace qelio {

enum class StoreKind { Missing, Unknown, Packets43, Packets44, XRing, YFileInt, YFileSteim };

// The kind of store a file holds, from its first tags.
StoreKind RecogniseStore(PCSZ pszPath);

// Station, location and channel of a station description; the network from it where it holds
// an FDSN code, else pszNetwork, else "XX".
void CodesFromYFile(const YFILE* pyf, PCSZ pszNetwork, WaveBuilder& wb);

// The described sample rate, 0 when there is none.
double RateFromYFile(const YFILE* pyf);

// Appends samples 1..n of a wire packet of cb bytes to out.
void DecodePacket(const UCHAR* p, size_t cb, std::vector<LONG>& out);

}  // namespace qelio
