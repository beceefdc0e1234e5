// Tagged record files: reads tags one after the other and looks for a record type, as every
// reader of the acquisition files does before it reads a record.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    if (cb < 1) return 0;
    const ULONG ulWanted = pb[0] % (TAG_MAX_TYPE + 3);
    std::string path = qelfuzz::WriteFile("tagged.dat", pb + 1, cb - 1);
    FILE* pf = std::fopen(path.c_str(), "rb");
    if (!pf) return 0;
    // Walk tag by tag, stepping over each record's data.
    for (int i = 0; i < 64; ++i) {
        TAG tag;
        if (TagReadTag(pf, &tag) != 0) break;
        if (tag.chOrder != TAG_ORDER_MOTOROLA && tag.chOrder != TAG_ORDER_INTEL) std::abort();
        if (tag.chMark != TAG_MARK) std::abort();
        if (fseeko(pf, off_t(tag.ulLength), SEEK_CUR) != 0) break;
    }
    // Search from the start for one type, then for every other one after it.
    std::rewind(pf);
    TAG tag;
    if (TagGetTag(pf, ulWanted, &tag) == 0 && tag.usType != ulWanted) std::abort();
    for (int i = 0; i < 8; ++i)
        if (TagGetTag(pf, (ulWanted + 1 + i) % (TAG_MAX_TYPE + 1), &tag) != 0) break;
    std::fclose(pf);
    return 0;
}
