// The tool's file rules: "-" for the standard streams, no waiting on files that are not regular,
// outputs made under a temporary name and renamed when whole.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qeltool {

namespace {

const char* KindOf(mode_t m)
{
    if (S_ISDIR(m)) return "a directory";
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    if (S_ISSOCK(m)) return "a socket";
    return "not a plain file";
}

std::string NotRegular(mode_t m) { return std::string("not a regular file (") + KindOf(m) + ")"; }

std::string TempDir()
{
    // An empty TMPDIR counts as unset; taken as it is, it would put the temporary files in the
    // root directory.
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// Makes a temporary directory from a template ending in XXXXXX; false with the reason.
bool MakeTempDir(std::string* ptmpl, std::string* pwhy)
{
    // mkdtemp writes the chosen name over the X's, so it needs a writable copy with its own
    // terminator. *ptmpl changes only on success.
    std::vector<char> buf(ptmpl->begin(), ptmpl->end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        *pwhy = std::strerror(errno);
        return false;
    }
    *ptmpl = buf.data();
    return true;
}

// Makes an empty temporary file from a template ending in XXXXXX; false with the reason.
bool MakeTemp(std::string* ptmpl, std::string* pwhy)
{
    std::vector<char> buf(ptmpl->begin(), ptmpl->end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) {
        *pwhy = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return false;
    }
    // Only the name is wanted. The empty file stays on disk, which keeps the name taken until the
    // caller opens it again.
    close(fd);
    *ptmpl = buf.data();
    return true;
}

bool CopyStream(FILE* in, FILE* out, std::string* pwhy)
{
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        if (std::fwrite(buf, 1, n, out) != n) {
            *pwhy = std::strerror(errno);
            return false;
        }
    // fread gives 0 both at the end and on an error, so only the error flag tells a whole copy
    // from a cut one.
    if (std::ferror(in)) {
        *pwhy = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool IsStdStream(const char* path) { return path && std::strcmp(path, "-") == 0; }

std::string ShownName(const char* path, bool fOutput)
{
    if (IsStdStream(path)) return fOutput ? "standard output" : "standard input";
    return path ? path : "";
}

bool CheckInputFile(const char* path, std::string* pwhy)
{
    struct stat st;
    // stat looks at the name without opening it, so a FIFO cannot block here, and it follows
    // links, so a link to a regular file passes.
    if (!path || stat(path, &st) != 0) {
        *pwhy = std::strerror(path ? errno : EINVAL);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *pwhy = NotRegular(st.st_mode);
        return false;
    }
    return true;
}

FILE* OpenInputStream(const char* path, std::string* pwhy)
{
    if (IsStdStream(path)) return stdin;
    if (!CheckInputFile(path, pwhy)) return nullptr;
    // Opened without waiting, then checked again: the name may have changed in between.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *pwhy = std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *pwhy = NotRegular(st.st_mode);
        close(fd);
        return nullptr;
    }
    // O_NONBLOCK was wanted for the open alone; the stream handed out reads in the ordinary
    // blocking way.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        *pwhy = std::strerror(errno);
        // fdopen takes over the descriptor only when it succeeds, so here it must still be closed.
        close(fd);
    }
    return f;
}

InputFile::~InputFile()
{
    // spool_ is set only for "-", so a file the user named is never removed.
    if (!spool_.empty()) unlink(spool_.c_str());
}

bool InputFile::Open(const char* path, std::string* pwhy)
{
    if (!IsStdStream(path)) {
        if (!CheckInputFile(path, pwhy)) return false;
        path_ = path;
        return true;
    }
    std::string tmpl = TempDir() + "/qel-stdin-XXXXXX";
    if (!MakeTemp(&tmpl, pwhy)) return false;
    // Set before the copying starts, so that the destructor removes the file also when a later
    // step fails.
    spool_ = path_ = tmpl;
    FILE* out = std::fopen(spool_.c_str(), "wb");
    if (!out) {
        *pwhy = std::strerror(errno);
        return false;
    }
    if (!CopyStream(stdin, out, pwhy)) {
        std::fclose(out);
        return false;
    }
    // A full disk may show only when the last buffer is flushed, so the copy counts as whole only
    // after a checked close.
    return CloseChecked(out, pwhy);
}

bool SameFile(const char* a, const char* b)
{
    if (!a || !b || IsStdStream(a) || IsStdStream(b)) return false;
    struct stat sa, sb;
    // A name that does not exist yet matches nothing, so a new output passes.
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    // Inode numbers are unique only within one device, so both must agree.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The temporary file lies alone in a new directory and has the target's own name, since some
// writers put the name into the file (an INI file's header line).
bool OutputFile::MakeTempFile(const std::string& dir, const std::string& base, std::string* pwhy)
{
    // Made beside the target because rename cannot move a file from one file system to another.
    tempDir_ = dir + "/.qel-XXXXXX";
    if (!MakeTempDir(&tempDir_, pwhy)) {
        // After a failure this still holds the unused template, which Abort() would otherwise try
        // to remove.
        tempDir_.clear();
        return false;
    }
    temp_ = tempDir_ + "/" + base;
    return true;
}

bool OutputFile::Open(const char* target, std::string* pwhy, bool fStream, const char* name)
{
    // Drops an output left from an earlier Open() that was not committed, so the object can be
    // used again.
    Abort();
    fStdout_ = IsStdStream(target);
    fDirect_ = false;
    if (fStdout_) {
        target_ = "-";
        // A streamed standard output has no temporary file: what is written goes out at once and
        // Abort() cannot take it back. Only the named form is held back until Commit().
        if (fStream) {
            f_ = stdout;
            return true;
        }
        return MakeTempFile(TempDir(), name && *name ? name : "out", pwhy);
    }
    target_ = target;
    struct stat st;
    if (stat(target, &st) == 0) {
        if (S_ISCHR(st.st_mode)) {
            // Tells Abort() not to unlink temp_, which here is the name of the device itself.
            fDirect_ = true;
            temp_ = target_;
            if (fStream && !(f_ = std::fopen(target, "wb"))) {
                *pwhy = std::strerror(errno);
                return false;
            }
            return true;
        }
        if (!S_ISREG(st.st_mode)) {
            *pwhy = NotRegular(st.st_mode);
            return false;
        }
        // Kept for Commit(), since the new file would otherwise lose the permissions of the one it
        // replaces.
        mode_ = unsigned(st.st_mode & 07777);
        // Through a symbolic link the file it names is replaced, not the link.
        char real[PATH_MAX];
        if (realpath(target, real)) target_ = real;
    } else if (errno != ENOENT) {
        *pwhy = std::strerror(errno);
        return false;
    } else {
        // The mask can be read only by setting it, so it is put back at once. With a mask of 022 a
        // new file gets 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666u & ~unsigned(mask);
    }
    const size_t slash = target_.rfind('/');
    // "out.ini" gives the directory "." and "data/out.ini" gives "data"; for "/out.ini" the slash
    // is at 0, and one character is kept so that the directory is "/" and not empty.
    const std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash ? slash : 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (!MakeTempFile(dir, base, pwhy)) return false;
    if (fStream && !(f_ = std::fopen(temp_.c_str(), "wb"))) {
        *pwhy = std::strerror(errno);
        Abort();
        return false;
    }
    return true;
}

bool OutputFile::Commit(std::string* pwhy)
{
    // Standard output is flushed but left open, since FinishStdout() closes it at the end of the
    // run.
    if (fStdout_ && f_ == stdout) {
        f_ = nullptr;
        errno = 0;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            *pwhy = errno ? std::strerror(errno) : "a write failed";
            return false;
        }
        return true;
    }
    if (f_) {
        FILE* f = f_;
        // CloseChecked() closes the stream in every case, so f_ is cleared first; otherwise
        // Abort() would close it a second time.
        f_ = nullptr;
        if (!CloseChecked(f, pwhy)) {
            Abort();
            return false;
        }
    }
    if (fDirect_) {
        temp_.clear();
        return true;
    }
    if (fStdout_) {
        FILE* in = std::fopen(temp_.c_str(), "rb");
        bool ok = in && CopyStream(in, stdout, pwhy);
        if (!in) *pwhy = std::strerror(errno);
        if (in) std::fclose(in);
        if (ok && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
            *pwhy = std::strerror(errno ? errno : EIO);
            ok = false;
        }
        Abort();
        return ok;
    }
    // The mode is set before the rename, so the target never appears with the temporary file's
    // permissions. If a library never made the file, chmod fails and the old target stays.
    if (chmod(temp_.c_str(), mode_t(mode_)) != 0 || std::rename(temp_.c_str(), target_.c_str()) != 0) {
        *pwhy = std::strerror(errno);
        Abort();
        return false;
    }
    // After the rename this name is gone; with it cleared, Abort() has only the empty directory
    // left to remove.
    temp_.clear();
    Abort();
    return true;
}

void OutputFile::Abort()
{
    if (f_ && f_ != stdout) std::fclose(f_);
    f_ = nullptr;
    // The file goes before its directory, because rmdir removes only an empty one. Clearing the
    // names afterwards makes a repeated call harmless, as when the destructor runs after Commit().
    if (!fDirect_ && !temp_.empty()) unlink(temp_.c_str());
    if (!tempDir_.empty()) rmdir(tempDir_.c_str());
    temp_.clear();
    tempDir_.clear();
}

bool CloseChecked(FILE* f, std::string* pwhy, int errHint)
{
    // Read before the flush: an earlier write may have failed although the flush now succeeds with
    // nothing left to write.
    const bool fFailedBefore = std::ferror(f);
    errno = 0;
    bool ok = std::fflush(f) == 0 && !fFailedBefore;
    int err = errno ? errno : fFailedBefore ? errHint : 0;
    // An error from the close is taken only when nothing failed before it, so the first reason is
    // the one reported.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) *pwhy = err ? std::strerror(err) : "a write failed";
    return ok;
}

INIFILE* OpenIniWriter(const char* path, std::string* pwhy)
{
    // Cleared so that an old errno is not reported when IniOpen fails without setting one.
    errno = 0;
    INIFILE* pini = IniOpen(path, 0);
    if (!pini) *pwhy = errno ? std::strerror(errno) : "cannot be created";
    return pini;
}

namespace {
// There is one slot for the whole process, so finish one INI file before writing the next, or a
// reason may be given for the wrong file.
int g_iniWriteErrno = 0;  // the reason of the first failed IniWrite, for CloseIniWriter
}

void WriteIni(INIFILE* pini, const void* pvData, const FDSC* pfdsc)
{
    const bool fFailedBefore = pini->pfOutput && std::ferror(pini->pfOutput);
    errno = 0;
    IniWrite(pini, pvData, pfdsc);
    // errno is kept only when this very call turned the error flag on; later failures do not
    // replace the first reason.
    if (!fFailedBefore && pini->pfOutput && std::ferror(pini->pfOutput) && !g_iniWriteErrno) g_iniWriteErrno = errno;
}

bool CloseIniWriter(INIFILE* pini, std::string* pwhy)
{
    FILE* f = pini->pfOutput;
    // Taken away from pini so that the stream outlives IniClose and CloseChecked() can report on
    // it.
    pini->pfOutput = nullptr;
    IniClose(pini);
    const int hint = g_iniWriteErrno;
    g_iniWriteErrno = 0;
    return !f || CloseChecked(f, pwhy, hint);
}

bool FinishStdout(std::string* pwhy)
{
    errno = 0;
    bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    int err = errno;
    // Nothing can be printed to standard output after this, so the call has to come last.
    if (std::fclose(stdout) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) *pwhy = err ? std::strerror(err) : "a write failed";
    return ok;
}

}  // namespace qeltool
