// The shared pictures: traces, processing, ticks, decimation, trace view, helicorder and map.
#include "tools/common/waveplot.h"

#include "base/common.h"

#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qelplot {

// Reads waveforms, filters them and draws trace views, helicorders and maps on a Canvas.
// ReadTraces gathers sorted segments by channel and Process filters them in place. DrawWave and
// DrawHeli work out layout and scale and both draw through DrawSamples, which joins single samples
// when few fall on a pixel column and otherwise strokes the ranges that Decimate finds. Times are
// seconds since 1970 held in doubles. LayOutWave, LayOutHeli and ProjectMap depend only on their
// arguments, so a caller can repeat the layout of a picture to place a point in it.
unsigned long InkRgb(Ink ink)
{
    // Indexed by Ink, so the order must follow the enum; each value is 0xRRGGBB.
    static const unsigned long rgb[kInkCount] = {0x000000, 0x808080, 0xCCCCCC, 0xFF0000, 0x0000FF, 0x008000,
                                                 0xFFFFFF, 0x000080, 0xFF00FF, 0x008080, 0x800000};
    return ink < kInkCount ? rgb[ink] : 0;
}

// ----- traces -------------------------------------------------------------------------------------

double Trace::Start() const
{
    // The result is 0 when no segment has samples.
    double t = 0;
    for (const Segment& s : segs)
        if (!s.v.empty() && (t == 0 || s.t0 < t)) t = s.t0;
    return t;
}

double Trace::End() const
{
    double t = 0;
    // The segment that starts last need not be the one that ends last, so all ends are compared.
    for (const Segment& s : segs)
        if (!s.v.empty()) t = std::max(t, s.End());
    return t;
}

// Copies everything, so the waves can be freed afterwards. A wave without usable segments still
// gives a trace, which keeps its channel in the picture.
std::vector<Trace> TracesOf(const IOWAVE* pwave)
{
    std::vector<Trace> out;
    for (const IOWAVE* w = pwave; w; w = w->pNext) {
        Trace tr;
        tr.net = w->szNetwork;
        tr.sta = w->szStation;
        tr.loc = w->szLocation;
        tr.cha = w->szChannel;
        for (ULONG i = 0; i < w->cSegments; ++i) {
            const IOSEGMENT& s = w->aseg[i];
            // Written as a negation so that a rate that is not a number is refused too; later code
            // divides by the rate.
            if (!s.cSamples || !(s.dRate > 0)) continue;
            Segment seg;
            seg.t0 = double(s.rtStart);
            seg.rate = s.dRate;
            seg.v.assign(s.alSamples, s.alSamples + s.cSamples);
            tr.segs.push_back(std::move(seg));
        }
        std::sort(tr.segs.begin(), tr.segs.end(), [](const Segment& a, const Segment& b) { return a.t0 < b.t0; });
        out.push_back(std::move(tr));
    }
    return out;
}

// Appends to out. True with a reason in err means that the window holds no samples. The window
// limits only the store reader; the SAC and miniSEED readers take the whole file.
bool ReadTraces(const std::string& path, double t0, double t1, std::vector<Trace>* out, std::string* err)
{
    IOWAVE* pw = nullptr;
    ULONG rc = IoReadStore(path.c_str(), REALTIME(t0), REALTIME(t1), nullptr, &pw);
    if (rc == IO_ERR_OPEN) {
        // Not a store: a SAC file tells itself by its version word, anything else may be miniSEED.
        std::string storeText = IoGetErrorText();
        // The store's message was copied first, because the error text belongs to the latest
        // library call.
        rc = IoReadSacFile(path.c_str(), &pw);
        // Only a file that the SAC reader does not recognise goes on to miniSEED; a damaged SAC
        // file keeps its own error. The choice hangs on the wording of that message, so the two
        // must change together.
        if (rc == IO_ERR_FORMAT && std::strstr(IoGetErrorText(), "not a SAC file")) rc = IoReadMiniSeedFile(path.c_str(), &pw);
        // When the last reader tried could not open the file either, the store reader's reason is
        // the one shown.
        if (rc == IO_ERR_OPEN) {
            *err = storeText;
            return false;
        }
    }
    if (rc == IO_ERR_NODATA) {  // a window without samples shows as empty traces
        *err = IoGetErrorText();
        return true;
    }
    if (rc != 0) {
        *err = IoGetErrorText();
        return false;
    }
    std::vector<Trace> tr = TracesOf(pw);
    IoFreeWave(pw);
    // A channel met before (in another file: SAC files hold a segment each) takes the segments.
    for (Trace& t : tr) {
        // Searched afresh for each trace, since a push_back may move the elements and make an
        // earlier iterator invalid.
        auto same = std::find_if(out->begin(), out->end(), [&](const Trace& o) { return o.Id() == t.Id(); });
        if (same == out->end()) {
            out->push_back(std::move(t));
            continue;
        }
        for (Segment& s : t.segs) same->segs.push_back(std::move(s));
        // The appended segments may lie before those already there, so the order by start time is
        // made again.
        std::sort(same->segs.begin(), same->segs.end(), [](const Segment& a, const Segment& b) { return a.t0 < b.t0; });
    }
    return true;
}

// Gives the earliest start and latest end over the traces that have segments. When there are none
// it returns false and leaves t0 and t1 untouched.
bool Extent(const std::vector<Trace>& traces, double* t0, double* t1)
{
    bool any = false;
    for (const Trace& tr : traces) {
        if (tr.segs.empty()) continue;
        double a = tr.Start(), b = tr.End();
        if (!any || a < *t0) *t0 = a;
        if (!any || b > *t1) *t1 = b;
        any = true;
    }
    return any;
}

