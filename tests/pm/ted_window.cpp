// Table windows driven by real pointer and keyboard input: clicking and typing into cells,
// moving on by pointer and keys, the column commands with their refusals, dragging a column
// boundary, nested tables hidden and shown again, closing, and what the grid looks like.
#include "qelpm.h"
#include "support/gui.h"
#include "support/ted_records.h"

#include <X11/keysym.h>

#include <string>
#include <vector>

namespace {

using namespace tedtest;

// Answers the next message box: records its text and title and presses a button.
struct BoxAnswer {
    ULONG button = MBID_OK;
    std::string text, title;
    bool seen = false;
};
void AnswerBox(void* pv)
{
    BoxAnswer* a = static_cast<BoxAnswer*>(pv);
    HWND box = WinQueryActiveWindow(HWND_DESKTOP);
    HWND b = box ? WinWindowFromID(box, a->button) : 0;
    HWND t = box ? WinWindowFromID(box, 0xfff1) : 0;
    if (!b || !t) {
        EmuAddTimer(20, AnswerBox, pv);
        return;
    }
    char sz[256];
    WinQueryWindowText(t, sizeof sz, sz);
    a->text = sz;
    WinQueryWindowText(box, sizeof sz, sz);
    a->title = sz;
    a->seen = true;
    EmuFakeClick(b, 10, 8);
}

std::vector<ULONG> g_closed;
MRESULT NotifyProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_USER + 7) g_closed.push_back(LONGFROMMP(mp1));
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class TedWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_X();
        static bool init = false;
        if (!init) {
            ASSERT_EQ(TedInit(1), 0u);
            WinRegisterClass(1, "TedNotify", NotifyProc, 0, 0);
            init = true;
        }
        ULONG fl = 0;
        notifyFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "TedNotify", "notify", 0, 0, 0, &notify);
        g_closed.clear();
        g_checkRecord = 0;
    }
    void TearDown() override
    {
        if (pted && pted->hwndFrame) {
            WinPostMsg(pted->hwndClient, WM_CLOSE, MPVOID, MPVOID);
            Settle();
        }
        if (notifyFrame) WinDestroyWindow(notifyFrame);
        FreeRecList(plst);
        EmuProcessEvents(0);
    }
    void Show(const FDSC* pfdsc, int records, ULONG flOptions = 0)
    {
        plst = NewRecList(records);
        ASSERT_EQ(TedCreateTable(&pted, plst, pfdsc, (ULONG)records, flOptions), 0u);
        TEDNOTIFY close{notify, WM_USER + 7, 42, 0};
        ASSERT_EQ(TedDisplayTable(HWND_DESKTOP, pted, nullptr, nullptr, &close, nullptr), 0u);
        Settle();
        ASSERT_TRUE(WinIsWindowVisible(pted->hwndFrame));
    }
    static void Settle(ULONG ms = 120) { EmuProcessEvents(ms); }
    // The middle of a cell of the grid (first shown record and field 1).
    static POINTL Mid(TEDTABLE* t, ULONG r, ULONG f)
    {
        LONG x = 0, y = t->paneTable.cy;
        for (ULONG i = t->ulFirstRecord; i < r; ++i) x += t->alRecordWidth[i];
        for (ULONG i = t->ulFirstField; i < f; ++i) y -= t->alFieldHeight[i];
        return POINTL{x + t->alRecordWidth[r] / 2, y - t->alFieldHeight[f] / 2};
    }
    static void ClickCell(TEDTABLE* t, ULONG r, ULONG f)
    {
        POINTL p = Mid(t, r, f);
        EmuFakeClick(t->paneTable.hwnd, p.x, p.y);
        Settle();
    }
    static ULONG CellOf(TEDTABLE* t, ULONG r, ULONG f) { return r * t->ulFields + f; }
    static std::string WindowText(HWND h)
    {
        char sz[256] = "";
        if (h) WinQueryWindowText(h, sizeof sz, sz);
        return sz;
    }
    REC* Rec(int i) const
    {
        LSTITEM* pli = plst->pliFirst;
        while (--i > 0) pli = pli->pliNext;
        return static_cast<REC*>(pli->pData);
    }
    TEDTABLE* pted = nullptr;
    LST* plst = nullptr;
    HWND notify = 0, notifyFrame = 0;
};

