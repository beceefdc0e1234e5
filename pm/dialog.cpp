// File and directory dialogs, the dialog-centring routine, and the three map dialogs (limits,
// grid, detail). The file dialogs browse by changing the current directory; every entry
// function gives the caller back the directory that was current when it was called.
#include "base/common.h"
#include "pm/mapview.h"
#include "qelacq.h"
#include "qelpm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
// The first radio button of each group, indexed by map type in the order of MAP::aulDetail.
// DetailProc adds a level from 0 to 4 to it, so the five IDs of a group must be consecutive, and
// MAP_TYPES must not exceed the five entries here.
const ULONG aulTypeIDR[5] = {DID_DETAIL_POINTS, DID_DETAIL_COAST, DID_DETAIL_BORDERS, DID_DETAIL_LAKES,
                             DID_DETAIL_OTHER};
}

namespace {

// The size of the path buffers here. The dialogs also copy their result out with this bound, so a
// caller's file or directory buffer must have at least this many bytes.
constexpr ULONG kPath = QEL_MAXPATH;

// A null pointer counts as having no wildcard.
bool HasWildcard(const char* psz) { return psz && (strchr(psz, '*') || strchr(psz, '?')); }

// The text of the list's selected item, "" when none is selected.
void SelectedText(HWND hwndDlg, ULONG idList, char* pszOut, ULONG cbOut)
{
    *pszOut = '\0';
    // The reply carries a 16-bit index. The cast to SHORT turns "none selected" (0xffff) into -1,
    // which the next test catches.
    LONG i = (SHORT)SHORT1FROMMR(WinSendDlgItemMsg(hwndDlg, idList, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID));
    if (i < 0) return;
    // The buffer size travels in a 16-bit half of the parameter, hence the cap.
    WinSendDlgItemMsg(hwndDlg, idList, LM_QUERYITEMTEXT, MPFROM2SHORT(i, std::min<ULONG>(cbOut, 0xffff)),
                      MPFROMP(pszOut));
}

void Alarm() { WinAlarm(HWND_DESKTOP, WA_ERROR); }

// Remembers the current directory and changes back to it when it goes.
class KeepDirectory {
public:
    KeepDirectory()
    {
        // If the directory cannot be read, the empty text tells the destructor to change nothing.
        if (!FilGetPath(szDir_)) szDir_[0] = '\0';
    }
    // Runs when the entry function returns, which is after the dialog has closed, whether it was
    // accepted or cancelled.
    ~KeepDirectory()
    {
        if (szDir_[0]) FilSetPath(szDir_);
    }
    // A copy would change the directory a second time when it goes.
    KeepDirectory(const KeepDirectory&) = delete;
    KeepDirectory& operator=(const KeepDirectory&) = delete;

private:
    char szDir_[kPath]{};
};

// Changes to a start directory given by the caller; one that cannot be entered leaves the
// current directory as it is.
void EnterStart(PCSZ pszDir)
{
    // With no start directory, browsing begins in the current one.
    if (!pszDir || !*pszDir) return;
    char sz[kPath];
    qel::CopyBounded(sz, sizeof sz, pszDir);
    FilSetPath(sz);
}

// Places Extra right of OK and moves Cancel and Help one place on, or hides Extra; gives OK and
// Extra their texts.
void LayOutButtons(HWND hwndDlg, const FILEDLGPARAM* pfdp)
{
    HWND hwndOK = WinWindowFromID(hwndDlg, DID_OK), hwndExtra = WinWindowFromID(hwndDlg, DID_FILE_EXTRA);
    WinSetWindowText(hwndOK, pfdp->pszOKText ? pfdp->pszOKText : "OK");
    // Without a text for it the Extra button is hidden, and Cancel and Help stay where the
    // template puts them.
    if (!pfdp->pszExtraText) {
        WinShowWindow(hwndExtra, FALSE);
        return;
    }
    SWP swp;
    if (!WinQueryWindowPos(hwndOK, &swp)) return;
    const ULONG aid[3] = {DID_FILE_EXTRA, DID_CANCEL, DID_HELP};
    for (LONG n = 2; n <= 4; ++n)
        if (HWND h = WinWindowFromID(hwndDlg, aid[n - 2])) {
            SWP s;
            WinQueryWindowPos(h, &s);
            // The left margin of OK serves as the gap, and its width stands for all buttons. With
            // OK at 10 and 80 wide, Extra goes to 2 * 10 + 80 = 100, Cancel to 190 and Help to
            // 280. Height and size stay as they are.
            WinSetWindowPos(h, 0, n * swp.x + (n - 1) * swp.cx, s.y, 0, 0, SWP_MOVE);
        }
    WinSetWindowText(hwndExtra, pfdp->pszExtraText);
    WinShowWindow(hwndExtra, TRUE);
}

// A dialog that could not be shown counts as cancelled, so callers get 0 for both and need a
// single test.
ULONG Result(ULONG ulDlg) { return ulDlg == DID_ERROR ? 0 : ulDlg; }

// ----- open file -------------------------------------------------------------------------------

FILEDLGPARAM* pstFileDlg = nullptr;
// The open dialog keeps its state in these variables, which WM_INITDLG sets up anew. Two open-file
// dialogs at the same time would overwrite each other's state.
char szCurrentPath[kPath];
char szBuffer[kPath];
// The filter in force. It stays the same while the user changes directories, until a new pattern
// is typed.
char szFileMask[kPath];

// Shows the current directory afresh and puts the mask back into the name field, which discards
// what was typed there.
void RefillOpen(HWND hwndDlg)
{
    DlgFillDirListBox(hwndDlg, szCurrentPath);
    DlgFillFileListBox(hwndDlg, szFileMask);
    WinSetDlgItemText(hwndDlg, DID_FILE_NAME, szFileMask);
}

// Browses for an existing file. The name goes to the caller's buffer just before the dialog is
// dismissed with DID_OK or DID_FILE_EXTRA. Cancel and close give 0 and leave the buffer alone.
MRESULT OpenFileProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG: {
        // Later messages do not carry the parameter block, so its address is kept for them.
        pstFileDlg = static_cast<FILEDLGPARAM*>(PVOIDFROMMP(mp2));
        DlgCentreDialogBox(hwndDlg);
        LayOutButtons(hwndDlg, pstFileDlg);
        if (pstFileDlg->pszTitle) WinSetWindowText(hwndDlg, pstFileDlg->pszTitle);
        const char* pszFile = pstFileDlg->pszFile;
        // The caller's text is either a filter or a name. "*.dat" becomes the mask; "a.dat" goes
        // into the name field while the list shows "*".
        qel::CopyBounded(szFileMask, sizeof szFileMask, HasWildcard(pszFile) ? pszFile : "*");
        DlgFillDirListBox(hwndDlg, szCurrentPath);
        DlgFillFileListBox(hwndDlg, szFileMask);
        WinSendDlgItemMsg(hwndDlg, DID_FILE_NAME, EM_SETTEXTLIMIT, MPFROMSHORT(kPath), MPVOID);
        WinSetDlgItemText(hwndDlg, DID_FILE_NAME, HasWildcard(pszFile) ? szFileMask : pszFile);
        return MRFROMLONG(FALSE);
    }
    case WM_CONTROL: {
        const ULONG id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
        // Notices from other controls go to the default procedure.
        if (id != DID_FILE_DIRLIST && id != DID_FILE_FILELIST) break;
        SelectedText(hwndDlg, id, szBuffer, sizeof szBuffer);
        if (id == DID_FILE_DIRLIST && code == LN_ENTER) {
            // The list holds bare directory names, so the change is relative to the current
            // directory. After a failure the lists are still refilled, to show where the dialog
            // really is.
            if (!szBuffer[0] || !FilSetPath(szBuffer)) Alarm();
            RefillOpen(hwndDlg);
        } else if (id == DID_FILE_FILELIST && code == LN_SELECT) {
            // Selecting just fills the name field; a double click or Enter, which comes as
            // LN_ENTER, accepts the file at once.
            WinSetDlgItemText(hwndDlg, DID_FILE_NAME, szBuffer);
        } else if (id == DID_FILE_FILELIST && code == LN_ENTER) {
            if (szBuffer[0] && FilCheckPathName(szBuffer, 1, 4)) {
                // The copy comes after the check, so the caller gets the buffer as
                // FilCheckPathName left it.
                qel::CopyBounded(pstFileDlg->pszFile, kPath, szBuffer);
                WinDismissDlg(hwndDlg, DID_OK);
            } else {
                Alarm();
                RefillOpen(hwndDlg);
            }
        }
        return MRFROMLONG(0);
    }
    case WM_COMMAND: {
        const ULONG id = SHORT1FROMMP(mp1);
        if (id == DID_CANCEL) {
            WinDismissDlg(hwndDlg, 0);
        } else if (id == DID_OK || id == DID_FILE_EXTRA) {
            WinQueryDlgItemText(hwndDlg, DID_FILE_NAME, sizeof szBuffer, szBuffer);
            if (!szBuffer[0] || !FilCheckPathName(szBuffer, 1, 4)) {
                Alarm();
                RefillOpen(hwndDlg);
                break;
            }
            char szName[kPath];
            FilGetFileNameOf(szName, szBuffer);
            // A typed pattern is a new filter, not a choice: the lists are refilled, the dialog
            // stays open, and the name field keeps what was typed.
            if (HasWildcard(szName)) {
                qel::CopyBounded(szFileMask, sizeof szFileMask, szName);
                DlgFillDirListBox(hwndDlg, szCurrentPath);
                DlgFillFileListBox(hwndDlg, szFileMask);
            } else if (szName[0] && FilPathNameExists(szBuffer) && !FilDirExists(szBuffer)) {
                // Reached for an existing name that is no directory, so the OK path does not hand
                // back a name that is missing on disk.
                qel::CopyBounded(pstFileDlg->pszFile, kPath, szBuffer);
                WinDismissDlg(hwndDlg, id);
            } else if (szName[0] && FilDirExists(szBuffer)) {
                // a directory typed as the name: browse into it
                FilSetPath(szBuffer);
                RefillOpen(hwndDlg);
            } else {
                Alarm();
                RefillOpen(hwndDlg);
            }
        }
        return MRFROMLONG(0);
    }
    case WM_CLOSE:
        // Closing the window counts as Cancel.
        WinDismissDlg(hwndDlg, 0);
        return MRFROMLONG(0);
    }
    return WinDefDlgProc(hwndDlg, msg, mp1, mp2);
}

