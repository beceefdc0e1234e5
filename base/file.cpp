// Paths and file names: splitting, normalising, checking and creating directories, wildcard
// matching and the enumeration of files and subdirectories.
//
// All working copies are std::string, so no input length can overrun them; results are written
// into the caller's buffer of QEL_MAXPATH bytes and a result that would not fit fails the call.
// Directory checks use stat/access, so the process's current directory only moves in the calls
// whose job it is (FilSetPath, FilCheckPathName with action 1).
#include "base/common.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace qel;

namespace {

// The size counts the closing NUL, so the longest result is one character shorter. Output buffers
// handed to these calls must have the full size whatever the expected text.
constexpr size_t kPathBuf = QEL_MAXPATH;

// Writes s into a caller buffer of kPathBuf bytes; FALSE (and "") when it does not fit.
BOOL Store(PSZ out, const std::string& s)
{
    if (!out) return FALSE;
    // The + 1 is for the NUL: a text of exactly kPathBuf characters is already refused.
    if (s.size() + 1 > kPathBuf) {
        out[0] = '\0';
        return FALSE;
    }
    std::memcpy(out, s.c_str(), s.size() + 1);
    return TRUE;
}

// In-place results are never longer than their input, so they fit the caller's buffer.
void StoreInPlace(PSZ buf, const std::string& s) { std::memcpy(buf, s.c_str(), s.size() + 1); }

// Goes by the colon in second place alone, so "C:/a/b" gives "C:" and a path without a drive gives
// an empty string.
std::string DiskOf(const std::string& s) { return (s.size() >= 2 && s[1] == ':') ? s.substr(0, 2) : std::string(); }

// The last slash decides, and a colon counts where there is no slash: "C:/a/b" gives "C:/a/",
// "C:b" gives "C:", and a bare "b" gives an empty result and false. The separator stays on the
// result, so that FileNameOf's answer can be appended directly.
bool PathOf(const std::string& s, std::string& r)
{
    size_t slash = s.rfind('/');
    if (slash != std::string::npos) {
        r = s.substr(0, slash + 1);
        return true;
    }
    size_t colon = s.find(':');
    if (colon != std::string::npos) {
        r = s.substr(0, colon + 1);
        return true;
    }
    r.clear();
    return false;
}

// As PathOf, but without the drive: "C:/a/b" gives "/a/". A slash is required here, so "C:b",
// which has a path, has no directory and fails.
bool DirOf(const std::string& s, std::string& r)
{
    size_t slash = s.rfind('/');
    if (slash == std::string::npos) {
        r.clear();
        return false;
    }
    r = s.substr(0, slash + 1);
    size_t colon = r.find(':');
    if (colon != std::string::npos) r.erase(0, colon + 1);
    return true;
}

// The counterpart of PathOf: it cuts at the same separator, so the two results joined give the
// input again. A text that ends in a separator has an empty file name.
std::string FileNameOf(const std::string& s)
{
    size_t slash = s.rfind('/');
    if (slash != std::string::npos) return s.substr(slash + 1);
    size_t colon = s.find(':');
    if (colon != std::string::npos) return s.substr(colon + 1);
    return s;
}

// Gives the bare name of the directory that holds the last component, without slashes: "C:/a/b/f"
// loses its drive, the last two slashes of "/a/b/f" are at 4 and 2, and the result is "b". With a
// single slash, "a/f" gives "a" and "/f" gives "/".
bool DirNameOf(std::string s, std::string& r)
{
    if (s.size() >= 2 && s[1] == ':') s.erase(0, 2);
    size_t last = s.rfind('/');
    if (last == std::string::npos) {
        r.clear();
        return false;
    }
    // With the slash at 0, last - 1 would wrap round to npos and the search would find that same
    // slash again.
    size_t second = last == 0 ? std::string::npos : s.rfind('/', last - 1);
    if (second == std::string::npos) {
        r = last == 0 ? std::string("/") : s.substr(0, last);
        return true;
    }
    r = s.substr(second + 1, last - second - 1);
    return true;
}

// The directory goes first, so a dot in a directory name cannot be taken for the start of the
// extension. Only the last dot cuts: "a/b.tar.gz" gives "b.tar".
std::string NameOfFileName(const std::string& s)
{
    std::string f = FileNameOf(s);
    size_t dot = f.rfind('.');
    if (dot != std::string::npos) f.erase(dot);
    return f;
}

// The dot is not part of the result, so no dot and a dot at the very end both give an empty
// string.
std::string ExtOf(const std::string& s)
{
    size_t dot = s.rfind('.');
    return dot == std::string::npos ? std::string() : s.substr(dot + 1);
}

size_t CountSlashes(const std::string& s)
{
    size_t n = 0;
    for (char c : s) n += c == '/';
    return n;
}

// A path that starts neither at the root nor at a drive's root ("C:/").
bool IsRelative(const std::string& s)
{
    // An empty text and a drive alone ("C:") count as relative, since no slash follows.
    size_t i = s.size() >= 2 && s[1] == ':' ? 2 : 0;
    return i >= s.size() || s[i] != '/';
}

// The slash is added first so that "/a/b" and "/a/b/" are treated alike: both become "/a/b/", are
// cut after the slash at 2 and give "/a/". "/a" gives "/". The root itself and a single relative
// component such as "a" have no parent and fail with an empty result.
bool ParentOf(std::string s, std::string& r)
{
    if (s.empty() || s.back() != '/') s += '/';
    size_t last = s.size() - 1;
    // The test for 0 makes the root fail; without it last - 1 would wrap, the search would find
    // the root's own slash, and "/" would become its own parent.
    size_t second = last == 0 ? std::string::npos : s.rfind('/', last - 1);
    if (second == std::string::npos) {
        r.clear();
        return false;
    }
    s.erase(second + 1);
    // Only an absolute path climbs to the root; a relative one keeps its first directory.
    r = CountSlashes(s) < 2 && !IsRelative(s) ? std::string("/") : s;
    return true;
}

// Resolves by text alone, one component at a time; links are not followed and nothing has to
// exist. The result keeps a '/' at its end throughout, which the appending of the next component
// relies on. With cur "/a/b/", the directory "../x" first climbs to "/a/" and then gives "/a/x/".
// Climbing above the root fails; a leading '/' makes cur irrelevant.
bool MakeAbsDir(const std::string& dir, const std::string& cur, std::string& r)
{
    if (!dir.empty() && dir[0] == '/')
        r = "/";
    else {
        r = cur;
        if (r.empty() || r.back() != '/') r += '/';
    }
    size_t i = 0;
    while (i < dir.size()) {
        size_t j = dir.find('/', i);
        // The last component may lack its slash; it then runs to the end, and i = j + 1 passes the
        // end and stops the loop.
        if (j == std::string::npos) j = dir.size();
        std::string comp = dir.substr(i, j - i);
        i = j + 1;
        // Empty components come from leading and doubled slashes: "/a//./b" gives "/a/b/".
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            std::string parent;
            if (!ParentOf(r, parent)) return false;
            r = parent;
        } else {
            r += comp;
            r += '/';
        }
    }
    return true;
}

