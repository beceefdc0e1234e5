// Start-up, the built-in resources, failed PM calls and the critical-error popup.
#include "qelpm.h"
#include "support/gui.h"

#include <string>
#include <vector>

namespace {

// Collects what the error layer reports. It is global because the callback receives only a
// severity and a text, with no pointer to a test object.
std::vector<std::pair<ULONG, std::string>> g_reports;
// A null text is stored as an empty string, since a std::string must not be built from a null
// pointer.
void Report(ULONG ulSeverity, PCSZ pszText) { g_reports.emplace_back(ulSeverity, pszText ? pszText : ""); }

class PmError : public ::testing::Test {
protected:
    void SetUp() override
    {
        // flVerbosity is a global that the tests change. It is saved before the assertion because
        // TearDown writes the value back even if SetUp fails.
        saved = flVerbosity;
        g_reports.clear();
        ASSERT_TRUE(ErrInitialize(ERRTYPE_REPORT, "PMTEST", Report));
    }
    void TearDown() override { flVerbosity = saved; }
    ULONG saved = 0;
};

TEST_F(PmError, ResourcesAreRegisteredWhenTheLibraryIsLoaded)
{
    EXPECT_EQ(hmodPmDLL, 1u);
    struct Want {
        ULONG id;
        const char* title;
        LONG x, y, cx, cy;
        bool visible;
    };
    const Want want[] = {{402, "Open File", 8, 8, 312, 140, false},   {403, "Save File", 8, 8, 296, 128, false},
                         {407, "Open Directory", 8, 8, 316, 120, false}, {259, "Grid", 12, 12, 140, 60, true},
                         {265, "Enter Map Coordinates", 8, 16, 164, 102, true},
                         {268, "Map Detail", 12, 8, 348, 108, true}};
    for (const Want& w : want) {
        SCOPED_TRACE(w.id);
        const EMUDLGTEMPLATE* t = EmuQueryDialogTemplate(1, w.id);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->pszTitle, w.title);
        EXPECT_EQ(t->x, w.x);
        EXPECT_EQ(t->y, w.y);
        EXPECT_EQ(t->cx, w.cx);
        EXPECT_EQ(t->cy, w.cy);
        EXPECT_EQ((t->flStyle & WS_VISIBLE) != 0, w.visible);
        EXPECT_TRUE(t->flFrame & FCF_TITLEBAR);
        EXPECT_TRUE(t->flFrame & FCF_SYSMENU);
        // OK (or Save) is the default button everywhere but in the limits dialog
        for (ULONG i = 0; i < t->cItems; ++i)
            if (t->paItems[i].id == DID_OK) {
                // Dialog 265 is the exception: its OK button must not carry the default style.
                EXPECT_EQ((t->paItems[i].flStyle & BS_DEFAULT) != 0, w.id != 265);
            }
    }
    EXPECT_EQ(EmuQueryDialogTemplate(1, 404), nullptr);
    const EMUPICTURE* icon = EmuQueryPicture(1, EMU_PICTURE_ICON, IDI_TEDICON);
    const EMUPICTURE* ptr = EmuQueryPicture(1, EMU_PICTURE_POINTER, IDP_TEDCOLSIZE);
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(ptr, nullptr);
    EXPECT_EQ(icon->cx, 32u);
    EXPECT_EQ(ptr->cy, 32u);
    EXPECT_NE(icon->pbMask, nullptr);
    EXPECT_NE(ptr->pbMask, nullptr);
    EXPECT_EQ(EmuQueryPicture(1, EMU_PICTURE_BITMAP, 1), nullptr);
}

TEST_F(PmError, TemplateItemsOfTheDetailAndOpenDialogs)
{
    const EMUDLGTEMPLATE* t = EmuQueryDialogTemplate(1, 268);
    ASSERT_NE(t, nullptr);
    // First button id of each column, left to right; the level is the offset from it. Id 283 gives
    // g = 2 and l = 3, hence the text "Level 3", x = 4 + 136 + 8 = 148 and y = 40.
    const ULONG first[5] = {310, 270, 280, 290, 300};
    const char* levels[5] = {"Off", "Level 1", "Level 2", "Level 3", "Level 4"};
    const LONG ys[5] = {76, 64, 52, 40, 28};
    int radios = 0;
    for (ULONG i = 0; i < t->cItems; ++i) {
        const EMUDLGITEM& it = t->paItems[i];
        if (it.ulClass != WCV_BUTTON || (it.flStyle & BS_PRIMARYSTYLES) != BS_AUTORADIOBUTTON) continue;
        int g = -1, l = -1;
        for (int k = 0; k < 5; ++k)
            if (it.id >= first[k] && it.id < first[k] + 5) g = k, l = (int)(it.id - first[k]);
        // Stops the test on an id outside the five ranges, before g and l are used as -1 below.
        ASSERT_GE(g, 0);
        EXPECT_STREQ(it.pszText, levels[l]);
        EXPECT_EQ(it.x, 4 + 68 * g + 8);
        EXPECT_EQ(it.y, ys[l]);
        EXPECT_EQ(it.cx, 48);
        EXPECT_EQ(it.cy, 10);
        // Only the "Off" button of a column starts a group, which makes each column an independent
        // set of radio buttons.
        EXPECT_EQ((it.flStyle & WS_GROUP) != 0, l == 0);
        ++radios;
    }
    // Five columns of five levels. Without this count the loop would also pass if buttons were
    // missing.
    EXPECT_EQ(radios, 25);
    t = EmuQueryDialogTemplate(1, 402);
    bool entry = false;
    for (ULONG i = 0; i < t->cItems; ++i)
        if (t->paItems[i].id == 401) {
            entry = true;
            EXPECT_EQ(t->paItems[i].ulClass, WCV_ENTRYFIELD);
            EXPECT_EQ(t->paItems[i].x, 66);
            EXPECT_EQ(t->paItems[i].y, 126);
            EXPECT_EQ(t->paItems[i].cx, 226);
            EXPECT_TRUE(t->paItems[i].flStyle & ES_MARGIN);
        }
    EXPECT_TRUE(entry);
}

