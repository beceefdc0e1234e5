// The waveform pictures that qelview draws on the screen and `qel plot` draws into PNG, SVG and
// PDF files: traces read from the stores and files, their processing, the time axis, min/max
// decimation per pixel column, helicorder rows, pick markers and the map. Everything is drawn
// through Canvas, so the window and the files show the same picture.
#pragma once

#include "qelio.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qelplot {

// ----- the drawing surface ----------------------------------------------------------------------

// Colours of the pictures; their RGB values are those of the PM palette, so a PNG file and a
// screenshot of the window have the same pixels.
enum Ink { kBlack, kGray, kPale, kRed, kBlue, kGreen, kWhite, kNavy, kMagenta, kTeal, kBrown, kInkCount };
unsigned long InkRgb(Ink ink);  // 0xRRGGBB

enum Align { kLeft, kCentre, kRight };

// Coordinates are pixels from the top left corner; integer coordinates are pixel centres.
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual double Width() const = 0;
    virtual double Height() const = 0;
    virtual void SetInk(Ink ink) = 0;
    virtual void Line(double x0, double y0, double x1, double y1) = 0;
    virtual void PolyLine(const std::vector<double>& xy) = 0;  // x0 y0 x1 y1 ...
    virtual void FillRect(double x, double y, double w, double h) = 0;
    virtual void Circle(double x, double y, double r, bool fill) = 0;
    // Text with its baseline at y; TextWidth is the advance of the text in pixels.
    virtual void Text(double x, double y, const std::string& s, Align align) = 0;
    virtual double TextWidth(const std::string& s) = 0;
};

// ----- traces -------------------------------------------------------------------------------------

struct Segment {
    double t0 = 0;     // time of the first sample, seconds since 1970
    double rate = 0;   // samples per second
    std::vector<double> v;
    double End() const { return t0 + double(v.size()) / rate; }
};

struct Trace {
    std::string net, sta, loc, cha;
    std::vector<Segment> segs;
    std::string Id() const { return net + "." + sta + "." + loc + "." + cha; }
    double Start() const;  // 0 when empty
    double End() const;    // the time after the last sample; 0 when empty
};

// The channels of an IOWAVE chain as traces.
std::vector<Trace> TracesOf(const IOWAVE* pwave);

// Reads the samples of [t0, t1] of a store (packet ring, X-block ring, Y-file) or all of a
// miniSEED or SAC file, the kind recognised from the file. Appends its channels to *out; the
// segments of a channel already there join it.
// False with the reader's text in *err.
bool ReadTraces(const std::string& path, double t0, double t1, std::vector<Trace>* out, std::string* err);

// The first and last times of a set of traces; false when there is no sample.
bool Extent(const std::vector<Trace>& traces, double* t0, double* t1);

// ----- processing -------------------------------------------------------------------------------

struct Processing {
    bool demean = false;
    bool detrend = false;  // removes the least-squares line (and so the mean)
    enum Band { kNone, kBandPass, kHighPass, kLowPass } band = kNone;
    double f1 = 0, f2 = 0;  // corners in Hz: band-pass f1 < f2; high-pass and low-pass use f1
    unsigned order = 4;     // Butterworth order, 1 to 10
    bool zeroPhase = false; // forwards and backwards: no phase shift, twice the order's slope
    bool Any() const { return demean || detrend || band != kNone; }
    std::string Describe() const;  // "BP 1-5 Hz order 4 zero-phase, demean"
};

// Parses a filter text: "bp:F1:F2", "hp:F", "lp:F" with an optional ":ORDER" and ":zp"
// ("bp:1:5:4:zp"). False with the reason in *err.
bool ParseFilter(const std::string& text, Processing* p, std::string* err);

// Applies the processing to every segment of the trace in place. A filter starts from rest on
// each segment after the segment's mean is removed, so the offset does not ring. False when a
// corner does not fit a segment's rate (at or above half the rate), with the reason.
bool Process(Trace* trace, const Processing& p, std::string* err);

// ----- the time axis ------------------------------------------------------------------------------

struct Tick {
    double t;
    std::string label;
};
// Ticks of [t0, t1] drawn over px pixels, at least minSpacing pixels apart, at round times
// (1, 2, 5 ms .. 0.5 s, 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min, 1, 2, 3, 6, 12 h, days),
// labelled as precisely as the step needs ("12:34", "12:34:56", "12:34:56.25", "01-02").
std::vector<Tick> TimeTicks(double t0, double t1, double px, double minSpacing = 90);
// "2024-01-02 03:04:05.678 UTC" with as many decimals as asked (0 to 6).
std::string TimeText(double t, int decimals);