// What a change into the directory would answer, without changing into it.
bool CanEnter(const std::string& dir)
{
    if (dir.empty()) return false;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // AT_EACCESS asks with the effective user and group, as chdir does; a plain access would ask
    // with the real ones and could answer differently.
    return ::faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) == 0;
}

// The result ends with '/', because FilGetPath adds it.
bool CurrentDir(std::string& r)
{
    char buf[kPathBuf];
    if (!FilGetPath(buf)) return false;
    r = buf;
    return true;
}

// Matches literally up to a '*', then tries each place in the name where the character after the
// star occurs and recurses on the rest. "a*c" on "abcbc" first tries the 'c' at 2, fails because
// "bc" is left over, then succeeds with the 'c' at 4. p0 and n0 are the starts of both texts and
// serve, with the name length cn, to number positions in failed.
bool FileMatch(const char* p, const char* n, const char* p0, const char* n0, size_t cn,
               std::vector<bool>& failed)
{
    while (*p && *n && (*p == *n || *p == '?')) {
        ++p;
        ++n;
    }
    if (!*p && !*n) return true;
    if (*p != '*') return false;
    ++p;
    // A star at the end takes whatever is left of the name, including nothing.
    if (!*p) return true;
    if (!*n) return false;
    for (; *n; ++n) {
        if (*n != *p) continue;
        // Memo of (pattern, name) positions already known to fail keeps the search polynomial.
        size_t key = size_t(p + 1 - p0) * (cn + 1) + size_t(n + 1 - n0);
        // For "a*c" on "abcbc", the failure after the 'c' at 2 is kept under 3 * 6 + 3 = 21,
        // within the 4 * 6 entries that FilFileMatch allocates.
        if (failed[key]) continue;
        if (FileMatch(p + 1, n + 1, p0, n0, cn, failed)) return true;
        failed[key] = true;
    }
    return false;
}

