// miniSEED out of the stores and back in: every exported record parsed and decoded by libmseed
// (samples, times, header fields), gaps and tears, the round trip export-import-export, the
// importer's refusals and its errors on damaged input.
#include <gtest/gtest.h>

#include "include/qelio.h"
#include "support/scratch_dir.h"
#include "support/wave_stores.h"

#include <libmseed.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using qeltest::Span;
using qeltest::ScratchDir;

namespace {

constexpr double kT0 = 1700000000.25;  // 2023-11-14_22:13:20.25

// libmseed's diagnostics: a failed integrity check (last sample against the reverse
// integration constant) is only a message there, so the tests collect them.
std::string strLibmseedLog;
// Receives ordinary and diagnostic messages alike, since ReadWithLibmseed installs it for both. A
// null message adds nothing.
void KeepLog(char* psz) { strLibmseedLog += psz ? psz : ""; }

// One contiguous stretch of one channel, copied out of libmseed's own structures. The code is
// network.station.location.channel, and the start counts microseconds since 1970, libmseed's
// high-precision time, so it compares directly with Micros().
struct Trace {
    std::string code;
    int64_t start;
    double rate;
    std::vector<LONG> s;
};

// Reads records with libmseed alone, checks each one's fixed fields, and joins them with its
// trace group (contiguous records join, gaps stay).
std::vector<Trace> ReadWithLibmseed(const std::string& bytes, int encoding, int reclen, std::string* pwhy)
{
    // The handlers are global to libmseed and stay installed after the return. The log is cleared
    // on each call, so a message from an earlier test cannot fail this one.
    ms_loginit(KeepLog, nullptr, KeepLog, nullptr);
    strLibmseedLog.clear();
    MSTraceGroup* mstg = mst_initgroup(nullptr);
    MSRecord* msr = nullptr;
    std::string why;
    // The first complaint ends the loop, so the reason handed back belongs to the earliest bad
    // record. The traces gathered until then are still returned.
    for (size_t off = 0; off < bytes.size() && why.empty();) {
        char* rec = const_cast<char*>(bytes.data()) + off;
        // The -1 lets libmseed detect the record length, and the 1 asks it to decode the samples.
        // Any result but 0 counts as a failure, also a positive one, with which libmseed asks for
        // more bytes than the input has left.
        int rc = msr_parse(rec, int(bytes.size() - off), &msr, -1, 1, 0);
        if (rc != 0) {
            why = "record at " + std::to_string(off) + " does not parse (" + std::to_string(rc) + ")";
            break;
        }
        // The length is compared with the requested one because libmseed detected it by itself;
        // the chain reports only the first field that differs. The last check sets the number of
        // decoded samples against the header's count.
        if (msr->reclen != reclen) why = "record length " + std::to_string(msr->reclen);
        else if (msr->encoding != encoding) why = "encoding " + std::to_string(msr->encoding);
        else if (msr->byteorder != 1) why = "not big-endian";
        else if (msr->dataquality != 'D') why = std::string("quality ") + msr->dataquality;
        else if (!msr->Blkt1000 || !msr->Blkt1001) why = "blockette 1000 or 1001 missing";
        else if (msr->numsamples != msr->samplecnt) why = "sample count differs from the header";
        // The two -1.0 select libmseed's default tolerances, half a sample period for the time. At
        // 100 Hz a record up to 5 ms off joins its trace and a later one opens a new trace. The 1
        // keeps different data qualities apart.
        mst_addmsrtogroup(mstg, msr, 1, -1.0, -1.0);
        off += size_t(msr->reclen);
    }
    // A logged message becomes the reason only if no record check failed before, so the more
    // specific text wins.
    if (why.empty() && !strLibmseedLog.empty()) why = "libmseed says: " + strLibmseedLog;
    std::vector<Trace> out;
    for (MSTrace* t = mstg->traces; t; t = t->next) {
        Trace tr{std::string(t->network) + "." + t->station + "." + t->location + "." + t->channel, t->starttime, t->samprate, {}};
        // The Steim and INT32 encodings used here all decode to 32-bit integers, which makes this
        // cast valid. Exports in a float or 16-bit encoding would need another one.
        const int32_t* p = static_cast<const int32_t*>(t->datasamples);
        tr.s.assign(p, p + t->numsamples);
        out.push_back(std::move(tr));
    }
    // msr_parse reuses the one MSRecord for all records, so a single free is enough. The traces in
    // the result hold copies of the samples and outlive the group.
    msr_free(&msr);
    mst_freegroup(&mstg);
    if (pwhy) *pwhy = why;
    return out;
}

// Runs the exporter into memory and returns the records as a string. A failed export is recorded
// as a test failure but does not stop the caller, which then gets whatever was written; the fatal
// ASSERT macros cannot be used in a function that returns a value.
std::string ExportBytes(const IOWAVE* pw, ULONG enc, ULONG reclen, ULONG* pcRecords = nullptr)
{
    char* buf = nullptr;
    size_t cb = 0;
    FILE* f = open_memstream(&buf, &cb);
    ULONG rc = IoWriteMiniSeed(pw, enc, reclen, f, pcRecords);
    // open_memstream guarantees buf and cb only after a flush or close, so the stream is closed
    // before they are read. The buffer then belongs to the caller and is freed below.
    std::fclose(f);
    // The length is passed explicitly because records contain zero bytes.
    std::string s(buf, cb);
    std::free(buf);
    EXPECT_EQ(rc, 0u) << IoGetErrorText();
    return s;
}

// Rounds to the nearest microsecond instead of truncating: a sum such as kT0 + 10.01 may lie a
// fraction of a microsecond below the true value and would otherwise come out one too small.
int64_t Micros(double t) { return std::llround(t * 1e6); }

// The traces must be the runs: codes, first-sample times to the microsecond, rates, samples.
void ExpectTraces(const std::vector<Trace>& got, const std::vector<Span>& want, const std::string& code)
{
    // Fatal, because the loop indexes got by the size of want. It leaves only this helper; the
    // calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].code, code);
        EXPECT_EQ(got[i].start, Micros(want[i].t0)) << "trace " << i;
        EXPECT_DOUBLE_EQ(got[i].rate, want[i].rate);
        EXPECT_EQ(got[i].s, want[i].s) << "trace " << i;
    }
}

