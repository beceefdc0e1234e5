/*
 * Walks a command's arguments with one index: Next() moves it, and the other methods look at the
 * argument it points to. Value() also moves it, past the value it takes. A usage error is kept in
 * status_, which makes the following Next() return false and so ends the caller's loop.
 */
#include "options.h"
#include "qel.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qeltool {

bool Options::Next()
{
    if (status_) return false;
    while (++i_ < argc_) {
        // Only the first "--" is dropped; a second one is returned as an operand.
        if (!fOperands_ && std::strcmp(argv_[i_], "--") == 0) {
            fOperands_ = true;
            continue;
        }
        return true;
    }
    return false;
}

bool Options::Flag(const char* name, char c) const
{
    if (IsOperand()) return false;
    const char* a = argv_[i_];
    if (std::strcmp(a, name) == 0) return true;
    return c && a[0] == '-' && a[1] == c && a[2] == '\0';
}

bool Options::Value(const char* name, char c, const char** pv)
{
    if (!Flag(name, c)) return false;
    if (i_ + 1 >= argc_) {
        status_ = Usage(command_, "option '%s' needs a value", argv_[i_]);
        *pv = nullptr;
        return true;
    }
    *pv = argv_[++i_];
    return true;
}

int Options::Unknown()
{
    status_ = Usage(command_, "unknown option '%s'", argv_[i_]);
    return status_;
}

int Options::Error(const char* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    status_ = Usage(command_, "%s", buf);
    return status_;
}

}  // namespace qeltool