struct EnumRecord {
    FILLIST fl;
};

// Frees the strings, the items and the list, but not the FILLIST itself. Each string must go
// before its item, which holds the only pointer to it here, and the loop relies on LstDelete
// making the next item the first.
void FreeList(FILLIST* pfl)
{
    if (!pfl) return;
    if (pfl->plst) {
        while (pfl->plst->pliFirst) {
            LSTITEM* pli = pfl->plst->pliFirst;
            MemFreeString_(static_cast<PSZ>(pli->pData));
            LstDelete(pli);
        }
        LstFreeList_(pfl->plst);
        pfl->plst = nullptr;
    }
}

// The handle is reset to null, which the enumeration calls read as "not started"; a stale pointer
// would be used as a live list.
void FreeEnum(PVOID* ph)
{
    FILLIST* pfl = static_cast<FILLIST*>(*ph);
    FreeList(pfl);
    if (pfl) MemFreeMem_(pfl);
    *ph = nullptr;
}

// The list owns the copy once it is inserted; until then it belongs to this function, which frees
// it when the insertion fails.
bool Append(FILLIST* pfl, const std::string& s)
{
    PSZ copy = MemAllocString_(s.c_str(), __LINE__, __FILE__);
    if (!copy) return false;
    if (!LstInsert(pfl->plst, copy, LST_AT_END)) {
        MemFreeString_(copy);
        return false;
    }
    return true;
}

// Walks the directory and appends every entry the filter accepts. A vanished entry (or a
// dangling link) is passed over; any other failed examination fails the whole listing.
template <class Accept>
BOOL BuildList(FILLIST* pfl, PCSZ pszDir, size_t cbExtra, Accept accept)
{
    if (!pfl || !pfl->plst || !pszDir) return FALSE;
    std::string dir = pszDir;
    if (dir.empty()) dir = "./";
    if (dir.back() != '/') dir += '/';
    DIR* d = ::opendir(dir.c_str());
    if (!d) return FALSE;
    BOOL ok = TRUE;
    while (struct dirent* e = ::readdir(d)) {
        // The name is tested first, so rejected entries cost no stat.
        if (!accept.Name(e->d_name)) continue;
        std::string full = dir + e->d_name;
        struct stat st;
        // stat follows links, so a link is listed according to the kind of its target.
        if (::stat(full.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            ok = FALSE;
            break;
        }
        if (!accept.Kind(st)) continue;
        // cbExtra reserves room for what NextFromList appends later, so an entry that gets into
        // the list still fits the caller's buffer with its suffix.
        if (full.size() + cbExtra + 1 > kPathBuf) continue;  // could not be handed out
        if (!Append(pfl, full)) {
            ok = FALSE;
            break;
        }
    }
    ::closedir(d);
    // After a failure the entries gathered so far remain in the list, and freeing them is up to
    // the caller.
    return ok;
}

// Takes the first entry off the list, so each call hands out the next one. The call that finds the
// list empty frees the enumeration, clears the handle and returns FALSE. An entry is used up even
// when pszOut is null.
BOOL NextFromList(PVOID* ph, PSZ pszOut, const char* suffix)
{
    FILLIST* pfl = static_cast<FILLIST*>(*ph);
    LSTITEM* pli = pfl && pfl->plst ? pfl->plst->pliFirst : nullptr;
    if (!pli) {
        FreeEnum(ph);
        return FALSE;
    }
    PSZ psz = static_cast<PSZ>(pli->pData);
    LstDelete(pli);
    // The copy has to be made before MemFreeString_ releases the text.
    std::string s = psz ? psz : "";
    s += suffix;
    MemFreeString_(psz);
    Store(pszOut, s);
    return TRUE;
}

// The absolute directory of a pattern (or of a directory, given with or without its final '/').
bool AbsDirOf(PCSZ psz, bool fIsDir, char* out)
{
    std::string s = psz;
    // Without the final slash FilCheckPathName would take the last directory for a file name and
    // drop it from the result.
    if (fIsDir && (s.empty() || s.back() != '/')) s += '/';
    if (s.size() + 1 > kPathBuf) return false;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return FilCheckPathName(out, 2, 2);
}

FILLIST* NewEnum()
{
    FILLIST* pfl = static_cast<FILLIST*>(MemAllocMem_(sizeof(FILLIST), __LINE__, __FILE__));
    if (!pfl) return nullptr;
    pfl->plst = LstNewList(0);
    if (!pfl->plst) {
        MemFreeMem_(pfl);
        return nullptr;
    }
    return pfl;
}

}  // namespace

