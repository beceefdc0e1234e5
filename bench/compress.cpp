// Byte-stream compression speed and ratio, against zlib at level 1 and LZ4, compressed in 64 KiB
// chunks as a store would: /0 32-bit samples of a smooth signal (a few sines plus noise), /1
// English text (the licence texts the system ships), /2 32-bit samples of a realistic seismogram
// (microseism, local and digitiser noise, earthquakes).
#include "bench/ratio.h"
#include "bench/seismogram.h"
#include "qelacq.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <random>
#include <string>
#include <vector>

#ifdef QEL_BENCH_HAVE_ZLIB_LZ4
#include <lz4.h>
#include <zlib.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
// Measures compression and decompression of three corpora by CmpCompressBuffer and, when
// QEL_BENCH_HAVE_ZLIB_LZ4 is defined, by zlib and LZ4 as well. Make splits a corpus into chunks,
// compresses them with the coders and keeps the results with their total sizes. The compression
// benchmarks work on the raw chunks again, the decompression ones on the kept results. A corpus is
// built on first use and then shared, so the benchmarks see the same bytes. The main function
// pairs benchmark names and hands them over with callbacks that report the sizes.
constexpr size_t kChunk = 64 * 1024;

// A seismogram of 32-bit little-endian samples: a few sines plus noise.
Bytes SampleData()
{
    // The fixed seed makes the signal the same from run to run, so sizes and speeds can be
    // compared.
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, 6);
    Bytes b;
    // 256 Ki samples of 4 bytes make 1 MiB, which is 16 full chunks.
    for (size_t i = 0; i < 256 * 1024; ++i) {
        double t = double(i) * 0.01;
        int32_t v = int32_t(std::lround(1500 * std::sin(t * 0.9) + 300 * std::sin(t * 7.1) + noise(rng)));
        // The shifts put the low byte first whatever the host's order: -2 becomes FE FF FF FF.
        for (int k = 0; k < 4; ++k) b.push_back(uint8_t(uint32_t(v) >> (8 * k)));
    }
    return b;
}

// The seismogram as 32-bit little-endian samples.
Bytes SeismogramData()
{
    Bytes b;
    for (int32_t v : qelbench::Seismogram(256 * 1024))
        for (int k = 0; k < 4; ++k) b.push_back(uint8_t(uint32_t(v) >> (8 * k)));
    return b;
}

// The licence texts of the system, or made-up sentences where there are none.
Bytes TextData()
{
    Bytes b;
    const char* dir = "/usr/share/common-licenses";
    if (DIR* d = opendir(dir)) {
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
        // readdir returns names in no particular order. Sorting them fixes the order of the texts,
        // and with it the chunk contents and the ratio.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            FILE* f = std::fopen((std::string(dir) + "/" + n).c_str(), "rb");
            if (!f) continue;
            char buf[8192];
            size_t got;
            while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + got);
            std::fclose(f);
        }
    }
    // With less than one full chunk of text, sentences are added after whatever was read until
    // there are at least 256 KiB.
    if (b.size() < 64 * 1024) {
        static const char* words[] = {"the", "station", "recorded", "a", "small", "event", "at", "dawn",
                                      "and", "picks", "were", "made", "on", "three", "channels", "of"};
        std::mt19937 rng(3);
        while (b.size() < 256 * 1024) {
            // The modulus must equal the number of entries in words, which is 16.
            const char* w = words[rng() % 16];
            b.insert(b.end(), w, w + std::strlen(w));
            b.push_back(rng() % 11 ? ' ' : '\n');
        }
    }
    return b;
}

// One input with its compressed forms. Entry k of a chunk vector belongs to the input bytes from k
// * kChunk on, so the chunks must be kept in input order. The totals of coders that are not built
// in stay 0.
struct Corpus {
    const char* name;
    Bytes data;
    std::vector<Bytes> qel, zlib, lz4;  // compressed chunks
    size_t cQel = 0, cZlib = 0, cLz4 = 0;
};