// The two packet kinds differ only in the last argument given to MakePacketRing. Both Y-file kinds
// store a single run, so a test that uses them must expect only the first one.
enum class Kind { XRing, Packets43, Packets44, YFile, YFileSteim };

// A Y-file whose samples are 4096-byte Steim-2 records, packed by libmseed itself.
bool MakeYFileSteim(const std::string& path, const Span& r)
{
    // Static because msr_pack takes a plain function pointer: the lambda below can capture
    // nothing, but it can reach a static. It is cleared since it keeps the records of the previous
    // call.
    static std::string records;
    records.clear();
    MSRecord* msr = msr_init(nullptr);
    std::strcpy(msr->network, "QL");
    std::strcpy(msr->station, "TEST");
    std::strcpy(msr->location, "00");
    std::strcpy(msr->channel, "HHZ");
    msr->dataquality = 'D';
    msr->reclen = 4096;
    msr->encoding = DE_STEIM2;
    msr->byteorder = 1;
    msr->sampletype = 'i';
    msr->starttime = std::llround(r.t0 * 1e6);
    msr->samprate = r.rate;
    // Only borrowed: the record points at the vector's own memory while msr_pack reads it.
    msr->datasamples = const_cast<LONG*>(r.s.data());
    msr->numsamples = int64_t(r.s.size());
    int64_t packed = 0;
    // The 1 flushes, so the samples left over for a last, partly filled record are packed too.
    // Without it packed could stay below the run's length and the final comparison would fail.
    msr_pack(msr, [](char* rec, int cb, void*) { records.append(rec, size_t(cb)); }, nullptr, &packed, 1, 0);
    // msr_free releases datasamples as well. The pointer is taken back first, or it would free
    // memory that the vector owns.
    msr->datasamples = nullptr;
    msr_free(&msr);
    YFILE* yf = qeltest::Description("TEST", "00", "HHZ", "QL", r.rate);
    yf->SeriesInfo->StartTime = r.t0;
    yf->SeriesInfo->NumberSamples = ULONG(r.s.size());
    // The description gets a block of its own, since the static string is emptied and refilled by
    // the next call.
    void* data = MemAllocMem_(ULONG(records.size()), __LINE__, __FILE__);
    std::memcpy(data, records.data(), records.size());
    yf->Data = data;
    ULONG rc = YflOpenWriteFilePart(path.c_str(), yf, YFL_STEIM | YFL_STEIMDATA);
    qeltest::FreeDescription(yf);
    return rc == 0 && packed == int64_t(r.s.size());
}

// Two runs of 100 Hz samples with a gap of 3 s between them.
std::vector<Span> TwoRuns(unsigned seed)
{
    // At 100 Hz the 6000 samples run from kT0 to kT0 + 59.99, so the next would be due at +60.00.
    // The second run starts at +63.00, which leaves 300 sample times empty, and ends at +86.99.
    std::vector<LONG> a = qeltest::Walk(6000, seed), b = qeltest::Walk(2400, seed + 1, a.back());
    return {Span{kT0, 100.0, a}, Span{kT0 + 63.0, 100.0, b}};
}

// Writes a store of the given kind and returns its path. The name is the same on every call, so a
// test that makes several stores in one directory removes each before the next. The runs must not
// be empty: the Y-file kinds take runs.at(0) and ignore the rest.
std::string MakeStore(const ScratchDir& dir, Kind kind, const std::vector<Span>& runs)
{
    std::string path = dir.File("store");
    bool ok = false;
    switch (kind) {
    case Kind::XRing: ok = qeltest::MakeXRing(path, runs); break;
    case Kind::Packets43: ok = qeltest::MakePacketRing(path, runs, TRUE); break;
    case Kind::Packets44: ok = qeltest::MakePacketRing(path, runs, FALSE); break;
    case Kind::YFile: ok = qeltest::MakeYFile(path, runs.at(0)); break;
    case Kind::YFileSteim: ok = MakeYFileSteim(path, runs.at(0)); break;
    }
    EXPECT_TRUE(ok);
    return path;
}

// One combination of store, encoding and record length. The encoding goes to the exporter and is
// then compared with the number libmseed reads from the record, so the IO_ENC_ values must be the
// SEED codes themselves.
struct ExportCase {
    const char* name;
    Kind kind;
    ULONG encoding;
    ULONG reclen;
};