// ----- save file -------------------------------------------------------------------------------

FILEDLGPARAM* pstSaveDlg = nullptr;
// The save dialog has buffers of its own, so it does not disturb the state of the open dialog.
char szSavePath[kPath];
char szSaveBuffer[kPath];

// Lets the user pick a directory and type a name. The result is the current directory with the
// name appended; unlike the open dialog, this one does not ask whether the file exists.
MRESULT SaveFileProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG:
        pstSaveDlg = static_cast<FILEDLGPARAM*>(PVOIDFROMMP(mp2));
        DlgCentreDialogBox(hwndDlg);
        if (pstSaveDlg->pszTitle) WinSetWindowText(hwndDlg, pstSaveDlg->pszTitle);
        // Also shows the current directory in the dialog's directory text.
        DlgFillDirListBox(hwndDlg, szSavePath);
        WinSendDlgItemMsg(hwndDlg, DID_FILE_NAME, EM_SETTEXTLIMIT, MPFROMSHORT(256), MPVOID);
        WinSetDlgItemText(hwndDlg, DID_FILE_NAME, pstSaveDlg->pszFile);
        return MRFROMLONG(FALSE);
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == DID_FILE_DIRLIST && SHORT2FROMMP(mp1) == LN_ENTER) {
            SelectedText(hwndDlg, DID_FILE_DIRLIST, szSaveBuffer, sizeof szSaveBuffer);
            if (!szSaveBuffer[0] || !FilSetPath(szSaveBuffer)) Alarm();
            DlgFillDirListBox(hwndDlg, szSavePath);
        }
        return MRFROMLONG(0);
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case DID_OK: {
            char szName[kPath];
            WinQueryDlgItemText(hwndDlg, DID_FILE_NAME, sizeof szName, szName);
            // The directory is asked for again at this point, so the result follows the last
            // successful change made through the list.
            if (!FilGetPath(szSaveBuffer)) szSaveBuffer[0] = '\0';
            const size_t cchDir = strlen(szSaveBuffer);
            // A sum equal to kPath is refused too, because the closing zero needs a byte. The
            // dialog then stays open.
            if (cchDir + strlen(szName) >= kPath) {  // directory and name do not fit the caller's buffer
                Alarm();
                break;
            }
            // Nothing is put between the two parts, so this relies on FilGetPath ending the
            // directory with '/'. The extra byte copies the closing zero.
            memcpy(szSaveBuffer + cchDir, szName, strlen(szName) + 1);
            qel::CopyBounded(pstSaveDlg->pszFile, kPath, szSaveBuffer);
            WinDismissDlg(hwndDlg, DID_OK);
            break;
        }
        case DID_CANCEL:
            WinDismissDlg(hwndDlg, 0);
            break;
        }
        return MRFROMLONG(0);
    case WM_CLOSE:
        WinDismissDlg(hwndDlg, 0);
        return MRFROMLONG(0);
    }
    return WinDefDlgProc(hwndDlg, msg, mp1, mp2);
}