extern "C" {

// ----- splitting ---------------------------------------------------------------------------------

QEL_API BOOL FilDiskOf(PSZ pszPath)
{
    // The text is replaced in place; without a drive it becomes empty and the answer is FALSE.
    if (!pszPath) return FALSE;
    std::string r = DiskOf(pszPath);
    StoreInPlace(pszPath, r);
    return !r.empty();
}

QEL_API BOOL FilPathOf(PSZ pszPath)
{
    if (!pszPath) return FALSE;
    std::string r;
    bool ok = PathOf(pszPath, r);
    StoreInPlace(pszPath, r);
    return ok;
}

QEL_API BOOL FilDirOf(PSZ pszPath)
{
    if (!pszPath) return FALSE;
    std::string r;
    bool ok = DirOf(pszPath, r);
    StoreInPlace(pszPath, r);
    return ok;
}

// FALSE means that the name is empty, as for "a/b/"; the buffer is then empty too.
QEL_API BOOL FilFileNameOf(PSZ pszPath)
{
    if (!pszPath) return FALSE;
    std::string r = FileNameOf(pszPath);
    StoreInPlace(pszPath, r);
    return !r.empty();
}

QEL_API BOOL FilDirNameOf(PSZ pszPath)
{
    if (!pszPath) return FALSE;
    std::string r;
    bool ok = DirNameOf(pszPath, r);
    StoreInPlace(pszPath, r);
    return ok;
}

// TRUE says only that a buffer was given; the resulting name may be empty.
QEL_API BOOL FilNameOfFileName(PSZ pszPath)
{
    if (!pszPath) return FALSE;
    StoreInPlace(pszPath, NameOfFileName(pszPath));
    return TRUE;
}

QEL_API BOOL FilExtOfFileName(PSZ pszPath)
{
    if (!pszPath) return FALSE;
    StoreInPlace(pszPath, ExtOf(pszPath));
    return TRUE;
}

// On failure, as for "/" or "a", the buffer is emptied and does not keep the input.
QEL_API BOOL FilParentOf(PSZ pszPath)
{
    if (!pszPath) return FALSE;
    std::string r;
    bool ok = ParentOf(pszPath, r);
    StoreInPlace(pszPath, r);
    return ok;
}

// The twins work on the caller's input as it is and write a bounded result.
#define QEL_FIL_TWIN(Twin, InPlace)                                                  \
    QEL_API BOOL Twin(PSZ pszOut, PCSZ pszPath)                                      \
    {                                                                                \
        if (!pszOut) return TRUE;                                                    \
        std::string s = pszPath ? pszPath : "";                                      \
        std::vector<char> work(s.size() + 2);                                        \
        std::memcpy(work.data(), s.c_str(), s.size() + 1);                           \
        InPlace(work.data());                                                        \
        Store(pszOut, work.data());                                                  \
        return TRUE;                                                                 \
    }
// The twins return TRUE whether or not the part exists, so a caller has to look at the text: a
// missing part, a null path and a result that does not fit all give "". The input is copied before
// anything is written, so pszOut may be the same buffer as pszPath.
QEL_FIL_TWIN(FilGetDiskOf, FilDiskOf)
QEL_FIL_TWIN(FilGetPathOf, FilPathOf)
QEL_FIL_TWIN(FilGetDirOf, FilDirOf)
QEL_FIL_TWIN(FilGetFileNameOf, FilFileNameOf)
QEL_FIL_TWIN(FilGetDirNameOf, FilDirNameOf)
QEL_FIL_TWIN(FilGetNameOfFileName, FilNameOfFileName)
QEL_FIL_TWIN(FilGetExtOfFileName, FilExtOfFileName)
QEL_FIL_TWIN(FilGetParentOf, FilParentOf)
#undef QEL_FIL_TWIN

QEL_API PSZ strrchr2(PCSZ psz, CHAR ch)
{
    // Finds the last but one occurrence of ch: in "a/b/c" the slash at 1. Fewer than two
    // occurrences give null. The result points into the caller's own string.
    if (!psz) return nullptr;
    const char* last = nullptr;
    const char* second = nullptr;
    for (const char* p = psz; *p; ++p)
        if (*p == ch) {
            // The older hit must be saved before last is overwritten.
            second = last;
            last = p;
        }
    return const_cast<PSZ>(second);
}

// ----- absolute directories and the current directory --------------------------------------------

QEL_API BOOL FilMakeAbsDir(PSZ pszDir, PCSZ pszCurrentDir)
{
    // pszDir is input and output, and the result can be longer than the input, so the buffer needs
    // the full QEL_MAXPATH bytes. A path that climbs above the root leaves it unchanged; a result
    // that is too long leaves it empty.
    if (!pszDir) return FALSE;
    std::string cur;
    if (pszCurrentDir)
        cur = pszCurrentDir;
    else if (!CurrentDir(cur))
        return FALSE;
    std::string r;
    if (!MakeAbsDir(pszDir, cur, r)) return FALSE;
    return Store(pszDir, r);
}

QEL_API PSZ FilGetPath(PSZ pszBuffer)
{
    if (!pszBuffer) return nullptr;
    // Room for the '/' that is appended.
    if (!::getcwd(pszBuffer, kPathBuf - 1)) {
        pszBuffer[0] = '\0';
        return nullptr;
    }
    size_t n = std::strlen(pszBuffer);
    // The root already ends in '/' and must not get a second one.
    if (n == 0 || pszBuffer[n - 1] != '/') {
        pszBuffer[n] = '/';
        pszBuffer[n + 1] = '\0';
    }
    return pszBuffer;
}

QEL_API BOOL FilSetPath(PCSZ pszPath)
{
    if (!pszPath) return FALSE;
    // An empty path means "stay here" and succeeds, whereas chdir would reject it.
    if (!*pszPath) return TRUE;
    return ::chdir(pszPath) == 0;
}

// A directory that cannot be entered, for lack of search permission for instance, counts as not
// existing.
QEL_API BOOL FilDirExists(PCSZ pszPath)
{
    if (!pszPath) return FALSE;
    if (std::strcmp(pszPath, "/") == 0) return TRUE;
    return CanEnter(pszPath);
}

QEL_API BOOL FilPathExists(PCSZ pszPath) { return FilDirExists(pszPath); }

// Accepts files of every kind, not just directories. stat follows links, so a dangling link counts
// as missing.
QEL_API BOOL FilPathNameExists(PCSZ pszPath)
{
    if (!pszPath || !*pszPath) return FALSE;
    struct stat st;
    return ::stat(pszPath, &st) == 0;
}

// Splits at the last slash and makes the directory absolute; the file name is never looked up.
// ulAction 1 changes into the directory, 0 tests that it can be entered, other values do neither.
// ulPart picks what replaces pszPath: with the current directory "/a/b/", "../x.ini" gives "/a/"
// for 1 and 2, "x.ini" for 3 and "/a/x.ini" for values above 3.
QEL_API BOOL FilCheckPathName(PSZ pszPath, ULONG ulAction, ULONG ulPart)
{
    if (!pszPath) return FALSE;
    std::string cur;
    if (!CurrentDir(cur)) return FALSE;
    std::string path = pszPath;
    std::string file, dir;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        file = path.substr(slash + 1);
        if (!MakeAbsDir(path.substr(0, slash + 1), cur, dir)) return FALSE;
    } else {
        file = path;
        dir = cur;
    }
    if (ulAction == 1) {
        if (!FilSetPath(dir.c_str())) return FALSE;
    } else if (ulAction == 0) {
        if (!CanEnter(dir)) return FALSE;
    }
    std::string r;
    switch (ulPart) {
    // Part 0 leaves the caller with an empty string; what counts is the return value.
    case 0: break;
    case 1:
    case 2: r = dir; break;
    case 3: r = file; break;
    default: r = dir + file; break;
    }
    return Store(pszPath, r);
}