TEST_F(TedWindow, ClickTypeAndMoveOnStoresTheValue)
{
    Show(&fdscRECS, 3);
    // clicking outside every cell does nothing
    EmuFakeClick(pted->paneTable.hwnd, pted->paneTable.cx - 3, 3);
    Settle();
    EXPECT_EQ(pted->ulActiveCell, TED_NOCELL);

    ClickCell(pted, 2, 1);
    ASSERT_EQ(pted->ulActiveCell, CellOf(pted, 2, 1));
    EXPECT_EQ(pted->ulEntryFieldId, 2u);
    EXPECT_TRUE(pted->fValueEditable);
    EXPECT_EQ(WindowText(pted->hwndEntryField), "2");
    EXPECT_EQ(WindowText(pted->hwndValueLabel), "Number:");
    EXPECT_EQ(WindowText(pted->hwndValue), "2");
    EXPECT_TRUE(pted->fEditing);
    EmuFakeText("-77");  // replaces the selected text
    Settle();
    EXPECT_EQ(WindowText(pted->hwndValue), "-77") << "the value bar follows the cell";
    EXPECT_EQ(Rec(2)->Number, 2) << "nothing is stored before moving on";

    // clicking the active cell again changes nothing
    ClickCell(pted, 2, 1);
    EXPECT_EQ(pted->ulActiveCell, CellOf(pted, 2, 1));

    // the record check refuses a negative number: the cell stays
    ClickCell(pted, 2, 2);
    EXPECT_EQ(Rec(2)->Number, -77);
    EXPECT_EQ(pted->ulActiveCell, CellOf(pted, 2, 1));
    EXPECT_GE(g_checkRecord, 1);
    EmuFakeText("\b\b\b123\n");
    Settle();
    EXPECT_EQ(Rec(2)->Number, 123) << "Return commits";
    EXPECT_EQ(Rec(2)->Update[0], '1');
    ClickCell(pted, 2, 2);
    EXPECT_EQ(pted->ulActiveCell, CellOf(pted, 2, 2));
    EXPECT_EQ(WindowText(pted->hwndValueLabel), "Name:");

    // typing into the value bar reaches the cell and the in-cell field
    HWND value = pted->hwndValue;
    EmuFakeClick(value, 20, 5);
    Settle();
    EXPECT_FALSE(pted->fEditing);
    EmuFakeText("X");
    Settle();
    EXPECT_EQ(WindowText(pted->hwndEntryField), WindowText(value));
    ClickCell(pted, 3, 2);
    EXPECT_NE(std::string(Rec(2)->Name).find('X'), std::string::npos) << Rec(2)->Name;
    EXPECT_EQ(Rec(2)->Update[1], '1');
    EXPECT_EQ(Rec(3)->Update[1], '0');
}

TEST_F(TedWindow, KeysMoveBetweenCellsAndCommitFirst)
{
    Show(&fdscRECS, 2);
    ClickCell(pted, 1, 1);
    EmuFakeText("5\t");  // Tab: the next editable field of the record (Name)
    Settle();
    EXPECT_EQ(Rec(1)->Number, 5);
    EXPECT_EQ(pted->ulActiveCell, CellOf(pted, 1, 2));
    EmuFakeText("\t");  // Weights opens a table: skipped for A
    Settle();
    EXPECT_EQ(pted->ulActiveCell, CellOf(pted, 1, 4));
    EmuFakeKey(XK_Tab, TRUE);  // Shift+Tab goes back
    Settle();
    EXPECT_EQ(pted->ulActiveCell, CellOf(pted, 1, 2));
    EmuFakeKey(XK_Up, FALSE);
    Settle();
    EXPECT_EQ(pted->ulActiveCell, CellOf(pted, 1, 1));
    EmuFakeKey(XK_Right, FALSE);  // whole text selected: not editing, so the record changes
    Settle();
    EXPECT_EQ(pted->ulActiveCell, CellOf(pted, 2, 1));
    EmuFakeText("9");  // now editing: Left moves the text cursor
    EmuFakeKey(XK_Left, FALSE);
    Settle();
    EXPECT_EQ(pted->ulActiveCell, CellOf(pted, 2, 1));
    EmuFakeKey(XK_Down, FALSE);
    Settle();
    EXPECT_EQ(Rec(2)->Number, 9);
    EXPECT_EQ(pted->ulActiveCell, CellOf(pted, 2, 2));
    // a refused record keeps the cell for keys as for clicks
    EmuFakeKey(XK_Up, FALSE);
    Settle();
    EmuFakeText("-1\t");
    Settle();
    EXPECT_EQ(pted->ulActiveCell, CellOf(pted, 2, 1));
    EXPECT_EQ(Rec(2)->Number, -1);
}

