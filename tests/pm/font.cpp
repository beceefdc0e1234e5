// Fonts: loading faces once, bindings per presentation space, size choice, scaling and measuring.
#include "qelpm.h"
#include "support/gui.h"

#include <cstring>

namespace {

// The fixture gives the tests a standard window with a presentation space on its client area. pps
// is the layer's own record behind hps, so tests can compare what the Fnt calls report with the
// state they leave there.
class Font : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_X();
        ASSERT_TRUE(WinRegisterClass(1, "FontWin", WinDefWindowProc, 0, 0));
        ULONG fl = 0;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "FontWin", "", 0, 0, 0, &client);
        hps = WinGetPS(client);
        ASSERT_NE(hps, 0u);
        pps = EmuGetPPS(hps);
    }
    // GoogleTest calls this even when a failed assertion ended SetUp early, so both handles start
    // as 0 and are checked. The presentation space goes before the window it was obtained for.
    void TearDown() override
    {
        if (hps) WinReleasePS(hps);
        if (frame) WinDestroyWindow(frame);
    }
    // The family list is global and outlives a single presentation space, so tests compare counts
    // before and after a call instead of expecting a fixed number. A null list counts as 0.
    static ULONG Families() { return plstXFonts ? plstXFonts->ulCount : 0; }
    XFONTFAMILY* Current() const { return static_cast<XFONTFAMILY*>(pps->pvFontCurrent); }
    HWND frame = 0, client = 0;
    HPS hps = 0;
    EMUPS* pps = nullptr;
};

TEST_F(Font, AFaceIsLoadedOnceAndBoundUnderEveryId)
{
    ASSERT_TRUE(FntLoadFont(hps, "Helvetica", 2));
    const ULONG n = Families();
    ASSERT_TRUE(FntLoadFont(hps, "Helvetica", 99));
    EXPECT_EQ(Families(), n);
    ASSERT_TRUE(FntSetFont(hps, 99));
    // The pointer is kept so that the later comparison proves ids 99 and 2 lead to the same family
    // object, not to two equal copies.
    XFONTFAMILY* pxf = Current();
    ASSERT_NE(pxf, nullptr);
    EXPECT_STREQ(pxf->szFaceName, "Helvetica");
    ASSERT_TRUE(FntSetFont(hps, 2));
    EXPECT_EQ(Current(), pxf);
    // the server of the tests has the 75 and 100 dpi fonts: every size is there
    for (int i = 0; i < FNT_SIZES; ++i) EXPECT_NE(pxf->apxfs[i], nullptr) << aulFontSize[i];
    // another presentation space shares the family but not the bindings
    HPS other = WinGetPS(client);
    // Id 2 is bound in hps only; the same number means nothing in a fresh presentation space.
    EXPECT_FALSE(FntSetFont(other, 2));
    ASSERT_TRUE(FntLoadFont(other, "Helvetica", 7));
    EXPECT_EQ(Families(), n);
    WinReleasePS(other);
}

TEST_F(Font, UnknownFacesAndIdsChangeNothing)
{
    ASSERT_TRUE(FntLoadFont(hps, "Courier", 3));
    ASSERT_TRUE(FntSetFont(hps, 3));
    XFONTFAMILY* before = Current();
    const ULONG n = Families();
    EXPECT_FALSE(FntLoadFont(hps, "Comic Sans", 4));
    // Face names are matched with case, so the lower-case spelling is refused like an unknown
    // face.
    EXPECT_FALSE(FntLoadFont(hps, "helvetica", 4));
    EXPECT_EQ(Families(), n);
    // Neither refused load may leave a binding behind, so id 4 is still unknown. The failed
    // selections must also keep Courier current.
    EXPECT_FALSE(FntSetFont(hps, 4));
    EXPECT_FALSE(FntSetFont(hps, 12345));
    EXPECT_EQ(Current(), before);
    EXPECT_FALSE(FntUnloadFont(hps, 12345));
    EXPECT_FALSE(FntLoadFont(0x4242, "Courier", 1));
}

TEST_F(Font, FirstBindingOfAnIdWinsAndUnloadingRemovesIt)
{
    ASSERT_TRUE(FntLoadFont(hps, "Times New Roman", 5));
    // A second load under a used id succeeds but stays hidden behind the first. Each unload takes
    // away one binding, the oldest first: Courier appears after the first unload, and after the
    // second the id is unknown.
    ASSERT_TRUE(FntLoadFont(hps, "Courier", 5));
    ASSERT_TRUE(FntSetFont(hps, 5));
    EXPECT_STREQ(Current()->szFaceName, "Times New Roman");
    ASSERT_TRUE(FntUnloadFont(hps, 5));
    ASSERT_TRUE(FntSetFont(hps, 5));
    EXPECT_STREQ(Current()->szFaceName, "Courier");
    ASSERT_TRUE(FntUnloadFont(hps, 5));
    EXPECT_FALSE(FntSetFont(hps, 5));
    ASSERT_TRUE(FntLoadDefaultFonts(hps));
    const char* faces[] = {"Times New Roman", "Helvetica", "Courier"};
    for (ULONG id = 1; id <= 3; ++id) {
        ASSERT_TRUE(FntSetFont(hps, id));
        EXPECT_STREQ(Current()->szFaceName, faces[id - 1]);
    }
}