// ----- processing -------------------------------------------------------------------------------

std::string Processing::Describe() const
{
    // For example a band of 1 to 10 Hz at order 4 with zero phase and demean reads "band-pass 1-10
    // Hz, order 4, zero-phase, demean"; without any processing the text is empty.
    std::string s;
    char sz[96];
    if (band != kNone) {
        const char* kind = band == kBandPass ? "band-pass" : band == kHighPass ? "high-pass" : "low-pass";
        if (band == kBandPass)
            qel::FormatBounded(sz, sizeof sz, "%s %g-%g Hz, order %u%s", kind, f1, f2, order, zeroPhase ? ", zero-phase" : "");
        else
            qel::FormatBounded(sz, sizeof sz, "%s %g Hz, order %u%s", kind, f1, order, zeroPhase ? ", zero-phase" : "");
        s = sz;
    }
    // Detrending comes before demeaning here as in Process, where removing the line removes the
    // mean as well.
    if (detrend) s += s.empty() ? "detrend" : ", detrend";
    else if (demean) s += s.empty() ? "demean" : ", demean";
    return s;
}

// Reads texts such as bp:1:10:4:zp, split at the colons. The work is done on a copy, so p stays
// unchanged when the text is refused, and its demean and detrend settings survive.
bool ParseFilter(const std::string& text, Processing* p, std::string* err)
{
    std::vector<std::string> f;
    size_t a = 0;
    while (true) {
        size_t b = text.find(':', a);
        f.push_back(text.substr(a, b == std::string::npos ? b : b - a));
        if (b == std::string::npos) break;
        a = b + 1;
    }
    Processing q = *p;
    // Order and zero phase start from their defaults each time, so nothing of an earlier filter
    // text carries over.
    q.zeroPhase = false;
    q.order = 4;
    // Taken off the end first, so that the number of fields left tells whether an order was given.
    if (!f.empty() && f.back() == "zp") {
        q.zeroPhase = true;
        f.pop_back();
    }
    auto number = [&](const std::string& s, double* v) {
        char* end = nullptr;
        *v = std::strtod(s.c_str(), &end);
        // The whole field must be used up: "1.5Hz" stops at the H and is refused, as are an empty
        // field, infinity and not-a-number.
        return !s.empty() && end && *end == '\0' && std::isfinite(*v);
    };
    size_t corners = 0;
    if (f[0] == "bp") q.band = Processing::kBandPass, corners = 2;
    else if (f[0] == "hp") q.band = Processing::kHighPass, corners = 1;
    else if (f[0] == "lp") q.band = Processing::kLowPass, corners = 1;
    else if (f[0] == "none" && f.size() == 1) {
        p->band = Processing::kNone;
        return true;
    } else {
        *err = "filter '" + text + "': expected bp:F1:F2, hp:F or lp:F, then :ORDER and :zp if wanted";
        return false;
    }
    // The name and its corners, or one field more for the order: bp:1:10 has three fields and
    // bp:1:10:4 has four.
    if (f.size() != corners + 1 && f.size() != corners + 2) {
        *err = "filter '" + text + "': wrong number of fields";
        return false;
    }
    double v[2] = {0, 0};
    for (size_t i = 0; i < corners; ++i)
        if (!number(f[1 + i], &v[i]) || v[i] <= 0) {
            *err = "filter '" + text + "': corner '" + f[1 + i] + "' is not a positive frequency";
            return false;
        }
    if (corners == 2 && v[0] >= v[1]) {
        *err = "filter '" + text + "': the lower corner must be below the upper one";
        return false;
    }
    if (f.size() == corners + 2) {
        double o;
        if (!number(f.back(), &o) || o < 1 || o > 10 || o != std::floor(o)) {
            *err = "filter '" + text + "': order '" + f.back() + "' is not 1 to 10";
            return false;
        }
        q.order = unsigned(o);
    }
    // A high-pass or low-pass has its single corner in f1 and leaves f2 at 0.
    q.f1 = v[0];
    q.f2 = v[1];
    *p = q;
    return true;
}

namespace {

void RemoveMean(std::vector<double>& v)
{
    if (v.empty()) return;
    double sum = 0;
    for (double x : v) sum += x;
    const double m = sum / double(v.size());
    for (double& x : v) x -= m;
}

// A cosine taper over the first and last 5 % of the samples, so that a filter starting from
// rest does not ring on the step from nothing to the first sample.
void Taper(std::vector<double>& v)
{
    // 1000 samples give m = 50: the first sample gets weight 0 and the one at index 25 gets 0.5.
    // Below 20 samples m is 0 and nothing changes.
    const size_t n = v.size(), m = n / 20;
    for (size_t i = 0; i < m; ++i) {
        const double w = 0.5 * (1 - std::cos(M_PI * double(i) / double(m)));
        v[i] *= w;
        v[n - 1 - i] *= w;
    }
}

void RemoveLine(std::vector<double>& v)
{
    const size_t n = v.size();
    // A single sample would make sxx zero in the division below.
    if (n < 2) return RemoveMean(v);
    // Least squares over i centred on the middle sample, so the sums stay small.
    const double c = double(n - 1) / 2;
    double sy = 0, sxy = 0, sxx = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = double(i) - c;
        sy += v[i];
        sxy += x * v[i];
        sxx += x * x;
    }
    // Because x sums to zero, the mean and the slope can be found apart. For 1, 2, 3 the centre is
    // 1, sxy = 2 and sxx = 2, so k = 1 and m = 2, and each sample becomes 0.
    const double m = sy / double(n), k = sxy / sxx;
    for (size_t i = 0; i < n; ++i) v[i] -= m + k * (double(i) - c);
}