class ExportToLibmseed : public ::testing::TestWithParam<ExportCase> {};

// Writes known runs to a store, reads them back as an IOWAVE, exports that and lets libmseed
// decode the bytes. The expected values come from the runs and not from the IOWAVE, so an error in
// reading the store shows up as well as one in writing the records.
TEST_P(ExportToLibmseed, EveryRecordDecodesToTheStoredSamplesAndTimes)
{
    const ExportCase& c = GetParam();
    ScratchDir dir;
    std::vector<Span> runs = TwoRuns(11);
    // A Y-file holds the first run alone, so the second must not be expected either.
    if (c.kind == Kind::YFile || c.kind == Kind::YFileSteim) runs.resize(1);
    // X-blocks carry times to the microsecond: off the header's 1/10000 s grid, in both
    // directions of libmseed's rounding.
    if (c.kind == Kind::XRing) {
        // On the header's grid of 100 microseconds, 47 lies nearer to the tick below and 83 nearer
        // to the one above, 17 short of it. Blockette 1001 has to carry the remainder, or the
        // start times compared below would be off.
        runs[0].t0 += 0.000047;
        runs[1].t0 += 0.000083;
    }
    std::string path = MakeStore(dir, c.kind, runs);
    IOWAVE* pw = nullptr;
    // The window from 0 to 4e9 seconds encloses all test times, so the whole store is read.
    ASSERT_EQ(IoReadStore(path.c_str(), 0.0, 4e9, "ZZ", &pw), 0u) << IoGetErrorText();
    ASSERT_EQ(pw->cSegments, runs.size());
    ULONG cRecords = 0;
    std::string bytes = ExportBytes(pw, c.encoding, c.reclen, &cRecords);
    IoFreeWave(pw);
    // Holds only if every record has the full length, the partly filled last one of each run
    // included.
    EXPECT_EQ(bytes.size(), size_t(cRecords) * c.reclen);
    std::string why;
    std::vector<Trace> traces = ReadWithLibmseed(bytes, int(c.encoding), int(c.reclen), &why);
    EXPECT_EQ(why, "");
    // The packet rings' description holds no network: --network's code is used.
    const bool fNet = c.kind == Kind::XRing || c.kind == Kind::YFile || c.kind == Kind::YFileSteim;
    ExpectTraces(traces, runs, fNet ? "QL.TEST.00.HHZ" : "ZZ.TEST.00.HHZ");
}

// The lengths reach from 256 to 8192 bytes; RefusesWhatMiniSeed2CannotHold tries 128 and 16384,
// one step beyond each end. The lambda makes the case name part of the test name, so names must be
// unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Stores, ExportToLibmseed,
    ::testing::Values(ExportCase{"XRingSteim1_4096", Kind::XRing, IO_ENC_STEIM1, 4096},
                      ExportCase{"XRingSteim2_512", Kind::XRing, IO_ENC_STEIM2, 512},
                      ExportCase{"XRingInt32_256", Kind::XRing, IO_ENC_INT32, 256},
                      ExportCase{"Packets43Steim2_4096", Kind::Packets43, IO_ENC_STEIM2, 4096},
                      ExportCase{"Packets43Steim1_8192", Kind::Packets43, IO_ENC_STEIM1, 8192},
                      ExportCase{"Packets44Int32_1024", Kind::Packets44, IO_ENC_INT32, 1024},
                      ExportCase{"YFileSteim2_256", Kind::YFile, IO_ENC_STEIM2, 256},
                      ExportCase{"YFileInt32_2048", Kind::YFile, IO_ENC_INT32, 2048},
                      ExportCase{"YFileSteimRecordsSteim1_1024", Kind::YFileSteim, IO_ENC_STEIM1, 1024}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that starts 0.3 sample late continues the one before; 0.7 sample late is a tear.
TEST(MiniSeedExport, TearsOfMoreThanHalfASampleStartANewTrace)
{
    ScratchDir dir;
    std::vector<LONG> s = qeltest::Walk(3000, 5);
    // The first run ends at +9.99, so +10.00 is due and +10.003 is 0.3 sample late. From there
    // +20.003 is due, and +20.010 is 0.7 sample late. Lateness is thus counted from the end of the
    // run before, not from the very first sample.
    std::vector<Span> runs = {Span{kT0, 100.0, {s.begin(), s.begin() + 1000}},
                             Span{kT0 + 10.0 + 0.003, 100.0, {s.begin() + 1000, s.begin() + 2000}},
                             Span{kT0 + 20.0 + 0.003 + 0.007, 100.0, {s.begin() + 2000, s.end()}}};
    ASSERT_TRUE(qeltest::MakeXRing(dir.File("x"), runs));
    IOWAVE* pw = nullptr;
    ASSERT_EQ(IoReadStore(dir.File("x").c_str(), 0.0, 4e9, nullptr, &pw), 0u) << IoGetErrorText();
    ASSERT_EQ(pw->cSegments, 2u);
    // The first two runs of 1000 samples merged, and the 3 ms between them left no boundary.
    EXPECT_EQ(pw->aseg[0].cSamples, 2000u);
    EXPECT_EQ(Micros(pw->aseg[1].rtStart), Micros(runs[2].t0));
    std::string why;
    std::vector<Trace> t = ReadWithLibmseed(ExportBytes(pw, IO_ENC_STEIM2, 512), IO_ENC_STEIM2, 512, &why);
    IoFreeWave(pw);
    EXPECT_EQ(why, "");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].start, Micros(kT0));
    EXPECT_EQ(t[1].start, Micros(runs[2].t0));
    EXPECT_EQ(t[1].s, runs[2].s);
}

