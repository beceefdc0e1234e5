// Y-files: one data series of one station channel with the station's description, as a run of
// tagged records in the writer's byte order. The same records without samples head every
// ring-buffer file.
#include "base/common.h"
#include "qelacq.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>

namespace {

// Writes a station channel's series to an open stream as 16-byte tags with their records, and
// reads such a part back into blocks held by a YFILE. The writer puts the description records
// first and the samples last, then goes back to fill in lengths it could not know earlier, so the
// stream must be seekable. The reader accepts the records in whatever order they come, loads or
// skips them according to the flags, and stops at the next part or the end of the file.
// Descriptors guide the byte reversal of the description records; Steim records stay as stored.
constexpr ULONG kSteim = YFL_STEIM_RECORD;
// Size of a tag in the file. Lengths measured from the start of a tag subtract it, and the reader
// steps back by it to leave a tag unread.
constexpr ULONG kTagBytes = 16;

// The reader compares this with the mark in a tag; a mark that differs means the numbers behind
// that tag get reversed.
char HostMark() { return qel::HostIsBigEndian() ? TAG_ORDER_MOTOROLA : TAG_ORDER_INTEL; }

bool SeekTo(FILE* pf, uint64_t pos) { return fseeko(pf, off_t(pos), SEEK_SET) == 0; }
bool SeekBy(FILE* pf, uint64_t cb) { return cb == 0 || fseeko(pf, off_t(cb), SEEK_CUR) == 0; }

// Bytes a tracked block holds for its caller (0 for null).
uint64_t BlockBytes(const void* p)
{
    // The writers use the result as the limit for reading a caller's samples. A reported size of
    // 4121 gives 4096; 25 or less gives 0, so the unsigned subtraction cannot wrap round to a huge
    // limit.
    const ULONG ul = MemQueryBlockSize(p);
    return ul > 25 ? ul - 25 : 0;
}

// Takes a 64-bit size so that callers can multiply counts without overflow and have the result
// checked here, in one place.
void* Alloc(uint64_t cb)
{
    // The allocator takes a ULONG. A larger size would be cut by the cast below and yield a block
    // far smaller than the caller goes on to fill.
    if (cb > 0xFFFFFFFFu - 64) return nullptr;
    return MemAllocMem_(ULONG(cb), __LINE__, __FILE__);
}

// Frees the block and clears the pointer, so a second call on the same field does nothing.
// ReadFixed, ReadData and YflFree depend on that.
template <class T>
void Release(Ptr32<T>& p)
{
    if (T* q = p.get()) MemFreeMem_(q);
    p = nullptr;
}

// ----- writing ---------------------------------------------------------------------------------

ULONG WriteRecord(FILE* pf, ULONG ulType, ULONG cb, const void* p)
{
    return TagWriteRecord(pf, ulType, cb, 0, 0, p);
}

// Integer samples, host order, after a type-7 tag.
ULONG WriteDataInt32(FILE* pf, const YFILE* pyf)
{
    // The count comes from the series record, so SeriesInfo must be set before samples are
    // written.
    const uint64_t n = pyf->SeriesInfo->NumberSamples;
    const uint64_t cb = 4 * n;
    const void* pData = pyf->Data.get();
    // The tag length has 32 bits, which allows at most 1073741823 samples of 4 bytes. The block
    // must also really hold that many, or fwrite would read past its end. Both tests come before
    // the tag, so a refused series leaves no stray tag behind.
    if (cb > 0xFFFFFFFFu || (n > 0 && BlockBytes(pData) < cb)) return YFL_ERR_WRITE;
    TAG tag{};
    tag.usType = YFL_TAG_INT32;
    tag.ulLength = ULONG(cb);
    if (ULONG rc = TagWriteTag(pf, &tag)) return rc;
    // A series of 0 samples is valid: it leaves a tag of length 0 with nothing after it.
    if (cb > 0 && std::fwrite(pData, 1, size_t(cb), pf) != cb) return YFL_ERR_WRITE;
    return 0;
}

// Steim records copied one by one until their sample counts add up to NumberSamples. The copy
// never goes past the end of Data, and a record that holds no samples ends the write instead of
// repeating for ever.
ULONG WriteDataSteimBlock(FILE* pf, const YFILE* pyf)
{
    // The number of records is known only after copying, so the position of the tag is kept and a
    // tag of length 0 holds its place until then.
    off_t posTag = ftello(pf);
    if (posTag < 0) return YFL_ERR_SEEK;
    TAG tag{};
    tag.usType = YFL_TAG_STEIM;
    if (ULONG rc = TagWriteTag(pf, &tag)) return rc;

    const BYTE* pData = static_cast<const BYTE*>(pyf->Data.get());
    // Whole records in the block; a partial one at the end is not counted and so is never copied.
    const uint64_t cRecords = BlockBytes(pData) / kSteim;
    uint64_t cLeft = pyf->SeriesInfo->NumberSamples;
    BYTE work[kSteim];
    // With NumberSamples 1000 and records of 600 samples, cLeft goes 1000, 400, 0 and two records
    // are written. If the block runs out of records first, the write fails.
    for (uint64_t i = 0; cLeft > 0; ++i) {
        if (i >= cRecords) return YFL_ERR_WRITE;
        std::memcpy(work, pData + i * kSteim, kSteim);
        if (std::fwrite(work, 1, kSteim, pf) != kSteim) return YFL_ERR_WRITE;
        // The 16-bit sample count at offset 30 of the record is read as big-endian on all hosts,
        // independent of the order mark in the tag.
        const ULONG cInRecord = qel::LoadBE16(work + 30);
        if (cInRecord == 0) return YFL_ERR_WRITE;
        // The last record may hold more samples than are still wanted. Taking the smaller number
        // stops the unsigned cLeft from wrapping and keeping the loop alive.
        cLeft -= std::min<uint64_t>(cLeft, cInRecord);
    }

    off_t posEnd = ftello(pf);
    if (posEnd < 0) return YFL_ERR_SEEK;
    if (uint64_t(posEnd - posTag) - kTagBytes > 0xFFFFFFFFu) return YFL_ERR_WRITE;
    // The length leaves out the tag itself: two records put posEnd 8208 bytes after posTag, which
    // gives 8192.
    tag.ulLength = ULONG(posEnd - posTag - kTagBytes);
    if (!SeekTo(pf, uint64_t(posTag))) return YFL_ERR_SEEK;
    if (ULONG rc = TagWriteTag(pf, &tag)) return rc;
    // Back to the end, so that whatever the caller writes next follows the samples instead of
    // overwriting the first record.
    if (!SeekTo(pf, uint64_t(posEnd))) return YFL_ERR_SEEK;
    return 0;
}

// The integer flags are tested first, so they win when Steim flags are set as well. ReadPart tests
// in the same order, which keeps the type written and the type expected in step.
ULONG HeaderType(ULONG fl)
{
    if (fl & (YFL_INT | YFL_INTDATA)) return YFL_TAG_HEADER_INT;
    if (fl & (YFL_STEIM | YFL_STEIMDATA)) return YFL_TAG_HEADER_STEIM;
    return YFL_TAG_HEADER_HEADERLESS;
}

// ----- reading ---------------------------------------------------------------------------------

// Reverses the numbers of a record read in the other byte order.
void SwapRecord(ULONG ulType, void* p);

// Bounds reads and skips by the file size taken when the part was opened. A damaged length in a
// tag then gives an error instead of a huge allocation or a position beyond the end.
struct Reader {
    FILE* pf;
    uint64_t cbFile;

