// Tagged record files: the 16-byte tag in front of every record, written in the host's byte
// order with its mark and read in either order.
#include "base/common.h"

#include <sys/types.h>

namespace {

// Writes and reads record tags, finds a record by type and swaps a tag's fields in memory.
// TagWriteRecord puts a tag down through TagWriteTag and then the data, while TagGetTag steps from
// tag to tag through TagReadTag. The shared state is the position of the caller's stream, so
// exactly ulLength data bytes must follow a tag for the search to land on the next one.
constexpr size_t kTagBytes = 16;

char HostMark()
{
    return qel::HostIsBigEndian() ? TAG_ORDER_MOTOROLA : TAG_ORDER_INTEL;
}

// The tag's 16 bytes in the order its mark names.
void EncodeTag(const TAG& tag, uint8_t* b)
{
    b[0] = uint8_t(tag.chOrder);
    b[1] = uint8_t(tag.chMark);
    // Type 0x0102 is stored as 01 02 under the Motorola mark and as 02 01 under the Intel mark.
    if (tag.chOrder == TAG_ORDER_MOTOROLA) {
        qel::StoreBE16(b + 2, tag.usType);
        qel::StoreBE32(b + 4, tag.ulLength);
        qel::StoreBE32(b + 8, tag.ulWord2);
        qel::StoreBE32(b + 12, tag.ulWord3);
    } else {
        qel::StoreLE16(b + 2, tag.usType);
        qel::StoreLE32(b + 4, tag.ulLength);
        qel::StoreLE32(b + 8, tag.ulWord2);
        qel::StoreLE32(b + 12, tag.ulWord3);
    }
}

}  // namespace

extern "C" QEL_API ULONG TagWriteTag(FILE* pf, TAG* ptag)
{
    if (!pf || !ptag) return TAG_ERR_WRITE;
    // The caller's order and mark bytes are overwritten, so they need not be set beforehand.
    ptag->chOrder = HostMark();
    ptag->chMark = TAG_MARK;
    uint8_t b[kTagBytes];
    EncodeTag(*ptag, b);
    if (std::fwrite(b, 1, kTagBytes, pf) != kTagBytes) return TAG_ERR_WRITE;
    return 0;
}

extern "C" QEL_API ULONG TagReadTag(FILE* pf, TAG* ptag)
{
    if (!pf || !ptag) return TAG_ERR_READ;
    uint8_t b[kTagBytes];
    if (std::fread(b, 1, kTagBytes, pf) != kTagBytes) return TAG_ERR_READ;
    if ((b[0] != TAG_ORDER_MOTOROLA && b[0] != TAG_ORDER_INTEL) || b[1] != TAG_MARK)
        return TAG_ERR_BADMARK;
    // Decoding into a local leaves the caller's tag untouched on failure. The values end up in
    // host order, while chOrder still names the order found in the file.
    TAG tag;
    tag.chOrder = CHAR(b[0]);
    tag.chMark = CHAR(b[1]);
    if (tag.chOrder == TAG_ORDER_MOTOROLA) {
        tag.usType = qel::LoadBE16(b + 2);
        tag.ulLength = qel::LoadBE32(b + 4);
        tag.ulWord2 = qel::LoadBE32(b + 8);
        tag.ulWord3 = qel::LoadBE32(b + 12);
    } else {
        tag.usType = qel::LoadLE16(b + 2);
        tag.ulLength = qel::LoadLE32(b + 4);
        tag.ulWord2 = qel::LoadLE32(b + 8);
        tag.ulWord3 = qel::LoadLE32(b + 12);
    }
    *ptag = tag;
    return 0;
}

extern "C" QEL_API ULONG TagWriteRecord(FILE* pf, ULONG ulType, ULONG ulLength, ULONG ulWord2,
                                        ULONG ulWord3, const void* pData)
{
    if (!pData) return TAG_ERR_NULLDATA;
    TAG tag{};
    tag.usType = USHORT(ulType);
    tag.ulLength = ulLength;
    tag.ulWord2 = ulWord2;
    tag.ulWord3 = ulWord3;
    if (ULONG rc = TagWriteTag(pf, &tag)) return rc;
    // A record without data counts as a failed data write: header tags that carry only words 2
    // and 3 are written with TagWriteTag.
    if (ulLength == 0) return TAG_ERR_WRITEDATA;
    if (std::fwrite(pData, 1, ulLength, pf) != ulLength) return TAG_ERR_WRITEDATA;
    return 0;
}

// The order mark stays as it is, and a second call restores the fields.
extern "C" QEL_API ULONG TagSwapTag(TAG* ptag)
{
    if (!ptag) return 0;
    ptag->usType = qel::Swap16(ptag->usType);
    ptag->ulLength = qel::Swap32(ptag->ulLength);
    ptag->ulWord2 = qel::Swap32(ptag->ulWord2);
    ptag->ulWord3 = qel::Swap32(ptag->ulWord3);
    return 0;
}

extern "C" QEL_API ULONG TagGetTag(FILE* pf, ULONG ulType, TAG* ptag)
{
    if (!pf || !ptag) return TAG_ERR_NOTFOUND;
    for (;;) {
        TAG tag;
        // The search starts at the current position and does not rewind. On a match the stream
        // stands at the first data byte.
        if (TagReadTag(pf, &tag) != 0 || std::feof(pf)) return TAG_ERR_NOTFOUND;
        if (tag.usType > TAG_MAX_TYPE) return TAG_ERR_NOTFOUND;
        if (tag.usType == ulType) {
            *ptag = tag;
            return 0;
        }
        // A tag at offset 0 with ulLength 100 ends at 16, so the next tag is read at 116.
        if (fseeko(pf, off_t(tag.ulLength), SEEK_CUR) != 0) return TAG_ERR_SEEK;
    }
}