// ----- open directory --------------------------------------------------------------------------

FILEDLGPARAM* pstDirDlg = nullptr;
// Receives the current directory on each refill; what OK evaluates is the text field, not this
// buffer.
char szDirPath[kPath];
char szDirBuffer[kPath];

// The files are listed just to show what the directory holds; OpenDirProc does nothing when one is
// selected.
void RefillDir(HWND hwndDlg)
{
    DlgFillDirListBox(hwndDlg, szDirPath);
    DlgFillFileListBox(hwndDlg, "*");
}

// Browses for a directory. A choice in the list changes the current directory and with it the
// directory text, and OK or Extra takes that text, which the user may also have typed.
MRESULT OpenDirProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG:
        pstDirDlg = static_cast<FILEDLGPARAM*>(PVOIDFROMMP(mp2));
        DlgCentreDialogBox(hwndDlg);
        LayOutButtons(hwndDlg, pstDirDlg);
        if (pstDirDlg->pszTitle) WinSetWindowText(hwndDlg, pstDirDlg->pszTitle);
        WinSendDlgItemMsg(hwndDlg, DID_FILE_DIRTEXT, EM_SETTEXTLIMIT, MPFROMSHORT(kPath), MPVOID);
        RefillDir(hwndDlg);
        return MRFROMLONG(FALSE);
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == DID_FILE_DIRLIST && SHORT2FROMMP(mp1) == LN_ENTER) {
            SelectedText(hwndDlg, DID_FILE_DIRLIST, szDirBuffer, sizeof szDirBuffer);
            if (!szDirBuffer[0] || !FilSetPath(szDirBuffer)) Alarm();
            RefillDir(hwndDlg);
        }
        return MRFROMLONG(0);
    case WM_COMMAND: {
        const ULONG id = SHORT1FROMMP(mp1);
        if (id == DID_CANCEL) {
            WinDismissDlg(hwndDlg, 0);
        } else if (id == DID_OK || id == DID_FILE_EXTRA) {
            // One byte is held back so that the '/' added below still fits in the buffer.
            WinQueryDlgItemText(hwndDlg, DID_FILE_DIRTEXT, sizeof szDirBuffer - 1, szDirBuffer);
            // the entry names a directory: "/a/b" means /a/b/, not its parent
            size_t n = strlen(szDirBuffer);
            // The two bytes are the slash and a new closing zero: for "/a/b", n is 4 and they go
            // to places 4 and 5.
            if (n > 0 && szDirBuffer[n - 1] != '/') memcpy(szDirBuffer + n, "/", 2);
            // An empty entry is refused here and, having got no slash above, is not mistaken for
            // the root directory.
            if (n > 0 && FilCheckPathName(szDirBuffer, 1, 2)) {
                qel::CopyBounded(pstDirDlg->pszFile, kPath, szDirBuffer);
                WinDismissDlg(hwndDlg, id);
            } else {
                Alarm();
                RefillDir(hwndDlg);
            }
        }
        return MRFROMLONG(0);
    }
    case WM_CLOSE:
        WinDismissDlg(hwndDlg, 0);
        return MRFROMLONG(0);
    }
    return WinDefDlgProc(hwndDlg, msg, mp1, mp2);
}