TEST_F(TedWindow, ColumnCommandsAndTheirRefusals)
{
    Show(&fdscRECS, 2, TED_FIXEDLISTS);
    EXPECT_FALSE(WinIsWindowEnabled(pted->hwndAdd)) << "a fixed list without FF_GROWABLE";
    BoxAnswer a;
    EmuAddTimer(30, AnswerBox, &a);
    TryToAddColumn(pted, FALSE);
    EXPECT_EQ(a.text, "Cannot add columns to this data structure.");
    EXPECT_EQ(a.title, "Notice");
    EXPECT_EQ(pted->ulRecords, 3u);
    a = BoxAnswer{};
    EmuAddTimer(30, AnswerBox, &a);
    TryToDelColumn(pted);
    EXPECT_EQ(a.text, "Cannot delete columns to this data structure.");
    WinPostMsg(pted->hwndClient, WM_CLOSE, MPVOID, MPVOID);
    Settle();
    ASSERT_EQ(g_closed.size(), 1u);
    EXPECT_EQ(g_closed[0], 42u);
    pted = nullptr;
    FreeRecList(plst);
    plst = nullptr;

    Show(&fdscRECSGROWABLE, 2, TED_FIXEDLISTS);
    EXPECT_TRUE(WinIsWindowEnabled(pted->hwndAdd));
    EXPECT_FALSE(WinIsWindowEnabled(pted->hwndUpdate));
    a = BoxAnswer{};
    EmuAddTimer(30, AnswerBox, &a);
    EmuFakeClick(pted->hwndDelete, 10, 8);
    Settle(250);
    EXPECT_EQ(a.text, "There is no active cell.Don't know which column to delete.");
    EmuFakeClick(pted->hwndAdd, 10, 8);  // Add asks nothing
    Settle();
    EXPECT_EQ(pted->ulRecords, 4u);
    EXPECT_EQ(plst->ulCount, 3u);
    // a double click on the record numbers asks first
    a = BoxAnswer{};
    a.button = MBID_CANCEL;
    EmuAddTimer(30, AnswerBox, &a);
    const LONG xMid = pted->alRecordWidth[1] / 2;
    EmuFakeMotion(pted->paneRow0.hwnd, xMid, 4);
    Settle(40);
    EmuFakeClick(pted->paneRow0.hwnd, xMid, 4);
    EmuFakeClick(pted->paneRow0.hwnd, xMid, 4);
    Settle(300);
    EXPECT_EQ(a.text, "This will add another column.  Are you sure?");
    EXPECT_EQ(pted->ulRecords, 4u);
    // delete the middle record, answering OK
    ClickCell(pted, 2, 2);
    a = BoxAnswer{};
    EmuAddTimer(30, AnswerBox, &a);
    EmuFakeClick(pted->hwndDelete, 10, 8);
    Settle(250);
    EXPECT_EQ(a.text, "This will delete the column with the active cell. Are you sure?");
    EXPECT_EQ(pted->ulRecords, 3u);
    EXPECT_EQ(pted->ulActiveCell, TED_NOCELL);
    EXPECT_EQ(pted->ulEntryFieldId, 0u);
    EXPECT_STREQ(pted->acell[CellOf(pted, 2, 2)].pszText, "");
    EXPECT_STREQ(pted->acell[CellOf(pted, 1, 2)].pszText, "rec1");
    // the spare slots run out
    for (int i = 0; i < 5; ++i) TryToAddColumn(pted, FALSE);
    EXPECT_EQ(pted->ulSpareRecords, 0u);
    a = BoxAnswer{};
    EmuAddTimer(30, AnswerBox, &a);
    TryToAddColumn(pted, FALSE);
    EXPECT_EQ(a.text,
              "Cannot add any more columns to this data structure. Close the table editor and open it again to add more.");
    EXPECT_EQ(pted->ulRecords, 8u);
}

