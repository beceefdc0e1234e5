// Y-file parts: record layouts against their descriptors, the order of records, samples as
// integers and as Steim records, parts from a host of the other byte order, skip and count,
// and damaged files.
#include "support/layout_check.h"
#include "support/rbf_fixture.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <random>

using namespace qeltest;

namespace {

TEST(YflDescriptors, RecordsMatchTheirTables)
{
    QEL_EXPECT_LAYOUT(sdscSTNID, STNID, Station, Location, Channel);
    QEL_EXPECT_LAYOUT(sdscSTNINFO, STNINFO, UpdateFlags, StnLocChn, NetworkId, SiteName, Comment, SensorType,
                      DataFormat);
    QEL_EXPECT_LAYOUT(sdscSTNLOCATION, STNLOCATION, UpdateFlags, Latitude, Longitude, Elevation, Depth, Azimuth,
                      Dip);
    QEL_EXPECT_LAYOUT(sdscSTNPARAMETERS, STNPARAMETERS, UpdateFlags, InfoStartTime, InfoEndTime, Sensitivity,
                      SensFreq, SampleRate, MaxClkDrift, SensUnits, CalibUnits, ChanFlags, UpdateFlag, Filler);
    QEL_EXPECT_LAYOUT(sdscDATABASE, DATABASE, Update, Date, Key);
    QEL_EXPECT_LAYOUT(sdscSERIESINFO, SERIESINFO, Update, StartTime, EndTime, NumberSamples, DCOffset,
                      MaxAmplitude, MinAmplitude, Format);
    QEL_EXPECT_LAYOUT(sdscSTNRESPONSE, STNRESPONSE, Update, PathName);
    QEL_EXPECT_LAYOUT(sdscSERIESEXTRA, SERIESEXTRA, Update, FileLocation, FileSubLocation, ByteOrder, PathName,
                      Filler);
    QEL_EXPECT_LAYOUT(sdscYFILE, YFILE, Update, StnInfo, StnLocation, StnParameters, StnResponse,
                      DatabaseSeries, DatabaseStation, SeriesInfo, SeriesExtra, Data);

    // The call returns the field descriptor that wraps the whole file as one structure and hands
    // out the structure's own table through its argument. That argument may be null, as the later
    // call shows.
    const SDSC* ps = nullptr;
    const FDSC* pf = YflGetDescriptor(&ps);
    EXPECT_EQ(ps, &sdscYFILE);
    EXPECT_EQ(pf, &fdscYFILE);
    EXPECT_EQ(pf->ulId, 1u);
    EXPECT_STREQ(pf->pszFieldName, "Y File");
    EXPECT_EQ(pf->ulTypeCode, ULONG(FT_STRUCT));
    EXPECT_EQ(pf->cCount, 1u);
    EXPECT_EQ(pf->pvSub, &sdscYFILE);
    EXPECT_EQ(YflGetDescriptor(nullptr), &fdscYFILE);
    EXPECT_STREQ(sdscSTNINFO.afdsc[1].pszFieldName, "Stn.Loc.Chn");
    EXPECT_EQ(sdscSTNINFO.afdsc[1].pvSub, &sdscSTNID);
    // Index 9 is Data, the last field of YFILE.
    EXPECT_EQ(sdscYFILE.afdsc[9].ulTypeCode, ULONG(FT_PSZ));
}

// The tags of a file in order, as (type, length, word 2) with their positions.
struct TagRow {
    size_t at;
    TAG tag;
};
std::vector<TagRow> Tags(const std::vector<uint8_t>& b)
{
    std::vector<TagRow> rows;
    // A tag is 16 bytes and its length counts only the bytes after it, so the next tag is at 16 +
    // ulLength. A first tag of length 0 puts the second at byte 16. Fewer than 16 bytes left over
    // end the walk.
    size_t at = 0;
    while (at + 16 <= b.size()) {
        TAG t{};
        // Each tag carries its own byte order: 'M' means its numbers are big-endian, and anything
        // else is read here as little-endian.
        bool big = b[at] == 'M';
        t.chOrder = char(b[at]);
        t.usType = big ? qel::LoadBE16(&b[at + 2]) : qel::LoadLE16(&b[at + 2]);
        t.ulLength = big ? qel::LoadBE32(&b[at + 4]) : qel::LoadLE32(&b[at + 4]);
        t.ulWord2 = big ? qel::LoadBE32(&b[at + 8]) : qel::LoadLE32(&b[at + 8]);
        t.ulWord3 = big ? qel::LoadBE32(&b[at + 12]) : qel::LoadLE32(&b[at + 12]);
        rows.push_back({at, t});
        at += 16 + t.ulLength;
    }
    return rows;
}

// Every test writes from yf and reads into in. The count of memory blocks is taken before yf is
// built and compared after both are freed, so each test also checks for leaks, including those of
// reads that fail halfway.
struct Yfl : ::testing::Test {
    ScratchDir dir;
    // Must stay declared after dir, which its initializer uses.
    std::string path = dir.File("part.y");
    YFILE yf{};
    YFILE in{};
    ULONG cBlocksBefore = 0;
    void SetUp() override
    {
        ULONG cb;
        MemQueryStatus(&cb, &cBlocksBefore);
        MakeYFile(&yf);
    }
    void TearDown() override
    {
        // Tests may already have freed either one, so these calls rely on YflFree accepting a
        // YFILE that has been emptied.
        YflFree(&yf);
        YflFree(&in);
        ULONG cb, cBlocks;
        MemQueryStatus(&cb, &cBlocks);
        EXPECT_EQ(cBlocks, cBlocksBefore) << "every block released";
    }
    // Sample i is i * 1000 - 77, so a value tells its index: sample 10 is 9923. The block is
    // handed to yf and released by YflFree. NumberSamples is set here too, so a test that wants a
    // wrong count must change it afterwards.
    void Samples(ULONG n)
    {
        yf.SeriesInfo->NumberSamples = n;
        LONG* p = static_cast<LONG*>(MemAllocMem_(4 * n, __LINE__, __FILE__));
        for (ULONG i = 0; i < n; ++i) p[i] = LONG(i * 1000) - 77;
        yf.Data = p;
    }
    // Steim records with the given sample counts, each filled with its number.
    void SteimRecords(std::initializer_list<USHORT> counts, ULONG cSamples)
    {
        // cSamples is what the series claims to hold and need not match the sum of counts; the
        // failure cases depend on that difference.
        yf.SeriesInfo->NumberSamples = cSamples;
        BYTE* p = static_cast<BYTE*>(MemAllocMem_(ULONG(counts.size()) * 4096, __LINE__, __FILE__));
        size_t k = 0;
        for (USHORT c : counts) {
            std::memset(p + k * 4096, int(0x40 + k), 4096);
            // Each 4096-byte record has its own sample count at byte 30, big-endian on every host.
            qel::StoreBE16(p + k * 4096 + 30, c);
            ++k;
        }
        yf.Data = p;
    }
};

TEST_F(Yfl, RecordsInOrderWithoutSamples)
{
    ASSERT_EQ(YflOpenWriteFilePart(path.c_str(), &yf, YFL_INT), 0u);
    auto rows = Tags(ReadBytes(path));
    std::vector<USHORT> types;
    for (auto& r : rows) types.push_back(r.tag.usType);
    // The types do not ascend: 6 comes before 5. No response record appears because yf has none
    // yet, and no sample record because the flags ask for none.
    EXPECT_EQ(types, (std::vector<USHORT>{0, 1, 2, 3, 4, 6, 5}));
    EXPECT_EQ(rows[0].tag.ulLength, 0u);
    // Word 2 of the first tag stays 0 in a part without samples. With a sample record it holds the
    // number of bytes after this tag, as the later tests check.
    EXPECT_EQ(rows[0].tag.ulWord2, 0u);
    EXPECT_EQ(rows[0].tag.ulWord3, 0u);
    EXPECT_EQ(rows[1].tag.ulLength, 219u);
    EXPECT_EQ(rows[3].tag.ulLength, 128u);
    EXPECT_EQ(rows[0].tag.chOrder, qel::HostIsBigEndian() ? 'M' : 'I');

    STNRESPONSE* rs = NewRecord<STNRESPONSE>();
    qel::CopyBounded(rs->PathName, sizeof rs->PathName, "resp/abc");
    yf.StnResponse = rs;
    ASSERT_EQ(YflOpenWriteFilePart(path.c_str(), &yf, YFL_STEIM), 0u);
    rows = Tags(ReadBytes(path));
    ASSERT_EQ(rows.size(), 8u);
    // The Steim kind starts with type 22 where the integer kind has 0. The response record comes
    // last, as type 26.
    EXPECT_EQ(rows[0].tag.usType, 22);
    EXPECT_EQ(rows[7].tag.usType, 26);
    EXPECT_EQ(rows[7].tag.ulLength, 268u);

    ASSERT_EQ(YflOpenReadFilePart(path.c_str(), &in, YFL_STEIM, 0, 0), 0u);
    EXPECT_STREQ(in.StnResponse->PathName, "resp/abc");
    EXPECT_EQ(std::memcmp(in.StnInfo.get(), yf.StnInfo.get(), sizeof(STNINFO)), 0);
    EXPECT_EQ(std::memcmp(in.StnParameters.get(), yf.StnParameters.get(), sizeof(STNPARAMETERS)), 0);
    EXPECT_EQ(std::memcmp(in.DatabaseSeries.get(), yf.DatabaseSeries.get(), sizeof(DATABASE)), 0);
    EXPECT_EQ(std::memcmp(in.DatabaseStation.get(), yf.DatabaseStation.get(), sizeof(DATABASE)), 0);
    EXPECT_EQ(in.Data.get(), nullptr);
    EXPECT_STREQ(in.SeriesExtra->PathName, path.c_str());
    // No Steim data was read, and 'M' is expected on any host. Once Steim records are read, the
    // order expected is that of the file.
    EXPECT_EQ(in.SeriesExtra->ByteOrder, 'M');

    // Reading with the other kind's flags fails and leaves nothing behind.
    YflFree(&in);
    EXPECT_EQ(YflOpenReadFilePart(path.c_str(), &in, YFL_INT, 0, 0), 25154u);
    EXPECT_EQ(in.StnInfo.get(), nullptr);
    EXPECT_EQ(in.SeriesExtra.get(), nullptr);
}

TEST_F(Yfl, MissingRecordStopsTheWrite)
{
    // The pointer is kept so that the record can be put back; otherwise its block would never be
    // freed and TearDown would report it.
    DATABASE* keep = yf.DatabaseSeries;
    yf.DatabaseSeries = nullptr;
    EXPECT_EQ(YflOpenWriteFilePart(path.c_str(), &yf, YFL_INT), 25055u);
    yf.DatabaseSeries = keep;
    // Failing to open gives the same code for writing and for reading.
    EXPECT_EQ(YflOpenWriteFilePart(dir.File("no/such/dir").c_str(), &yf, YFL_INT), 25155u);
    EXPECT_EQ(YflOpenReadFilePart(dir.File("missing").c_str(), &in, YFL_INT, 0, 0), 25155u);
}

TEST_F(Yfl, IntegerSamplesWithSkipAndCount)
{
    Samples(100);
    ASSERT_EQ(YflOpenWriteFilePart(path.c_str(), &yf, YFL_INT | YFL_INTDATA), 0u);
    auto b = ReadBytes(path);
    auto rows = Tags(b);
    ASSERT_EQ(rows.back().tag.usType, 7);
    EXPECT_EQ(rows.back().tag.ulLength, 400u);
    // The first tag counts everything after its own 16 bytes.
    EXPECT_EQ(rows[0].tag.ulWord2, b.size() - 16);

    ASSERT_EQ(YflOpenReadFilePart(path.c_str(), &in, YFL_INT | YFL_INTDATA, 0, 0), 0u);
    EXPECT_EQ(std::memcmp(in.Data.get(), yf.Data.get(), 400), 0);
    YflFree(&in);

    qel::File f(path.c_str(), "rb");
    // Skip 10 and count 5 select samples 10 to 14, which are 9923 to 13923. The name is only
    // recorded in SeriesExtra; reading starts at the stream's current position, which is why the
    // stream is rewound before each further read.
    ASSERT_EQ(YflReadFilePart(f.get(), "named", &in, YFL_INT | YFL_INTDATA, 10, 5), 0u);
    const LONG* s = static_cast<const LONG*>(in.Data.get());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s[i], LONG((10 + i) * 1000) - 77);
    EXPECT_EQ(MemQueryBlockSize(in.Data.get()), 20u + 25) << "only the samples asked for";
    // The stream ends up behind all 100 samples although only five were taken, so a caller can go
    // on with whatever follows.
    EXPECT_EQ(std::ftell(f.get()), long(b.size())) << "positioned after the record";
    EXPECT_STREQ(in.SeriesExtra->PathName, "named");
    YflFree(&in);

