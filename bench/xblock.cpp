// X-block decoding speed, against libmseed's Steim-1 decoder on the same frames.
//
// The blocks carry a test signal coded greedily with the smallest code that fits each data
// word: /0 the smooth signal (a few sines plus noise, nearly all 8-bit differences), /1 a
// realistic seismogram (microseism, local noise, digitiser noise and earthquakes: mixed codes).
// Frame 0 uses code 3 throughout, where this system's code positions and standard Steim-1's
// agree, so both decoders read the same frames.
#include "bench/ratio.h"
#include "bench/seismogram.h"
#include "qelacq.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef QEL_BENCH_HAVE_MSEED
// Exported by libmseed 2 though not declared in libmseed.h: decodes Steim-1 frames (input
// length in bytes) into samplecount samples (output length in bytes); returns the number of
// samples or a negative error; swapflag set for big-endian frames on a little-endian host.
extern "C" int msr_decode_steim1(int32_t* input, int inputlength, int samplecount, int32_t* output,
                                 int outputlength, char* srcname, int swapflag);
#endif

namespace {

constexpr int kBlocks = 256;

struct Coded {
    std::vector<uint8_t> bytes;  // kBlocks blocks
    std::vector<int> diffs;      // differences per block (= libmseed's sample count)
    long samples = 0;            // samples XblDecompressXBlock produces over all blocks
    long words[4] = {};          // data words of each code
};

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

bool Fits(const std::vector<int32_t>& d, size_t at, size_t n, int32_t lim)
{
    if (at + n > d.size()) return false;
    for (size_t i = at; i < at + n; ++i)
        if (d[i] < -lim || d[i] >= lim) return false;
    return true;
}

// Codes the signal's samples from its start into kBlocks blocks, each continuing where the
// one before stopped.
Coded MakeBlocks(const std::vector<int32_t>& sig)
{
    Coded c;
    c.bytes.assign(size_t(kBlocks) * XBL_BLOCK_BYTES, 0);
    int32_t prev = 0;
    size_t from = 0;
    for (int b = 0; b < kBlocks; ++b) {
        // Enough samples for the block; the coder stops when the frames are full.
        std::vector<int32_t> s(sig.begin() + long(from), sig.begin() + long(std::min(sig.size(), from + 4000))), d;
        d.push_back(s[0] - prev);
        for (size_t i = 1; i < s.size(); ++i) d.push_back(s[i] - s[i - 1]);

        uint8_t* blk = &c.bytes[size_t(b) * XBL_BLOCK_BYTES];
        size_t at = 0;
        for (int f = 0; f < XBL_FRAMES; ++f) {
            uint8_t* fr = blk + XBL_HEADER_BYTES + 64 * f;
            uint32_t ctrl = 0;
            for (int w = (f == 0 ? 3 : 1); w < 16; ++w) {
                int code;
                if (f == 0) {
                    code = 3;
                    Put32(fr + 4 * w, uint32_t(d[at++]));
                } else if (Fits(d, at, 4, 128)) {
                    code = 1;
                    Put32(fr + 4 * w, (uint32_t(d[at]) & 0xFF) << 24 | (uint32_t(d[at + 1]) & 0xFF) << 16 |
                                          (uint32_t(d[at + 2]) & 0xFF) << 8 | (uint32_t(d[at + 3]) & 0xFF));
                    at += 4;
                } else if (Fits(d, at, 2, 32768)) {
                    code = 2;
                    Put32(fr + 4 * w, (uint32_t(d[at]) & 0xFFFF) << 16 | (uint32_t(d[at + 1]) & 0xFFFF));
                    at += 2;
                } else {
                    code = 3;
                    Put32(fr + 4 * w, uint32_t(d[at++]));
                }
                if (f > 0) ++c.words[code];
                ctrl |= uint32_t(code) << (30 - 2 * w);
            }
            if (f == 0) ctrl |= 3u << 26 | 3u << 28;  // positions 1 and 2: code 3 as for words 3..15
            Put32(fr, ctrl);
        }
        const int n = int(at);
        Put32(blk + XBL_HEADER_BYTES + 4, uint32_t(s[0]));
        Put32(blk + XBL_HEADER_BYTES + 8, uint32_t(s[n - 1]));
        prev = s[n - 1];
        from += size_t(n);
        c.diffs.push_back(n);
        c.samples += n - 1;
    }
    return c;
}

constexpr size_t kSignalSamples = size_t(kBlocks) * (XBL_MAX_SAMPLES + 1);
const char* const kSignalNames[] = {"smooth", "seismogram"};

Coded Checked(Coded c)
{
    {
        // Both decoders must agree on every block before their speeds mean anything.
        std::vector<int32_t> ours(XBL_MAX_SAMPLES), theirs(XBL_MAX_SAMPLES + 1);
        for (int b = 0; b < kBlocks; ++b) {
            ULONG n = 0;
            if (XblDecompressXBlock(&c.bytes[size_t(b) * XBL_BLOCK_BYTES], &n, ours.data()) != 0 ||
                int(n) != c.diffs[b] - 1) {
                std::fprintf(stderr, "block %d does not decode\n", b);
                std::exit(1);
            }
#ifdef QEL_BENCH_HAVE_MSEED
            int m = msr_decode_steim1(reinterpret_cast<int32_t*>(&c.bytes[size_t(b) * XBL_BLOCK_BYTES + 72]),
                                      XBL_BLOCK_BYTES - 72, c.diffs[b], theirs.data(),
                                      int(theirs.size() * 4), const_cast<char*>("bench"), 1);
            if (m != c.diffs[b] || !std::equal(ours.begin(), ours.begin() + n, theirs.begin() + 1)) {
                std::fprintf(stderr, "libmseed decodes block %d differently (%d samples)\n", b, m);
                std::exit(1);
            }
#endif
        }
    }
    return c;
}

const Coded& Blocks(int64_t which)
{
    static const Coded smooth = Checked(MakeBlocks(qelbench::SmoothSignal(kSignalSamples)));
    static const Coded seismogram = Checked(MakeBlocks(qelbench::Seismogram(kSignalSamples)));
    return which == 0 ? smooth : seismogram;
}

void BM_XblDecompressXBlock(benchmark::State& st)
{
    const Coded& c = Blocks(st.range(0));
    st.SetLabel(kSignalNames[st.range(0)]);
    std::vector<int32_t> out(XBL_MAX_SAMPLES);
    for (auto _ : st) {
        for (int b = 0; b < kBlocks; ++b) {
            ULONG n = 0;
            ULONG rc = XblDecompressXBlock(&c.bytes[size_t(b) * XBL_BLOCK_BYTES], &n, out.data());
            benchmark::DoNotOptimize(rc);
            benchmark::ClobberMemory();
        }
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * c.samples);
    st.SetBytesProcessed(int64_t(st.iterations()) * kBlocks * XBL_BLOCK_BYTES);
}
BENCHMARK(BM_XblDecompressXBlock)->Arg(0)->Arg(1);

void BM_XblDecompressXBlock_CountOnly(benchmark::State& st)
{
    const Coded& c = Blocks(st.range(0));
    st.SetLabel(kSignalNames[st.range(0)]);
    for (auto _ : st) {
        for (int b = 0; b < kBlocks; ++b) {
            ULONG n = 0;
            ULONG rc = XblDecompressXBlock(&c.bytes[size_t(b) * XBL_BLOCK_BYTES], &n, nullptr);
            benchmark::DoNotOptimize(rc);
            benchmark::DoNotOptimize(n);
        }
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * c.samples);
}
BENCHMARK(BM_XblDecompressXBlock_CountOnly)->Arg(0)->Arg(1);

#ifdef QEL_BENCH_HAVE_MSEED
void BM_libmseed_decode_steim1(benchmark::State& st)
{
    const Coded& c = Blocks(st.range(0));
    st.SetLabel(kSignalNames[st.range(0)]);
    std::vector<int32_t> out(XBL_MAX_SAMPLES + 1);
    // libmseed swaps in place? It takes a non-const input: give it its own copy.
    std::vector<uint8_t> bytes = c.bytes;
    for (auto _ : st) {
        for (int b = 0; b < kBlocks; ++b) {
            int m = msr_decode_steim1(reinterpret_cast<int32_t*>(&bytes[size_t(b) * XBL_BLOCK_BYTES + 72]),
                                      XBL_BLOCK_BYTES - 72, c.diffs[b], out.data(), int(out.size() * 4),
                                      const_cast<char*>("bench"), 1);
            benchmark::DoNotOptimize(m);
            benchmark::ClobberMemory();
        }
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * c.samples);
    st.SetBytesProcessed(int64_t(st.iterations()) * kBlocks * XBL_BLOCK_BYTES);
}
BENCHMARK(BM_libmseed_decode_steim1)->Arg(0)->Arg(1);
#endif

// The blocks' make-up: what each speed ratio was measured on.
std::string Makeup(int which)
{
    const Coded& c = Blocks(which);
    const double w = double(c.words[1] + c.words[2] + c.words[3]);
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s: data words 8-bit %.1f%%, 16-bit %.1f%%, 32-bit %.1f%%; %.0f samples a block, "
                  "block bytes / 32-bit sample bytes %.3f", kSignalNames[which], 100 * c.words[1] / w, 100 * c.words[2] / w,
                  100 * c.words[3] / w, double(c.samples) / kBlocks, double(c.bytes.size()) / (4.0 * double(c.samples)));
    return buf;
}

const std::vector<std::string>& MakeupLines()
{
    static std::vector<std::string> lines;
    lines = {"\nThe blocks:", "  " + Makeup(0), "  " + Makeup(1)};
    return lines;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<qelbench::Ratio> ratios;
    for (int which : {0, 1}) {
        const std::string a = which ? "/1" : "/0";
        ratios.push_back({"BM_XblDecompressXBlock" + a, "BM_libmseed_decode_steim1" + a, 1.5, [which] {
                              const Coded& c = Blocks(which);
                              char buf[96];
                              std::snprintf(buf, sizeof buf, "%s, block/sample bytes %.3f", kSignalNames[which],
                                            double(c.bytes.size()) / (4.0 * double(c.samples)));
                              return std::string(buf);
                          }});
    }
    return qelbench::RunWithRatios(argc, argv, ratios, MakeupLines);
}