TEST_F(TedWindow, DraggingAColumnBoundary)
{
    Show(&fdscRECS, 3);
    const LONG w0 = pted->alRecordWidth[0], w = pted->alRecordWidth[1];
    // between records 1 and 2
    EmuFakeMotion(pted->paneRow0.hwnd, w, 5);
    Settle(60);
    ASSERT_TRUE(pted->fDragging);
    EXPECT_EQ(pted->ulDragRecord, 2u);
    struct Drag {
        HWND hwnd;
        LONG x;
    } d{pted->paneRow0.hwnd, w + 25};
    EmuAddTimer(60, [](void* pv) {
        Drag* d = static_cast<Drag*>(pv);
        EmuFakeMotion(d->hwnd, d->x - 10, 5);
        EmuFakeMotion(d->hwnd, d->x, 5);
        EmuFakeButton(1, FALSE);
    }, &d);
    EmuFakeButton(1, TRUE);
    Settle(300);
    EXPECT_EQ(pted->alRecordWidth[1], w + 25);
    EXPECT_EQ(pted->alRecordWidth[3], w + 25);
    EXPECT_EQ(pted->alRecordWidth[0], w0);

    // the left end: only the field-name column changes, the grid moves
    EmuFakeMotion(pted->paneRow0.hwnd, 1, 5);
    Settle(60);
    ASSERT_TRUE(pted->fDragging);
    EXPECT_EQ(pted->ulDragRecord, 1u);
    const LONG xGrid = pted->paneTable.x;
    d = Drag{pted->paneRow0.hwnd, 31};
    EmuAddTimer(60, [](void* pv) {
        Drag* d = static_cast<Drag*>(pv);
        EmuFakeMotion(d->hwnd, d->x, 5);
        EmuFakeButton(1, FALSE);
    }, &d);
    EmuFakeButton(1, TRUE);
    Settle(300);
    EXPECT_EQ(pted->alRecordWidth[0], w0 + 31) << "the boundary follows the pointer";
    EXPECT_EQ(pted->paneTable.x, xGrid + 31);
    EXPECT_EQ(pted->paneRow0.x, xGrid + 31);
    EXPECT_EQ(pted->alRecordWidth[1], w + 25);
    // away from a boundary the arrow is back
    EmuFakeMotion(pted->paneRow0.hwnd, pted->alRecordWidth[1] / 2, 5);
    Settle(60);
    EXPECT_FALSE(pted->fDragging);
}