// One hash table serves all calls, so its allocation is not part of the measured time. It is
// shared state without a lock: the benchmarks have to run on one thread.
std::vector<const BYTE*>& Hash()
{
    static std::vector<const BYTE*> h(CMP_HASH_ENTRIES);
    return h;
}

size_t QelCompress(const uint8_t* p, size_t n, Bytes& out)
{
    // The table holds pointers into the input. Clearing it keeps entries of an earlier chunk or
    // corpus out of this one, so chunks are compressed independently. The clearing counts towards
    // the measured time.
    std::fill(Hash().begin(), Hash().end(), nullptr);
    out.resize(n);
    ULONG cb = 0;
    CmpCompressBuffer(p, ULONG(n), Hash().data(), CMP_HASH_ENTRIES, out.data(), &cb);
    // The buffer starts at the input's size and is cut to the length reported in cb. A result that
    // is not shorter than the input is treated by the callers as a stored chunk.
    out.resize(cb);
    return cb;
}

#ifdef QEL_BENCH_HAVE_ZLIB_LZ4
// Keeps one deflate and one inflate stream for the whole run. They are set up once and merely
// reset for a chunk, so the timings leave out zlib's allocation of its state.
struct Zlib {
    z_stream d{}, i{};
    Zlib()
    {
        deflateInit(&d, 1);
        inflateInit(&i);
    }
    ~Zlib()
    {
        deflateEnd(&d);
        inflateEnd(&i);
    }
    size_t Compress(const uint8_t* p, size_t n, Bytes& out)
    {
        // With deflateBound bytes of room a single deflate call with Z_FINISH can complete the
        // stream, so no output loop is needed.
        out.resize(deflateBound(&d, uLong(n)));
        deflateReset(&d);
        d.next_in = const_cast<Bytef*>(p);
        d.avail_in = uInt(n);
        d.next_out = out.data();
        d.avail_out = uInt(out.size());
        deflate(&d, Z_FINISH);
        // avail_out holds the room left over, so the difference is the compressed length.
        out.resize(out.size() - d.avail_out);
        return out.size();
    }
    // Returns the number of bytes produced. The room must hold a whole chunk, because the output
    // is expected from one call.
    size_t Decompress(const Bytes& in, uint8_t* out, size_t room)
    {
        inflateReset(&i);
        i.next_in = const_cast<Bytef*>(in.data());
        i.avail_in = uInt(in.size());
        i.next_out = out;
        i.avail_out = uInt(room);
        inflate(&i, Z_FINISH);
        return room - i.avail_out;
    }
};
Zlib& Z()
{
    static Zlib z;
    return z;
}
#endif

Corpus Make(const char* name, Bytes data)
{
    Corpus c{name, std::move(data), {}, {}, {}};
    Bytes out(kChunk);
    for (size_t at = 0; at < c.data.size(); at += kChunk) {
        // The last chunk may be shorter: 150000 bytes give chunks of 65536, 65536 and 18928.
        const size_t n = std::min(kChunk, c.data.size() - at);
        Bytes q;
        c.cQel += QelCompress(&c.data[at], n, q);
        c.qel.push_back(q);
        // Every chunk must come back whole before its speed means anything.
        ULONG cb = 0;
        // Only a chunk that shrank is decompressed and compared. One with q.size() >= n counts as
        // stored, by the same test as in BM_CmpDecompressBuffer, and the two must stay alike.
        if (q.size() < n && (CmpDecompressBuffer(q.data(), ULONG(q.size()), out.data(), &cb) != 0 || cb != n ||
                             std::memcmp(out.data(), &c.data[at], n) != 0)) {
            std::fprintf(stderr, "%s: chunk at %zu does not round-trip\n", name, at);
            std::exit(1);
        }
#ifdef QEL_BENCH_HAVE_ZLIB_LZ4
        Bytes z;
        c.cZlib += Z().Compress(&c.data[at], n, z);
        c.zlib.push_back(z);
        Bytes l(static_cast<size_t>(LZ4_compressBound(int(n))));
        // The buffer is first sized for LZ4's worst case and then cut to the length returned.
        l.resize(size_t(LZ4_compress_default(reinterpret_cast<const char*>(&c.data[at]),
                                             reinterpret_cast<char*>(l.data()), int(n), int(l.size()))));
        c.cLz4 += l.size();
        c.lz4.push_back(l);
#endif
    }
    return c;
}

