// The status texts of the whole tool.
#include "status.h"

#include "qel.h"
#include "qelacq.h"

#include <cstdarg>
#include <cstdio>

namespace qeltool {

const char* StatusText(ULONG rc)
{
    // Case labels must differ, so a status that shares its number with one listed here cannot have
    // a text of its own. The texts are literals: callers neither free nor change them.
    switch (rc) {
    case 0: return "success";
    case ERR_OPEN: return "cannot be opened";
    case ERR_READ: return "a read failed (truncated file?)";
    case ERR_WRITE: return "a write failed";
    case ERR_MALLOC:
    case YFL_ERR_MEMORY: return "out of memory";
    case ERR_FORMAT: return "not a file of this kind, or a damaged one";
    // The packet and X-block rings share their numbers.
    case RBF_ERR_SEEK:
    case LOG_ERR_SEEK:
    case YFL_ERR_SEEK: return "a seek failed";
    case RBF_ERR_WRITE:
    case LOG_ERR_WRITE:
    case YFL_ERR_WRITE: return "a write failed";
    case RBF_ERR_OPEN:
    case LOG_ERR_OPEN:
    case YFL_ERR_OPEN: return "cannot be opened";
    case RBF_ERR_READ: return "a read failed (truncated file?)";
    case RBF_ERR_REMOVE:
    case LOG_ERR_REMOVE: return "the existing file cannot be removed";
    case RBF_ERR_NOTRBF: return "not a ring buffer of this kind";
    case RBF_ERR_NOPACKET: return "no such packet or block";
    case RBF_ERR_NULL:
    case LOG_ERR_NULL: return "no open file";
    case RBF_ERR_FULL: return "the ring is full";
    case RBF_ERR_SOHSLOT: return "state-of-health slot out of range";
    case RBF_ERR_NULLYFILE: return "no station description";
    case LOG_ERR_READ: return "the header or entries cannot be read (truncated file?)";
    case LOG_ERR_NOTLOG: return "not a log buffer";
    case LOG_ERR_NOENTRY: return "no further entry";
    case YFL_ERR_READ: return "a record or the samples cannot be read in full (truncated file?)";
    case YFL_ERR_HEADER: return "the part header has the wrong type";
    case TAG_ERR_READ: return "a record tag cannot be read (truncated file?)";
    case TAG_ERR_WRITE:
    case TAG_ERR_WRITEDATA: return "a record cannot be written";
    case TAG_ERR_BADMARK: return "a record tag is damaged";
    case TAG_ERR_NOTFOUND: return "a record is missing";
    case TAG_ERR_NULLDATA: return "a record has no data";
    case TAG_ERR_SEEK: return "a record runs past the end of the file";
    case XBL_ERR_CHECK: return "the last sample differs from the block's check value";
    // A number without a case gets only this word; StatusMessage() still shows the number with
    // --verbose.
    default: return "failed";
    }
}

// Starts from the general text and replaces it for the two "wrong kind" statuses when notKind is
// given. With "a ring buffer", RBF_ERR_NOTRBF becomes "not a ring buffer" and ERR_FORMAT "not a
// ring buffer, or a damaged one"; other statuses ignore notKind.
std::string StatusMessage(ULONG rc, const char* notKind)
{
    std::string s = StatusText(rc);
    if (notKind && rc == RBF_ERR_NOTRBF) s = std::string("not ") + notKind;
    if (notKind && rc == ERR_FORMAT) s = std::string("not ") + notKind + ", or a damaged one";
    if (Verbose()) s += " [status " + std::to_string(rc) + "]";
    return s;
}

int FailStatus(const char* command, const std::string& file, ULONG rc, const char* notKind)
{
    // File name and message go in as arguments, not as the format, so a '%' in a file name is
    // printed as it stands.
    return Fail(command, "%s: %s", file.c_str(), StatusMessage(rc, notKind).c_str());
}

// Returns a reference so that a caller can set the flag with an assignment to the call; it is
// false until then.
bool& Verbose()
{
    static bool f = false;
    return f;
}

// Works like Verbose(). In this file only Note() looks at it, so FailStatus() still reports when
// it is set.
bool& Quiet()
{
    static bool f = false;
    return f;
}

void Note(const char* fmt, ...)
{
    if (Quiet()) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
}

}  // namespace qeltool
