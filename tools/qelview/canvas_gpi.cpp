// The shared waveform pictures on a window: pixels from the top left turned into PM
// coordinates from the bottom left, inks into the palette's indexes of the same RGB.
#include "tools/qelview/canvas_gpi.h"

#include "qelpm.h"

#include <cmath>

namespace qelview {

// Draws the shared plots as Gpi calls on a presentation space that it is given and does not free.
// Coordinates go through P, which rounds them and flips y: with cy_ 100, y 0 becomes 99 and y 99
// becomes 0. The colour from SetInk stays in the presentation space for the calls after it, so it
// has to be set first. Whether the font set-up here succeeded decides how TextWidth measures, and
// so where Text puts centred and right-aligned strings.
GpiCanvas::GpiCanvas(HPS hps, LONG cx, LONG cy) : hps_(hps), cx_(cx), cy_(cy)
{
    fonts_ = FntLoadDefaultFonts(hps) && FntSetFont(hps, 3) && FntSetPointSize(hps, 110);
}

POINTL GpiCanvas::P(double x, double y) const { return POINTL{LONG(std::lround(x)), cy_ - 1 - LONG(std::lround(y))}; }

void GpiCanvas::SetInk(qelplot::Ink ink)
{
    // Entries stand in the order of qelplot::Ink; an ink out of range falls back to black.
    static const LONG clr[qelplot::kInkCount] = {CLR_BLACK,    CLR_DARKGRAY, CLR_PALEGRAY, CLR_RED,     CLR_BLUE,    CLR_DARKGREEN,
                                                 CLR_WHITE,    CLR_DARKBLUE, CLR_PINK,     CLR_DARKCYAN, CLR_DARKRED};
    colour_ = ink < qelplot::kInkCount ? clr[ink] : CLR_BLACK;
    GpiSetColor(hps_, colour_);
}

void GpiCanvas::Line(double x0, double y0, double x1, double y1)
{
    POINTL a = P(x0, y0), b = P(x1, y1);
    GpiMove(hps_, &a);
    GpiLine(hps_, &b);
}

void GpiCanvas::PolyLine(const std::vector<double>& xy)
{
    if (xy.size() < 4) return;
    std::vector<POINTL> pts;
    pts.reserve(xy.size() / 2);
    for (size_t i = 0; i + 1 < xy.size(); i += 2) pts.push_back(P(xy[i], xy[i + 1]));
    GpiMove(hps_, &pts[0]);
    // GpiPolyLine starts at the current position, so the first point goes to GpiMove and the count
    // is one less.
    GpiPolyLine(hps_, LONG(pts.size() - 1), &pts[1]);
}

void GpiCanvas::FillRect(double x, double y, double w, double h)
{
    if (w < 1 || h < 1) return;
    // Both corners belong to the box, hence the - 1: x 10 with w 3 fills columns 10 to 12.
    POINTL a = P(x, y + h - 1), b = P(x + w - 1, y);
    GpiMove(hps_, &a);
    GpiBox(hps_, DRO_FILL, &b, 0, 0);
}

void GpiCanvas::Circle(double x, double y, double r, bool fill)
{
    // A polygon of short chords, as the files' arcs look at these sizes.
    const int n = std::max(8, int(r * 2));
    std::vector<double> xy;
    for (int i = 0; i <= n; ++i) {
        const double a = 2 * M_PI * i / n;
        xy.push_back(x + r * std::cos(a));
        xy.push_back(y + r * std::sin(a));
    }
    if (fill)
        for (double dy = -r; dy <= r; dy += 1) {
            // The max keeps rounding from putting a negative number under the root.
            const double dx = std::sqrt(std::max(0.0, r * r - dy * dy));
            Line(x - dx, y + dy, x + dx, y + dy);
        }
    PolyLine(xy);
}

void GpiCanvas::Text(double x, double y, const std::string& s, qelplot::Align align)
{
    if (s.empty()) return;
    double dx = 0;
    if (align != qelplot::kLeft) dx = align == qelplot::kCentre ? TextWidth(s) / 2 : TextWidth(s);
    POINTL p = P(x - dx, y);
    GpiCharStringAt(hps_, &p, LONG(s.size()), s.c_str());
}

double GpiCanvas::TextWidth(const std::string& s)
{
    LONG w = 0, h = 0, d = 0;
    // Without fonts a character counts as six pixels, so "abcd" is 24 wide.
    if (fonts_ && FntGetTextExtents(hps_, s.c_str(), &w, &h, &d)) return double(w);
    return 6.0 * double(s.size());
}

}  // namespace qelview