// ----- map dialogs -----------------------------------------------------------------------------

void SetEntryFloat(HWND hwndDlg, ULONG id, float f)
{
    char sz[40];
    // Left-aligned with three decimals and at least seven characters: 12.5 becomes "12.500" and
    // one blank.
    qel::FormatBounded(sz, sizeof sz, "%-7.3f", (double)f);
    WinSetDlgItemText(hwndDlg, id, sz);
}

// atof stops at the first character that does not fit, so the padding written by SetEntryFloat
// does no harm. Text that does not begin with a number reads as 0.
double EntryFloat(HWND hwndDlg, ULONG id)
{
    char sz[101];
    WinQueryDlgItemText(hwndDlg, id, sizeof sz, sz);
    return atof(sz);
}

// The limits themselves are inside. A NaN fails both comparisons and so counts as out of range.
bool InRange(double d, double lim) { return d >= -lim && d <= lim; }

// Points to the local copy in DlgSetMapLimits, so it is valid just while that dialog runs.
COORDBOX* pcobLimits = nullptr;

// Edits a coordinate box. The four values are written together after all checks have passed, so a
// refused or cancelled entry leaves the box as it was.
MRESULT LimitsProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG:
        pcobLimits = static_cast<COORDBOX*>(PVOIDFROMMP(mp2));
        DlgCentreDialogBox(hwndDlg);
        SetEntryFloat(hwndDlg, DID_LIMIT_MAXLAT, pcobLimits->fMaxLatitude);
        SetEntryFloat(hwndDlg, DID_LIMIT_MINLAT, pcobLimits->fMinLatitude);
        SetEntryFloat(hwndDlg, DID_LIMIT_MAXLON, pcobLimits->fMaxLongitude);
        SetEntryFloat(hwndDlg, DID_LIMIT_MINLON, pcobLimits->fMinLongitude);
        return MRFROMLONG(FALSE);
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK) {
            const double dMaxLat = EntryFloat(hwndDlg, DID_LIMIT_MAXLAT), dMinLat = EntryFloat(hwndDlg, DID_LIMIT_MINLAT);
            const double dMaxLon = EntryFloat(hwndDlg, DID_LIMIT_MAXLON), dMinLon = EntryFloat(hwndDlg, DID_LIMIT_MINLON);
            // Ranges are tested before order, so a latitude of 95 gives the alarm without the
            // message box.
            if (!InRange(dMaxLat, 90) || !InRange(dMinLat, 90) || !InRange(dMaxLon, 180) || !InRange(dMinLon, 180)) {
                Alarm();
                return MRFROMLONG(0);
            }
            // a box whose minimum is not below its maximum shows nothing: say so, keep the view
            if (!(dMinLat < dMaxLat) || !(dMinLon < dMaxLon)) {
                // Equal values are refused as well. So is a box across the 180 degree meridian: a
                // minimum longitude of 170 with a maximum of -170 fails.
                Alarm();
                WinMessageBox(HWND_DESKTOP, hwndDlg,
                              !(dMinLat < dMaxLat) ? "The minimum latitude must be below the maximum latitude."
                                                   : "The minimum longitude must be below the maximum longitude.",
                              "Enter Map Coordinates", 0, MB_OK | MB_WARNING);
                return MRFROMLONG(0);
            }
            pcobLimits->fMaxLatitude = (float)dMaxLat;
            pcobLimits->fMinLatitude = (float)dMinLat;
            pcobLimits->fMaxLongitude = (float)dMaxLon;
            pcobLimits->fMinLongitude = (float)dMinLon;
            WinDismissDlg(hwndDlg, TRUE);
        } else if (SHORT1FROMMP(mp1) == DID_CANCEL) {
            WinDismissDlg(hwndDlg, FALSE);
        }
        return MRFROMLONG(0);
    case WM_CLOSE:
        WinDismissDlg(hwndDlg, FALSE);
        return MRFROMLONG(0);
    }
    return WinDefDlgProc(hwndDlg, msg, mp1, mp2);
}