// ----- creating directories ----------------------------------------------------------------------

QEL_API LONG Fil_mkdir(PCSZ pszPath, ULONG ulMode)
{
    if (!pszPath) return -1;
    return ::mkdir(pszPath, mode_t(ulMode));
}

QEL_API BOOL FilMakeDir(PCSZ pszPath)
{
    if (!pszPath || !*pszPath) return FALSE;
    std::string p = pszPath;
    // A final slash would make the first cut below remove nothing but an empty component; "/"
    // alone is kept.
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    // 0x1ff is octal 0777, which the process's umask reduces.
    if (::mkdir(p.c_str(), 0x1ff) == 0) return TRUE;
    // Create the missing parents: cut until a shorter path can be created, then put the cut
    // parts back one by one.
    std::vector<size_t> cuts;
    // Each cut overwrites a slash with NUL, which ends the path for mkdir and hides that slash
    // from the next rfind. With only "/a" present, "/a/b/c/d" is cut at 6 and at 4, where "/a/b"
    // can be made; then the slashes at 4 and 6 return and "/a/b/c" and "/a/b/c/d" follow.
    for (;;) {
        size_t slash = p.rfind('/');
        // No shorter path is left to try. A directory that already exists ends here as well, so
        // callers that accept one must ask FilDirExists first, as FilDirMatch does.
        if (slash == std::string::npos || slash == 0) return FALSE;
        p[slash] = '\0';
        cuts.push_back(slash);
        if (::mkdir(p.c_str(), 0x1c0) == 0) break;
    }
    // The cuts come back in reverse order, shortest path first, because each directory needs its
    // parent. 0x1c0 is octal 0700: access for the owner alone.
    while (!cuts.empty()) {
        p[cuts.back()] = '/';
        cuts.pop_back();
        if (::mkdir(p.c_str(), 0x1c0) != 0) return FALSE;
    }
    return TRUE;
}