TEST_F(PmError, SuccessfulResultsPassAndFailuresAreReported)
{
    PmSetVerbosity(0xE000);
    EXPECT_EQ(flVerbosity, 0xE000u);
    // A nonzero result counts as success: it is handed back unchanged and nothing is reported.
    // Zero is the failure value for both the Win and the Gpi variant.
    EXPECT_EQ(ErrWinError("here.cpp", 12, 5), 5u);
    EXPECT_EQ(ErrGpiError("here.cpp", 12, 1), 1u);
    EXPECT_TRUE(g_reports.empty());
    EXPECT_EQ(ErrWinError("here.cpp", 13, 0), 0u);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].first, 0x8000u);
    EXPECT_NE(g_reports[0].second.find(" : No error text available"), std::string::npos);
    EXPECT_EQ(ErrGpiError("here.cpp", 14, 0), 0u);
    EXPECT_EQ(g_reports.size(), 2u);
    // without the error bit nothing is reported
    PmSetVerbosity(0x4000);
    // The verbosity bits decide only about the report; 0x4000 lacks the 0x8000 bit seen as the
    // severity above, yet the result is still passed through.
    EXPECT_EQ(ErrWinError("here.cpp", 15, 0), 0u);
    EXPECT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(PmThreadStartup(1, 2), 0u);
}

TEST_F(PmError, FailureTextCarriesTheLayersLastError)
{
    if (!qeltest::GuiAvailable()) GTEST_SKIP() << "no X server could be reached";
    PmSetVerbosity(0xE000);
    // Fails on purpose to leave PMERR_INVALID_HWND as the last error, which ErrWinError then puts
    // at the start of its text.
    WinShowWindow(0x7ffffff0, TRUE);  // an unknown window
    ErrWinError("here.cpp", 1, 0);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].second, std::to_string(PMERR_INVALID_HWND) + " : No error text available");
}

// The popup: a system-modal box titled "Critical Error" with OK and Cancel.
struct Click {
    // Passed to the timer callback by address: id says which button to press, and title brings
    // back what the box showed. It can live on the caller's stack because ErrDisplayPopup does not
    // return until the box is answered.
    ULONG id;
    std::string title;
    std::string text;
};
void ClickButton(void* pv);
void CancelPopup()
{
    Click c{MBID_CANCEL, "", ""};
    // The timer has to be set before the popup opens, since the call blocks and the click can only
    // come from events handled meanwhile.
    EmuAddTimer(50, ClickButton, &c);
    ErrDisplayPopup("text");
    // Reached only if the popup returns. Status 0 then differs from the expected 1, so the death
    // test fails.
    exit(0);
}

void ClickButton(void* pv)
{
    Click* c = static_cast<Click*>(pv);
    HWND box = WinQueryActiveWindow(HWND_DESKTOP);
    char buf[128] = "";
    WinQueryWindowText(box, sizeof buf, buf);
    c->title = buf;
    HWND b = WinWindowFromID(box, c->id);
    // The active window may not be the finished box yet. The callback sets itself again in 20 ms,
    // and the next round overwrites the title read too early.
    if (!b) {  // not up yet
        EmuAddTimer(20, ClickButton, pv);
        return;
    }
    EmuFakeClick(b, 10, 8);
}

TEST(PmPopup, OkReturns)
{
    QEL_REQUIRE_X();
    Click c{MBID_OK, "", ""};
    EmuAddTimer(50, ClickButton, &c);
    EXPECT_EQ(ErrDisplayPopup("file.c:10 Window Error\nsomething\nPress OK to continue or CANCEL to abort"), 0u);
    EXPECT_EQ(c.title, "Critical Error");
}

TEST(PmPopupDeathTest, CancelEndsTheProcessWithStatusOne)
{
    QEL_REQUIRE_X();
    // In this style GoogleTest starts the test program afresh for the child process instead of
    // continuing in a bare fork, so the child sets up its own window system state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CancelPopup(), ::testing::ExitedWithCode(1), "");
}

// Handles that were never opened, zero and all-ones values are passed in no sensible order; the
// test passes if the calls simply return.
TEST(PmPrint, TheFourCallsDoNothing)
{
    PrtPrintWindow(1, 2, 3, 4, 5);
    PrtNewPage(0);
    PrtClosePrinter(7);
    PrtOpenPrinter(0xffffffff, 0);
    PrtNewPage(0xffffffff);
    PrtClosePrinter(0);
    SUCCEED();
}

}  // namespace
