// Helpers of the GUI tests: an X server check, pixels of saved PNG files, and waiting for
// the event loop.
#pragma once

#include "qelemu.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace qeltest {

// Initialises the layer once; false when no X server can be reached.
inline bool GuiAvailable()
{
    static int state = -1;
    if (state < 0) state = WinInitialize(0) != 0 ? 1 : 0;
    if (state) WinCreateMsgQueue(1, 0);
    return state == 1;
}

#define QEL_REQUIRE_X()                                                                           \
    do {                                                                                          \
        if (!qeltest::GuiAvailable()) GTEST_SKIP() << "no X server could be reached (DISPLAY unset or refused)"; \
    } while (0)

struct Image {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgb;  // rows from the top
    // pixel at X coordinates (from the top left)
    unsigned long At(unsigned x, unsigned y) const
    {
        if (x >= width || y >= height) return 0xFFFFFFFFul;
        const unsigned char* p = &rgb[((size_t)y * width + x) * 3];
        return ((unsigned long)p[0] << 16) | ((unsigned long)p[1] << 8) | p[2];
    }
    // pixel at PM coordinates (from the bottom left)
    unsigned long Pm(LONG x, LONG y) const { return At((unsigned)x, (unsigned)(height - 1 - y)); }
    size_t Count(unsigned long rgbValue) const
    {
        size_t n = 0;
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x) n += At(x, y) == rgbValue;
        return n;
    }
};

inline bool ReadPng(const std::string& path, Image* out)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
        return false;
    }
    out->rgb.resize((size_t)out->width * out->height * 3);
    for (unsigned y = 0; y < out->height; ++y) png_read_row(png, &out->rgb[(size_t)y * out->width * 3], nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return true;
}

// Where screenshots are kept for people to look at.
inline std::string ShotPath(const char* name)
{
    std::filesystem::path dir = std::filesystem::path(QEL_BINARY_DIR) / "screenshots";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return (dir / name).string();
}

}  // namespace qeltest