    uint64_t Left() const
    {
        // A failed ftello and a position past the end both count as nothing left; without the
        // second test the unsigned subtraction would wrap.
        off_t pos = ftello(pf);
        return pos < 0 || uint64_t(pos) > cbFile ? 0 : cbFile - uint64_t(pos);
    }
    // Skips cb bytes of a record that the file must still hold.
    ULONG Skip(uint64_t cb) const
    {
        // The check is needed because fseeko moves past the end of a file without complaint, and
        // the missing bytes would go unnoticed.
        if (cb > Left()) return YFL_ERR_READ;
        return SeekBy(pf, cb) ? 0 : YFL_ERR_SEEK;
    }
    ULONG Read(void* p, uint64_t cb) const
    {
        if (cb > Left()) return YFL_ERR_READ;
        if (cb > 0 && std::fread(p, 1, size_t(cb), pf) != cb) return YFL_ERR_READ;
        return 0;
    }
};

// One record of fixed size cbRecord whose tag says ulLength.
template <class T>
ULONG ReadFixed(const Reader& r, const TAG& tag, Ptr32<T>& dst, ULONG ulType)
{
    const uint64_t cb = sizeof(T);
    // A record longer than T is accepted and its tail skipped at the end; a shorter one is
    // refused, since it would leave fields of T unfilled.
    if (tag.ulLength < cb || tag.ulLength > r.Left()) return YFL_ERR_READ;
    // When a part holds the same record type twice, the later one replaces the earlier.
    Release(dst);
    T* p = static_cast<T*>(Alloc(cb));
    if (!p) return YFL_ERR_MEMORY;
    // Stored before the read, so that a failure from here on leaves the block where YflFree finds
    // it.
    dst = p;
    if (ULONG rc = r.Read(p, cb)) return rc;
    // The station response is exempt: its descriptor lists character and string fields only, so
    // there are no numbers to reverse.
    if (tag.chOrder != HostMark() && ulType != YFL_TAG_STNRESPONSE) SwapRecord(ulType, p);
    return r.Skip(tag.ulLength - cb);
}

// Samples (type 7, 4-byte units) or Steim records (type 23, 4096-byte units) into Data.
ULONG ReadData(const Reader& r, const TAG& tag, YFILE* pyf, ULONG cbUnit, ULONG ulSkip, ULONG ulCount)
{
    if (tag.ulLength > r.Left()) return YFL_ERR_READ;
    // Whole units in the record. ulSkip and ulCount are in the same units: samples for type 7,
    // records for type 23.
    const uint64_t cUnits = tag.ulLength / cbUnit;
    if (ulSkip > cUnits) return YFL_ERR_READ;
    // A ulCount of 0 means all that remain. For 400 bytes of samples with ulSkip 10, cUnits is 100
    // and cLoad 90: 40 bytes are skipped and 360 read. With ulCount 20, 80 bytes are read and the
    // last 280 skipped.
    const uint64_t cLoad = ulCount ? ulCount : cUnits - ulSkip;
    // Asking for more units than the record holds is an error, not a shortened read. The sum is
    // formed in 64 bits and cannot wrap.
    if (ulSkip + cLoad > cUnits) return YFL_ERR_READ;
    if (ULONG rc = r.Skip(uint64_t(ulSkip) * cbUnit)) return rc;
    Release(pyf->Data);
    // When nothing is to be loaded, Data stays null and the call still succeeds.
    if (cLoad > 0) {
        void* p = Alloc(cLoad * cbUnit);
        if (!p) return YFL_ERR_MEMORY;
        pyf->Data = p;
        if (ULONG rc = r.Read(p, cLoad * cbUnit)) return rc;
        // Samples are reversed to host order here. Steim records are left as they are, and
        // ReadPart notes their order in SeriesExtra.
        if (cbUnit == 4 && tag.chOrder != HostMark()) SwpSwapLongArray(p, ULONG(cLoad));
    }
    // Moves past the units not asked for and a partial unit at the end, so the next tag is read
    // from the right place.
    return r.Skip(tag.ulLength - (uint64_t(ulSkip) + cLoad) * cbUnit);
}

ULONG ReadPart(FILE* pf, PCSZ pszPath, YFILE* pyf, ULONG fl, ULONG ulSkip, ULONG ulCount)
{
    struct stat st;
    if (fstat(fileno(pf), &st) != 0) return YFL_ERR_READ;
    Reader r{pf, uint64_t(st.st_size > 0 ? st.st_size : 0)};
    // Where the part begins, which need not be the start of the file; it is kept for SeriesExtra.
    const off_t posPart = ftello(pf);
    if (posPart < 0) return YFL_ERR_SEEK;

    // The header must match the kind of data asked for. With no integer or Steim flag set, its
    // type is not checked.
    if (!(fl & YFL_HEADERLESS)) {
        TAG tag;
        if (ULONG rc = TagReadTag(pf, &tag)) return rc;
        if (fl & (YFL_INT | YFL_INTDATA)) {
            if (tag.usType != YFL_TAG_HEADER_INT) return YFL_ERR_HEADER;
        } else if (fl & (YFL_STEIM | YFL_STEIMDATA)) {
            if (tag.usType != YFL_TAG_HEADER_STEIM) return YFL_ERR_HEADER;
        }
    } else {
        // There is no header to check, so the first tag is left for the loop. Setting YFL_INT
        // makes fRecords true, and the description records are loaded.
        fl |= YFL_INT;
    }

    // The data flags alone do not load descriptions: with just YFL_INTDATA, the samples are read
    // and the station records skipped.
    const bool fRecords = fl & (YFL_INT | YFL_STEIM);
    // Stays 0 until a Steim tag is met, whether or not its records are loaded.
    char chSteimOrder = 0;
    for (bool fMore = true; fMore;) {
        // Taken before the tag is read, because the test after a failed read needs the number of
        // bytes there were, for example 9 of the 16.
        const uint64_t left = r.Left();
        if (left == 0) break;
        TAG tag;
        if (ULONG rc = TagReadTag(pf, &tag)) {
            if (left < kTagBytes) break;  // a cut-off tag at the end of the file ends the part
            return rc;
        }
        ULONG rc = 0;
        switch (tag.usType) {
        case YFL_TAG_HEADER_INT:
        case YFL_TAG_HEADER_STEIM:
        case RBF_TAG_PACKETS:
        case 41:
            // The next part, or a ring-buffer area, begins: leave the file at its tag.
            if (fseeko(pf, -off_t(kTagBytes), SEEK_CUR) != 0) return YFL_ERR_SEEK;
            fMore = false;
            break;
        case YFL_TAG_STNINFO:
            rc = fRecords ? ReadFixed(r, tag, pyf->StnInfo, tag.usType) : r.Skip(tag.ulLength);
            break;
        case YFL_TAG_STNLOCATION:
            rc = fRecords ? ReadFixed(r, tag, pyf->StnLocation, tag.usType) : r.Skip(tag.ulLength);
            break;
        case YFL_TAG_STNPARAMETERS:
            rc = fRecords ? ReadFixed(r, tag, pyf->StnParameters, tag.usType) : r.Skip(tag.ulLength);
            break;
        case YFL_TAG_DBSTATION:
            rc = fRecords ? ReadFixed(r, tag, pyf->DatabaseStation, tag.usType) : r.Skip(tag.ulLength);
            break;
        case YFL_TAG_SERIESINFO:
            rc = fRecords ? ReadFixed(r, tag, pyf->SeriesInfo, tag.usType) : r.Skip(tag.ulLength);
            break;
        case YFL_TAG_DBSERIES:
            rc = fRecords ? ReadFixed(r, tag, pyf->DatabaseSeries, tag.usType) : r.Skip(tag.ulLength);
            break;
        case YFL_TAG_STNRESPONSE:
            rc = fRecords ? ReadFixed(r, tag, pyf->StnResponse, tag.usType) : r.Skip(tag.ulLength);
            break;
        case YFL_TAG_INT32:
            rc = (fl & YFL_INTDATA) ? ReadData(r, tag, pyf, 4, ulSkip, ulCount) : r.Skip(tag.ulLength);
            break;
        case YFL_TAG_STEIM:
            chSteimOrder = tag.chOrder;
            rc = (fl & YFL_STEIMDATA) ? ReadData(r, tag, pyf, kSteim, ulSkip, ulCount)
                                      : r.Skip(tag.ulLength);
            break;
        default:
            rc = r.Skip(tag.ulLength);
            break;
        }
        if (rc) return rc;
    }

    // Made once the records are in. It does not come from the file: it tells where the part was
    // read from and in which order its Steim records are.
    SERIESEXTRA* px = static_cast<SERIESEXTRA*>(Alloc(sizeof(SERIESEXTRA)));
    if (!px) return YFL_ERR_MEMORY;
    pyf->SeriesExtra = px;
    px->FileLocation = ULONG(posPart);
    // The mark of the Steim tag tells a decoder how the untouched records are stored. Without a
    // Steim tag or a Steim flag the field is 'M'.
    px->ByteOrder = (chSteimOrder && (fl & (YFL_STEIM | YFL_STEIMDATA))) ? chSteimOrder : 'M';
    qel::CopyBounded(px->PathName, sizeof px->PathName, pszPath);
    return 0;
}

// The YFILE field that describes a record of the given tag type.
const FDSC* FieldOfType(ULONG ulType)
{
    // The indices are positions in the field list of sdscYFILE, where 0 is Update. Inserting or
    // moving a field there means changing the numbers here, or records would be reversed by the
    // wrong layout.
    switch (ulType) {
    case YFL_TAG_STNINFO: return &sdscYFILE.afdsc[1];
    case YFL_TAG_STNLOCATION: return &sdscYFILE.afdsc[2];
    case YFL_TAG_STNPARAMETERS: return &sdscYFILE.afdsc[3];
    case YFL_TAG_STNRESPONSE: return &sdscYFILE.afdsc[4];
    case YFL_TAG_DBSERIES: return &sdscYFILE.afdsc[5];
    case YFL_TAG_DBSTATION: return &sdscYFILE.afdsc[6];
    case YFL_TAG_SERIESINFO: return &sdscYFILE.afdsc[7];
    default: return nullptr;
    }
}

void SwapRecord(ULONG ulType, void* p)
{
    // The field's pvSub is the descriptor of the structure it points to, and that is what the swap
    // works from. A type without a field is left alone.
    const FDSC* pf = FieldOfType(ulType);
    if (!pf || !pf->pvSub) return;
    void* pv = p;
    SwpSwapStructure(&pv, static_cast<const SDSC*>(pf->pvSub), FALSE);
}

}  // namespace

