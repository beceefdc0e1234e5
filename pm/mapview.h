// The view stack of a map, shared by the display and the limits dialog.
#pragma once

#include "qelacq.h"

namespace qel::pm {

// Pushes a new view box holding the given limits; the next drawing lays every feature out anew.
bool PushView(MAP* pmap, float fMaxLat, float fMinLat, float fMaxLon, float fMinLon);

}  // namespace qel::pm