// A window inside the stored span: exactly the samples whose times fall into it.
TEST(MiniSeedExport, AWindowCutsAtTheSamplesInsideIt)
{
    ScratchDir dir;
    std::vector<Span> runs = TwoRuns(3);
    for (Kind kind : {Kind::XRing, Kind::Packets43}) {
        std::string path = MakeStore(dir, kind, runs);
        IOWAVE* pw = nullptr;
        // The start lies between sample 1000 at +10.00 and sample 1001 at +10.01, so 1001 is the
        // first one inside. The end falls exactly on sample 2000, which still belongs to the
        // window: 2000 - 1001 + 1 = 1000 samples.
        ASSERT_EQ(IoReadStore(path.c_str(), kT0 + 10.005, kT0 + 20.0, nullptr, &pw), 0u) << IoGetErrorText();
        ASSERT_EQ(pw->cSegments, 1u);
        EXPECT_EQ(Micros(pw->aseg[0].rtStart), Micros(kT0 + 10.01));
        ASSERT_EQ(pw->aseg[0].cSamples, 1000u);  // 10.01 .. 20.00
        EXPECT_EQ(std::vector<LONG>(pw->aseg[0].alSamples, pw->aseg[0].alSamples + 1000),
                  std::vector<LONG>(runs[0].s.begin() + 1001, runs[0].s.begin() + 2001));
        IoFreeWave(pw);
        // This window lies wholly in the gap between +59.99 and +63.00. Finding no samples is an
        // error code of its own with a null result, not a wave without segments.
        EXPECT_EQ(IoReadStore(path.c_str(), kT0 + 61.0, kT0 + 62.5, nullptr, &pw), IO_ERR_NODATA);
        EXPECT_EQ(pw, nullptr);
        std::remove(path.c_str());
    }
}

// Damaged stores: a clear failure naming the file, never a crash or a partial result.
TEST(MiniSeedExport, DamagedStoresFailWithTheirName)
{
    ScratchDir dir;
    std::vector<Span> runs = TwoRuns(6);
    // The longer remainders are still recognised as a store and fail with IO_ERR_STORE. With only
    // 20 bytes left the file is not accepted as any store and gives IO_ERR_OPEN, the same code as
    // the text file at the end.
    struct {
        Kind kind;
        size_t keep;  // bytes kept of the file
        ULONG rc;
    } cases[] = {{Kind::XRing, 40000, IO_ERR_STORE}, {Kind::Packets43, 30000, IO_ERR_STORE}, {Kind::XRing, 20, IO_ERR_OPEN}};
    for (const auto& c : cases) {
        std::string path = MakeStore(dir, c.kind, runs);
        // resize_file would lengthen a shorter file with zeros, so keep must stay below the size
        // of the store that MakeStore writes.
        std::filesystem::resize_file(path, c.keep);
        IOWAVE* pw = nullptr;
        ULONG rc = IoReadStore(path.c_str(), 0.0, 4e9, nullptr, &pw);
        EXPECT_EQ(rc, c.rc) << "kept " << c.keep << ": " << IoGetErrorText();
        EXPECT_EQ(pw, nullptr);
        // rfind with position 0 can match only at the very start, so this asks whether the text
        // begins with the path.
        EXPECT_EQ(std::string(IoGetErrorText()).rfind(path + ": ", 0), 0u) << IoGetErrorText();
        std::remove(path.c_str());
    }
    std::string text = dir.Write("notes.txt", "not a store at all, just some words\n");
    IOWAVE* pw = nullptr;
    EXPECT_EQ(IoReadStore(text.c_str(), 0.0, 4e9, nullptr, &pw), IO_ERR_OPEN);
    EXPECT_NE(std::string(IoGetErrorText()).find("not a packet ring, X-block ring or Y-file"), std::string::npos);
}

