// miniSEED through libqelio against libmseed on its own, on one day of a 100 Hz channel:
// export (IoWriteMiniSeed) against msr_pack of the same samples into the same Steim-2 records,
// import (IoReadMiniSeed: records found, joined into segments, decoded) against msr_unpack of
// every record.
#include "bench/ratio.h"
#include "include/qelio.h"

#include <libmseed.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Compares two libraries on one shared set of samples, built on first use and kept for the whole
// process. Exports write to a common /dev/null stream, so both pay for the same kind of output.
// Imports start from one in-memory record stream that IoWriteMiniSeed made from those samples. The
// main function raises the memory limits first, then passes pairs of benchmark names with their
// least ratio to the shared runner.
constexpr ULONG kDay = 100 * 86400;
constexpr double kT0 = 1700000000.0;

// A seismogram: microseism-like sines, a slow drift and noise.
const std::vector<LONG>& Day()
{
    static const std::vector<LONG> s = [] {
        std::vector<LONG> v(kDay);
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0.0, 40.0);
        for (ULONG i = 0; i < kDay; ++i) {
            double t = i / 100.0;
            // The slow product of sines makes the second wave swell and fade, and the drift
            // reaches about 17,280 by the last sample. The fixed seed repeats the noise from run
            // to run.
            v[i] = LONG(std::lround(2000 * std::sin(t * 0.9) + 700 * std::sin(t * 6.1) * std::sin(t * 0.01) + 0.002 * i + noise(rng)));
        }
        return v;
    }();
    return s;
}

// The returned wave points to the caller's seg, so seg must outlive it. The samples are the shared
// array itself and not a copy, so a write through them would change the input of later benchmarks.
IOWAVE Wave(IOSEGMENT& seg)
{
    seg = IOSEGMENT{kT0, 100.0, kDay, const_cast<LONG*>(Day().data())};
    IOWAVE w{};
    std::strcpy(w.szNetwork, "XX");
    std::strcpy(w.szStation, "DEMO");
    std::strcpy(w.szLocation, "00");
    std::strcpy(w.szChannel, "HHZ");
    w.chQuality = 'D';
    w.cSegments = 1;
    w.aseg = &seg;
    return w;
}

FILE* Sink()
{
    static FILE* f = std::fopen("/dev/null", "wb");
    return f;
}

// msr_pack hands over each finished record here, which gives libmseed an output cost to match the
// other exporter.
void ToSink(char* record, int cb, void*) { std::fwrite(record, 1, size_t(cb), Sink()); }

const std::vector<char>& Records()
{
    static const std::vector<char> r = [] {
        IOSEGMENT seg;
        IOWAVE w = Wave(seg);
        char* buf = nullptr;
        size_t cb = 0;
        FILE* f = open_memstream(&buf, &cb);
        IoWriteMiniSeed(&w, IO_ENC_STEIM2, 4096, f, nullptr);
        // Closing the stream brings buf and cb up to date, so both may be read only after it. The
        // buffer then belongs to this function, which copies and frees it.
        std::fclose(f);
        std::vector<char> v(buf, buf + cb);
        std::free(buf);
        return v;
    }();
    return r;
}

void BM_ExportSteim2_Qel(benchmark::State& st)
{
    IOSEGMENT seg;
    IOWAVE w = Wave(seg);
    for (auto _ : st) {
        ULONG n = 0;
        if (IoWriteMiniSeed(&w, IO_ENC_STEIM2, 4096, Sink(), &n)) st.SkipWithError(IoGetErrorText());
        benchmark::DoNotOptimize(n);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kDay);
}