// Built on the first call. The benchmarks fetch their corpus before the timing loop, so
// generating, compressing and checking it are not timed.
Corpus& Samples()
{
    static Corpus c = Make("samples", SampleData());
    return c;
}
Corpus& Text()
{
    static Corpus c = Make("text", TextData());
    return c;
}
Corpus& Seismogram()
{
    static Corpus c = Make("seismogram", SeismogramData());
    return c;
}
// 0 and 1 select samples and text; any other number selects the seismogram.
Corpus& ByArg(int64_t which) { return which == 0 ? Samples() : which == 1 ? Text() : Seismogram(); }
Corpus& ByArg(const benchmark::State& st) { return ByArg(st.range(0)); }

void Finish(benchmark::State& st, const Corpus& c)
{
    // Counts uncompressed bytes in both directions, so the throughput of different coders refers
    // to the same amount of data whatever their ratio.
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(c.data.size()));
    st.SetLabel(c.name);
}

void BM_CmpCompressBuffer(benchmark::State& st)
{
    Corpus& c = ByArg(st);
    // Declared outside the loop so that its capacity is reused from chunk to chunk.
    Bytes out;
    for (auto _ : st)
        for (size_t at = 0; at < c.data.size(); at += kChunk)
            benchmark::DoNotOptimize(QelCompress(&c.data[at], std::min(kChunk, c.data.size() - at), out));
    Finish(st, c);
}
BENCHMARK(BM_CmpCompressBuffer)->Arg(0)->Arg(1)->Arg(2);

void BM_CmpDecompressBuffer(benchmark::State& st)
{
    Corpus& c = ByArg(st);
    Bytes out(kChunk);
    for (auto _ : st)
        for (size_t k = 0; k < c.qel.size(); ++k) {
            // The original length is not kept with the chunk, so it is worked out again from the
            // position.
            const size_t n = std::min(kChunk, c.data.size() - k * kChunk);
            ULONG cb = 0;
            if (c.qel[k].size() < n)
                CmpDecompressBuffer(c.qel[k].data(), ULONG(c.qel[k].size()), out.data(), &cb);
            else
                std::memcpy(out.data(), c.qel[k].data(), n);  // a stored chunk is used as it is
            benchmark::DoNotOptimize(cb);
            // Makes the compiler treat the output as read, so that the writes are not optimised
            // away.
            benchmark::ClobberMemory();
        }
    Finish(st, c);
}
BENCHMARK(BM_CmpDecompressBuffer)->Arg(0)->Arg(1)->Arg(2);

#ifdef QEL_BENCH_HAVE_ZLIB_LZ4
void BM_zlib1_compress(benchmark::State& st)
{
    Corpus& c = ByArg(st);
    Bytes out;
    for (auto _ : st)
        for (size_t at = 0; at < c.data.size(); at += kChunk)
            benchmark::DoNotOptimize(Z().Compress(&c.data[at], std::min(kChunk, c.data.size() - at), out));
    Finish(st, c);
}
BENCHMARK(BM_zlib1_compress)->Arg(0)->Arg(1)->Arg(2);

void BM_zlib_decompress(benchmark::State& st)
{
    Corpus& c = ByArg(st);
    Bytes out(kChunk);
    for (auto _ : st)
        for (const Bytes& z : c.zlib) {
            // The full 64 KiB of room suffices for the shorter last chunk too.
            benchmark::DoNotOptimize(Z().Decompress(z, out.data(), out.size()));
            benchmark::ClobberMemory();
        }
    Finish(st, c);
}
BENCHMARK(BM_zlib_decompress)->Arg(0)->Arg(1)->Arg(2);