// Second-order sections from liquid-dsp's design, run in double precision: at corners of a
// thousandth of the sample rate the single-precision state of liquid's own filter object drifts.
struct Sections {
    std::vector<double> b, a;  // 3 coefficients a section each
    size_t Count() const { return b.size() / 3; }
};

// One pass of the filter over the samples, from rest (direct form II transposed).
void RunFilter(const Sections& f, std::vector<double>& v)
{
    // The sections run one after another, each taking the output of the one before from the same
    // array.
    for (size_t k = 0; k < f.Count(); ++k) {
        const double* b = &f.b[3 * k];
        const double* a = &f.a[3 * k];
        // Dividing by a[0] makes the leading feedback coefficient 1, which the recursion below
        // assumes.
        const double b0 = b[0] / a[0], b1 = b[1] / a[0], b2 = b[2] / a[0], a1 = a[1] / a[0], a2 = a[2] / a[0];
        double z1 = 0, z2 = 0;
        for (double& x : v) {
            const double y = b0 * x + z1;
            // The order counts: z1 needs z2 from the sample before, and x must stay the input
            // until both states are updated.
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            x = y;
        }
    }
}

}  // namespace

// Works in place on each segment alone, with the filter starting from rest, so nothing carries
// over a gap. After a false return the segments before the failing one are already processed.
bool Process(Trace* trace, const Processing& p, std::string* err)
{
    for (Segment& s : trace->segs) {
        if (p.detrend) RemoveLine(s.v);
        else if (p.demean || p.band != Processing::kNone) RemoveMean(s.v);
        if (p.band == Processing::kNone) continue;
        Taper(s.v);
        const double nyq = s.rate / 2;
        // The highest corner must lie below half the sample rate, which for a band-pass is f2: at
        // 100 samples a second it must be under 50 Hz.
        const double hiCorner = p.band == Processing::kBandPass ? p.f2 : p.f1;
        if (hiCorner >= nyq) {
            char sz[160];
            qel::FormatBounded(sz, sizeof sz, "%s: corner %g Hz is not below half the sample rate (%g Hz)",
                               trace->Id().c_str(), hiCorner, nyq);
            *err = sz;
            return false;
        }
        // liquid-dsp designs from normalised frequencies (cycles per sample). Its band-pass takes
        // the lower corner as the cut-off and a centre f0 with cos(2 pi f0) =
        // cos(pi (f2 + f1)) / cos(pi (f2 - f1)), which puts the upper corner at f2.
        liquid_iirdes_bandtype bt = LIQUID_IIRDES_LOWPASS;
        float fc = float(p.f1 / s.rate), f0 = 0;
        if (p.band == Processing::kHighPass) bt = LIQUID_IIRDES_HIGHPASS;
        if (p.band == Processing::kBandPass) {
            bt = LIQUID_IIRDES_BANDPASS;
            const double w1 = M_PI * p.f1 / s.rate, w2 = M_PI * p.f2 / s.rate;  // half the angular corners
            // For 1 to 10 Hz at 100 samples a second this gives about 0.032 cycles per sample, or
            // 3.2 Hz, close to the geometric mean of the corners.
            f0 = float(std::acos(std::cos(w2 + w1) / std::cos(w2 - w1)) / (2 * M_PI));
        }
        // The design takes the prototype's order; a band-pass has twice as many poles. An odd
        // count has one first-order section among the second-order ones.
        const unsigned n = p.band == Processing::kBandPass ? 2 * p.order : p.order;
        // Order 3 as a low-pass has n = 3 and takes 1 + 1 = 2 sections; as a band-pass it has n =
        // 6 and takes 3. The arrays below need three coefficients for each.
        const size_t sections = (n - n % 2) / 2 + n % 2;
        std::vector<float> b(3 * sections), a(3 * sections);
        // The last two numbers are ripple and attenuation, which do not shape a Butterworth
        // design.
        if (liquid_iirdes(LIQUID_IIRDES_BUTTER, bt, LIQUID_IIRDES_SOS, p.order, fc, f0, 1.0f, 60.0f, b.data(), a.data()) != 0) {
            *err = trace->Id() + ": the filter cannot be designed";
            return false;
        }
        Sections f{std::vector<double>(b.begin(), b.end()), std::vector<double>(a.begin(), a.end())};
        RunFilter(f, s.v);
        // The second pass over the reversed samples cancels the phase shift of the first. The
        // attenuation doubles with it, so a corner at 3 dB down ends at 6 dB down.
        if (p.zeroPhase) {
            std::reverse(s.v.begin(), s.v.end());
            RunFilter(f, s.v);
            std::reverse(s.v.begin(), s.v.end());
        }
    }
    return true;
}

// ----- the time axis ------------------------------------------------------------------------------

namespace {

struct Broken {
    int year, month, day, hour, minute, second;
    double frac;
};

// Splits a time into calendar fields and a fraction from 0 to below 1; only whole seconds go to
// the library.
Broken Break(double t)
{
    double sec = std::floor(t);
    Broken b{};
    b.frac = t - sec;
    // A fraction of 0.9999997 would print as 1.000000 with six decimals, beside a second that is
    // one too low.
    if (b.frac > 0.9999995) {  // rounding of the decimals shown carries into the second
        sec += 1;
        b.frac = 0;
    }
    TMS tms{};
    TmeRealTimeToStruct(REALTIME(sec), &tms);
    b.year = int(tms.year);
    b.month = int(tms.month);
    b.day = int(tms.day);
    b.hour = int(tms.hour);
    b.minute = int(tms.minute);
    b.second = int(tms.second);
    return b;
}

}  // namespace

