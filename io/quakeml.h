// The QuakeML side of libqelio: what the writer and the reader share.
#pragma once

#include "io/xml_common.h"

namespace qelxml {

inline constexpr const char* kQuakeMLNamespace = "http://quakeml.org/xmlns/quakeml/1.2";
inline constexpr const char* kBedNamespace = "http://quakeml.org/xmlns/bed/1.2";

// Kilometres along a meridian per degree (mean earth radius 6371 km).
inline constexpr double kKmPerDegree = 111.19492664455873;

// A length in kilometres as degrees of latitude, or of longitude at a latitude, and back.
double KmToDegrees(float fKm, float fLatitude);
float DegreesToKm(double dDegrees, float fLatitude);

// The QuakeML polarity of a first-motion text (U, C, + up; D, - down; anything else
// undecidable); not empty.
std::string PolarityOf(const std::string& motion);

// True when a solution carries a magnitude of its own (value or type), which is written as the
// origin's magnitude "<origin>/magnitude".
bool HasOwnMagnitude(const SOLUTION& s);

// The whole document for the lists (either may be null).
ULONG BuildQuakeML(const LST* plstUnassociated, const LST* plstEvents, const Options& opt, pugi::xml_document* pDoc);

}  // namespace qelxml