void BM_lz4_compress(benchmark::State& st)
{
    Corpus& c = ByArg(st);
    // Sized once for the worst case of a full chunk, which also covers the shorter last one.
    Bytes out(static_cast<size_t>(LZ4_compressBound(int(kChunk))));
    for (auto _ : st)
        for (size_t at = 0; at < c.data.size(); at += kChunk)
            benchmark::DoNotOptimize(LZ4_compress_default(reinterpret_cast<const char*>(&c.data[at]),
                                                          reinterpret_cast<char*>(out.data()),
                                                          int(std::min(kChunk, c.data.size() - at)), int(out.size())));
    Finish(st, c);
}
BENCHMARK(BM_lz4_compress)->Arg(0)->Arg(1)->Arg(2);

void BM_lz4_decompress(benchmark::State& st)
{
    Corpus& c = ByArg(st);
    Bytes out(kChunk);
    for (auto _ : st)
        for (const Bytes& l : c.lz4) {
            benchmark::DoNotOptimize(LZ4_decompress_safe(reinterpret_cast<const char*>(l.data()),
                                                         reinterpret_cast<char*>(out.data()), int(l.size()),
                                                         int(out.size())));
            benchmark::ClobberMemory();
        }
    Finish(st, c);
}
BENCHMARK(BM_lz4_decompress)->Arg(0)->Arg(1)->Arg(2);
#endif

// Compressed size / original size of a corpus by each coder.
std::string Sizes(const Corpus& c)
{
    char buf[160];
    const double n = double(c.data.size());
    // A total of 0 means the coder is not built in, and its ratio is printed as 0.000.
    std::snprintf(buf, sizeof buf, "%s: size qel %.3f, zlib-1 %.3f, lz4 %.3f", c.name, double(c.cQel) / n,
                  c.cZlib ? double(c.cZlib) / n : 0.0, c.cLz4 ? double(c.cLz4) / n : 0.0);
    return buf;
}

const std::vector<std::string>& SizeLines()
{
    // The static vector keeps the returned reference valid after the call. It is filled afresh
    // each time, so repeated calls do not pile up lines.
    static std::vector<std::string> lines;
    lines = {"\nCompressed size / original size (64 KiB chunks):"};
    for (Corpus* c : {&Samples(), &Text(), &Seismogram()}) {
        char buf[200];
        const double n = double(c->data.size());
        std::snprintf(buf, sizeof buf, "  %-10s %8zu bytes   qel %.3f   zlib-1 %.3f   lz4 %.3f", c->name, c->data.size(),
                      double(c->cQel) / n, c->cZlib ? double(c->cZlib) / n : 0.0,
                      c->cLz4 ? double(c->cLz4) / n : 0.0);
        lines.push_back(buf);
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<qelbench::Ratio> ratios;
    for (int which : {0, 1, 2}) {
        // The suffix must match the one the benchmark library appends for Arg(0) to Arg(2), or the
        // names would not match the registered benchmarks.
        const std::string a = which == 0 ? "/0" : which == 1 ? "/1" : "/2";
        // Captures the number by value, since the loop variable is gone when the callback runs
        // later. Making the list does not build a corpus.
        auto sizes = [which] { return Sizes(ByArg(which)); };
        ratios.push_back({"BM_CmpCompressBuffer" + a, "BM_zlib1_compress" + a, 3.0, sizes});
        ratios.push_back({"BM_CmpDecompressBuffer" + a, "BM_zlib_decompress" + a, 2.0, sizes});
        ratios.push_back({"BM_CmpCompressBuffer" + a, "BM_lz4_compress" + a, 0, sizes});
        ratios.push_back({"BM_CmpDecompressBuffer" + a, "BM_lz4_decompress" + a, 0.5, sizes});
    }
    return qelbench::RunWithRatios(argc, argv, ratios, SizeLines);
}