// ----- descriptors -----------------------------------------------------------------------------

extern "C" {

QEL_DEFINE_SDSC(sdscSTNID, STNID, 1,
    QEL_FIELD(STNID, Station, 1, "Station", 0, FT_CHARS),
    QEL_FIELD(STNID, Location, 2, "Location", 0, FT_CHARS),
    QEL_FIELD(STNID, Channel, 3, "Channel", 0, FT_CHARS));

// StnLocChn is a nested structure, not a pointer, and refers to sdscSTNID for its three parts.
QEL_DEFINE_SDSC(sdscSTNINFO, STNINFO, 1,
    QEL_FIELD(STNINFO, UpdateFlags, 0, "UpdateFlags", 0x1C, FT_CHARS),
    QEL_FIELD(STNINFO, StnLocChn, 1, "Stn.Loc.Chn", 0, FT_DOTTED, nullptr, &sdscSTNID),
    QEL_FIELD(STNINFO, NetworkId, 2, "NetworkId", 0, FT_STRING),
    QEL_FIELD(STNINFO, SiteName, 3, "SiteName", 0, FT_STRING),
    QEL_FIELD(STNINFO, Comment, 4, "Comment", 0, FT_STRING),
    QEL_FIELD(STNINFO, SensorType, 5, "SensorType", 0, FT_STRING),
    QEL_FIELD(STNINFO, DataFormat, 6, "DataFormat", 0, FT_STRING));

// The swap is given a bare pointer and this table, so the field types must agree with the
// structure: a wrong type here would spoil values read from a file of the other byte order.
QEL_DEFINE_SDSC(sdscSTNLOCATION, STNLOCATION, 4,
    QEL_FIELD(STNLOCATION, UpdateFlags, 0, "UpdateFlags", 0x1C, FT_CHARS),
    QEL_FIELD(STNLOCATION, Latitude, 1, "Latitude", 0, FT_FLOAT),
    QEL_FIELD(STNLOCATION, Longitude, 2, "Longitude", 0, FT_FLOAT),
    QEL_FIELD(STNLOCATION, Elevation, 3, "Elevation", 0, FT_FLOAT),
    QEL_FIELD(STNLOCATION, Depth, 4, "Depth", 0, FT_FLOAT),
    QEL_FIELD(STNLOCATION, Azimuth, 5, "Azimuth", 0, FT_FLOAT),
    QEL_FIELD(STNLOCATION, Dip, 6, "Dip", 0, FT_FLOAT));

QEL_DEFINE_SDSC(sdscSTNPARAMETERS, STNPARAMETERS, 8,
    QEL_FIELD(STNPARAMETERS, UpdateFlags, 0, "UpdateFlags", 0x1C, FT_CHARS),
    QEL_FIELD(STNPARAMETERS, InfoStartTime, 1, "InfoStartTime", 0, FT_REALTIME),
    QEL_FIELD(STNPARAMETERS, InfoEndTime, 2, "InfoEndTime", 0, FT_REALTIME),
    QEL_FIELD(STNPARAMETERS, Sensitivity, 3, "Sensitivity", 0, FT_FLOAT),
    QEL_FIELD(STNPARAMETERS, SensFreq, 4, "SensFreq", 0, FT_FLOAT),
    QEL_FIELD(STNPARAMETERS, SampleRate, 5, "SampleRate", 0, FT_FLOAT),
    QEL_FIELD(STNPARAMETERS, MaxClkDrift, 6, "MaxClkDrift", 0, FT_FLOAT),
    QEL_FIELD(STNPARAMETERS, SensUnits, 7, "SensUnits", 0, FT_STRING),
    QEL_FIELD(STNPARAMETERS, CalibUnits, 8, "CalibUnits", 0, FT_STRING),
    QEL_FIELD(STNPARAMETERS, ChanFlags, 9, "ChanFlags", 0, FT_STRING),
    QEL_FIELD(STNPARAMETERS, UpdateFlag, 10, "UpdateFlag", 0, FT_CHARS),
    QEL_FIELD(STNPARAMETERS, Filler, 8, "Filler", 0x14, FT_STRING));

// Serves two fields of YFILE, DatabaseSeries and DatabaseStation; a change here affects both
// records.
QEL_DEFINE_SDSC(sdscDATABASE, DATABASE, 8,
    QEL_FIELD(DATABASE, Update, 0, "Update", 0x1C, FT_CHARS),
    QEL_FIELD(DATABASE, Date, 1, "Date", 0, FT_REALTIME),
    QEL_FIELD(DATABASE, Key, 2, "Key", 0, FT_CHARS));

// NumberSamples matters beyond display: both sample writers take from it how much to write.
QEL_DEFINE_SDSC(sdscSERIESINFO, SERIESINFO, 8,
    QEL_FIELD(SERIESINFO, Update, 0, "Update", 0x1C, FT_CHARS),
    QEL_FIELD(SERIESINFO, StartTime, 1, "StartTime", 0, FT_REALTIME),
    QEL_FIELD(SERIESINFO, EndTime, 2, "EndTime", 0, FT_REALTIME),
    QEL_FIELD(SERIESINFO, NumberSamples, 3, "NumberSamples", 0, FT_ULONG),
    QEL_FIELD(SERIESINFO, DCOffset, 4, "DCOffset", 0, FT_LONG),
    QEL_FIELD(SERIESINFO, MaxAmplitude, 5, "MaxAmplitude", 0, FT_LONG),
    QEL_FIELD(SERIESINFO, MinAmplitude, 6, "MinAmplitude", 0, FT_LONG),
    QEL_FIELD(SERIESINFO, Format, 7, "Format", 0, FT_STRING));

// If a numeric field is ever added here, the exemption in ReadFixed has to go, or the number would
// stay in the writer's order.
QEL_DEFINE_SDSC(sdscSTNRESPONSE, STNRESPONSE, 4,
    QEL_FIELD(STNRESPONSE, Update, 0, "Update", 0x1C, FT_CHARS),
    QEL_FIELD(STNRESPONSE, PathName, 1, "PathName", 0, FT_STRING));

// Describes the block that ReadPart builds in memory; YflWriteFilePart puts out no record for it.
QEL_DEFINE_SDSC(sdscSERIESEXTRA, SERIESEXTRA, 4,
    QEL_FIELD(SERIESEXTRA, Update, 0, "Update", 0x1C, FT_CHARS),
    QEL_FIELD(SERIESEXTRA, FileLocation, 1, "FileLocation", 0, FT_ULONG),
    QEL_FIELD(SERIESEXTRA, FileSubLocation, 2, "FileSubLocation", 0, FT_ULONG),
    QEL_FIELD(SERIESEXTRA, ByteOrder, 3, "ByteOrder", 0, FT_CHARS),
    QEL_FIELD(SERIESEXTRA, PathName, 4, "PathName", 0, FT_STRING),
    QEL_FIELD(SERIESEXTRA, Filler, 0, "Filler", 0x14, FT_CHARS));

// FieldOfType picks entries 1 to 7 of this list by position, so the order is part of the reading
// code.
QEL_DEFINE_SDSC(sdscYFILE, YFILE, 4,
    QEL_FIELD(YFILE, Update, 0, "Update", 0x1C, FT_CHARS),
    QEL_FIELD(YFILE, StnInfo, 1, "StnInfo", 0, FT_PSTRUCT, nullptr, &sdscSTNINFO),
    QEL_FIELD(YFILE, StnLocation, 2, "StnLocation", 0, FT_PSTRUCT, nullptr, &sdscSTNLOCATION),
    QEL_FIELD(YFILE, StnParameters, 3, "StnParameters", 0, FT_PSTRUCT, nullptr, &sdscSTNPARAMETERS),
    QEL_FIELD(YFILE, StnResponse, 4, "StnResponse", 0, FT_PSTRUCT, nullptr, &sdscSTNRESPONSE),
    QEL_FIELD(YFILE, DatabaseSeries, 5, "DatabaseSeries", 0, FT_PSTRUCT, nullptr, &sdscDATABASE),
    QEL_FIELD(YFILE, DatabaseStation, 6, "DatabaseStation", 0, FT_PSTRUCT, nullptr, &sdscDATABASE),
    QEL_FIELD(YFILE, SeriesInfo, 7, "SeriesInfo", 0, FT_PSTRUCT, nullptr, &sdscSERIESINFO),
    QEL_FIELD(YFILE, SeriesExtra, 8, "SeriesExtra", 0, FT_PSTRUCT, nullptr, &sdscSERIESEXTRA),
    QEL_FIELD(YFILE, Data, 9, "Data", 0x14, FT_PSZ));

constinit const FDSC fdscYFILE = QEL_FDSC(1, "Y File", 0, FT_STRUCT, 1, nullptr, &sdscYFILE);

}  // extern "C"