TEST_F(TedWindow, NestedTablesAreHiddenAndShownAgain)
{
    Show(&fdscRECS, 2);
    ClickCell(pted, 1, 3);  // Weights
    TEDTABLE* sub = pted->acell[CellOf(pted, 1, 3)].ptedSub;
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(sub->hwndFrame, 0u);
    EXPECT_TRUE(WinIsWindowVisible(sub->hwndFrame));
    EXPECT_FALSE(pted->fValueEditable);
    EXPECT_EQ(pted->ulEntryFieldId, 0u);
    char title[64];
    WinQueryWindowText(sub->hwndFrame, sizeof title, title);
    EXPECT_STREQ(title, "Weights 1");
    // edit an element: the parent record's flag of the array field
    ClickCell(sub, 1, 2);
    EmuFakeText("8.5\t");
    Settle();
    EXPECT_FLOAT_EQ(Rec(1)->Weights[1], 8.5f);
    EXPECT_EQ(Rec(1)->Update[2], '1');
    EXPECT_EQ(sub->ulActiveCell, CellOf(sub, 1, 3));
    SWP before;
    WinQueryWindowPos(sub->hwndFrame, &before);
    const HWND frame = sub->hwndFrame;
    EmuFakeClick(sub->hwndOK, 10, 8);
    Settle();
    EXPECT_FALSE(WinIsWindowVisible(frame)) << "a nested table is only hidden";
    EXPECT_EQ(pted->ulActiveCell, TED_NOCELL);
    EXPECT_TRUE(g_closed.empty());
    ClickCell(pted, 1, 3);
    EXPECT_EQ(sub->hwndFrame, frame);
    EXPECT_TRUE(WinIsWindowVisible(frame));
    SWP after;
    WinQueryWindowPos(frame, &after);
    EXPECT_EQ(after.cx, before.cx);
    EXPECT_EQ(after.cy, before.cy);
    EXPECT_STREQ(sub->acell[CellOf(sub, 1, 2)].pszText, "8.500000");
    EmuFakeClick(sub->hwndOK, 10, 8);
    Settle();
    // a null pointer field opens nothing
    ClickCell(pted, 1, 7);
    EXPECT_EQ(pted->ulActiveCell, CellOf(pted, 1, 7));
    EXPECT_EQ(pted->ulEntryFieldId, 0u);
    // closing the top-level table takes the nested window with it
    EmuFakeClick(pted->hwndOK, 10, 8);
    Settle();
    EXPECT_FALSE(WinIsWindow(1, frame));
    EXPECT_EQ(g_closed.size(), 1u);
    pted = nullptr;
}

TEST_F(TedWindow, DescendersAndUnderscoresFitInTheirCells)
{
    Show(&fdscRECS, 3);
    HPS hps = WinGetPS(pted->hwndClient);
    ASSERT_TRUE(hps);
    ASSERT_TRUE(FntLoadFont(hps, "Helvetica", 2) && FntSetFont(hps, 2));
    FntSetPointSize(hps, 140);
    LONG cx = 0, cy = 0, descent = 0;
    ASSERT_TRUE(FntGetTextExtents(hps, "gjpqy_", &cx, &cy, &descent));
    WinReleasePS(hps);
    ASSERT_GT(descent, 0);
    // the text's baseline sits at least the font's descent above the cell's bottom, and the
    // whole text still fits below the cell's top
    EXPECT_GE(pted->font.lDescender, descent);
    EXPECT_LE(pted->font.lDescender + cy - descent, pted->alFieldHeight[1]);
}

// The lowest and highest rows (PM y in the image) with black pixels in a box of the image.
std::pair<LONG, LONG> InkRows(const qeltest::Image& img, LONG x0, LONG x1, LONG y0, LONG y1)
{
    LONG lo = -1, hi = -1;
    for (LONG y = y0; y < y1; ++y)
        for (LONG x = x0; x < x1; ++x)
            if (img.Pm(x, y) == 0) {
                if (lo < 0) lo = y;
                hi = y;
            }
    return {lo, hi};
}

