// Captures the reports of the libraries through the send-callback sink: each report's severity,
// error number, source file and text are kept, and the sink's result (returned to the reporting
// function through its status word) is the error number, so a failed call returns it.
#pragma once

#include "qelbase.h"

#include <cstring>
#include <string>
#include <vector>

namespace qeltest {

struct CapturedReport {
    ULONG ulSeverity = 0;
    ULONG ulError = 0;
    ULONG ulLine = 0;
    std::string file;
    std::string text;
};

inline std::vector<CapturedReport>& CapturedReports()
{
    static std::vector<CapturedReport> reports;
    return reports;
}

// The send callback: unpacks the 304-byte record (severity at 8, error at 12, line at 16, file
// at 20, text at 33).
inline ULONG CaptureSend(ULONG, ULONG, ULONG, ULONG, void* pRecord, ULONG cbRecord)
{
    const unsigned char* pb = static_cast<const unsigned char*>(pRecord);
    CapturedReport r;
    if (cbRecord >= 304) {
        std::memcpy(&r.ulSeverity, pb + 8, 4);
        std::memcpy(&r.ulError, pb + 12, 4);
        std::memcpy(&r.ulLine, pb + 16, 4);
        r.file.assign(reinterpret_cast<const char*>(pb + 20), strnlen(reinterpret_cast<const char*>(pb + 20), 13));
        r.text.assign(reinterpret_cast<const char*>(pb + 33), strnlen(reinterpret_cast<const char*>(pb + 33), 256));
    }
    CapturedReports().push_back(r);
    return r.ulError;
}

// Routes reports into CapturedReports() while alive and sets the verbosity mask to report
// everything; the previous mask comes back afterwards.
class ReportCapture {
public:
    ReportCapture() : flSaved_(flVerbosity)
    {
        ErrInitialize(ERRTYPE_DDA, "TEST", ULONG(0), ULONG(0), ULONG(0), &CaptureSend);
        flVerbosity = 0xFFFF;
        CapturedReports().clear();
    }
    ~ReportCapture()
    {
        flVerbosity = flSaved_;
        CapturedReports().clear();
    }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    const std::vector<CapturedReport>& reports() const { return CapturedReports(); }
    void clear() { CapturedReports().clear(); }

private:
    ULONG flSaved_;
};

}  // namespace qeltest