    // Skip without count: everything after the skip, and no more.
    std::rewind(f.get());
    ASSERT_EQ(YflReadFilePart(f.get(), "", &in, YFL_INT | YFL_INTDATA, 90, 0), 0u);
    // Count 0 means all that remain: 100 - 90 = 10 samples, or 40 bytes.
    EXPECT_EQ(MemQueryBlockSize(in.Data.get()), 40u + 25);
    EXPECT_EQ(static_cast<const LONG*>(in.Data.get())[9], LONG(99 * 1000) - 77);
    YflFree(&in);
    std::rewind(f.get());
    // 95 + 10 goes beyond the 100 samples stored. The request is refused as a whole and not cut
    // down to the five that exist.
    EXPECT_EQ(YflReadFilePart(f.get(), "", &in, YFL_INT | YFL_INTDATA, 95, 10), 25150u);
    EXPECT_EQ(in.StnInfo.get(), nullptr);
}

TEST_F(Yfl, NoSamplesGiveAnEmptyRecord)
{
    yf.SeriesInfo->NumberSamples = 0;
    // A data flag alone is enough to choose the kind: the part still starts with tag type 0. The
    // sample record is written even when empty, and reading it back leaves Data null.
    ASSERT_EQ(YflOpenWriteFilePart(path.c_str(), &yf, YFL_INTDATA), 0u);
    auto b = ReadBytes(path);
    auto rows = Tags(b);
    EXPECT_EQ(rows.back().tag.usType, 7);
    EXPECT_EQ(rows.back().tag.ulLength, 0u);
    EXPECT_EQ(rows[0].tag.usType, 0);
    EXPECT_EQ(rows[0].tag.ulWord2, b.size() - 16);
    ASSERT_EQ(YflOpenReadFilePart(path.c_str(), &in, YFL_INTDATA, 0, 0), 0u);
    EXPECT_EQ(in.Data.get(), nullptr);
}

