// The shared waveform pictures on a window: the Canvas calls as Gpi calls of a paint.
#pragma once

#include "tools/common/waveplot.h"

#include "qelemu.h"

namespace qelview {

class GpiCanvas : public qelplot::Canvas {
public:
    GpiCanvas(HPS hps, LONG cx, LONG cy);
    double Width() const override { return double(cx_); }
    double Height() const override { return double(cy_); }
    void SetInk(qelplot::Ink ink) override;
    void Line(double x0, double y0, double x1, double y1) override;
    void PolyLine(const std::vector<double>& xy) override;
    void FillRect(double x, double y, double w, double h) override;
    void Circle(double x, double y, double r, bool fill) override;
    void Text(double x, double y, const std::string& s, qelplot::Align align) override;
    double TextWidth(const std::string& s) override;

private:
    POINTL P(double x, double y) const;
    HPS hps_;
    LONG cx_, cy_;
    LONG colour_ = CLR_BLACK;
    bool fonts_ = false;
};

}  // namespace qelview