// Both descriptors are static, so the caller must not free them. ppsdsc may be null when the
// structure descriptor is not wanted.
extern "C" QEL_API const FDSC* YflGetDescriptor(const SDSC** ppsdsc)
{
    if (ppsdsc) *ppsdsc = &sdscYFILE;
    return &fdscYFILE;
}

// ----- exported --------------------------------------------------------------------------------

extern "C" QEL_API ULONG YflWriteFilePart(FILE* pf, const YFILE* pyf, ULONG flFlags)
{
    if (!pf || !pyf) return TAG_ERR_NULLDATA;
    // A part may start anywhere in the stream, so several can follow one another in one file.
    const off_t posPart = ftello(pf);
    if (posPart < 0) return YFL_ERR_SEEK;
    const ULONG ulHeader = HeaderType(flFlags);
    TAG hdr{};
    hdr.usType = USHORT(ulHeader);
    // This first header carries no length. It is written again at the end if samples follow.
    if (!(flFlags & YFL_HEADERLESS)) {
        if (ULONG rc = TagWriteTag(pf, &hdr)) return rc;
    }

    if (ULONG rc = WriteRecord(pf, YFL_TAG_STNINFO, sizeof(STNINFO), pyf->StnInfo.get())) return rc;
    if (ULONG rc = WriteRecord(pf, YFL_TAG_STNLOCATION, sizeof(STNLOCATION), pyf->StnLocation.get())) return rc;
    if (ULONG rc = WriteRecord(pf, YFL_TAG_STNPARAMETERS, sizeof(STNPARAMETERS), pyf->StnParameters.get()))
        return rc;
    if (ULONG rc = WriteRecord(pf, YFL_TAG_DBSTATION, sizeof(DATABASE), pyf->DatabaseStation.get())) return rc;
    if (ULONG rc = WriteRecord(pf, YFL_TAG_DBSERIES, sizeof(DATABASE), pyf->DatabaseSeries.get())) return rc;
    if (ULONG rc = WriteRecord(pf, YFL_TAG_SERIESINFO, sizeof(SERIESINFO), pyf->SeriesInfo.get())) return rc;
    // The response record is optional and gets no tag at all when the pointer is null.
    if (pyf->StnResponse) {
        if (ULONG rc = WriteRecord(pf, YFL_TAG_STNRESPONSE, sizeof(STNRESPONSE), pyf->StnResponse.get()))
            return rc;
    }

    ULONG rc = 0;
    // Integer samples win if both data flags are set. Without either, the part ends after the
    // descriptions and its header keeps a length of 0.
    if (flFlags & YFL_INTDATA)
        rc = WriteDataInt32(pf, pyf);
    else if (flFlags & YFL_STEIMDATA)
        rc = WriteDataSteimBlock(pf, pyf);
    else
        return 0;
    if (rc) return rc;

    // A headerless part has no header to rewrite: its first bytes are the first record's tag.
    if (flFlags & YFL_HEADERLESS) return 0;
    const off_t posEnd = ftello(pf);
    if (posEnd < 0) return YFL_ERR_SEEK;
    if (uint64_t(posEnd - posPart) - kTagBytes > 0xFFFFFFFFu) return YFL_ERR_WRITE;
    hdr = TAG{};
    hdr.usType = USHORT(ulHeader);
    // The length of the part goes into ulWord2, while ulLength stays 0. A part from offset 0 to
    // 5000 gets 4984, the header tag not counted.
    hdr.ulWord2 = ULONG(posEnd - posPart - kTagBytes);
    if (!SeekTo(pf, uint64_t(posPart))) return YFL_ERR_SEEK;
    if (ULONG rc2 = TagWriteTag(pf, &hdr)) return rc2;
    // Leaves the stream behind the part, ready for the next one.
    if (!SeekTo(pf, uint64_t(posEnd))) return YFL_ERR_SEEK;
    return 0;
}

