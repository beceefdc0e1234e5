// qel info: map files, compiled (the magic word first, in either byte order) and ASCII (a
// feature header line "M type level symbol colour points \"name\"" first).
#include "info.h"

#include <cctype>
#include <cstring>

namespace {

using namespace qeltool::info;

bool MatchCompiled(const Input& in)
{
    if (in.head.size() < 4) return false;
    ULONG ul;
    // Copied because the bytes of the head need not be aligned for a ULONG.
    std::memcpy(&ul, in.head.data(), 4);
    return ul == MAP_MAGIC || __builtin_bswap32(ul) == MAP_MAGIC;
}

bool MatchAscii(const Input& in)
{
    const char* p = reinterpret_cast<const char*>(in.head.data());
    const char* end = p + in.head.size();
    auto blank = [&] {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    };
    blank();
    if (p >= end || (*p != 'M' && *p != 'm')) return false;
    ++p;
    // Each of the five numbers needs a blank before it and at least one digit, so M 1 2 3 4 5 "x"
    // matches while M1 2 3 4 5 "x" and a number with a minus sign do not.
    for (int i = 0; i < 5; ++i) {
        const char* q = p;
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        if (p == q) return false;
        q = p;
        while (p < end && std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (p == q) return false;
    }
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    return p < end && *p == '"';
}

bool Describe(const Input& in, Summary& out, std::string* pwhy, bool fCompiled)
{
    if (fCompiled) {
        ULONG ul;
        std::memcpy(&ul, in.head.data(), 4);
        const bool fBig = in.head[0] == 0xAB;
        // Taken from the first byte as stored, so it reads the same on every machine, while
        // host_order depends on how this machine loads the word.
        out.Str("byte_order", fBig ? "big-endian" : "little-endian");
        out.Bool("host_order", ul == MAP_MAGIC);
    }
    MAP* pmap = MapNewMap(nullptr);
    if (!pmap) {
        *pwhy = "out of memory";
        return false;
    }
    ULONG rc = MapReadFile(pmap, in.path.c_str());
    // Needed on both ways out after the read. The map that MapNewMap hands back is freed too,
    // along with its view box, and pmap must not be used afterwards.
    auto release = [&] {
        MAP* pEmpty = MapNewMap(pmap);  // releases the map read
        if (pEmpty) {
            MemFreeMem_(pEmpty->pcobView);
            MemFreeMem_(pEmpty);
        }
    };
    if (rc) {
        release();
        *pwhy = "cannot be read (" + std::to_string(rc) + ")";
        return false;
    }
    // Indexed by ulType, so the order of the names must follow the type numbers.
    static const char* const kTypes[MAP_TYPES] = {"points", "coastlines", "borders", "lakes", "other"};
    uint64_t aCount[MAP_TYPES] = {}, cFeatures = 0, cPoints = 0;
    for (MAPFEATURE* pmf = pmap->pmfFirst; pmf; pmf = pmf->pmfNext) {
        ++cFeatures;
        cPoints += pmf->ulPoints;
        // A feature with a type out of range still counts in features and points, so the counts by
        // type may add up to less than the total.
        if (pmf->ulType < MAP_TYPES) ++aCount[pmf->ulType];
    }
    out.Int("features", cFeatures);
    out.Int("points", cPoints);
    out.Begin("by_type");
    for (int t = 0; t < MAP_TYPES; ++t) out.Int(kTypes[t], aCount[t]);
    out.End();
    // Without features there is no extent to report, so the group is left out.
    if (cFeatures) {
        const COORDBOX& cob = pmap->cobExtent;
        out.Begin("extent");
        out.Real("north", cob.fMaxLatitude);
        out.Real("south", cob.fMinLatitude);
        out.Real("east", cob.fMaxLongitude);
        out.Real("west", cob.fMinLongitude);
        out.End();
    }
    // Comes after the last use of cob, which refers into the map.
    release();
    return true;
}

// A probe holds a plain function pointer without room for the flag, so each kind has its own
// wrapper to pass it.
bool DescribeCompiled(const Input& in, Summary& out, std::string* pwhy) { return Describe(in, out, pwhy, true); }
bool DescribeAscii(const Input& in, Summary& out, std::string* pwhy) { return Describe(in, out, pwhy, false); }

}  // namespace

QEL_INFO_PROBE(60, "compiled map file", MatchCompiled, DescribeCompiled);
QEL_INFO_PROBE(80, "ASCII map file", MatchAscii, DescribeAscii);