void BM_ExportSteim2_Libmseed(benchmark::State& st)
{
    for (auto _ : st) {
        MSRecord* msr = msr_init(nullptr);
        std::strcpy(msr->network, "XX");
        std::strcpy(msr->station, "DEMO");
        std::strcpy(msr->location, "00");
        std::strcpy(msr->channel, "HHZ");
        msr->dataquality = 'D';
        msr->reclen = 4096;
        msr->encoding = DE_STEIM2;
        msr->byteorder = 1;
        msr->sampletype = 'i';
        // libmseed counts time in ticks of 1/HPTMODULUS second. kT0 is a whole number of seconds,
        // so the cast loses nothing.
        msr->starttime = int64_t(kT0) * HPTMODULUS;
        msr->samprate = 100.0;
        msr->datasamples = const_cast<LONG*>(Day().data());
        msr->numsamples = kDay;
        int64_t packed = 0;
        // The 1 is the flush flag: without it, samples that do not fill a last record would stay
        // unpacked.
        msr_pack(msr, ToSink, nullptr, &packed, 1, 0);
        // msr_free also frees the sample buffer, and this one belongs to the static vector, so it
        // has to be detached first.
        msr->datasamples = nullptr;
        msr_free(&msr);
        benchmark::DoNotOptimize(packed);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kDay);
}

void BM_ImportSteim2_Qel(benchmark::State& st)
{
    const std::vector<char>& r = Records();
    for (auto _ : st) {
        IOWAVE* pw = nullptr;
        if (IoReadMiniSeed(r.data(), ULONG(r.size()), "day", &pw)) st.SkipWithError(IoGetErrorText());
        // Indexing the last sample in the first segment relies on the import joining the whole day
        // into one segment.
        benchmark::DoNotOptimize(pw->aseg[0].alSamples[kDay - 1]);
        IoFreeWave(pw);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kDay);
}

void BM_ImportSteim2_Libmseed(benchmark::State& st)
{
    // msr_unpack takes a non-const record pointer, so it gets a copy of the shared stream, made
    // before timing starts.
    std::vector<char> r = Records();
    for (auto _ : st) {
        MSRecord* msr = nullptr;
        int64_t n = 0;
        for (size_t off = 0; off < r.size(); off += 4096) {
            // The same msr is reused for each record and freed once after the loop. The 1 asks for
            // the samples to be decoded, not just the header.
            if (msr_unpack(&r[off], 4096, &msr, 1, 0) != MS_NOERROR) st.SkipWithError("msr_unpack failed");
            n += msr->numsamples;
        }
        msr_free(&msr);
        benchmark::DoNotOptimize(n);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kDay);
}

// libmseed building the same result, the day's samples in one trace: its trace group joins the
// unpacked records (and, like IoReadMiniSeed, touches a day-long sample array).
void BM_ImportSteim2_LibmseedTraceGroup(benchmark::State& st)
{
    std::vector<char> r = Records();
    for (auto _ : st) {
        MSRecord* msr = nullptr;
        MSTraceGroup* mstg = mst_initgroup(nullptr);
        for (size_t off = 0; off < r.size(); off += 4096) {
            if (msr_unpack(&r[off], 4096, &msr, 1, 0) != MS_NOERROR) st.SkipWithError("msr_unpack failed");
            // The two -1.0 values select libmseed's default tolerances for time and sample rate
            // when it decides whether a record continues a trace.
            mst_addmsrtogroup(mstg, msr, 1, -1.0, -1.0);
        }
        benchmark::DoNotOptimize(mstg->traces->numsamples);
        mst_freegroup(&mstg);
        msr_free(&msr);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kDay);
}

BENCHMARK(BM_ExportSteim2_Qel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportSteim2_Libmseed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportSteim2_Qel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportSteim2_Libmseed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportSteim2_LibmseedTraceGroup)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // At four bytes a sample the day takes 34,560,000 bytes. The limits are set before any
    // benchmark runs.
    MemSetLimits(0xF0000000u, 0xFFFFFFFFu, FALSE);  // a day of samples is beyond the default 10 MB
    // Goal: each qel path at most 1.2x libmseed's time, a ratio of at least 1/1.2.
    return qelbench::RunWithRatios(argc, argv,
                                   {{"BM_ExportSteim2_Qel", "BM_ExportSteim2_Libmseed", 1.0 / 1.2},
                                    {"BM_ImportSteim2_Qel", "BM_ImportSteim2_Libmseed", 1.0 / 1.2},
                                    {"BM_ImportSteim2_Qel", "BM_ImportSteim2_LibmseedTraceGroup", 1.0 / 1.2}},
                                   nullptr);
}