std::string TimeText(double t, int decimals)
{
    decimals = std::clamp(decimals, 0, 6);
    const double r = std::pow(10.0, decimals);
    // Rounded before the split, so the carry reaches every field: 12:00:59.9996 with three
    // decimals becomes 12:01:00.000.
    t = std::round(t * r) / r;
    Broken b = Break(t);
    char sz[64];
    size_t n = qel::FormatBounded(sz, sizeof sz, "%04d-%02d-%02d %02d:%02d:%02d", b.year, b.month, b.day, b.hour,
                                  b.minute, b.second);
    if (decimals > 0) {
        char frac[16];
        qel::FormatBounded(frac, sizeof frac, "%.*f", decimals, b.frac);
        // The text begins with "0."; skipping its first character leaves the point and the
        // decimals to follow the seconds.
        qel::FormatBounded(sz + n, sizeof sz - n, "%s", frac + 1);
    }
    std::string s = sz;
    return s + " UTC";
}

std::vector<Tick> TimeTicks(double t0, double t1, double px, double minSpacing)
{
    static const double steps[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60,
                                   120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 2 * 86400,
                                   5 * 86400, 10 * 86400, 30 * 86400, 91 * 86400, 365 * 86400};
    std::vector<Tick> out;
    // Refuses an empty or reversed window and values that are not numbers.
    if (!(t1 > t0) || !(px > 0)) return out;
    const double perPx = (t1 - t0) / px;
    // The longest step stands when even that falls short of the spacing wanted.
    double step = steps[std::size(steps) - 1];
    // Takes the first step that is wide enough: 600 s on 600 pixels with a spacing of 80 needs at
    // least 80 s and gets 120.
    for (double s : steps)
        if (s / perPx >= minSpacing) {
            step = s;
            break;
        }
    const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    // Ticks counted in whole steps from the epoch, so each lies on a round time.
    const double k0 = std::ceil(t0 / step - 1e-9), k1 = std::floor(t1 / step + 1e-9);
    // k is a double because millisecond steps since 1970 pass 10 to the 12th. Each time is k times
    // the step, so no error adds up, and the list stops at 1000 ticks.
    for (double k = k0; k <= k1 && out.size() < 1000; k += 1) {
        const double t = k * step;
        // k * step can fall a hair below a whole second; rounding to the millisecond keeps the
        // label from showing the second before.
        Broken b = Break(std::round(t * 1000) / 1000);
        char sz[32];
        // The label follows the step: month and day from a day up, hours and minutes from a minute
        // up, and below that seconds with as many decimals as the step needs.
        if (step >= 86400)
            qel::FormatBounded(sz, sizeof sz, "%02d-%02d", b.month, b.day);
        else if (step >= 60)
            qel::FormatBounded(sz, sizeof sz, "%02d:%02d", b.hour, b.minute);
        else if (decimals == 0)
            qel::FormatBounded(sz, sizeof sz, "%02d:%02d:%02d", b.hour, b.minute, b.second);
        else {
            char frac[16];
            qel::FormatBounded(frac, sizeof frac, "%.*f", decimals, b.frac);
            qel::FormatBounded(sz, sizeof sz, "%02d:%02d:%02d%s", b.hour, b.minute, b.second, frac + 1);
        }
        out.push_back(Tick{t, sz});
    }
    return out;
}

// ----- decimation -------------------------------------------------------------------------------

void Decimate(const Segment& seg, double t0, double dt, size_t cols, std::vector<Column>* out)
{
    // A column left with a count of 0 has no samples; the drawing skips it, and so gaps stay
    // blank.
    out->assign(cols, Column{0, 0, 0, 0, 0});
    const size_t n = seg.v.size();
    if (!n || !(dt > 0) || !cols) return;
    // The samples of the window, then the column of each: column boundaries in sample indexes.
    const double spp = dt * seg.rate;  // samples per column
    const double off = (t0 - seg.t0) * seg.rate;  // index of the window's start
    const double* v = seg.v.data();
    for (size_t c = 0; c < cols; ++c) {
        // A column runs from one rounded-up boundary to just before the next, so neighbours
        // neither share nor lose a sample: with off 0 and 2.5 samples a column, the first takes
        // indexes 0 to 2 and the second 3 and 4. The small subtraction keeps a boundary of
        // 5.00000001 from becoming 6.
        double a = std::ceil(off + double(c) * spp - 1e-7), b = std::ceil(off + double(c + 1) * spp - 1e-7);
        // Before the segment a later column may still reach it, so the loop goes on; past its end
        // none can, so it stops.
        if (b <= 0) continue;
        if (a >= double(n)) break;
        const size_t i0 = a < 0 ? 0 : size_t(a), i1 = b > double(n) ? n : size_t(b);
        if (i1 <= i0) continue;
        double lo = v[i0], hi = v[i0];
        for (size_t i = i0 + 1; i < i1; ++i) {
            const double x = v[i];
            lo = x < lo ? x : lo;
            hi = x > hi ? x : hi;
        }
        (*out)[c] = Column{lo, hi, v[i0], v[i1 - 1], unsigned(std::min<size_t>(i1 - i0, 0xFFFFFFFFu))};
    }
}

// ----- the trace view -----------------------------------------------------------------------------

bool PickMark::Matches(const Trace& tr) const
{
    // An empty part of the pick matches anything, so picks read from a pick file, which carry no
    // network, fit traces of every network.
    auto ok = [](const std::string& want, const std::string& have) { return want.empty() || want == have; };
    return ok(net, tr.net) && ok(sta, tr.sta) && ok(loc, tr.loc) && ok(cha, tr.cha);
}