TEST(MiniSeedExport, RefusesWhatMiniSeed2CannotHold)
{
    IOSEGMENT seg{kT0, 100.0, 0, nullptr};
    LONG v[3] = {1, 2, 3};
    seg.cSamples = 3;
    seg.alSamples = v;
    IOWAVE w{};
    qel::CopyBounded(w.szNetwork, sizeof w.szNetwork, "XX");
    // Eight characters, while a miniSEED 2 header has room for five in its station field.
    qel::CopyBounded(w.szStation, sizeof w.szStation, "LONGNAME");
    w.cSegments = 1;
    w.aseg = &seg;
    FILE* f = std::tmpfile();
    EXPECT_EQ(IoWriteMiniSeed(&w, IO_ENC_STEIM2, 4096, f, nullptr), IO_ERR_ARGUMENT);
    qel::CopyBounded(w.szStation, sizeof w.szStation, "STA");
    // One length below and one above the range exported elsewhere in these tests, and 300, which
    // is not a power of two; miniSEED 2 stores the length as an exponent of two.
    for (ULONG reclen : {128u, 300u, 16384u}) EXPECT_EQ(IoWriteMiniSeed(&w, IO_ENC_STEIM2, reclen, f, nullptr), IO_ERR_ARGUMENT);
    // 4 is the SEED code for 32-bit floats, and the samples here are integers.
    EXPECT_EQ(IoWriteMiniSeed(&w, 4, 4096, f, nullptr), IO_ERR_ARGUMENT);
    EXPECT_EQ(IoWriteMiniSeed(nullptr, IO_ENC_STEIM2, 4096, f, nullptr), IO_ERR_ARGUMENT);
    // A difference beyond 30 bits does not fit Steim-2; the text says so.
    v[1] = 0x7FFFFFFF;
    // The first difference is 2147483646, far outside the 30-bit range of Steim-2. The second is
    // -4294967294, which is 2 modulo 2^32, so in 32-bit arithmetic both fit the full-word
    // differences of Steim-1 and the same samples are accepted there.
    v[2] = -0x7FFFFFFF;
    EXPECT_EQ(IoWriteMiniSeed(&w, IO_ENC_STEIM2, 512, f, nullptr), IO_ERR_ENCODE);
    EXPECT_NE(std::string(IoGetErrorText()).find("XX.STA"), std::string::npos) << IoGetErrorText();
    EXPECT_EQ(IoWriteMiniSeed(&w, IO_ENC_STEIM1, 512, f, nullptr), 0u) << IoGetErrorText();
    std::fclose(f);
}

// ----- import ----------------------------------------------------------------------------------