TEST_F(Yfl, SteimRecordsUntilTheSamplesAreWritten)
{
    // 300 + 400 = 700 covers the 650 samples, so the third record is not written and the data is 2
    // * 4096 bytes.
    SteimRecords({300, 400, 500}, 650);  // two records hold them
    ASSERT_EQ(YflOpenWriteFilePart(path.c_str(), &yf, YFL_STEIM | YFL_STEIMDATA), 0u);
    auto b = ReadBytes(path);
    auto rows = Tags(b);
    ASSERT_EQ(rows.back().tag.usType, 23);
    EXPECT_EQ(rows.back().tag.ulLength, 2u * 4096);
    EXPECT_EQ(rows[0].tag.usType, 22);
    EXPECT_EQ(rows[0].tag.ulWord2, b.size() - 16);

    // For Steim data, skip and count are in records, not samples: 1 and 1 fetch the second record,
    // filled with 0x41.
    ASSERT_EQ(YflOpenReadFilePart(path.c_str(), &in, YFL_STEIMDATA, 1, 1), 0u);
    const BYTE* p = static_cast<const BYTE*>(in.Data.get());
    EXPECT_EQ(p[0], 0x41);
    EXPECT_EQ(qel::LoadBE16(p + 30), 400);
    EXPECT_EQ(in.SeriesExtra->ByteOrder, qel::HostIsBigEndian() ? 'M' : 'I');
    YflFree(&in);

    // In the first case 350 samples are still due when a record with none turns up. In the second,
    // two records give 600 of 900 and the block ends, so the writer has to watch the size of Data
    // as well as the counts.
    struct Case {
        std::initializer_list<USHORT> counts;
        ULONG cSamples;
        const char* what;
    } bad[] = {
        {{300, 0, 500}, 650, "a record without samples while samples remain"},
        {{300, 300}, 900, "Data ends before the samples do"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        YflFree(&yf);
        MakeYFile(&yf);
        SteimRecords(c.counts, c.cSamples);
        EXPECT_EQ(YflOpenWriteFilePart(path.c_str(), &yf, YFL_STEIMDATA), 25151u);
    }
    YflFree(&yf);
    MakeYFile(&yf);
    Samples(10);
    // Eleven samples need 44 bytes and the block holds 40. Samples has set the count to 10, so it
    // has to be raised after that call.
    yf.SeriesInfo->NumberSamples = 11;
    EXPECT_EQ(YflOpenWriteFilePart(path.c_str(), &yf, YFL_INTDATA), 25151u) << "Data too short";
}

// Rewrites a part in the other byte order, by the record tables alone: the numbers of each
// record at their offsets, the tag words, and the integer samples.
std::vector<uint8_t> OtherOrder(std::vector<uint8_t> b)
{
    const char other = qel::HostIsBigEndian() ? 'I' : 'M';
    // Reverses the n bytes at position at, turning a number from one byte order into the other.
    auto sw = [&](size_t at, int n) {
        for (int i = 0; i < n / 2; ++i) std::swap(b[at + i], b[at + n - 1 - i]);
    };
    // Tags reads the whole file into its own rows before the first swap, so changing the tags
    // below cannot upset the walk or the lengths used.
    for (const TagRow& r : Tags(b)) {
        size_t d = r.at + 16;
        switch (r.tag.usType) {
        case 2:
            for (int i = 0; i < 6; ++i) sw(d + 8 + 4 * i, 4);
            break;
        case 3:
            sw(d + 16, 8);
            sw(d + 24, 8);
            for (int i = 0; i < 4; ++i) sw(d + 32 + 4 * i, 4);
            break;
        case 4:
        case 6:
            sw(d + 8, 8);
            break;
        case 5:
            sw(d + 16, 8);
            sw(d + 24, 8);
            for (int i = 0; i < 4; ++i) sw(d + 32 + 4 * i, 4);
            break;
        case 7:
            for (size_t i = 0; i < r.tag.ulLength; i += 4) sw(d + i, 4);
            break;
        // Records of text need no swapping, and Steim records (type 23) keep their bytes; for
        // these only the tag changes.
        default:
            break;
        }
        b[r.at] = uint8_t(other);
        sw(r.at + 2, 2);
        for (int w = 0; w < 3; ++w) sw(r.at + 4 + 4 * w, 4);
    }
    return b;
}

TEST_F(Yfl, PartFromAHostOfTheOtherOrder)
{
    Samples(20);
    STNRESPONSE* rs = NewRecord<STNRESPONSE>();
    qel::CopyBounded(rs->PathName, sizeof rs->PathName, "resp");
    yf.StnResponse = rs;
    ASSERT_EQ(YflOpenWriteFilePart(path.c_str(), &yf, YFL_INT | YFL_INTDATA), 0u);
    ASSERT_TRUE(WriteBytes(path, OtherOrder(ReadBytes(path))));
    ASSERT_EQ(YflOpenReadFilePart(path.c_str(), &in, YFL_INT | YFL_INTDATA, 0, 0), 0u);
    // The reader must have turned each number back to host order, so the records can be compared
    // byte for byte with those written.
    EXPECT_EQ(std::memcmp(in.StnInfo.get(), yf.StnInfo.get(), sizeof(STNINFO)), 0);
    EXPECT_EQ(std::memcmp(in.StnLocation.get(), yf.StnLocation.get(), sizeof(STNLOCATION)), 0);
    EXPECT_EQ(std::memcmp(in.StnParameters.get(), yf.StnParameters.get(), sizeof(STNPARAMETERS)), 0);
    EXPECT_EQ(std::memcmp(in.DatabaseStation.get(), yf.DatabaseStation.get(), sizeof(DATABASE)), 0);
    EXPECT_EQ(std::memcmp(in.SeriesInfo.get(), yf.SeriesInfo.get(), 56), 0);
    EXPECT_EQ(std::memcmp(in.StnResponse.get(), yf.StnResponse.get(), sizeof(STNRESPONSE)), 0);
    EXPECT_EQ(std::memcmp(in.Data.get(), yf.Data.get(), 80), 0);
    YflFree(&in);

    // Steim records stay as stored; their order is reported.
    YflFree(&yf);
    MakeYFile(&yf);
    SteimRecords({100}, 100);
    ASSERT_EQ(YflOpenWriteFilePart(path.c_str(), &yf, YFL_STEIM | YFL_STEIMDATA), 0u);
    ASSERT_TRUE(WriteBytes(path, OtherOrder(ReadBytes(path))));
    ASSERT_EQ(YflOpenReadFilePart(path.c_str(), &in, YFL_STEIM | YFL_STEIMDATA, 0, 0), 0u);
    EXPECT_EQ(std::memcmp(in.Data.get(), yf.Data.get(), 4096), 0);
    EXPECT_EQ(in.SeriesExtra->ByteOrder, qel::HostIsBigEndian() ? 'I' : 'M');
    // The count comes from the series record, which is converted even though the Steim bytes
    // beside it are left alone.
    EXPECT_EQ(in.SeriesInfo->NumberSamples, 100u);
}

TEST_F(Yfl, DamagedFilesNeverOverreach)
{
    Samples(50);
    ASSERT_EQ(YflOpenWriteFilePart(path.c_str(), &yf, YFL_INT | YFL_INTDATA), 0u);
    const auto good = ReadBytes(path);
    const auto rows = Tags(good);

    // Every cut: an error or a shorter part, never more than the file holds.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(good.begin(), good.begin() + cut)));
        ULONG rc = YflOpenReadFilePart(path.c_str(), &in, YFL_INT | YFL_INTDATA, 0, 0);
        if (rc == 0) {
            // A read may succeed only when the cut removed the sample record altogether. If part
            // of it is left, the call has to fail and not return fewer samples.
            EXPECT_EQ(in.Data.get(), nullptr) << cut;
            YflFree(&in);
        }
    }
    // Lengths from the file that it cannot hold: rejected before anything is allocated.
    auto lengthAt = [&](size_t row, ULONG len) {
        // Changes one tag's length in a fresh copy. The part was written on this host, so its tags
        // are in host order.
        auto b = good;
        if (qel::HostIsBigEndian())
            qel::StoreBE32(&b[rows[row].at + 4], len);
        else
            qel::StoreLE32(&b[rows[row].at + 4], len);
        return b;
    };
    // Row 7 is the sample record, really 200 bytes, and row 1 the station record of 219. Row 2
    // gives another code because the file does hold 40 bytes there; the mistake shows only when
    // the next tag is looked for in the wrong place.
    struct Case {
        size_t row;
        ULONG len;
        ULONG rc;
    } cases[] = {
        {7, 0xFFFFFFFC, 25150},  // samples far beyond the end
        {7, 404, 25150},
        {1, 100, 25150},         // shorter than its record
        {1, 0xFFFFFF00, 25150},
        {2, 40, 25052},          // the next tag lands in the record's bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        ASSERT_TRUE(WriteBytes(path, lengthAt(c.row, c.len)));
        EXPECT_EQ(YflOpenReadFilePart(path.c_str(), &in, YFL_INT | YFL_INTDATA, 0, 0), c.rc);
        EXPECT_EQ(in.StnInfo.get(), nullptr);
    }
    // The fixed seed repeats the same damage on each run. No result is demanded, since a changed
    // byte may be harmless text; the test asks only that each read returns and that TearDown finds
    // no block left.
    std::mt19937 rng(3);
    for (int k = 0; k < 300; ++k) {
        auto b = good;
        for (int j = 0; j < 4; ++j) b[rng() % b.size()] = uint8_t(rng());
        ASSERT_TRUE(WriteBytes(path, b));
        // A successful read is freed before in is used again. A failed one must have cleaned up
        // after itself.
        if (YflOpenReadFilePart(path.c_str(), &in, YFL_INT | YFL_INTDATA, 0, 0) == 0) YflFree(&in);
    }
}

}  // namespace