WaveLayout LayOutWave(double width, double height, size_t traces)
{
    // The margins are fixed: 120 pixels on the left for the names, 22 above for the title, 34
    // below for the labels and 12 on the right. A picture 800 wide leaves 668 for the samples. The
    // lower limit of 10 keeps later divisions away from zero in a tiny window.
    WaveLayout l{};
    l.left = 120;
    l.top = 22;
    l.width = std::max(10.0, width - l.left - 12);
    l.height = std::max(10.0, height - l.top - 34);
    l.axisY = l.top + l.height + 16;
    l.bands = traces;
    return l;
}

double Scale::Y(double v, double bandTop, double bandHeight) const
{
    const double mid = bandTop + bandHeight / 2;
    // A flat or empty trace has no range to divide by and lies on the middle line.
    if (!(half > 0)) return mid;
    // Pixel rows count downwards, so larger values get a smaller y. In a band 100 high a sample at
    // the top of the range lies 45 above the middle. The local mid is a pixel row, this->mid a
    // sample value.
    return mid - (v - this->mid) / half * (0.45 * bandHeight);
}

namespace {

// The range of the samples in [t0, t1).
bool RangeOf(const Trace& tr, double t0, double t1, double* lo, double* hi)
{
    // lo and hi are written only when a sample is found; otherwise they keep the caller's values.
    bool any = false;
    for (const Segment& s : tr.segs) {
        if (s.v.empty() || s.End() <= t0 || s.t0 >= t1) continue;
        // The first sample at or after t0: for a segment from 10 s at 100 samples a second, t0 =
        // 10.25 gives index 25. The small subtraction absorbs rounding in the product.
        const double a = std::max(0.0, std::ceil((t0 - s.t0) * s.rate - 1e-7));
        const double b = std::min(double(s.v.size()), std::ceil((t1 - s.t0) * s.rate - 1e-7));
        for (size_t i = size_t(a); i < size_t(std::max(a, b)); ++i) {
            const double x = s.v[i];
            if (!any) *lo = *hi = x, any = true;
            *lo = std::min(*lo, x);
            *hi = std::max(*hi, x);
        }
    }
    return any;
}

// The mean of the samples in [t0, t1); false when there is none.
bool MeanOf(const Trace& tr, double t0, double t1, double* mean)
{
    // Uses the same index bounds as RangeOf, so for one window both see the same samples.
    double sum = 0;
    size_t n = 0;
    for (const Segment& s : tr.segs) {
        if (s.v.empty() || s.End() <= t0 || s.t0 >= t1) continue;
        const double a = std::max(0.0, std::ceil((t0 - s.t0) * s.rate - 1e-7));
        const double b = std::min(double(s.v.size()), std::ceil((t1 - s.t0) * s.rate - 1e-7));
        for (size_t i = size_t(a); i < size_t(std::max(a, b)); ++i) sum += s.v[i], ++n;
    }
    if (n) *mean = sum / double(n);
    return n > 0;
}

// Draws the samples of a trace between x0 and x0 + cols, into the band [top, top + h).
void DrawSamples(Canvas& c, const Trace& tr, double t0, double t1, double x0, size_t cols, const Scale& sc, double top,
                 double h, double clip)
{
    // Seconds per pixel column.
    const double dt = (t1 - t0) / double(cols);
    std::vector<Column> col;
    std::vector<double> xy;
    // clip limits how far the line may leave the middle of the band, in pixels; 0 switches the
    // limit off.
    auto Y = [&](double v) {
        double y = sc.Y(v, top, h);
        return clip > 0 ? std::clamp(y, top + h / 2 - clip, top + h / 2 + clip) : y;
    };
    for (const Segment& s : tr.segs) {
        if (s.v.empty() || s.End() <= t0 || s.t0 >= t1) continue;
        // dt times the rate is samples per column: 10 s at 100 samples a second on 600 columns
        // gives 1.67, so the samples are joined one by one.
        if (dt * s.rate < 2) {
            // Fewer than two samples a column: a line through every sample.
            const size_t a = size_t(std::max(0.0, std::floor((t0 - s.t0) * s.rate)));
            // The lower bound rounded down and the extra sample at the end take the line to the
            // window's edges instead of stopping at the nearest sample inside.
            const size_t b = size_t(std::min(double(s.v.size()), std::ceil((t1 - s.t0) * s.rate) + 1));
            xy.clear();
            for (size_t i = a; i < b; ++i) {
                const double t = s.t0 + double(i) / s.rate;
                xy.push_back(x0 + (t - t0) / dt);
                xy.push_back(Y(s.v[i]));
            }
            // A lone sample makes no polyline and is drawn as a line with equal ends, which the
            // file canvas turns into one pixel.
            if (xy.size() >= 4) c.PolyLine(xy);
            else if (xy.size() == 2) c.Line(xy[0], xy[1], xy[0], xy[1]);
            continue;
        }
        Decimate(s, t0, dt, cols, &col);
        // One vertical stroke a column from its smallest to its largest sample, reaching to the
        // last sample of the column before so that the line does not break.
        for (size_t i = 0; i < cols; ++i) {
            const Column& k = col[i];
            if (!k.n) continue;
            double lo = k.lo, hi = k.hi;
            // An empty column before this one means a gap, which must not be bridged.
            if (i > 0 && col[i - 1].n) {
                lo = std::min(lo, col[i - 1].last);
                hi = std::max(hi, col[i - 1].last);
            }
            const double x = x0 + double(i);
            c.Line(x, Y(hi), x, Y(lo));
        }
    }
}

}  // namespace

