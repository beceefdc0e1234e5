// Collects the libraries' reports during one subcommand, so that a failure can be shown as
// "qel NAME: reason" on standard error instead of going into the default error table.
#pragma once
#include "qelbase.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace qeltool {

class ReportSink {
public:
    // Routes every report made from now on into this sink.
    ReportSink()
    {
        Current() = this;
        ErrInitialize(ERRTYPE_DDA, "qel", ULONG(0), ULONG(0), ULONG(0), &Send);
    }
    ~ReportSink() { Current() = nullptr; }

    bool Empty() const { return count_ == 0; }
    ULONG LastError() const { return error_; }
    // The last report as its message: the template of its number with the text put in.
    std::string LastMessage() const
    {
        PCSZ pszTemplate = ErrGetMessage(error_);
        char buffer[768];
        if (pszTemplate && std::strstr(pszTemplate, "%s"))
            std::snprintf(buffer, sizeof buffer, "%.*s%s%s", int(std::strstr(pszTemplate, "%s") - pszTemplate),
                          pszTemplate, text_.c_str(), std::strstr(pszTemplate, "%s") + 2);
        else if (pszTemplate)
            std::snprintf(buffer, sizeof buffer, "%s", pszTemplate);
        else
            std::snprintf(buffer, sizeof buffer, "error %lu: %s", (unsigned long)error_, text_.c_str());
        return buffer;
    }

private:
    static ReportSink*& Current()
    {
        static ReportSink* current = nullptr;
        return current;
    }
    // The sink result 0 means "sent": the reporting call then returns 0, so callers test Empty().
    static ULONG Send(ULONG, ULONG, ULONG, ULONG, void* pRecord, ULONG cbRecord)
    {
        ReportSink* self = Current();
        if (!self || cbRecord < 304) return 0;
        const unsigned char* pb = static_cast<const unsigned char*>(pRecord);
        std::memcpy(&self->error_, pb + 12, 4);
        self->text_.assign(reinterpret_cast<const char*>(pb + 33), strnlen(reinterpret_cast<const char*>(pb + 33), 256));
        ++self->count_;
        return 0;
    }

    ULONG error_ = 0;
    std::string text_;
    unsigned count_ = 0;
};

}  // namespace qeltool