extern "C" QEL_API ULONG YflOpenWriteFilePart(PCSZ pszPath, const YFILE* pyf, ULONG flFlags)
{
    if (!pszPath) return YFL_ERR_OPEN;
    // An existing file is emptied at once, and a write that fails later leaves the incomplete file
    // in place.
    FILE* pf = std::fopen(pszPath, "wb");
    if (!pf) return YFL_ERR_OPEN;
    ULONG rc = YflWriteFilePart(pf, pyf, flFlags);
    // Buffered bytes may reach the disk only on closing, so a failed fclose is a write error. An
    // error from the write itself takes precedence.
    if (std::fclose(pf) != 0 && rc == 0) rc = YFL_ERR_WRITE;
    return rc;
}

extern "C" QEL_API ULONG YflReadFilePart(FILE* pf, PCSZ pszPath, YFILE* pyf, ULONG flFlags,
                                         ULONG ulSkip, ULONG ulCount)
{
    if (!pyf) return YFL_ERR_READ;
    // The pointers are cleared without being freed, so pyf may be uninitialised. A YFILE that
    // still owns blocks must go through YflFree first, or they are lost.
    pyf->StnInfo = nullptr;
    pyf->StnLocation = nullptr;
    pyf->StnParameters = nullptr;
    pyf->StnResponse = nullptr;
    pyf->DatabaseSeries = nullptr;
    pyf->DatabaseStation = nullptr;
    pyf->SeriesInfo = nullptr;
    pyf->SeriesExtra = nullptr;
    pyf->Data = nullptr;
    if (!pf) return YFL_ERR_READ;
    ULONG rc = ReadPart(pf, pszPath, pyf, flFlags, ulSkip, ulCount);
    // A failed read hands back no half-filled YFILE: blocks loaded so far are freed and the
    // pointers are null again. After success a pointer can still be null, if its record was absent
    // or not asked for.
    if (rc) YflFree(pyf);
    return rc;
}

extern "C" QEL_API ULONG YflOpenReadFilePart(PCSZ pszPath, YFILE* pyf, ULONG flFlags, ULONG ulSkip,
                                             ULONG ulCount)
{
    // For a null path or a file that does not open, pyf is left untouched: its pointers are
    // cleared only in YflReadFilePart.
    if (!pszPath) return YFL_ERR_OPEN;
    qel::File f(pszPath, "rb");
    if (!f) return YFL_ERR_OPEN;
    return YflReadFilePart(f.get(), pszPath, pyf, flFlags, ulSkip, ulCount);
}

// Frees the blocks but not the YFILE itself, which remains the caller's. The pointers end up null,
// so calling it twice does no harm.
extern "C" QEL_API void YflFree(YFILE* pyf)
{
    if (!pyf) return;
    Release(pyf->StnInfo);
    Release(pyf->StnLocation);
    Release(pyf->StnParameters);
    Release(pyf->StnResponse);
    Release(pyf->DatabaseSeries);
    Release(pyf->DatabaseStation);
    Release(pyf->SeriesInfo);
    Release(pyf->SeriesExtra);
    Release(pyf->Data);
}