std::vector<Scale> Scales(const std::vector<Trace>& traces, double t0, double t1, bool common)
{
    // A trace without samples in the window keeps the scale it was created with.
    std::vector<Scale> sc(traces.size());
    double maxHalf = 0;
    for (size_t i = 0; i < traces.size(); ++i) {
        double lo = 0, hi = 0;
        if (RangeOf(traces[i], t0, t1, &lo, &hi)) {
            sc[i].mid = (lo + hi) / 2;
            sc[i].half = (hi - lo) / 2;
            maxHalf = std::max(maxHalf, sc[i].half);
        }
    }
    // Only the half range is shared. Each trace keeps its own middle, so amplitudes can be
    // compared while different offsets do not push traces out of their bands.
    if (common)
        for (Scale& s : sc) s.half = maxHalf;
    return sc;
}

// Paints from back to front: background, grid, samples, picks. o.t1 must be later than o.t0, since
// the scale divides by their difference.
void DrawWave(Canvas& c, const std::vector<Trace>& traces, const std::vector<PickMark>& picks, const WaveOptions& o)
{
    c.SetInk(kWhite);
    c.FillRect(0, 0, c.Width(), c.Height());
    const WaveLayout l = LayOutWave(c.Width(), c.Height(), traces.size());
    const size_t cols = size_t(l.width);
    // Uses the whole number of columns, as DrawSamples does, so ticks, picks and samples agree on
    // where a time lies.
    const double x0 = l.left, pxPerSec = double(cols) / (o.t1 - o.t0);
    if (!o.title.empty()) {
        c.SetInk(kBlack);
        c.Text(l.left, 15, o.title, kLeft);
    }
    // Ticks and their grid lines under the traces.
    const std::vector<Tick> ticks = TimeTicks(o.t0, o.t1, double(cols));
    for (const Tick& t : ticks) {
        const double x = std::round(x0 + (t.t - o.t0) * pxPerSec);
        c.SetInk(kPale);
        c.Line(x, l.top, x, l.top + l.height);
        c.SetInk(kBlack);
        c.Line(x, l.top + l.height, x, l.top + l.height + 4);
        // A label is kept inside the picture at either end.
        const double half = c.TextWidth(t.label) / 2;
        // Near an edge the label moves inwards while its tick stays at the true time.
        c.Text(std::clamp(x, half + 2, c.Width() - half - 2), l.axisY, t.label, kCentre);
    }
    c.SetInk(kBlack);
    c.Line(x0, l.top + l.height, x0 + double(cols), l.top + l.height);
    // Windows under 10 s show their start to the millisecond, longer ones to the second.
    c.Text(0 + 4, l.axisY + 14, TimeText(o.t0, o.t1 - o.t0 < 10 ? 3 : 0), kLeft);
    if (!o.note.empty()) c.Text(c.Width() - 6, l.axisY + 14, o.note, kRight);
    const std::vector<Scale> sc = Scales(traces, o.t0, o.t1, o.commonScale);
    for (size_t i = 0; i < traces.size(); ++i) {
        const double top = l.BandTop(i), h = l.BandHeight();
        if (i > 0) {
            c.SetInk(kPale);
            c.Line(0, std::round(top), x0 + double(cols), std::round(top));
        }
        c.SetInk(kBlack);
        c.Text(6, top + h / 2 + 4, traces[i].Id(), kLeft);
        c.SetInk(kNavy);
        DrawSamples(c, traces[i], o.t0, o.t1, x0, cols, sc[i], top, h, 0);
        for (const PickMark& p : picks) {
            // Picks exactly at either end of the window are drawn. One pick can mark several
            // traces when its codes leave parts empty.
            if (!p.Matches(traces[i]) || p.t < o.t0 || p.t > o.t1) continue;
            const double x = std::round(x0 + (p.t - o.t0) * pxPerSec);
            // Phases that begin with S are blue; all others, and picks without a phase, are red.
            c.SetInk(p.phase.size() && (p.phase[0] == 'S' || p.phase[0] == 's') ? kBlue : kRed);
            c.Line(x, top + 3, x, top + h - 3);
            c.Text(x + 3, top + 13, p.phase, kLeft);
        }
    }
}

// ----- the helicorder ---------------------------------------------------------------------------

HeliLayout LayOutHeli(double width, double height, const HeliOptions& o)
{
    HeliLayout l{};
    l.left = 66;
    l.top = 34;
    l.width = std::max(10.0, width - l.left - 12);
    l.height = std::max(10.0, height - l.top - 24);
    // Rows last at least one second, so the divisions by the row length stay finite.
    l.rowSeconds = std::max(1.0, o.rowMinutes * 60);
    // Part of a row counts as a whole one: 1.5 hours in rows of 60 minutes give 2. The small
    // subtraction keeps a quotient just above 24 through rounding from giving 25.
    const double rows = std::ceil(std::max(1.0, o.hours * 3600 / l.rowSeconds - 1e-9));
    l.rows = size_t(std::min(rows, 2000.0));
    // The row that holds the times just before tEnd, so that data ending on a row boundary does
    // not open an empty row.
    const double lastStart = std::floor((o.tEnd - 1e-6) / l.rowSeconds) * l.rowSeconds;
    // Rows begin at multiples of their length since 1970, so hourly rows start on the hour. With
    // tEnd = 7200 and rows of 3600 s the last row starts at 3600, and with two rows the first
    // starts at 0.
    l.firstRowStart = lastStart - double(l.rows - 1) * l.rowSeconds;
    return l;
}

