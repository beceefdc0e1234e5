// The pixels of a PNG file that a plot test made, read through Cairo (the plot tests link it).
#pragma once

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <string>
#include <vector>

namespace qeltest {

// The pixels of a PNG file, read through Cairo.
struct Png {
    int w = 0, h = 0;
    std::vector<unsigned long> px;
    explicit Png(const std::string& path)
    {
        cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
            w = cairo_image_surface_get_width(s);
            h = cairo_image_surface_get_height(s);
            const int stride = cairo_image_surface_get_stride(s);
            const unsigned char* d = cairo_image_surface_get_data(s);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) px.push_back(*reinterpret_cast<const uint32_t*>(d + y * stride + 4 * x) & 0xFFFFFF);
        }
        cairo_surface_destroy(s);
    }
    unsigned long At(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? 0xFFFFFFFF : px[size_t(y) * w + x]; }
    // The topmost and bottommost rows of the colour in column x between rows y0 and y1; -1 if none.
    std::pair<int, int> Extent(int x, unsigned long rgb, int y0, int y1) const
    {
        int a = -1, b = -1;
        for (int y = y0; y < y1; ++y)
            if (At(x, y) == rgb) {
                if (a < 0) a = y;
                b = y;
            }
        return {a, b};
    }
    // Pixels of the colour within r of (x, y).
    int Near(double x, double y, int r, unsigned long rgb) const
    {
        int n = 0;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) n += At(int(std::lround(x)) + dx, int(std::lround(y)) + dy) == rgb;
        return n;
    }
};

}  // namespace qeltest