struct RoundTripCase {
    // The source is one of the test's own store kinds, while into is the library's IO_STORE_
    // number for the store that the import creates.
    const char* name;
    Kind from;
    ULONG into;
    ULONG encoding;
    ULONG reclen;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Export, import into a new store, export again: the same bytes, so the same samples and times.
TEST_P(RoundTrip, ExportImportExportGivesTheSameRecords)
{
    const RoundTripCase& c = GetParam();
    ScratchDir dir;
    std::vector<Span> runs = TwoRuns(21);
    std::string path = MakeStore(dir, c.from, runs);
    IOWAVE* pw = nullptr;
    // Packet rings hold no network code, so "QL" is supplied here and again at the second read.
    // With different codes the two exports could not be equal.
    ASSERT_EQ(IoReadStore(path.c_str(), 0.0, 4e9, "QL", &pw), 0u) << IoGetErrorText();
    std::string first = ExportBytes(pw, c.encoding, c.reclen);
    IoFreeWave(pw);

    IOWAVE* pin = nullptr;
    ASSERT_EQ(IoReadMiniSeed(first.data(), ULONG(first.size()), "first.mseed", &pin), 0u) << IoGetErrorText();
    // All records belong to one channel, so the list must have one entry.
    ASSERT_EQ(pin->pNext, nullptr);
    ULONG written = 0;
    ASSERT_EQ(IoWriteStore(pin, dir.File("again").c_str(), c.into, 0, &written), 0u) << IoGetErrorText();
    // The count is in samples, not records: 6000 + 2400 = 8400.
    EXPECT_EQ(written, runs[0].s.size() + runs[1].s.size());
    IoFreeWave(pin);

    ASSERT_EQ(IoReadStore(dir.File("again").c_str(), 0.0, 4e9, "QL", &pw), 0u) << IoGetErrorText();
    std::string second = ExportBytes(pw, c.encoding, c.reclen);
    IoFreeWave(pw);
    EXPECT_EQ(second.size(), first.size());
    // Compared as a plain condition so that a failure prints the message and not two dumps of
    // binary data.
    EXPECT_TRUE(second == first) << "the second export differs from the first";
}

INSTANTIATE_TEST_SUITE_P(
    Stores, RoundTrip,
    ::testing::Values(RoundTripCase{"XRingToXRing", Kind::XRing, IO_STORE_XRING, IO_ENC_STEIM2, 4096},
                      RoundTripCase{"XRingToPackets", Kind::XRing, IO_STORE_PACKETS, IO_ENC_STEIM1, 512},
                      RoundTripCase{"PacketsToPackets", Kind::Packets43, IO_STORE_PACKETS, IO_ENC_INT32, 1024},
                      RoundTripCase{"PacketsToXRing", Kind::Packets44, IO_STORE_XRING, IO_ENC_STEIM2, 256}),
    [](const auto& info) { return std::string(info.param.name); });

// Makes an IOWAVE for import tests by exporting the runs and reading the bytes back. The result
// comes from the library and is released by the caller with IoFreeWave. The samples pass through
// Steim-2, so their differences must fit 30 bits.
IOWAVE* WaveOf(const std::vector<Span>& runs, const char* sta = "TEST")
{
    std::string bytes;
    // Room for four segments; the loop does not check, so callers must not pass more runs than
    // that.
    IOSEGMENT segs[4] = {};
    for (size_t i = 0; i < runs.size(); ++i)
        segs[i] = IOSEGMENT{runs[i].t0, runs[i].rate, ULONG(runs[i].s.size()), const_cast<LONG*>(runs[i].s.data())};
    // Lives on the stack and borrows the samples of the runs, so this one must not go to
    // IoFreeWave.
    IOWAVE w{};
    qel::CopyBounded(w.szNetwork, 9, "QL");
    qel::CopyBounded(w.szStation, 9, sta);
    qel::CopyBounded(w.szLocation, 9, "00");
    qel::CopyBounded(w.szChannel, 9, "HHZ");
    w.cSegments = ULONG(runs.size());
    w.aseg = segs;
    bytes = ExportBytes(&w, IO_ENC_STEIM2, 512);
    IOWAVE* pw = nullptr;
    EXPECT_EQ(IoReadMiniSeed(bytes.data(), ULONG(bytes.size()), "wave", &pw), 0u) << IoGetErrorText();
    return pw;
}

// Appending to a store of the same channel continues it; another channel or samples that do not
// come after the newest stored one are refused, and the store keeps what it held.
TEST(MiniSeedImport, AppendsToTheSameChannelAndRefusesOthers)
{
    ScratchDir dir;
    std::vector<LONG> s = qeltest::Walk(4000, 8);
    std::vector<Span> a = {Span{kT0, 100.0, {s.begin(), s.begin() + 2000}}};
    // The first half ends at +19.99, so this one starts exactly one sample later and can join
    // without a tear.
    std::vector<Span> b = {Span{kT0 + 20.0, 100.0, {s.begin() + 2000, s.end()}}};
    for (ULONG kind : {ULONG(IO_STORE_XRING), ULONG(IO_STORE_PACKETS)}) {
        std::string path = dir.File("s" + std::to_string(kind));
        IOWAVE* pa = WaveOf(a);
        IOWAVE* pb = WaveOf(b);
        // Has the times of pb, which would fit after the stored samples. Only the station can
        // therefore cause the refusal.
        IOWAVE* pother = WaveOf(b, "OTHER");
        // The first write creates the store; the later ones find it at the same path and append.
        // The wave is left intact by the call, so pa is used again below and freed at the end.
        ASSERT_EQ(IoWriteStore(pa, path.c_str(), kind, 0, nullptr), 0u) << IoGetErrorText();
        std::string before = ScratchDir::Read(path);
        EXPECT_EQ(IoWriteStore(pother, path.c_str(), kind, 0, nullptr), IO_ERR_CHANNEL);
        EXPECT_NE(std::string(IoGetErrorText()).find("OTHER"), std::string::npos) << IoGetErrorText();
        EXPECT_EQ(IoWriteStore(pa, path.c_str(), kind, 0, nullptr), IO_ERR_OVERLAP);
        EXPECT_TRUE(ScratchDir::Read(path) == before) << "a refused import changed the store";
        // Comes after both refusals, which also shows that they left the store able to take more
        // data.
        ASSERT_EQ(IoWriteStore(pb, path.c_str(), kind, 0, nullptr), 0u) << IoGetErrorText();
        IOWAVE* pw = nullptr;
        ASSERT_EQ(IoReadStore(path.c_str(), 0.0, 4e9, nullptr, &pw), 0u) << IoGetErrorText();
        ASSERT_EQ(pw->cSegments, 1u) << "the appended samples continue the stored ones";
        EXPECT_EQ(Micros(pw->aseg[0].rtStart), Micros(kT0));
        EXPECT_EQ(std::vector<LONG>(pw->aseg[0].alSamples, pw->aseg[0].alSamples + pw->aseg[0].cSamples), s);
        IoFreeWave(pw);
        IoFreeWave(pa);
        IoFreeWave(pb);
        IoFreeWave(pother);
    }
}

TEST(MiniSeedImport, PacketsRefuseARateTheDigitiserTableLacks)
{
    ScratchDir dir;
    // 33 Hz is refused by the packet store alone. The X-block ring below takes the same wave, so
    // the refusal concerns the store's format and not the data.
    std::vector<Span> r = {Span{kT0, 33.0, qeltest::Walk(100, 1)}};
    IOWAVE* pw = WaveOf(r);
    EXPECT_EQ(IoWriteStore(pw, dir.File("p").c_str(), IO_STORE_PACKETS, 0, nullptr), IO_ERR_RATE);
    EXPECT_EQ(IoWriteStore(pw, dir.File("x").c_str(), IO_STORE_XRING, 0, nullptr), 0u) << IoGetErrorText();
    IoFreeWave(pw);
}

// Records of several channels in one input come out as one IOWAVE per channel.
TEST(MiniSeedImport, SeveralChannelsInOneInput)
{
    std::vector<Span> r = {Span{kT0, 100.0, qeltest::Walk(1500, 4)}};
    IOWAVE* pa = WaveOf(r, "AAA");
    IOWAVE* pb = WaveOf(r, "BBB");
    // The channel, the record length and the encoding all change within the input, and the AAA
    // records come twice around those of BBB. The reader must gather records by channel, whatever
    // their order, and list the channels as they first appear.
    std::string bytes = ExportBytes(pa, IO_ENC_STEIM1, 512) + ExportBytes(pb, IO_ENC_INT32, 256) + ExportBytes(pa, IO_ENC_STEIM1, 512);
    IOWAVE* pw = nullptr;
    ASSERT_EQ(IoReadMiniSeed(bytes.data(), ULONG(bytes.size()), "mix", &pw), 0u) << IoGetErrorText();
    ASSERT_NE(pw->pNext, nullptr);
    EXPECT_STREQ(pw->szStation, "AAA");
    EXPECT_STREQ(pw->pNext->szStation, "BBB");
    EXPECT_EQ(pw->cSegments, 2u) << "the repeated records overlap the first ones: a segment of their own";
    EXPECT_EQ(pw->pNext->aseg[0].cSamples, 1500u);
    IoFreeWave(pw);
    IoFreeWave(pa);
    IoFreeWave(pb);
}

// One way to spoil good records. damage edits the bytes in place and is a plain function pointer,
// so the lambdas in the table cannot capture anything.
struct BadCase {
    const char* name;
    void (*damage)(std::string&);
    ULONG rc;
    const char* text;  // part of the failure text
};

class DamagedInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(DamagedInput, FailsWithTheFileTheRecordAndTheReason)
{
    std::vector<Span> r = {Span{kT0, 100.0, qeltest::Walk(3000, 9)}};
    IOWAVE* pw = WaveOf(r);
    std::string bytes = ExportBytes(pw, IO_ENC_STEIM2, 512);
    IoFreeWave(pw);
    GetParam().damage(bytes);
    // Reset because the wave it pointed to is freed. The check below then shows that a failed read
    // hands out no partial result.
    pw = nullptr;
    EXPECT_EQ(IoReadMiniSeed(bytes.data(), ULONG(bytes.size()), "day.mseed", &pw), GetParam().rc);
    EXPECT_EQ(pw, nullptr);
    std::string text = IoGetErrorText();
    EXPECT_EQ(text.rfind("day.mseed: ", 0), 0u) << text;
    EXPECT_NE(text.find(GetParam().text), std::string::npos) << text;
}

// Each record has 512 bytes, so 512 + n is byte n of the second one. Bytes 30 and 31 hold the
// big-endian sample count; blockette 1000 starts at 48, with the encoding at 52 and the length
// exponent at 54. Truncated keeps two records and 300 bytes of the third, so the wave must fill at
// least three. In the INT32 case 200 samples would need 800 bytes.
INSTANTIATE_TEST_SUITE_P(
    Records, DamagedInput,
    ::testing::Values(BadCase{"Truncated", [](std::string& b) { b.resize(512 * 2 + 300); }, IO_ERR_FORMAT, "record 3 at byte 1024: truncated"},
                      BadCase{"Garbage", [](std::string& b) { b.replace(512, 64, std::string(64, 'x')); }, IO_ERR_FORMAT, "record 2 at byte 512"},
                      BadCase{"AbsurdSampleCount", [](std::string& b) { b[512 + 30] = char(0xFF); b[512 + 31] = char(0xFF); }, IO_ERR_FORMAT,
                              "65535 samples cannot fit"},
                      BadCase{"CountDisagreesWithFrames", [](std::string& b) { b[512 + 31] = char(b[512 + 31] - 7); }, IO_ERR_FORMAT,
                              "record 2 at byte 512"},
                      // libmseed's INT32 decoder trusts the count and reads past the record.
                      BadCase{"Int32CountBeyondTheRecord", [](std::string& b) { b[52] = IO_ENC_INT32; b[30] = 0; b[31] = char(200); },
                              IO_ERR_FORMAT, "record 1 at byte 0: 200 samples cannot fit into 512 bytes"},
                      BadCase{"FloatSamples", [](std::string& b) { b[52] = 4; }, IO_ERR_FORMAT, "floating-point samples"},
                      BadCase{"RecordLengthExponent", [](std::string& b) { b[48 + 6] = 31; }, IO_ERR_FORMAT, "record 1 at byte 0"},
                      BadCase{"Empty", [](std::string& b) { b.clear(); }, IO_ERR_NODATA, "no miniSEED record"}),
    [](const auto& info) { return std::string(info.param.name); });

// ----- miniSEED 3 --------------------------------------------------------------------------------

std::string Export3Bytes(const IOWAVE* pw, ULONG enc, ULONG reclen)
{
    // Works like ExportBytes, but returns no record count: miniSEED 3 records vary in length, so
    // callers step through them by the lengths in their headers.
    char* buf = nullptr;
    size_t cb = 0;
    FILE* f = open_memstream(&buf, &cb);
    ULONG rc = IoWriteMiniSeed3(pw, enc, reclen, f, nullptr);
    std::fclose(f);
    std::string s(buf, cb);
    std::free(buf);
    EXPECT_EQ(rc, 0u) << IoGetErrorText();
    return s;
}

// Here reclen is an upper limit for a record, not its exact size as in ExportCase.
struct V3Case {
    const char* name;
    ULONG encoding;
    ULONG reclen;
};
class MiniSeed3 : public ::testing::TestWithParam<V3Case> {};

// Out as miniSEED 3 and in again: the stored samples and microsecond times; records no longer
// than asked, each with its CRC, mixed with miniSEED 2 records of another channel.
TEST_P(MiniSeed3, RecordsReadBackAsStored)
{
    const V3Case& c = GetParam();
    ScratchDir dir;
    std::vector<Span> runs = TwoRuns(41);
    runs[0].t0 += 0.000047;
    ASSERT_TRUE(qeltest::MakeXRing(dir.File("x"), runs));
    IOWAVE* pw = nullptr;
    ASSERT_EQ(IoReadStore(dir.File("x").c_str(), 0.0, 4e9, nullptr, &pw), 0u) << IoGetErrorText();
    std::string v3 = Export3Bytes(pw, c.encoding, c.reclen);
    // Renaming the loaded wave gives a second channel with the same samples, whose miniSEED 2
    // records follow directly on the miniSEED 3 ones.
    qel::CopyBounded(pw->szStation, 9, "OTHER");
    std::string mixed = v3 + ExportBytes(pw, IO_ENC_STEIM2, 512);
    IoFreeWave(pw);
    size_t records = 0;
    for (size_t off = 0; off + 40 <= v3.size(); ++records) {
        const UCHAR* p = reinterpret_cast<const UCHAR*>(v3.data() + off);
        ASSERT_EQ(std::string(v3, off, 3), std::string("MS\x03", 3));
        // A record is 40 fixed bytes, the identifier, the extra headers and the data, with the
        // three lengths at bytes 33, 34 and 36, little-endian. The identifier checked below has 21
        // characters, so without extra headers the data would begin at byte 61.
        size_t len = 40 + p[33] + qel::LoadLE16(p + 34) + qel::LoadLE32(p + 36);
        EXPECT_LE(len, c.reclen);
        EXPECT_EQ(std::string(v3, off + 40, p[33]), "FDSN:QL_TEST_00_H_H_Z");
        off += len;
    }
    // Two runs need at least two records; more than that shows that a run was split and had to be
    // joined again on import.
    EXPECT_GT(records, 2u);
    IOWAVE* in = nullptr;
    ASSERT_EQ(IoReadMiniSeed(mixed.data(), ULONG(mixed.size()), "mixed", &in), 0u) << IoGetErrorText();
    ASSERT_EQ(in->cSegments, 2u);
    ASSERT_NE(in->pNext, nullptr);
    EXPECT_STREQ(in->pNext->szStation, "OTHER");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Micros(in->aseg[i].rtStart), Micros(runs[i].t0));
        EXPECT_EQ(std::vector<LONG>(in->aseg[i].alSamples, in->aseg[i].alSamples + in->aseg[i].cSamples), runs[i].s);
    }
    IoFreeWave(in);
    // One flipped bit anywhere in a record: its CRC no longer holds.
    v3[100] = char(v3[100] ^ 0x10);
    EXPECT_EQ(IoReadMiniSeed(v3.data(), ULONG(v3.size()), "v3.mseed", &in), IO_ERR_FORMAT);
    EXPECT_NE(std::string(IoGetErrorText()).find("record 1 at byte 0: miniSEED 3: CRC-32C"), std::string::npos) << IoGetErrorText();
}