QEL_API BOOL FilMakePath(PCSZ pszPath) { return FilMakeDir(pszPath); }

// Gives the free bytes open to ordinary users, as f_bavail counts them. 0 stands for a failed
// query as well as for a full file system.
QEL_API ULONG FilGetPathFree(PCSZ pszPath)
{
    if (!pszPath) return 0;
    struct statvfs sv;
    if (::statvfs(pszPath, &sv) != 0) return 0;
    uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    uint64_t blocks = sv.f_bavail;
    // Dividing avoids an overflow of the product. With units of 4096 the limit is 1048575 blocks;
    // one more would be 4 GiB, which is reported as 0xFFFFFFFF.
    if (unit != 0 && blocks > uint64_t(0xFFFFFFFFu) / unit) return 0xFFFFFFFFu;
    return ULONG(unit * blocks);
}

// Moves a path from one directory prefix to another and creates the target directory if needed:
// "/src/sub/f.c" with "/SRC" and "/dst" gives "/dst/sub/f.c". The prefix compares without regard
// to case. pszPath is cut at its last slash and stays cut after the call, so the caller must not
// count on the full path afterwards.
QEL_API BOOL FilDirMatch(PSZ pszPath, PCSZ pszOldPrefix, PCSZ pszNewPrefix, PSZ pszOut)
{
    if (!pszPath || !pszOldPrefix || !pszNewPrefix || !pszOut) return FALSE;
    PSZ cut = std::strrchr(pszPath, '/');
    if (!cut) return FALSE;
    *cut = '\0';
    const char* file = cut + 1;
    size_t n = std::strlen(pszOldPrefix);
    size_t cdir = std::strlen(pszPath);
    if (cdir < n || ::strncasecmp(pszPath, pszOldPrefix, n) != 0) return FALSE;
    // The prefix must end at a component: "/src" does not fit "/srcs/f.c". For the same reason the
    // old prefix must come without a final slash.
    if (pszPath[n] != '/' && pszPath[n] != '\0') return FALSE;
    std::string dir = std::string(pszNewPrefix) + (pszPath + n);
    std::string r = dir + "/" + file;
    // Tested before any directory is created, so a result that is too long leaves nothing behind
    // on disk.
    if (r.size() + 1 > kPathBuf) return FALSE;
    // An empty dir means that the file lands directly in the root, where there is nothing to
    // create.
    if (!dir.empty() && !FilDirExists(dir.c_str()) && !FilMakeDir(dir.c_str())) return FALSE;
    return Store(pszOut, r);
}