TEST_F(Font, PointSizeChoosesTheLargestSizeNotAboveIt)
{
    ASSERT_TRUE(FntLoadFont(hps, "Helvetica", 2));
    ASSERT_TRUE(FntSetFont(hps, 2));
    struct Case {
        ULONG tenths, pixels;
    };
    // Sizes are asked for in tenths of a point and answered in pixels. 119 means 11.9, which is
    // below 12 and so gives 10. Requests under the smallest size still give 8, and those above the
    // largest stay at 24.
    const Case cases[] = {{0, 8},    {80, 8},   {90, 8},   {100, 10}, {119, 10}, {120, 12}, {140, 14},
                          {150, 14}, {170, 14}, {180, 18}, {239, 18}, {240, 24}, {999, 24}};
    for (const Case& c : cases) {
        EXPECT_TRUE(FntSetPointSize(hps, c.tenths));
        EXPECT_EQ(FntQueryPixelSize(hps), c.pixels) << c.tenths;
        EXPECT_EQ(aulFontSize[pps->ulFontSizeIndex], c.pixels) << c.tenths;
    }
}

TEST_F(Font, ASizeTheServerLacksIsNeverUsed)
{
    ASSERT_TRUE(FntLoadFont(hps, "Helvetica", 2));
    ASSERT_TRUE(FntSetFont(hps, 2));
    XFONTFAMILY* pxf = Current();
    // Entries 3 and 5 belong to the 14 and 24 pixel sizes. The family is shared with later tests,
    // so the pointers are saved here and put back at the end; the checks between use EXPECT, which
    // does not leave the test before that.
    void* saved14 = pxf->apxfs[3];
    void* saved24 = pxf->apxfs[5];
    pxf->apxfs[3] = nullptr;  // as on a server without 14-pixel fonts
    pxf->apxfs[5] = nullptr;
    FntSetPointSize(hps, 140);
    EXPECT_EQ(FntQueryPixelSize(hps), 12u);  // the nearest size, the smaller one first
    FntSetPointSize(hps, 240);
    EXPECT_EQ(FntQueryPixelSize(hps), 18u);
    // The box is big enough for any size, so only the missing 24-pixel entry can hold the result
    // at 18.
    FntScaleFontToBox(hps, "x", 10000, 10000);
    EXPECT_EQ(FntQueryPixelSize(hps), 18u);  // scaling skips the missing sizes
    pxf->apxfs[3] = saved14;
    pxf->apxfs[5] = saved24;
}

TEST_F(Font, ScalingToABoxPicksTheLargestSizeThatFits)
{
    ASSERT_TRUE(FntLoadFont(hps, "Helvetica", 2));
    ASSERT_TRUE(FntSetFont(hps, 2));
    const char* text = "Scale me";
    LONG w[FNT_SIZES], h[FNT_SIZES], d;
    // Measures the text at each size to get the limits for the boxes below. The widths must grow
    // strictly: a box of w[2] + 1 admits the 12-pixel text, while the next size is at least that
    // wide and fails the "less than" test.
    for (ULONG i = 0; i < FNT_SIZES; ++i) {
        FntSetPointSize(hps, aulFontSize[i] * 10);
        ASSERT_TRUE(FntGetTextExtents(hps, text, &w[i], &h[i], &d));
        if (i) {
            EXPECT_GT(w[i], w[i - 1]);
        }
    }
    // width decides: just wider than the 12-pixel text
    FntScaleFontToBox(hps, text, w[2] + 1, 1000);
    EXPECT_EQ(FntQueryPixelSize(hps), 12u);
    // exactly the width is not enough ("less than")
    FntScaleFontToBox(hps, text, w[2], 1000);
    EXPECT_EQ(FntQueryPixelSize(hps), 10u);
    // height decides
    FntScaleFontToBox(hps, text, 10000, h[4] + 1);
    EXPECT_EQ(FntQueryPixelSize(hps), 18u);
    FntScaleFontToBox(hps, text, 10000, 10000);
    EXPECT_EQ(FntQueryPixelSize(hps), 24u);
    // nothing fits: the smallest size
    EXPECT_TRUE(FntScaleFontToBox(hps, text, 3, 3));
    EXPECT_EQ(FntQueryPixelSize(hps), 8u);
}

TEST_F(Font, ExtentsOfTextAndFont)
{
    ASSERT_TRUE(FntLoadFont(hps, "Courier", 3));
    ASSERT_TRUE(FntSetFont(hps, 3));
    FntSetPointSize(hps, 120);
    LONG wM, hFont, dM, w, h, d;
    ASSERT_TRUE(FntGetFontExtents(hps, &wM, &hFont, &dM));
    EXPECT_GT(wM, 3);
    EXPECT_GE(hFont, 10);
    EXPECT_EQ(dM, 0);  // "M" has no descender
    ASSERT_TRUE(FntGetTextExtents(hps, "MMMM", &w, &h, &d));
    // Holds only because each Courier character advances equally; if "M" were 7 pixels wide, the
    // four would measure 28.
    EXPECT_EQ(w, 4 * wM);  // a fixed-width face
    EXPECT_LE(h, hFont);
    ASSERT_TRUE(FntGetTextExtents(hps, "gjpq", &w, &h, &d));
    EXPECT_GT(d, 0);
}

}  // namespace
