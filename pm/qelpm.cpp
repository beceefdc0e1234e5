// The library's built-in resources (module 1): six dialog templates, the table editor's icon
// and its column-size pointer.
#include "qelpm.h"

#include <cstring>

namespace {

// Describes six dialogs, one icon and one pointer as static tables and registers them with the
// window layer as module 1. Most dialog items are constant arrays; the map detail items and the
// four bit arrays start empty and are filled by BuildDetail, BuildIcon and BuildPointer, the last
// two through Set. The template and picture tables hold only addresses and counts, so they are
// valid before the filling. EmuLoadResources_1 is the way in: it fills the arrays on its first
// call and must do so before it hands the tables to EmuAddModule.
constexpr ULONG V = WS_VISIBLE;
constexpr ULONG ID_STATIC = 0xffff;
constexpr ULONG LABEL = V | SS_TEXT | DT_LEFT;
constexpr ULONG LABEL_VC = V | SS_TEXT | DT_LEFT | DT_VCENTER;
constexpr ULONG LABEL_RVC = V | SS_TEXT | DT_RIGHT | DT_VCENTER;
constexpr ULONG ENTRY = V | WS_TABSTOP | ES_LEFT | ES_AUTOSCROLL | ES_MARGIN;
constexpr ULONG LIST = V | WS_TABSTOP;
constexpr ULONG PUSH = V | WS_TABSTOP | BS_PUSHBUTTON;
// WS_GROUP starts a new group of controls, which ends where the next item with that style begins;
// PM moves between the members of a group with the arrow keys.
constexpr ULONG GROUP_PUSH = PUSH | WS_GROUP;
// BS_NOPOINTERFOCUS leaves the focus where it was when Help is clicked, so that help can refer to
// the control being used.
constexpr ULONG HELP = GROUP_PUSH | BS_HELP | BS_NOPOINTERFOCUS;
constexpr ULONG DEF_PUSH = GROUP_PUSH | BS_DEFAULT;
constexpr ULONG DLG = FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER;

// Positions count from the lower left corner, as in PM: the buttons at y 4 form the bottom row,
// and a larger y is higher up.
#define ITEM(cls, style, x, y, cx, cy, id, text) EMUDLGITEM{cls, style, x, y, cx, cy, id, text}

// A heading sits directly on its list: the lists start at y 28 and are 72 high, so the headings
// are at y 100.
const EMUDLGITEM aitOpenFile[] = {
    ITEM(WCV_STATIC, LABEL, 4, 112, 60, 8, ID_STATIC, "Directory is:"),
    ITEM(WCV_STATIC, LABEL, 64, 112, 230, 8, DID_FILE_DIRTEXT, ""),
    ITEM(WCV_STATIC, LABEL_VC, 4, 124, 60, 12, ID_STATIC, "Filename:"),
    ITEM(WCV_ENTRYFIELD, ENTRY, 66, 126, 226, 8, DID_FILE_NAME, ""),
    ITEM(WCV_STATIC, LABEL, 160, 100, 145, 8, ID_STATIC, "Directories"),
    ITEM(WCV_STATIC, LABEL, 4, 100, 145, 8, ID_STATIC, "Files"),
    ITEM(WCV_LISTBOX, LIST, 160, 28, 148, 72, DID_FILE_DIRLIST, ""),
    ITEM(WCV_LISTBOX, LIST, 4, 28, 148, 72, DID_FILE_FILELIST, ""),
    ITEM(WCV_BUTTON, GROUP_PUSH, 52, 4, 44, 14, DID_CANCEL, "Cancel"),
    ITEM(WCV_BUTTON, HELP, 100, 4, 44, 14, DID_HELP, "Help"),
    ITEM(WCV_BUTTON, DEF_PUSH, 4, 4, 44, 14, DID_OK, "OK"),
    ITEM(WCV_BUTTON, PUSH, 148, 4, 44, 14, DID_FILE_EXTRA, "Extra"),
};

const EMUDLGITEM aitSaveFile[] = {
    ITEM(WCV_STATIC, LABEL, 4, 100, 60, 8, ID_STATIC, "Directory is:"),
    ITEM(WCV_STATIC, LABEL, 64, 100, 230, 8, DID_FILE_DIRTEXT, ""),
    ITEM(WCV_STATIC, LABEL_VC, 4, 112, 60, 12, ID_STATIC, "Filename:"),
    ITEM(WCV_ENTRYFIELD, ENTRY, 66, 114, 226, 8, DID_FILE_NAME, ""),
    ITEM(WCV_STATIC, LABEL, 4, 88, 72, 8, ID_STATIC, "Directories"),
    ITEM(WCV_LISTBOX, LIST, 4, 24, 288, 64, DID_FILE_DIRLIST, ""),
    ITEM(WCV_BUTTON, GROUP_PUSH, 52, 4, 44, 14, DID_CANCEL, "Cancel"),
    ITEM(WCV_BUTTON, HELP, 100, 4, 44, 14, DID_HELP, "Help"),
    ITEM(WCV_BUTTON, DEF_PUSH, 4, 4, 44, 14, DID_OK, "Save"),
};

const EMUDLGITEM aitOpenDir[] = {
    ITEM(WCV_STATIC, LABEL_VC, 4, 100, 60, 12, ID_STATIC, "Directory:"),
    ITEM(WCV_STATIC, LABEL, 4, 88, 72, 8, ID_STATIC, "Directories"),
    ITEM(WCV_LISTBOX, LIST, 4, 24, 168, 64, DID_FILE_DIRLIST, ""),
    ITEM(WCV_BUTTON, GROUP_PUSH, 52, 4, 44, 14, DID_CANCEL, "Cancel"),
    ITEM(WCV_BUTTON, HELP, 100, 4, 44, 14, DID_HELP, "Help"),
    ITEM(WCV_BUTTON, DEF_PUSH, 4, 4, 44, 14, DID_OK, "OK"),
    ITEM(WCV_ENTRYFIELD, ENTRY, 66, 102, 240, 8, DID_FILE_DIRTEXT, ""),
    ITEM(WCV_BUTTON, PUSH, 148, 4, 44, 14, DID_FILE_EXTRA, "Extra"),
    ITEM(WCV_LISTBOX, LIST, 180, 24, 128, 64, DID_FILE_FILELIST, ""),
    ITEM(WCV_STATIC, LABEL, 180, 88, 72, 8, ID_STATIC, "Files"),
};

const EMUDLGITEM aitGrid[] = {
    ITEM(WCV_ENTRYFIELD, ENTRY, 62, 30, 38, 8, DID_GRID_SIZE, "Text"),
    ITEM(WCV_STATIC, LABEL_RVC, 8, 28, 48, 11, DID_GRID_LABEL, "Grid size:"),
    ITEM(WCV_BUTTON, V | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 8, 44, 44, 10, DID_GRID_ON, "Grid On"),
    ITEM(WCV_BUTTON, DEF_PUSH, 4, 4, 40, 14, DID_OK, "OK"),
    ITEM(WCV_BUTTON, PUSH, 48, 4, 40, 14, DID_CANCEL, "Cancel"),
};

const EMUDLGITEM aitLimits[] = {
    ITEM(WCV_STATIC, LABEL_RVC, 4, 84, 88, 12, ID_STATIC, "Maximum Latitude:"),
    ITEM(WCV_STATIC, LABEL_RVC, 4, 64, 88, 12, ID_STATIC, "Minimum Latitude:"),
    ITEM(WCV_STATIC, LABEL_RVC, 4, 24, 88, 12, ID_STATIC, "Minimum Longitude:"),
    ITEM(WCV_STATIC, LABEL_RVC, 4, 44, 88, 11, ID_STATIC, "Maximum Longitude:"),
    ITEM(WCV_ENTRYFIELD, ENTRY, 98, 86, 60, 8, DID_LIMIT_MAXLAT, ""),
    ITEM(WCV_ENTRYFIELD, ENTRY, 98, 66, 60, 8, DID_LIMIT_MINLAT, ""),
    ITEM(WCV_ENTRYFIELD, ENTRY, 98, 46, 60, 8, DID_LIMIT_MAXLON, ""),
    ITEM(WCV_ENTRYFIELD, ENTRY, 98, 26, 60, 8, DID_LIMIT_MINLON, ""),
    ITEM(WCV_BUTTON, GROUP_PUSH, 4, 4, 42, 14, DID_OK, "OK"),
    ITEM(WCV_BUTTON, PUSH, 48, 4, 43, 14, DID_CANCEL, "Cancel"),
};

// Map detail: three buttons, then five group boxes of five radio buttons each.
EMUDLGITEM aitDetail[3 + 5 * 6];
const char* const apszDetailGroup[5] = {"Points", "Coastlines", "Borders", "Lakes", "Other"};
const char* const apszLevel[5] = {"Off", "Level 1", "Level 2", "Level 3", "Level 4"};
// The first id of each group. A group uses five consecutive ids from here, one for each level, so
// these values must lie at least five apart.
const ULONG aulDetailFirst[5] = {DID_DETAIL_POINTS, DID_DETAIL_COAST, DID_DETAIL_BORDERS, DID_DETAIL_LAKES,
                                 DID_DETAIL_OTHER};

// Writes 3 buttons and 5 times 1 box plus 5 radio buttons, 33 items in all. That is exactly the
// declared size of aitDetail, so a change to either loop needs the same change there.
void BuildDetail()
{
    size_t n = 0;
    aitDetail[n++] = ITEM(WCV_BUTTON, DEF_PUSH, 4, 4, 44, 14, DID_OK, "OK");
    aitDetail[n++] = ITEM(WCV_BUTTON, GROUP_PUSH, 52, 4, 44, 14, DID_CANCEL, "Cancel");
    aitDetail[n++] = ITEM(WCV_BUTTON, HELP, 100, 4, 44, 14, DID_HELP, "Help");
    for (int g = 0; g < 5; ++g) {
        // Boxes are 60 wide and 68 apart: x is 4, 72, 140, 208 and 276, and the last one ends at
        // 336 inside the dialog width of 348.
        const LONG x = 4 + 68 * g;
        aitDetail[n++] = ITEM(WCV_STATIC, V | SS_GROUPBOX, x, 24, 60, 74, ID_STATIC, apszDetailGroup[g]);
        // Falling values, because y grows upwards: "Off" at 76 is the top button and "Level 4" at
        // 28 the lowest.
        static const LONG ay[5] = {76, 64, 52, 40, 28};
        // Only the first button of a box has WS_GROUP. Automatic radio buttons switch off the
        // others of their group, so without it a choice in one box would clear the choice in
        // another.
        for (int l = 0; l < 5; ++l)
            aitDetail[n++] = ITEM(WCV_BUTTON, V | WS_TABSTOP | BS_AUTORADIOBUTTON | (l == 0 ? WS_GROUP : 0u), x + 8,
                                  ay[l], 48, 10, aulDetailFirst[g] + (ULONG)l, apszLevel[l]);
    }
}

// Works on true arrays only; given a pointer it would divide the size of the pointer instead.
#define COUNT(a) (ULONG)(sizeof(a) / sizeof((a)[0]))

// The three file dialogs have style 0 and so do not ask to be visible when they are loaded, while
// the three map dialogs do. The count for aitDetail comes from its declared size and is right even
// before BuildDetail has run.
const EMUDLGTEMPLATE adlg[] = {
    {IDD_OPENFILE, "Open File", 0, DLG, 8, 8, 312, 140, COUNT(aitOpenFile), aitOpenFile},
    {IDD_SAVEFILE, "Save File", 0, DLG, 8, 8, 296, 128, COUNT(aitSaveFile), aitSaveFile},
    {IDD_OPENDIR, "Open Directory", 0, DLG, 8, 8, 316, 120, COUNT(aitOpenDir), aitOpenDir},
    {IDD_MAPGRID, "Grid", V, DLG, 12, 12, 140, 60, COUNT(aitGrid), aitGrid},
    {IDD_MAPLIMITS, "Enter Map Coordinates", V, DLG, 8, 16, 164, 102, COUNT(aitLimits), aitLimits},
    {IDD_MAPDETAIL, "Map Detail", V, DLG, 12, 8, 348, 108, COUNT(aitDetail), aitDetail},
};

// 32 x 32 pictures, one bit per pixel, rows from the top.
BYTE abIconBits[128], abIconMask[128], abPtrBits[128], abPtrMask[128];

// The leftmost pixel is the top bit of its byte, and a row takes 4 bytes. For x 10, y 2 the byte
// is 2 * 4 + 1 = 9 and the bit 0x80 >> 2 = 0x20. Pixels outside the picture are ignored.
void Set(BYTE* pb, int x, int y)
{
    if (x >= 0 && x < 32 && y >= 0 && y < 32) pb[y * 4 + x / 8] |= (BYTE)(0x80 >> (x % 8));
}

// The icon: a small table, a title row and a grid of cells.
void BuildIcon()
{
    for (int y = 2; y < 30; ++y)
        for (int x = 2; x < 30; ++x) {
            // The mask covers the whole square, including the blank insides of the cells.
            Set(abIconMask, x, y);
            bool edge = x == 2 || x == 29 || y == 2 || y == 29;
            // Upright lines fall on x 2, 11, 20 and 29, so the outer two coincide with the edge.
            bool grid = (x - 2) % 9 == 0 || y == 9 || y == 16 || y == 23;
            bool title = y < 9;
            if (edge || grid || title) Set(abIconBits, x, y);
        }
}

// The column-size pointer: two vertical bars with a double arrow across them; hot spot centred.
void BuildPointer()
{
    // Sets one picture pixel and the 3 by 3 block around it in the mask, which gives the shape a
    // rim one pixel wide.
    auto both = [](int x, int y) {
        Set(abPtrBits, x, y);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) Set(abPtrMask, x + dx, y + dy);
    };
    for (int y = 6; y <= 26; ++y) {
        both(14, y);
        both(17, y);
    }
    for (int x = 4; x <= 27; ++x) both(x, 16);
    // Each head opens by one pixel a step from its tip: on the left from (5, 15) and (5, 17) to
    // (8, 12) and (8, 20), mirrored on the right.
    for (int k = 1; k <= 4; ++k) {  // arrow heads
        both(4 + k, 16 - k);
        both(4 + k, 16 + k);
        both(27 - k, 16 - k);
        both(27 - k, 16 + k);
    }
}

const EMUPICTURE apicIcons[] = {{IDI_TEDICON, 32, 32, abIconBits, abIconMask, 0, 0}};
const EMUPICTURE apicPointers[] = {{IDP_TEDCOLSIZE, 32, 32, abPtrBits, abPtrMask, 16, 16}};

}  // namespace

// A later call skips the drawing but registers the module again.
extern "C" QEL_API void EmuLoadResources_1(void)
{
    static bool fBuilt = false;
    if (!fBuilt) {
        BuildDetail();
        BuildIcon();
        BuildPointer();
        fBuilt = true;
    }
    EMUMODULE mod{};
    mod.hmod = 1;
    mod.cDialogs = COUNT(adlg);
    mod.paDialogs = adlg;
    mod.cIcons = COUNT(apicIcons);
    mod.paIcons = apicIcons;
    mod.cPointers = COUNT(apicPointers);
    mod.paPointers = apicPointers;
    EmuAddModule(&mod);
}