// The grid settings being edited. The dialog changes this copy at once on a click, and Cancel
// simply drops it.
struct GridCopy {
    BOOL fGrid;
    float fGridSpacing;
};
GridCopy* pgridCopy = nullptr;

// The spacing field and its label are switched together, so the label is greyed along with the
// field.
void EnableSpacing(HWND hwndDlg, BOOL f)
{
    WinEnableWindow(WinWindowFromID(hwndDlg, DID_GRID_SIZE), f);
    WinEnableWindow(WinWindowFromID(hwndDlg, DID_GRID_LABEL), f);
}

MRESULT GridProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG:
        pgridCopy = static_cast<GridCopy*>(PVOIDFROMMP(mp2));
        DlgCentreDialogBox(hwndDlg);
        WinSendDlgItemMsg(hwndDlg, DID_GRID_ON, BM_SETCHECK, MPFROMSHORT(pgridCopy->fGrid ? 1 : 0), MPVOID);
        SetEntryFloat(hwndDlg, DID_GRID_SIZE, pgridCopy->fGridSpacing);
        EnableSpacing(hwndDlg, pgridCopy->fGrid);
        return MRFROMLONG(FALSE);
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == DID_GRID_ON && SHORT2FROMMP(mp1) == BN_CLICKED) {
            // The state is flipped on each click and not asked from the button, so it is right as
            // long as WM_INITDLG has set the check mark from the same value.
            pgridCopy->fGrid = pgridCopy->fGrid ? 0 : 1;
            EnableSpacing(hwndDlg, pgridCopy->fGrid);
        }
        return MRFROMLONG(0);
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK) {
            // The spacing is read even with the grid off, so a value entered earlier is kept for
            // when the grid is switched on again.
            pgridCopy->fGridSpacing = (float)EntryFloat(hwndDlg, DID_GRID_SIZE);
            WinDismissDlg(hwndDlg, TRUE);
        } else if (SHORT1FROMMP(mp1) == DID_CANCEL) {
            WinDismissDlg(hwndDlg, FALSE);
        }
        return MRFROMLONG(0);
    case WM_CLOSE:
        WinDismissDlg(hwndDlg, FALSE);
        return MRFROMLONG(0);
    }
    return WinDefDlgProc(hwndDlg, msg, mp1, mp2);
}