// ----- decimation -------------------------------------------------------------------------------

// What the samples of one pixel column hold: their smallest and largest value, and the first and
// last, for joining the next column. n == 0: no sample (a gap).
struct Column {
    double lo, hi, first, last;
    unsigned n;
};
// The columns of the segment's samples over [t0, t0 + cols * dt): column c holds the samples
// with t0 + c*dt <= t < t0 + (c+1)*dt. Each sample is looked at once.
void Decimate(const Segment& seg, double t0, double dt, size_t cols, std::vector<Column>* out);

// ----- pictures -----------------------------------------------------------------------------------

struct PickMark {
    std::string net, sta, loc, cha;  // an empty code matches any
    double t;
    std::string phase;
    bool Matches(const Trace& tr) const;
};

// The trace view: channels stacked top to bottom in the plot rectangle, one time axis.
struct WaveLayout {
    double left, top, width, height;  // the plot rectangle, traces inside it
    double axisY;                     // the baseline of the tick labels
    size_t bands;                     // traces
    double BandHeight() const { return bands ? height / double(bands) : height; }
    double BandTop(size_t i) const { return top + double(i) * BandHeight(); }
};
WaveLayout LayOutWave(double width, double height, size_t traces);

struct WaveOptions {
    double t0 = 0, t1 = 0;     // the window shown
    bool commonScale = false;  // one amplitude for every trace, else each its own
    std::string title;         // above the traces; empty: none
    std::string note;          // at the bottom right (the processing), empty: none
};
// The trace's y at value v, as DrawWave places it: the middle of its band at the middle of the
// shown range, the range filling 90 % of the band.
struct Scale {
    double mid = 0, half = 0;
    double Y(double v, double bandTop, double bandHeight) const;
};
// The scales DrawWave uses for the traces in the window.
std::vector<Scale> Scales(const std::vector<Trace>& traces, double t0, double t1, bool common);

void DrawWave(Canvas& c, const std::vector<Trace>& traces, const std::vector<PickMark>& picks, const WaveOptions& o);

// The helicorder: rows of rowSeconds, the oldest at the top, the row holding tEnd at the bottom.
struct HeliOptions {
    double tEnd = 0;          // the newest time shown
    double hours = 24;
    double rowMinutes = 15;
    double gain = 1;          // multiplies the automatic scale
    std::string title;
    std::string note;
};
struct HeliLayout {
    double left, top, width, height;
    size_t rows;
    double rowSeconds;
    double firstRowStart;  // start time of the top row
    double RowHeight() const { return rows ? height / double(rows) : height; }
    double RowMid(size_t i) const { return top + (double(i) + 0.5) * RowHeight(); }
};
HeliLayout LayOutHeli(double width, double height, const HeliOptions& o);
void DrawHeli(Canvas& c, const Trace& trace, const HeliOptions& o);

// A map: the features of map files, stations and events, with a grid and a scale bar.
struct MapStation {
    std::string name;
    double lat, lon;
};
struct MapEvent {
    double lat, lon, mag;
};
struct MapLine {
    Ink ink;
    std::vector<std::pair<double, double>> pts;  // latitude, longitude
    bool marker;                                 // a single point drawn as a marker
    std::string name;
};
struct MapPicture {
    std::vector<MapLine> lines;
    std::vector<MapStation> stations;
    std::vector<MapEvent> events;
    double latMin = 0, latMax = 0, lonMin = 0, lonMax = 0;  // 0 0 0 0: from the content
    std::string title;
};
// Where DrawMap puts a latitude and longitude: the bounds (given, or the content's with a
// margin) in an equirectangular projection whose longitudes shrink by the cosine of the middle
// latitude, fitted into the plot without distortion.
struct MapProjection {
    double la0, la1, lo0, lo1;  // the bounds shown
    double k, s, ox, oy;        // cosine, pixels per degree, origin
    double left, top, width, height;
    double X(double lon) const { return ox + (lon - lo0) * k * s; }
    double Y(double lat) const { return oy + (la1 - lat) * s; }
};
MapProjection ProjectMap(const MapPicture& m, double width, double height);
void DrawMap(Canvas& c, const MapPicture& m);

// ----- Cairo ------------------------------------------------------------------------------------

// Writes a picture into a file whose name ends .png, .svg or .pdf. False with the reason.
class FileCanvas;
std::unique_ptr<FileCanvas> OpenFileCanvas(const std::string& path, int width, int height, std::string* err);
class FileCanvas : public Canvas {
public:
    // Finishes and writes the file; false with the reason.
    virtual bool Finish(std::string* err) = 0;
};

}  // namespace qelplot
