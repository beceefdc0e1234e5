// qel info: Y-files (header tag 0 for integer samples, 22 for Steim records, 30 for a part
// without its own header that carries samples; the station record follows the header).
#include "info.h"

namespace {

using namespace qeltool::info;

bool Match(const Input& in)
{
    const USHORT t = in.tag1.usType;
    return in.fTagged && (t == YFL_TAG_HEADER_INT || t == YFL_TAG_HEADER_STEIM || t == YFL_TAG_HEADER_HEADERLESS) &&
           in.fTag2 && in.tag2.usType == YFL_TAG_STNINFO;
}

bool Describe(const Input& in, Summary& out, std::string* pwhy)
{
    const USHORT t = in.tag1.usType;
    out.Str("samples_as", t == YFL_TAG_HEADER_INT ? "32-bit integers" : t == YFL_TAG_HEADER_STEIM ? "Steim records"
                                                                                                 : "part without header");
    out.Str("byte_order", OrderName(in.tag1.chOrder));
    // Once samples are written the header's second word is the length after the header tag.
    if (in.tag1.ulWord2 && !CheckLength(in, uint64_t(in.tag1.ulWord2) + 16, pwhy)) return false;

    // The records, counted by the tags alone.
    uint64_t cSamples = 0, cSteim = 0, cParts = 0;
    bool fInt = false, fSteim = false;
    char chSteimOrder = 0;
    TagWalk w = WalkTags(in.path, 0, [&](const TAG& tag, uint64_t) {
        switch (tag.usType) {
        case YFL_TAG_HEADER_INT:
        case YFL_TAG_HEADER_STEIM:
        case YFL_TAG_HEADER_HEADERLESS: ++cParts; break;
        case YFL_TAG_INT32:
            fInt = true;
            cSamples += tag.ulLength / 4;
            break;
        case YFL_TAG_STEIM:
            fSteim = true;
            cSteim += tag.ulLength / YFL_STEIM_RECORD;
            chSteimOrder = tag.chOrder;
            break;
        }
        return true;
    });
    if (!w.error.empty()) {
        *pwhy = w.error;
        return false;
    }

    YFILE yf{};
    const ULONG fl = t == YFL_TAG_HEADER_INT ? YFL_INT : t == YFL_TAG_HEADER_STEIM ? YFL_STEIM : YFL_HEADERLESS;
    if (ULONG rc = YflOpenReadFilePart(in.path.c_str(), &yf, fl, 0, 0)) {
        *pwhy = StatusText(rc);
        return false;
    }
    out.Int("records", w.cRecords);
    if (cParts > 1) out.Int("parts", cParts);
    if (fInt) out.Int("samples_stored", cSamples);
    if (fSteim) {
        out.Int("steim_records", cSteim);
        out.Str("steim_byte_order", OrderName(chSteimOrder));
    }
    if (!fInt && !fSteim) out.Str("samples_stored", "none (description only)");
    DescribeYFile(yf, out);
    YflFree(&yf);
    return true;
}

}  // namespace

QEL_INFO_PROBE(40, "Y-file", Match, Describe);
