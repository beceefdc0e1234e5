// The pictures in files: a Cairo surface for PNG, SVG or PDF behind the Canvas calls. Lines of
// a PNG file are drawn without antialiasing, pixel for pixel as the window draws them.
#include "tools/common/waveplot.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <cctype>
#include <cmath>

namespace qelplot {

namespace {

// Draws pictures into PNG, SVG or PDF files with Cairo. OpenFileCanvas takes the kind from the
// file name, checks the size and opens a CairoCanvas, whose drawing calls share one Cairo context;
// the ink set there holds until the next SetInk. Finish comes last: it writes or completes the
// file and releases the context and the surface, so no drawing may follow it. A canvas destroyed
// without Finish only releases its Cairo objects, and a PNG is then not written.
enum class Kind { kPng, kSvg, kPdf };

// Only s is folded to lower case, so tail must be given in lower case: "A.PNG" ends with ".png".
bool EndsWith(const std::string& s, const char* tail)
{
    const size_t n = std::char_traits<char>::length(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)s[s.size() - n + i]) != tail[i]) return false;
    return true;
}

class CairoCanvas : public FileCanvas {
public:
    CairoCanvas(Kind kind, std::string path, int w, int h) : kind_(kind), path_(std::move(path)), w_(w), h_(h) {}
    // Finish sets both pointers to null, so nothing is released twice here.
    ~CairoCanvas() override
    {
        if (cr_) cairo_destroy(cr_);
        if (surface_) cairo_surface_destroy(surface_);
    }

    // Must succeed before any drawing call, since cr_ is null until then. After a failure the
    // destructor releases what was made.
    bool Open(std::string* err)
    {
        switch (kind_) {
        // The PNG surface lives in memory and its path is not used before Finish. The SVG and PDF
        // surfaces are bound to the path from the start, and for them Cairo takes the size in
        // points.
        case Kind::kPng: surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w_, h_); break;
        case Kind::kSvg: surface_ = cairo_svg_surface_create(path_.c_str(), w_, h_); break;
        case Kind::kPdf: surface_ = cairo_pdf_surface_create(path_.c_str(), w_, h_); break;
        }
        // Cairo reports a failed creation through the status of the surface it returns, so a
        // pointer that is not null proves nothing.
        if (!surface_ || cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            *err = path_ + ": " + cairo_status_to_string(surface_ ? cairo_surface_status(surface_) : CAIRO_STATUS_NO_MEMORY);
            return false;
        }
        cr_ = cairo_create(surface_);
        if (kind_ == Kind::kPng) cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
        cairo_set_line_width(cr_, 1.0);
        // Square caps add half a pixel at each end, so the end pixels are covered whole: a line
        // from pixel 2 to 5 runs from 2.5 to 5.5 and covers 2.0 to 6.0.
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_SQUARE);
        cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, 11);
        return true;
    }

    double Width() const override { return w_; }
    double Height() const override { return h_; }
    void SetInk(Ink ink) override
    {
        const unsigned long rgb = InkRgb(ink);
        // The ink is packed as 0xRRGGBB and Cairo wants 0 to 1: 0xCC is 204, which gives 0.8.
        cairo_set_source_rgb(cr_, double((rgb >> 16) & 255) / 255, double((rgb >> 8) & 255) / 255, double(rgb & 255) / 255);
    }
    // Integer coordinates are pixel centres; lines are drawn through them.
    static double P(double v) { return std::round(v) + 0.5; }
    void Line(double x0, double y0, double x1, double y1) override
    {
        if (std::round(x0) == std::round(x1) && std::round(y0) == std::round(y1)) {
            // A line of one pixel: the pixel, as the window draws it.
            cairo_rectangle(cr_, std::round(x0), std::round(y0), 1, 1);
            cairo_fill(cr_);
            return;
        }
        cairo_move_to(cr_, P(x0), P(y0));
        cairo_line_to(cr_, P(x1), P(y1));
        cairo_stroke(cr_);
    }
    void PolyLine(const std::vector<double>& xy) override
    {
        // Fewer than four numbers are fewer than two points, which make no line.
        if (xy.size() < 4) return;
        cairo_move_to(cr_, P(xy[0]), P(xy[1]));
        for (size_t i = 2; i + 1 < xy.size(); i += 2) cairo_line_to(cr_, P(xy[i]), P(xy[i + 1]));
        cairo_stroke(cr_);
    }
    void FillRect(double x, double y, double w, double h) override
    {
        // Position and size are rounded apart, so a width or height below half a pixel becomes 0
        // and draws nothing.
        cairo_rectangle(cr_, std::round(x), std::round(y), std::round(w), std::round(h));
        cairo_fill(cr_);
    }
    void Circle(double x, double y, double r, bool fill) override
    {
        // cairo_arc draws a straight line from the current point to the start of the arc; a new
        // sub-path leaves no such point.
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, P(x), P(y), r, 0, 2 * M_PI);
        if (fill) cairo_fill(cr_);
        else cairo_stroke(cr_);
    }
    void Text(double x, double y, const std::string& s, Align align) override
    {
        double dx = 0;
        // x is the left edge, the middle or the right edge of the text according to align; Cairo
        // wants the left edge.
        if (align != kLeft) dx = align == kCentre ? TextWidth(s) / 2 : TextWidth(s);
        cairo_move_to(cr_, std::round(x - dx), std::round(y));
        cairo_show_text(cr_, s.c_str());
        // cairo_show_text leaves a current point behind the text; clearing it keeps it out of the
        // next path.
        cairo_new_path(cr_);
    }
    double TextWidth(const std::string& s) override
    {
        cairo_text_extents_t e;
        cairo_text_extents(cr_, s.c_str(), &e);
        // The advance counts blanks at the ends of the text, which the extents of the ink leave
        // out.
        return e.x_advance;
    }

    bool Finish(std::string* err) override
    {
        cairo_destroy(cr_);
        cr_ = nullptr;
        cairo_status_t st = CAIRO_STATUS_SUCCESS;
        // The pixels must be written before cairo_surface_finish, after which the surface can no
        // longer be used as a source.
        if (kind_ == Kind::kPng) st = cairo_surface_write_to_png(surface_, path_.c_str());
        // For SVG and PDF this writes out the rest of the file, so errors such as a full disk can
        // appear in the status only now.
        cairo_surface_finish(surface_);
        // An error from writing the PNG is kept in preference to the surface's status.
        if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(surface_);
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        if (st != CAIRO_STATUS_SUCCESS) {
            *err = path_ + ": " + cairo_status_to_string(st);
            return false;
        }
        return true;
    }

private:
    Kind kind_;
    std::string path_;
    int w_, h_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
};

}  // namespace

std::unique_ptr<FileCanvas> OpenFileCanvas(const std::string& path, int width, int height, std::string* err)
{
    Kind kind;
    if (EndsWith(path, ".png")) kind = Kind::kPng;
    else if (EndsWith(path, ".svg")) kind = Kind::kSvg;
    else if (EndsWith(path, ".pdf")) kind = Kind::kPdf;
    else {
        *err = path + ": the name must end in .png, .svg or .pdf";
        return nullptr;
    }
    if (width < 50 || height < 50 || width > 20000 || height > 20000) {
        *err = "the picture must be 50 to 20000 pixels each way";
        return nullptr;
    }
    auto c = std::make_unique<CairoCanvas>(kind, path, width, height);
    if (!c->Open(err)) return nullptr;
    return c;
}

}  // namespace qelplot