INSTANTIATE_TEST_SUITE_P(Encodings, MiniSeed3,
                         ::testing::Values(V3Case{"Steim2_4096", IO_ENC_STEIM2, 4096}, V3Case{"Steim1_512", IO_ENC_STEIM1, 512},
                                           V3Case{"Int32_1024", IO_ENC_INT32, 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// The CRC-32C of the check string of the Castagnoli polynomial.
TEST(MiniSeed3Crc, CheckValue)
{
    IOWAVE* pw = nullptr;
    std::vector<Span> r = {Span{kT0, 100.0, {1, 2, 3}}};
    pw = WaveOf(r);
    // Three samples fit into one record, so v3 is exactly that record. The loop below runs over
    // the whole string and would give a wrong CRC if a second one followed.
    std::string v3 = Export3Bytes(pw, IO_ENC_INT32, 256);
    IoFreeWave(pw);
    // Recompute the record's CRC with the field zeroed, bitwise, and compare with the stored one.
    std::string rec = v3;
    uint32_t stored = qel::LoadLE32(rec.data() + 28);
    // The CRC at bytes 28 to 31 is computed as if its own field were zero, so the stored value is
    // saved first and then cleared in the copy.
    qel::StoreLE32(rec.data() + 28, 0);
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char ch : rec) {
        crc ^= ch;
        // The bit-reflected form: the lowest bit is taken first and the reversed polynomial is
        // applied on the way right. The start value of all ones and the final inversion belong to
        // CRC-32C too.
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    }
    EXPECT_EQ(~crc, stored);
    crc = 0xFFFFFFFFu;
    // Runs the same loop over the standard check string, whose CRC-32C is known. A mistake shared
    // by this loop and the library would pass the comparison above but not this one.
    for (unsigned char ch : std::string("123456789")) {
        crc ^= ch;
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    }
    EXPECT_EQ(~crc, 0xE3069283u) << "the bitwise reference itself";
}

TEST(MiniSeedImport, AMissingFileIsNamed)
{
    IOWAVE* pw = nullptr;
    EXPECT_EQ(IoReadMiniSeedFile("/nonexistent/day.mseed", &pw), IO_ERR_OPEN);
    EXPECT_NE(std::string(IoGetErrorText()).find("/nonexistent/day.mseed"), std::string::npos);
    // A null buffer with a nonzero length is a wrong argument, told apart from the files that
    // cannot be opened before and after it.
    EXPECT_EQ(IoReadMiniSeed(nullptr, 10, "x", &pw), IO_ERR_ARGUMENT);
    EXPECT_EQ(IoReadStore("/nonexistent/ring", 0, 1, nullptr, &pw), IO_ERR_OPEN);
}

}  // namespace