ULONG* paulDetailCopy = nullptr;

// Shows one group of radio buttons for each map type and writes the chosen levels back on OK.
MRESULT DetailProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG:
        paulDetailCopy = static_cast<ULONG*>(PVOIDFROMMP(mp2));
        DlgCentreDialogBox(hwndDlg);
        // A level above 4 is shown as 4: a stored 7 checks the fifth button, and OK then stores 4.
        for (ULONG t = 0; t < MAP_TYPES; ++t)
            WinSendDlgItemMsg(hwndDlg, aulTypeIDR[t] + std::min<ULONG>(paulDetailCopy[t], 4), BM_SETCHECK,
                              MPFROMSHORT(1), MPVOID);
        return MRFROMLONG(FALSE);
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK) {
            for (ULONG t = 0; t < MAP_TYPES; ++t) {
                // Asked of the first button, the query answers for its whole group with the index
                // of the checked button, or a negative value when none is checked.
                LONG i = (SHORT)SHORT1FROMMR(WinSendDlgItemMsg(hwndDlg, aulTypeIDR[t], BM_QUERYCHECKINDEX, MPVOID, MPVOID));
                // With no button checked, the type keeps its former level.
                if (i >= 0 && i <= 4) paulDetailCopy[t] = (ULONG)i;
            }
            WinDismissDlg(hwndDlg, TRUE);
        } else if (SHORT1FROMMP(mp1) == DID_CANCEL) {
            WinDismissDlg(hwndDlg, FALSE);
        }
        return MRFROMLONG(0);
    case WM_CLOSE:
        WinDismissDlg(hwndDlg, FALSE);
        return MRFROMLONG(0);
    }
    return WinDefDlgProc(hwndDlg, msg, mp1, mp2);
}

}  // namespace

// ----- entry functions -----------------------------------------------------------------------

extern "C" QEL_API ULONG DlgOpenFileExtra(HWND hwndOwner, PCSZ pszTitle, PCSZ pszOKText, PCSZ pszExtraText,
                                          PCSZ pszStartDir, PSZ pszFile)
{
    // The dialog writes its result through this pointer, so there is nothing to do without it.
    if (!pszFile) return 0;
    // Must come before EnterStart, or it would remember the start directory in place of the
    // caller's.
    KeepDirectory keep;
    EnterStart(pszStartDir);
    // The block can live on the stack because WinDlgBox returns after the dialog has been
    // dismissed.
    FILEDLGPARAM fdp{pszTitle, pszOKText, pszExtraText, pszFile};
    return Result(WinDlgBox(HWND_DESKTOP, hwndOwner, OpenFileProc, hmodPmDLL, IDD_OPENFILE, &fdp));
}