void DrawHeli(Canvas& c, const Trace& trace, const HeliOptions& o)
{
    static const Ink inks[4] = {kBlack, kRed, kBlue, kGreen};
    c.SetInk(kWhite);
    c.FillRect(0, 0, c.Width(), c.Height());
    const HeliLayout l = LayOutHeli(c.Width(), c.Height(), o);
    const size_t cols = size_t(l.width);
    c.SetInk(kBlack);
    c.Text(l.left, 14, o.title.empty() ? trace.Id() : o.title, kLeft);
    if (!o.note.empty()) c.Text(c.Width() - 6, c.Height() - 6, o.note, kRight);
    // The time into the row along the top: seconds for rows shorter than two minutes.
    const bool inSeconds = l.rowSeconds < 120;
    const double span = inSeconds ? l.rowSeconds : l.rowSeconds / 60;
    static const double steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300};
    double step = steps[std::size(steps) - 1];
    // The smallest step that makes at most 15 parts: a row of 60 minutes gets a line every 5, as
    // steps of 2 would make 30 parts.
    for (double st : steps)
        if (span / st <= 15) {
            step = st;
            break;
        }
    // With more than six parts only every fifth line is labelled, so a row of 60 minutes shows 0,
    // 25 and 50.
    const double labelEvery = span / step > 6 ? 5 : 1;
    int k = 0;
    for (double m = 0; m <= span + 1e-9; m += step, ++k) {
        const double x = std::round(l.left + m / span * double(cols));
        c.SetInk(kPale);
        c.Line(x, l.top, x, l.top + l.height);
        c.SetInk(kBlack);
        if (k % int(labelEvery) == 0) {
            char sz[16];
            qel::FormatBounded(sz, sizeof sz, "%g", m);
            c.Text(std::min(x, c.Width() - c.TextWidth(sz) / 2 - 2), l.top - 6, sz, kCentre);
        }
    }
    c.Text(l.left + double(cols), l.top - 18, inSeconds ? "seconds" : "minutes", kRight);
    // One amplitude for all rows: the median of the rows' half ranges fills 40 % of a row, so
    // quiet rows stay readable and an event stands out, clipped at 1.5 rows. Each row is drawn
    // about its own mean, so that a drifting offset stays on the row.
    std::vector<double> halves, means(l.rows, 0);
    for (size_t r = 0; r < l.rows; ++r) {
        const double a = l.firstRowStart + double(r) * l.rowSeconds;
        double lo, hi;
        // Rows without samples add nothing to halves, so gaps do not pull the median down.
        if (RangeOf(trace, a, a + l.rowSeconds, &lo, &hi)) {
            halves.push_back((hi - lo) / 2);
            MeanOf(trace, a, a + l.rowSeconds, &means[r]);
        }
    }
    double half = 0;
    if (!halves.empty()) {
        // The lower median: with few rows one event row does not set the scale.
        const size_t k = (halves.size() - 1) / 2;
        // Puts only the wanted element in its sorted place. Of two rows with 10 and 500, k is 0
        // and 10 is taken. The rows' order in halves is lost, but only this one value is used.
        std::nth_element(halves.begin(), halves.begin() + ptrdiff_t(k), halves.end());
        half = halves[k];
    }
    const double rh = l.RowHeight();
    for (size_t r = 0; r < l.rows; ++r) {
        const double a = l.firstRowStart + double(r) * l.rowSeconds;
        const double mid = l.RowMid(r);
        Broken b = Break(a);
        char sz[16];
        // Row starts that miss whole minutes need the seconds to tell rows apart.
        if (std::fmod(l.rowSeconds, 60) != 0)
            qel::FormatBounded(sz, sizeof sz, "%02d:%02d:%02d", b.hour, b.minute, b.second);
        else
            qel::FormatBounded(sz, sizeof sz, "%02d:%02d", b.hour, b.minute);
        c.SetInk(kBlack);
        // Labels need about 9 pixels each: with rows 4 pixels high, every third one is labelled.
        if (rh >= 9 || r % size_t(std::ceil(9 / rh)) == 0) c.Text(l.left - 6, mid + 4, sz, kRight);
        Scale sc;
        // The gain below divides the range that fills the band, so a gain of 2 draws the row twice
        // as high.
        sc.mid = means[r];
        // Y maps half to 45 % of the band; the band here is chosen so that half gives 40 % of a row.
        sc.half = half > 0 ? half / std::max(1e-9, o.gain) : 0;
        c.SetInk(inks[r % 4]);
        // For a row 45 pixels high the band is 40, and 45 % of that is 18, which is 40 % of the
        // row.
        const double band = rh * 0.4 / 0.45;
        DrawSamples(c, trace, a, a + l.rowSeconds, l.left, cols, sc, mid - band / 2, band, 1.5 * rh);
    }
}

// ----- the map ------------------------------------------------------------------------------------

