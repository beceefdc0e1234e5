// The shared drawing code without a picture: the filters on the samples, the tick steps and
// labels at every zoom, and the min/max columns of the decimation.
#include <gtest/gtest.h>

#include "tools/common/waveplot.h"

#include <cmath>
#include <string>

namespace {

using qelplot::Processing;

qelplot::Trace Sum(double rate, double seconds, std::initializer_list<std::pair<double, double>> parts, double offset)
{
    qelplot::Trace tr;
    tr.sta = "T";
    qelplot::Segment s;
    s.t0 = 1704067200;
    s.rate = rate;
    for (size_t i = 0; i < size_t(rate * seconds); ++i) {
        double v = offset;
        for (auto [f, a] : parts) v += a * std::sin(2 * M_PI * f * double(i) / rate);
        s.v.push_back(v);
    }
    tr.segs.push_back(std::move(s));
    return tr;
}

// The largest difference between the trace and a sine over the middle of the samples (away from
// the edges where a filter starts and ends), relative to the sine's amplitude.
double Misfit(const qelplot::Trace& tr, double f, double a)
{
    const qelplot::Segment& s = tr.segs[0];
    double worst = 0;
    for (size_t i = s.v.size() / 4; i < 3 * s.v.size() / 4; ++i)
        worst = std::max(worst, std::fabs(s.v[i] - a * std::sin(2 * M_PI * f * double(i) / s.rate)));
    return worst / a;
}

double Amplitude(const qelplot::Trace& tr)
{
    const qelplot::Segment& s = tr.segs[0];
    double m = 0;
    for (size_t i = s.v.size() / 4; i < 3 * s.v.size() / 4; ++i) m = std::max(m, std::fabs(s.v[i]));
    return m;
}

TEST(Filter, HighPassRemovesTheSlowComponentAndKeepsTheFastOne)
{
    // 0.05 Hz at ten times the amplitude of 5 Hz, on an offset: a 1 Hz zero-phase high-pass
    // leaves the 5 Hz sine, in phase.
    qelplot::Trace tr = Sum(100, 200, {{0.05, 1000}, {5, 100}}, 20000);
    Processing p;
    std::string err;
    ASSERT_TRUE(qelplot::ParseFilter("hp:1:4:zp", &p, &err)) << err;
    ASSERT_TRUE(qelplot::Process(&tr, p, &err)) << err;
    EXPECT_LT(Misfit(tr, 5, 100), 0.02);
    // Without zero phase the slow part is gone as well, but the fast one is shifted.
    qelplot::Trace causal = Sum(100, 200, {{0.05, 1000}, {5, 100}}, 20000);
    ASSERT_TRUE(qelplot::ParseFilter("hp:1", &p, &err));
    ASSERT_TRUE(qelplot::Process(&causal, p, &err));
    EXPECT_NEAR(Amplitude(causal), 100, 3);
    EXPECT_GT(Misfit(causal, 5, 100), 0.05);
}

TEST(Filter, CornersOfBandPassAndLowPassAreHalfPower)
{
    // One pass of a Butterworth filter has the gain 1/sqrt(2) at its corners and 1 inside.
    struct Case {
        const char* filter;
        double f;
        double gain;
    } cases[] = {
        {"bp:1:5", 1, M_SQRT1_2}, {"bp:1:5", 5, M_SQRT1_2}, {"bp:1:5", 2.236, 1.0}, {"bp:1:5", 0.1, 0.0},
        {"bp:1:5", 20, 0.0},      {"lp:2", 2, M_SQRT1_2},   {"lp:2", 0.2, 1.0},     {"hp:10:2", 10, M_SQRT1_2},
        {"lp:2:3", 2, M_SQRT1_2}, {"bp:1:5:3", 5, M_SQRT1_2}, {"hp:0.5:1", 0.5, M_SQRT1_2},
        {"bp:0.02:0.1:2:zp", 0.02, 0.5},  // twice through: half the amplitude at a corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " at " + std::to_string(c.f) + " Hz");
        qelplot::Trace tr = Sum(100, c.f < 0.1 ? 600 : 120, {{c.f, 1000}}, 0);
        Processing p;
        std::string err;
        ASSERT_TRUE(qelplot::ParseFilter(c.filter, &p, &err)) << err;
        ASSERT_TRUE(qelplot::Process(&tr, p, &err)) << err;
        EXPECT_NEAR(Amplitude(tr) / 1000, c.gain, 0.03);
    }
}

TEST(Filter, DemeanDetrendAndRefusals)
{
    qelplot::Trace tr;
    qelplot::Segment s;
    s.rate = 10;
    for (int i = 0; i < 100; ++i) s.v.push_back(500 + 3.0 * i);
    tr.segs.push_back(s);
    Processing p;
    p.detrend = true;
    std::string err;
    ASSERT_TRUE(qelplot::Process(&tr, p, &err));
    for (double v : tr.segs[0].v) EXPECT_NEAR(v, 0, 1e-9);
    // A filter that does not fit the rate, and texts that are no filter.
    p = Processing{};
    ASSERT_TRUE(qelplot::ParseFilter("lp:5", &p, &err));
    EXPECT_FALSE(qelplot::Process(&tr, p, &err));
    EXPECT_NE(err.find("half the sample rate"), std::string::npos) << err;
    for (const char* bad : {"bp:1", "bp:5:1", "hp:-1", "lp:x", "hp:1:11", "hp:1:2.5", "notch:50", "bp:1:2:3:4"}) {
        err.clear();
        EXPECT_FALSE(qelplot::ParseFilter(bad, &p, &err)) << bad;
        EXPECT_FALSE(err.empty()) << bad;
    }
}

TEST(TimeAxis, RoundTicksAndLabelsAtEveryZoom)
{
    const double t0 = 1704067200 + 3 * 3600 + 17 * 60 + 23.4567;  // 2024-01-01 03:17:23.4567
    struct Case {
        double span;
        double step;
        const char* first;
    } cases[] = {
        {0.5, 0.05, "03:17:23.50"}, {5, 0.5, "03:17:23.5"}, {60, 10, "03:17:30"},  {600, 60, "03:18"},
        {7200, 900, "03:30"},       {86400, 10800, "06:00"}, {30 * 86400, 5 * 86400, "01-03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.span) + " s over 1000 px");
        std::vector<qelplot::Tick> ticks = qelplot::TimeTicks(t0, t0 + c.span, 1000, 90);
        ASSERT_GE(ticks.size(), 2u);
        const double step = c.step;
        EXPECT_NEAR(ticks[1].t - ticks[0].t, c.step, 1e-6);
        EXPECT_GE(step / c.span * 1000, 90) << "labels at least 90 px apart";
        EXPECT_LE(ticks.size(), 12u);
        EXPECT_GE(ticks[0].t, t0);
        EXPECT_LT(ticks[0].t - t0, step + 1e-6);
        EXPECT_EQ(ticks[0].label, c.first);
        for (const qelplot::Tick& t : ticks) EXPECT_NEAR(std::remainder(t.t, step), 0, 1e-6);
    }
    EXPECT_EQ(qelplot::TimeText(t0, 3), "2024-01-01 03:17:23.457 UTC");
    EXPECT_EQ(qelplot::TimeText(1704067199.9996, 3), "2024-01-01 00:00:00.000 UTC");
}

TEST(Decimation, EverySampleInOneColumnWithItsExtremes)
{
    qelplot::Segment s;
    s.t0 = 100;
    s.rate = 10;
    for (int i = 0; i < 95; ++i) s.v.push_back(i % 7 == 3 ? 50 : -(i % 5));
    std::vector<qelplot::Column> cols;
    // Columns of 1 s from 99.5 s: the first holds samples 0..4, the last ones none.
    qelplot::Decimate(s, 99.5, 1.0, 12, &cols);
    ASSERT_EQ(cols.size(), 12u);
    unsigned total = 0;
    for (const qelplot::Column& c : cols) total += c.n;
    EXPECT_EQ(total, 95u);
    EXPECT_EQ(cols[0].n, 5u);
    EXPECT_EQ(cols[0].hi, 50);  // sample 3
    EXPECT_EQ(cols[0].lo, -4);  // sample 4
    EXPECT_EQ(cols[0].first, 0);
    EXPECT_EQ(cols[0].last, -4);
    EXPECT_EQ(cols[10].n, 0u) << "after the segment: a gap";
    EXPECT_EQ(cols[11].n, 0u);
}

}  // namespace