extern "C" QEL_API BOOL DlgOpenFile(HWND hwndOwner, PCSZ pszTitle, PCSZ pszStartDir, PSZ pszFile)
{
    // With no extra text the Extra button is hidden, so the caller needs just yes or no.
    return DlgOpenFileExtra(hwndOwner, pszTitle, nullptr, nullptr, pszStartDir, pszFile) != 0;
}

// pszPath works both ways: it supplies the start directory and the suggested name, and on OK it
// receives the full path.
extern "C" QEL_API BOOL DlgSaveFile(HWND hwndOwner, PCSZ pszTitle, PSZ pszPath)
{
    if (!pszPath) return FALSE;
    KeepDirectory keep;
    char szDir[kPath];
    // The directory is taken out of pszPath before FilFileNameOf gets the same buffer to work on.
    FilGetPathOf(szDir, pszPath);
    EnterStart(szDir);
    FilFileNameOf(pszPath);
    FILEDLGPARAM fdp{pszTitle, nullptr, nullptr, pszPath};
    return Result(WinDlgBox(HWND_DESKTOP, hwndOwner, SaveFileProc, hmodPmDLL, IDD_SAVEFILE, &fdp)) != 0;
}

// pszDir is both the start directory and the place for the result.
extern "C" QEL_API ULONG DlgOpenDirExtra(HWND hwndOwner, PCSZ pszTitle, PCSZ pszOKText, PCSZ pszExtraText, PSZ pszDir)
{
    if (!pszDir) return 0;
    KeepDirectory keep;
    EnterStart(pszDir);
    FILEDLGPARAM fdp{pszTitle, pszOKText, pszExtraText, pszDir};
    return Result(WinDlgBox(HWND_DESKTOP, hwndOwner, OpenDirProc, hmodPmDLL, IDD_OPENDIR, &fdp));
}

extern "C" QEL_API BOOL DlgOpenDir(HWND hwndOwner, PCSZ pszTitle, PSZ pszDir)
{
    return DlgOpenDirExtra(hwndOwner, pszTitle, nullptr, nullptr, pszDir) != 0;
}

extern "C" QEL_API void DlgCentreDialogBox(HWND hwndDlg)
{
    SWP swpParent;
    RECTL rcl;
    HWND hwndParent = WinQueryWindow(hwndDlg, QW_PARENT);
    // If a size cannot be found out, the dialog stays where it is.
    if (!hwndParent || !WinQueryWindowPos(hwndParent, &swpParent) || !WinQueryWindowRect(hwndDlg, &rcl)) return;
    // Presentation Manager counts y upwards, so the top is the larger value.
    const LONG cx = rcl.xRight - rcl.xLeft, cy = rcl.yTop - rcl.yBottom;
    // A dialog at least as wide or as high as its parent is not moved. Otherwise half the spare
    // room goes to each side: a width of 400 in a parent at 0 and 1000 wide gives x = 300.
    if (cx < swpParent.cx && cy < swpParent.cy)
        WinSetWindowPos(hwndDlg, 0, swpParent.x + (swpParent.cx - cx) / 2, swpParent.y + (swpParent.cy - cy) / 2, 0, 0,
                        SWP_MOVE);
}