MapProjection ProjectMap(const MapPicture& m, double width, double height)
{
    double la0 = m.latMin, la1 = m.latMax, lo0 = m.lonMin, lo1 = m.lonMax;
    // Limits given by the caller are used as they are when both spans are positive; otherwise the
    // map is fitted to its contents.
    if (!(la1 > la0 && lo1 > lo0)) {
        bool any = false;
        auto take = [&](double la, double lo) {
            if (!any) la0 = la1 = la, lo0 = lo1 = lo, any = true;
            la0 = std::min(la0, la), la1 = std::max(la1, la), lo0 = std::min(lo0, lo), lo1 = std::max(lo1, lo);
        };
        for (const MapLine& ln : m.lines)
            for (auto& p : ln.pts) take(p.first, p.second);
        for (const MapStation& s : m.stations) take(s.lat, s.lon);
        for (const MapEvent& e : m.events) take(e.lat, e.lon);
        if (!any) la0 = -90, la1 = 90, lo0 = -180, lo1 = 180;
        // The least margin of 0.05 degrees gives a single point an area with some width, so the
        // scale below does not divide by zero.
        const double padLa = std::max(0.05, (la1 - la0) * 0.08), padLo = std::max(0.05, (lo1 - lo0) * 0.08);
        la0 -= padLa, la1 += padLa, lo0 -= padLo, lo1 += padLo;
    }
    MapProjection p{};
    p.la0 = la0, p.la1 = la1, p.lo0 = lo0, p.lo1 = lo1;
    p.left = 50, p.top = 28, p.width = std::max(10.0, width - p.left - 16), p.height = std::max(10.0, height - p.top - 50);
    // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it is drawn
    // half as wide as a degree of latitude. The lower limit keeps the factor above zero near the
    // poles.
    p.k = std::max(0.05, std::cos((la0 + la1) / 2 * M_PI / 180));
    // Pixels per degree of latitude; the smaller value makes both directions fit. For 10 by 10
    // degrees around latitude 60 on 500 by 500 pixels this is the lesser of 100 and 50.
    p.s = std::min(p.width / ((lo1 - lo0) * p.k), p.height / (la1 - la0));
    // Splits the room left over evenly between the two sides, so the map is centred.
    p.ox = p.left + (p.width - (lo1 - lo0) * p.k * p.s) / 2;
    p.oy = p.top + (p.height - (la1 - la0) * p.s) / 2;
    return p;
}

void DrawMap(Canvas& c, const MapPicture& m)
{
    c.SetInk(kWhite);
    c.FillRect(0, 0, c.Width(), c.Height());
    const MapProjection pr = ProjectMap(m, c.Width(), c.Height());
    const double la0 = pr.la0, la1 = pr.la1, lo0 = pr.lo0, lo1 = pr.lo1, left = pr.left, w = pr.width, s = pr.s;
    auto X = [&](double lo) { return pr.X(lo); };
    auto Y = [&](double la) { return pr.Y(la); };
    if (!m.title.empty()) {
        c.SetInk(kBlack);
        c.Text(left, 16, m.title, kLeft);
    }
    // The grid at round degrees, about five lines each way.
    auto gridStep = [](double span) {
        static const double st[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 45, 90};
        // The first step that leaves at most six parts: for 10 degrees a step of 1 makes 10, a
        // step of 2 makes 5 and is taken.
        for (double v : st)
            if (span / v <= 6) return v;
        return 90.0;
    };
    const double gLa = gridStep(la1 - la0), gLo = gridStep(lo1 - lo0);
    char sz[48];
    for (double la = std::ceil(la0 / gLa) * gLa; la <= la1 + 1e-9; la += gLa) {
        c.SetInk(kGray);
        c.Line(X(lo0), Y(la), X(lo1), Y(la));
        c.SetInk(kBlack);
        // Repeated adding can leave a tiny remainder where 0 is meant, which %g would print with
        // an exponent.
        qel::FormatBounded(sz, sizeof sz, "%g", std::round(la * 1000) / 1000);
        c.Text(X(lo0) - 4, Y(la) + 4, sz, kRight);
    }
    for (double lo = std::ceil(lo0 / gLo) * gLo; lo <= lo1 + 1e-9; lo += gLo) {
        c.SetInk(kGray);
        c.Line(X(lo), Y(la0), X(lo), Y(la1));
        c.SetInk(kBlack);
        qel::FormatBounded(sz, sizeof sz, "%g", std::round(lo * 1000) / 1000);
        c.Text(X(lo), Y(la0) + 14, sz, kCentre);
    }
    for (const MapLine& ln : m.lines) {
        c.SetInk(ln.ink);
        // One point alone makes no line, so it is drawn as a dot even when the feature is not a
        // marker.
        if (ln.marker || ln.pts.size() == 1) {
            for (auto& p : ln.pts) c.Circle(X(p.second), Y(p.first), 2, true);
            continue;
        }
        std::vector<double> xy;
        // The pairs hold latitude first, so second goes to X and first to Y.
        for (auto& p : ln.pts) xy.push_back(X(p.second)), xy.push_back(Y(p.first));
        c.PolyLine(xy);
    }
    for (const MapEvent& e : m.events) {
        c.SetInk(kRed);
        // Magnitude 4 gives a radius of 2 + 10 = 12 pixels. Magnitudes of 0 and below stay at 2,
        // and the largest circle has 30.
        c.Circle(X(e.lon), Y(e.lat), std::clamp(2.0 + 2.5 * e.mag, 2.0, 30.0), false);
    }
    for (const MapStation& st : m.stations) {
        const double x = X(st.lon), y = Y(st.lat);
        c.SetInk(kBlue);
        // The first corner is repeated at the end, because a polyline does not close itself.
        c.PolyLine({x - 5, y + 4, x + 5, y + 4, x, y - 5, x - 5, y + 4});
        c.SetInk(kBlack);
        c.Text(x + 6, y - 4, st.name, kLeft);
    }
    // The scale bar: a round number of kilometres near a fifth of the width.
    const double kmPerPx = 111.195 / s;
    const double want = w / 5 * kmPerPx;
    // The largest power of ten not above the length wanted, then times 5 or 2 if that still fits.
    // With 50 pixels a degree and a width of 500, want is about 222 km, so the bar is 200 km and
    // about 90 pixels long.
    double bar = std::pow(10.0, std::floor(std::log10(want)));
    for (double f : {5.0, 2.0})
        if (bar * f <= want) {
            bar *= f;
            break;
        }
    const double bx = left, by = c.Height() - 12, bw = bar / kmPerPx;
    c.SetInk(kBlack);
    c.FillRect(bx, by - 3, bw, 3);
    qel::FormatBounded(sz, sizeof sz, "%g km", bar);
    c.Text(bx + bw + 6, by, sz, kLeft);
}

}  // namespace qelplot
