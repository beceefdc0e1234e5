// Drawing in presentation spaces: colours, line types, mixes, markers, text and clipping,
// checked by the pixels of the window's PNG image.
#include "qelemu.h"
#include "support/gui.h"

#include <cstring>

namespace {

constexpr LONG CX = 420, CY = 300;
constexpr unsigned long WHITE = 0xFFFFFF, BLACK = 0x000000;

LONG SwatchX(LONG color) { return 10 + (color + 2) * 22; }
LONG LineY(LONG type) { return 230 - 14 * type; }
LONG MarkerX(LONG sym) { return 20 + 34 * (sym - 1); }
constexpr LONG MARKER_Y = 60;

void Draw(HPS hps)
{
    GpiErase(hps);
    // every colour of the palette as a filled box
    for (LONG c = CLR_WHITE; c <= CLR_PALEGRAY; ++c) {
        GpiSetColor(hps, c);
        POINTL a{SwatchX(c), 255}, b{SwatchX(c) + 19, 285};
        GpiMove(hps, &a);
        GpiBox(hps, DRO_FILL, &b, 0, 0);
    }
    // every line type, black
    GpiSetColor(hps, CLR_BLACK);
    for (LONG t = LINETYPE_DEFAULT; t <= LINETYPE_ALTERNATE; ++t) {
        GpiSetLineType(hps, t);
        POINTL a{10, LineY(t)}, b{209, LineY(t)};
        GpiMove(hps, &a);
        GpiLine(hps, &b);
    }
    GpiSetLineType(hps, LINETYPE_DEFAULT);
    // every marker
    for (LONG m = MARKSYM_CROSS; m <= MARKSYM_SMALLCIRCLE; ++m) {
        GpiSetMarker(hps, m);
        POINTL p{MarkerX(m), MARKER_Y};
        GpiMarker(hps, &p);
    }
    GpiSetMarker(hps, MARKSYM_BLANK);
    POINTL pb{MarkerX(11), MARKER_Y};
    GpiMarker(hps, &pb);
    // outline box, text clipped to a rectangle, a rubber band drawn by inverting
    GpiSetColor(hps, CLR_RED);
    POINTL o1{250, 100}, o2{400, 220};
    GpiMove(hps, &o1);
    GpiBox(hps, DRO_OUTLINE, &o2, 0, 0);
    GpiSetColor(hps, CLR_DARKBLUE);
    POINTL t{260, 180};
    GpiCharStringAt(hps, &t, 9, "Qel view!");
    RECTL clip{260, 120, 290, 160};
    POINTL t2{260, 130};
    GpiCharStringPosAt(hps, &t2, &clip, CHS_CLIP, 20, "WWWWWWWWWWWWWWWWWWWW", nullptr);
    GpiSetMix(hps, FM_INVERT);
    POINTL i1{SwatchX(CLR_RED), 240}, i2{SwatchX(CLR_GREEN) + 19, 270};
    GpiMove(hps, &i1);
    GpiBox(hps, DRO_FILL, &i2, 0, 0);
    GpiSetMix(hps, FM_OVERPAINT);
    // the origin: one point at the bottom left
    GpiSetColor(hps, CLR_BLACK);
    POINTL z{0, 0};
    GpiMove(hps, &z);
    GpiLine(hps, &z);
    RECTL fr{300, 10, 320, 30};
    WinFillRect(hps, &fr, CLR_DARKGREEN);
}

MRESULT DrawProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_PAINT) {
        HPS hps = WinBeginPaint(hwnd, 0, nullptr);
        Draw(hps);
        WinEndPaint(hps);
        return MRFROMLONG(0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST(EmuDrawing, ColoursLineTypesMarkersAndTextShowOnTheScreen)
{
    QEL_REQUIRE_X();
    ASSERT_TRUE(WinRegisterClass(1, "DrawAll", DrawProc, 0, 0));
    ULONG fl = FCF_TITLEBAR;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "DrawAll", "drawing", 0, 0, 0, &client);
    ASSERT_NE(frame, 0u);
    WinSetWindowPos(frame, HWND_TOP, 40, 300, CX, CY, SWP_MOVE | SWP_SIZE | SWP_SHOW);
    EmuProcessEvents(100);
    const std::string path = qeltest::ShotPath("emu_drawing.png");
    ASSERT_TRUE(EmuSaveWindowImage(client, path.c_str()));
    WinDestroyWindow(frame);
    qeltest::Image img;
    ASSERT_TRUE(qeltest::ReadPng(path, &img));
    ASSERT_EQ(img.width, (unsigned)CX);
    ASSERT_EQ(img.height, (unsigned)CY);

    // colours (the inverted strip covers the boxes' lower part)
    for (LONG c = CLR_WHITE; c <= CLR_PALEGRAY; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(img.Pm(SwatchX(c) + 10, 280), (unsigned long)EmuQueryRGBColor(c));
    }
    EXPECT_EQ(EmuQueryRGBColor(CLR_DARKGRAY), 0x808080);
    EXPECT_EQ(EmuQueryRGBColor(CLR_PALEGRAY), 0xCCCCCC);
    EXPECT_EQ(EmuQueryRGBColor(16), -1);
    // inverting mix: red becomes cyan, green magenta, white below the boxes black
    EXPECT_EQ(img.Pm(SwatchX(CLR_RED) + 10, 260), 0x00FFFFul);
    EXPECT_EQ(img.Pm(SwatchX(CLR_GREEN) + 10, 260), 0xFF00FFul);
    EXPECT_EQ(img.Pm(SwatchX(CLR_RED) + 10, 245), BLACK);

    // line types: solid lines are whole, patterned ones broken, the invisible one absent
    for (LONG t = LINETYPE_DEFAULT; t <= LINETYPE_ALTERNATE; ++t) {
        SCOPED_TRACE(t);
        int black = 0;
        for (LONG x = 10; x <= 209; ++x) black += img.Pm(x, LineY(t)) == BLACK;
        if (t == LINETYPE_DEFAULT || t == LINETYPE_SOLID) EXPECT_EQ(black, 200);
        else if (t == LINETYPE_INVISIBLE) EXPECT_EQ(black, 0);
        else {
            EXPECT_GT(black, 30);
            EXPECT_LT(black, 180);
        }
    }
    // markers: centred on their point (the hollow ones around it), the blank one invisible
    for (LONG m = MARKSYM_CROSS; m <= MARKSYM_SMALLCIRCLE + 1; ++m) {
        SCOPED_TRACE(m);
        int black = 0;
        for (LONG dx = -5; dx <= 5; ++dx)
            for (LONG dy = -5; dy <= 5; ++dy) black += img.Pm(MarkerX(m) + dx, MARKER_Y + dy) == BLACK;
        if (m == MARKSYM_SMALLCIRCLE + 1) {
            EXPECT_EQ(black, 0);
            continue;
        }
        EXPECT_GT(black, 4);
        bool hollow = m == MARKSYM_DIAMOND || m == MARKSYM_SQUARE || m == MARKSYM_SMALLCIRCLE;
        EXPECT_EQ(img.Pm(MarkerX(m), MARKER_Y) == BLACK, !hollow);
    }
    EXPECT_EQ(img.Pm(MarkerX(MARKSYM_SOLIDSQUARE) + 4, MARKER_Y + 4), BLACK);
    EXPECT_EQ(img.Pm(MarkerX(MARKSYM_SQUARE) + 2, MARKER_Y + 2), WHITE);

    // outline: the edges, not the inside
    EXPECT_EQ(img.Pm(250, 150), 0xFF0000ul);
    EXPECT_EQ(img.Pm(400, 150), 0xFF0000ul);
    EXPECT_EQ(img.Pm(320, 220), 0xFF0000ul);
    EXPECT_EQ(img.Pm(320, 105), WHITE);
    // text: dark blue pixels above the base line; the clipped text stays inside its rectangle
    int text = 0, inside = 0, outside = 0;
    for (LONG x = 255; x < 340; ++x)
        for (LONG y = 176; y < 195; ++y) text += img.Pm(x, y) == 0x000080ul;
    for (LONG x = 255; x < 360; ++x)
        for (LONG y = 110; y < 170; ++y)
            if (img.Pm(x, y) == 0x000080ul) (x >= 260 && x < 290 && y >= 120 && y < 160 ? inside : outside)++;
    EXPECT_GT(text, 20);
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
    // WinFillRect excludes the right and top edges
    EXPECT_EQ(img.Pm(300, 10), 0x008000ul);
    EXPECT_EQ(img.Pm(319, 29), 0x008000ul);
    EXPECT_EQ(img.Pm(320, 20), WHITE);
    EXPECT_EQ(img.Pm(310, 30), WHITE);
    // the origin is the bottom left pixel
    EXPECT_EQ(img.Pm(0, 0), BLACK);
    EXPECT_EQ(img.Pm(1, 0), WHITE);
}

TEST(EmuDrawing, RejectsValuesOutsideTheirRanges)
{
    QEL_REQUIRE_X();
    EXPECT_EQ(EmuGetPPS(0x12345), nullptr);
    EXPECT_FALSE(GpiSetColor(0x12345, 1));
    ASSERT_TRUE(WinRegisterClass(1, "DrawNone", WinDefWindowProc, 0, 0));
    ULONG fl = 0;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "DrawNone", "", 0, 0, 0, &client);
    HPS hps = WinGetPS(client);
    ASSERT_NE(hps, 0u);
    EMUPS* pps = EmuGetPPS(hps);
    ASSERT_NE(pps, nullptr);
    EXPECT_EQ(pps->hwnd, client);
    EXPECT_NE(pps->pDisplay, nullptr);
    EXPECT_FALSE(GpiSetColor(hps, 16));
    EXPECT_FALSE(GpiSetLineType(hps, 10));
    EXPECT_FALSE(GpiSetMarker(hps, 11));
    EXPECT_TRUE(GpiSetMarker(hps, MARKSYM_BLANK));
    EXPECT_TRUE(GpiSetColor(hps, CLR_PINK));
    EXPECT_EQ(GpiQueryColor(hps), CLR_PINK);
    EXPECT_EQ(GpiPolyLine(hps, 0, nullptr), GPI_ERROR);
    WinReleasePS(hps);
    EXPECT_EQ(EmuGetPPS(hps), nullptr);
    HPS micro = GpiCreatePS(1, WinOpenWindowDC(client), nullptr, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    ASSERT_NE(micro, 0u);
    EXPECT_EQ(WinBeginPaint(client, micro, nullptr), micro);
    WinEndPaint(micro);
    EXPECT_NE(EmuGetPPS(micro), nullptr);  // a created space outlives the paint
    WinDestroyWindow(frame);
    EXPECT_EQ(EmuGetPPS(micro), nullptr);  // and goes with its window
}

}  // namespace