// Fills the directory list from the current directory. pszPath is an output: it receives that
// directory and needs kPath bytes.
extern "C" QEL_API void DlgFillDirListBox(HWND hwndDlg, PSZ pszPath)
{
    if (!pszPath) return;
    HWND hwndList = WinWindowFromID(hwndDlg, DID_FILE_DIRLIST);
    // Holds back repainting while the list is rebuilt. Any return added below must switch it on
    // again.
    WinEnableWindowUpdate(hwndList, FALSE);
    // When the directory cannot be read, the empty path skips the loop and leaves the list empty.
    if (!FilGetPath(pszPath)) pszPath[0] = '\0';
    WinSetDlgItemText(hwndDlg, DID_FILE_DIRTEXT, pszPath);
    WinSendMsg(hwndList, LM_DELETEALL, MPVOID, MPVOID);
    PVOID hEnum = nullptr;
    char szDir[kPath], szName[kPath];
    // hEnum starts as null and carries the place in the enumeration from one call to the next.
    while (pszPath[0] && FilGetNextPath(&hEnum, pszPath, szDir)) {
        FilGetDirNameOf(szName, szDir);
        // "." would lead nowhere. A ".." is not filtered out, so it can serve as the way up.
        if (strcmp(szName, ".") == 0 || !szName[0]) continue;
        WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), MPFROMP(szName));
    }
    WinEnableWindowUpdate(hwndList, TRUE);
}

// Replaces the contents of the file list with the names that match the mask. The old entries are
// deleted first, as otherwise a refill would add to them.
extern "C" QEL_API void DlgFillFileListBox(HWND hwndDlg, PCSZ pszMask)
{
    if (!pszMask) return;
    WinSendDlgItemMsg(hwndDlg, DID_FILE_FILELIST, LM_DELETEALL, MPVOID, MPVOID);
    PVOID hEnum = nullptr;
    char szFile[kPath], szName[kPath];
    while (FilGetNextPathName(&hEnum, pszMask, szFile)) {
        // The list shows bare names; the directory part is cut off here.
        FilGetFileNameOf(szName, szFile);
        WinSendDlgItemMsg(hwndDlg, DID_FILE_FILELIST, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), MPFROMP(szName));
    }
}

// Strips a printf format in place down to its first character and the ASCII letters after it:
// "%-7.3f" becomes "%f". Letters of text behind the conversion stay too, so "%5ld m" becomes
// "%ldm".
extern "C" QEL_API PSZ DlgFormatReduce(PSZ psz)
{
    if (!psz || !*psz) return psz;
    // The first character is kept whatever it is. out cannot get ahead of p, so no character is
    // overwritten before it has been read.
    char* out = psz + 1;
    for (const char* p = psz + 1; *p; ++p)
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) *out++ = *p;
    *out = '\0';
    return psz;
}

extern "C" QEL_API BOOL DlgSetMapLimits(HWND hwndOwner, MAP* pmap)
{
    if (!pmap || !pmap->pcobView) return FALSE;
    // The dialog works on a copy; the map's view changes through PushView and not by writing to
    // pcobView here.
    COORDBOX cob = *pmap->pcobView;
    if (Result(WinDlgBox(HWND_DESKTOP, hwndOwner, LimitsProc, hmodPmDLL, IDD_MAPLIMITS, &cob)) != TRUE) return FALSE;
    // The result is that of PushView, so FALSE can also come back after the user pressed OK.
    return qel::pm::PushView(pmap, cob.fMaxLatitude, cob.fMinLatitude, cob.fMaxLongitude, cob.fMinLongitude);
}

extern "C" QEL_API BOOL DlgSetMapGrid(HWND hwndOwner, MAP* pmap)
{
    if (!pmap) return FALSE;
    // Both settings go in as a copy and come back after OK alone, so clicks made before Cancel
    // have no effect on the map.
    GridCopy g{pmap->fGrid, pmap->fGridSpacing};
    if (Result(WinDlgBox(HWND_DESKTOP, hwndOwner, GridProc, hmodPmDLL, IDD_MAPGRID, &g)) != TRUE) return FALSE;
    pmap->fGrid = g.fGrid;
    pmap->fGridSpacing = g.fGridSpacing;
    return TRUE;
}

extern "C" QEL_API BOOL DlgSetMapDetail(HWND hwndOwner, MAP* pmap)
{
    if (!pmap) return FALSE;
    ULONG aul[MAP_TYPES];
    // The levels are edited in a local array of MAP_TYPES entries, and the map is changed in one
    // step after OK.
    memcpy(aul, pmap->aulDetail, sizeof aul);
    if (Result(WinDlgBox(HWND_DESKTOP, hwndOwner, DetailProc, hmodPmDLL, IDD_MAPDETAIL, aul)) != TRUE) return FALSE;
    memcpy(pmap->aulDetail, aul, sizeof aul);
    return TRUE;
}