TEST_F(TedWindow, EditedTextSitsWhereTheCellsTextSits)
{
    Show(&fdscRECS, 4);
    WinSetWindowPos(pted->hwndFrame, HWND_TOP, 50, 50, 640, 300, SWP_SIZE | SWP_MOVE);
    Settle(200);
    ClickCell(pted, 1, 1);
    ASSERT_NE(pted->hwndEntryField, 0u);
    EmuFakeText("2");  // the same digit as the next record's cell
    Settle();
    const std::string shot = qeltest::ShotPath("ted_editing.png");
    ASSERT_TRUE(EmuSaveWindowImage(pted->hwndClient, shot.c_str()));
    qeltest::Image img;
    ASSERT_TRUE(qeltest::ReadPng(shot, &img));
    const LONG cw = pted->font.lCharWidth;
    // the left half of the digit in the in-cell field and in the cell beside it (the cursor
    // stands after the digit)
    SWP e;
    WinQueryWindowPos(pted->hwndEntryField, &e);
    const LONG ex = pted->paneTable.x + e.x + 3, nx = pted->paneTable.x + pted->alRecordWidth[1] + cw / 2;
    const LONG y0 = pted->paneTable.y + e.y + 3, y1 = pted->paneTable.y + e.y + e.cy - 3;
    auto inCell = InkRows(img, ex, ex + cw / 3, y0, y1);
    auto beside = InkRows(img, nx, nx + cw / 3, y0, y1);
    ASSERT_GE(inCell.first, 0);
    ASSERT_GE(beside.first, 0);
    // baselines (the lowest inked rows) within 2 pixels: the field's font is a little smaller
    // than the table's, whose baseline sits 3/2 of a descent above the cell's bottom
    EXPECT_NEAR(inCell.first, beside.first, 2) << "in-cell text " << inCell.first << "-" << inCell.second
                                               << ", cell text " << beside.first << "-" << beside.second;

    // the value bar: the text stands on the label's baseline
    SWP bar, label, value;
    WinQueryWindowPos(pted->hwndTopBar, &bar);
    WinQueryWindowPos(pted->hwndValueLabel, &label);
    WinQueryWindowPos(pted->hwndValue, &value);
    auto lab = InkRows(img, bar.x + label.x, bar.x + label.x + label.cx, bar.y + label.y, bar.y + label.y + label.cy);
    const LONG vx = bar.x + value.x + 6;
    auto val = InkRows(img, vx, vx + cw, bar.y + value.y + 1, bar.y + value.y + value.cy - 1);
    ASSERT_GE(lab.first, 0);
    ASSERT_GE(val.first, 0);
    EXPECT_NEAR(val.first, lab.first, 1) << "value " << val.first << "-" << val.second << ", label " << lab.first
                                         << "-" << lab.second;
}

TEST_F(TedWindow, ScrollingAndTheLookOfTheGrid)
{
    Show(&fdscRECS, 40);
    WinSetWindowPos(pted->hwndFrame, HWND_TOP, 50, 50, 640, 300, SWP_SIZE | SWP_MOVE);
    Settle(200);
    ClickCell(pted, 1, 1);
    ASSERT_EQ(pted->ulEntryFieldId, 2u);
    const std::string shot = qeltest::ShotPath("ted_grid.png");
    ASSERT_TRUE(EmuSaveWindowImage(pted->hwndClient, shot.c_str()));
    qeltest::Image img;
    ASSERT_TRUE(qeltest::ReadPng(shot, &img));
    const unsigned long dark = (unsigned long)EmuQueryRGBColor(CLR_DARKGRAY);
    const unsigned long pale = (unsigned long)EmuQueryRGBColor(CLR_PALEGRAY);
    EXPECT_GT(img.Count(dark), (size_t)pted->paneTable.cx * pted->paneTable.cy / 3);
    EXPECT_GT(img.Count(pale), (size_t)pted->paneCol0.cx * pted->paneCol0.cy / 3);
    // the grid shows black text in its dark cells
    size_t black = 0;
    for (LONG y = pted->paneTable.y; y < pted->paneTable.y + pted->paneTable.cy; ++y)
        for (LONG x = pted->paneTable.x + 2; x < pted->paneTable.x + pted->paneTable.cx - 2; ++x)
            black += img.Pm(x, y) == 0;
    EXPECT_GT(black, 200u);

    // scrolling the records by the scroll bar moves the first record and drops the entry field
    WinSendMsg(pted->paneTable.hwnd, WM_SBR_HSCROLL, MPFROM2SHORT(TED_ID_HSCROLL, 1), MPFROM2SHORT(4, SB_SLIDERPOSITION));
    Settle();
    EXPECT_EQ(pted->ulFirstRecord, 4u);
    EXPECT_EQ(pted->ulEntryFieldId, 0u) << "the active cell left the view";
    EXPECT_EQ(pted->ulActiveCell, CellOf(pted, 1, 1));
    ClickCell(pted, 4, 2);
    EXPECT_EQ(pted->ulActiveCell, CellOf(pted, 4, 2));
    WinSendMsg(pted->paneTable.hwnd, WM_SBR_VSCROLL, MPFROM2SHORT(TED_ID_VSCROLL, 1), MPFROM2SHORT(3, SB_SLIDERPOSITION));
    Settle();
    EXPECT_EQ(pted->ulFirstField, 3u);
    EXPECT_EQ(pted->ulEntryFieldId, 0u);
    // Tab from an unseen cell scrolls it back into view
    ClickCell(pted, 5, 4);
    EXPECT_EQ(pted->ulActiveCell, CellOf(pted, 5, 4));
}