// ----- wildcards ---------------------------------------------------------------------------------

QEL_API BOOL Fil_SameChar(CHAR ch1, CHAR ch2) { return ch1 == ch2; }

// The pattern has to cover the whole name, and letter case counts.
QEL_API BOOL FilFileMatch(PCSZ pszPattern, PCSZ pszName)
{
    if (!pszPattern || !pszName) return FALSE;
    size_t cp = std::strlen(pszPattern), cn = std::strlen(pszName);
    // One flag for each pair of positions, with the ends of both texts included, hence the + 1 on
    // each length.
    std::vector<bool> failed((cp + 1) * (cn + 1), false);
    return FileMatch(pszPattern, pszName, pszPattern, pszName, cn, failed);
}

// ----- enumeration -------------------------------------------------------------------------------

QEL_API BOOL FilBuildPathNameList(FILLIST* pfl, PCSZ pszDir, PCSZ pszPattern)
{
    // The mask is just the file name part of the pattern; the place to search comes from pszDir
    // alone. pfl must already hold a list, to which the matches are appended.
    if (!pszPattern) return FALSE;
    struct Filter {
        std::string mask;
        bool Name(const char* n) const { return FilFileMatch(mask.c_str(), n); }
        bool Kind(const struct stat& st) const { return S_ISREG(st.st_mode); }
    } f{FileNameOf(pszPattern)};
    return BuildList(pfl, pszDir, 0, f);
}

QEL_API BOOL FilBuildPathList(FILLIST* pfl, PCSZ pszDir)
{
    struct Filter {
        // No name is filtered out, so "." and ".." are listed too where readdir reports them.
        bool Name(const char*) const { return true; }
        bool Kind(const struct stat& st) const { return S_ISDIR(st.st_mode); }
    } f;
    // The 1 reserves room for the '/' that FilGetNextPath puts after each directory.
    return BuildList(pfl, pszDir, 1, f);
}

// The handle must be null before the first call, which reads the whole directory into a list.
// Later calls only take entries from it, ignore pszPattern and do not see files created since.
// FALSE leaves the handle null, both at the end and on failure, so calling again starts a new
// enumeration.
QEL_API BOOL FilGetNextPathName(PVOID* phEnum, PCSZ pszPattern, PSZ pszOut)
{
    if (!phEnum) return FALSE;
    if (!*phEnum) {
        if (!pszPattern) return FALSE;
        char dir[kPathBuf];
        if (!AbsDirOf(pszPattern, false, dir)) return FALSE;
        FILLIST* pfl = NewEnum();
        if (!pfl) return FALSE;
        *phEnum = pfl;
        if (!FilBuildPathNameList(pfl, dir, pszPattern)) {
            FreeEnum(phEnum);
            return FALSE;
        }
    }
    return NextFromList(phEnum, pszOut, "");
}

// Works as FilGetNextPathName does, but for directories, and each result ends in '/'.
QEL_API BOOL FilGetNextPath(PVOID* phEnum, PCSZ pszDir, PSZ pszOut)
{
    if (!phEnum) return FALSE;
    if (!*phEnum) {
        char dir[kPathBuf];
        if (!pszDir || !AbsDirOf(pszDir, true, dir)) return FALSE;
        FILLIST* pfl = NewEnum();
        if (!pfl) return FALSE;
        *phEnum = pfl;
        if (!FilBuildPathList(pfl, dir)) {
            FreeEnum(phEnum);
            return FALSE;
        }
    }
    return NextFromList(phEnum, pszOut, "/");
}

// Needed when a caller stops before the enumeration has returned FALSE, since the remaining list
// would stay allocated. After that FALSE the handle is null and the call does nothing.
QEL_API void FilEndEnumeration(PVOID* phEnum)
{
    if (phEnum && *phEnum) FreeEnum(phEnum);
}

// ----- disks: there are none ---------------------------------------------------------------------

QEL_API ULONG FilSetDefaultDisk(ULONG) { return 0; }
QEL_API ULONG FilGetDefaultDisk(void) { return 0; }
QEL_API BOOL FilDiskExists(ULONG) { return TRUE; }
QEL_API ULONG FilGetDiskMap(void) { return 0; }

}  // extern "C"