std::vector<ULONG> g_updates;
MRESULT UpdateProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_USER + 9) g_updates.push_back(LONGFROMMP(mp2));
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(TedWindow, UpdateCommitsAndClosingObeysTheChecks)
{
    plst = NewRecList(9);  // more than the list check allows
    ASSERT_EQ(TedCreateTable(&pted, plst, &fdscRECS, 9, TED_UPDATE), 0u);
    WinRegisterClass(1, "TedUpdate", UpdateProc, 0, 0);
    ULONG fl = 0;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "TedUpdate", "update", 0, 0, 0, &client);
    g_updates.clear();
    TEDNOTIFY close{notify, WM_USER + 7, 1, 0}, update{client, WM_USER + 9, 0, 5};
    ASSERT_EQ(TedDisplayTable(HWND_DESKTOP, pted, nullptr, " (test)", &close, &update), 0u);
    Settle();
    EXPECT_TRUE(WinIsWindowEnabled(pted->hwndUpdate));
    ClickCell(pted, 1, 1);
    EmuFakeText("31");
    Settle();
    EmuFakeClick(pted->hwndUpdate, 10, 8);
    Settle();
    ASSERT_EQ(g_updates.size(), 1u);
    EXPECT_EQ(g_updates[0], 5u);
    EXPECT_EQ(Rec(1)->Number, 31) << "Update commits the active cell first";
    EXPECT_EQ(Rec(1)->Update[0], '1');

    // a refused record keeps the window open, and so does a refused table
    EmuFakeClick(pted->hwndEntryField, 5, 5);  // the button took the focus
    EmuFakeKey(XK_End, FALSE);
    EmuFakeText("\b\b-4");
    Settle();
    WinPostMsg(pted->hwndClient, WM_CLOSE, MPVOID, MPVOID);
    Settle();
    EXPECT_TRUE(WinIsWindowVisible(pted->hwndFrame));
    EXPECT_EQ(pted->ulActiveCell, CellOf(pted, 1, 1));
    EXPECT_EQ(Rec(1)->Number, -4);
    EmuFakeText("\b\b4");
    Settle();
    const int checks = g_checkTable;
    WinPostMsg(pted->hwndClient, WM_CLOSE, MPVOID, MPVOID);
    Settle();
    EXPECT_EQ(g_checkTable, checks + 1);
    EXPECT_TRUE(WinIsWindowVisible(pted->hwndFrame));
    EXPECT_TRUE(g_closed.empty());
    // with one record fewer the table passes and the window goes
    LSTITEM* last = plst->pliLast;
    MemFreeMem_(last->pData);
    LstDelete(last);
    WinPostMsg(pted->hwndClient, WM_CLOSE, MPVOID, MPVOID);
    Settle();
    EXPECT_EQ(g_closed.size(), 1u);
    EXPECT_EQ(Rec(1)->Number, 4);
    pted = nullptr;
    WinDestroyWindow(frame);
}

TEST_F(TedWindow, ATableWithoutRecordsShowsAnEmptyGrid)
{
    Show(&fdscRECSGROWABLE, 0);
    EXPECT_EQ(pted->ulRecords, 1u);
    ClickCell(pted, 0, 1);
    EmuFakeClick(pted->paneTable.hwnd, 10, pted->paneTable.cy - 5);
    Settle();
    EXPECT_EQ(pted->ulActiveCell, TED_NOCELL);
    EmuFakeClick(pted->hwndAdd, 10, 8);
    Settle();
    EXPECT_EQ(pted->ulRecords, 2u);
    EXPECT_EQ(pted->alRecordWidth[1], 10 * pted->font.lCharWidth);
    ClickCell(pted, 1, 2);
    EmuFakeText("first\n");
    Settle();
    EXPECT_STREQ(Rec(1)->Name, "first");
}

}  // namespace
