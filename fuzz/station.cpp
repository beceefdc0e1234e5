// Station files and response files: bytes 0-9 are the station code, 10-13 the frequency; the
// rest is the station file up to the first NUL byte and, after it, the response file of the
// station's line. Response files are looked up in the current directory, so the reading calls
// run in the scratch directory; before each input a known response is read, so that the
// reader's cache of the last response file does not carry one input's state into the next.
#include "harness.h"

#include <qelacq.h>

namespace {

// The scratch directory is the current one while it lives.
class InScratch {
public:
    InScratch()
    {
        if (!getcwd(szOld_, sizeof szOld_) || chdir(qelfuzz::ScratchDir().c_str()) != 0) std::abort();
    }
    ~InScratch()
    {
        if (chdir(szOld_) != 0) std::abort();
    }

private:
    char szOld_[4096];
};

void Reset()
{
    InScratch in;
    static const bool fReady = [] {
        std::string rsp;
        for (int i = 0; i < 40; ++i) rsp += "1.0\n";
        qelfuzz::WriteFile("RESETRS.rsp", reinterpret_cast<const uint8_t*>(rsp.data()), rsp.size());
        // One line of 130 columns: the code in 1-10, the response name from column 38.
        std::string line(130, ' ');
        line.replace(0, 10, "RESET00BHZ");
        line.replace(38, 7, "RESETRS");
        line.replace(47, 3, "1.0");
        line += "\n";
        qelfuzz::WriteFile("reset.stn", reinterpret_cast<const uint8_t*>(line.data()), line.size());
        return true;
    }();
    (void)fReady;
    float f = 0;
    if (StnGetStationResponse("RESET00BHZ", 1.0f, 0.0, "reset.stn", &f) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    Reset();
    qelfuzz::LeakCheck leaks;
    if (cb < 14) return 0;
    char achStation[12];
    std::memcpy(achStation, pb, 10);
    achStation[10] = achStation[11] = '\0';
    float fFrequency;
    std::memcpy(&fFrequency, pb + 10, 4);
    const uint8_t* p = pb + 14;
    const size_t cbRest = cb - 14;
    const uint8_t* pNul = static_cast<const uint8_t*>(std::memchr(p, 0, cbRest));
    const size_t cbStation = pNul ? size_t(pNul - p) : cbRest;
    std::string path = qelfuzz::WriteFile("fuzz.stn", p, cbStation);

    InScratch in;
    STNFILEINFO stnfi;
    std::memset(&stnfi, 0x5A, sizeof stnfi);
    std::snprintf(stnfi.szFileName, sizeof stnfi.szFileName, "%s", "fuzz.stn");
    std::memcpy(stnfi.achStation, achStation, sizeof stnfi.achStation);
    const ULONG cBefore = qelfuzz::cReports;
    if (StnGetStationFileInfo(&stnfi) == 0 && qelfuzz::cReports == cBefore) {
        if (!std::memchr(stnfi.szResponse, 0, sizeof stnfi.szResponse)) std::abort();
        // The response file goes where the reader will look for it; names that would leave the
        // scratch directory are not written.
        const std::string name = stnfi.szResponse;
        if (pNul && name.find('/') == std::string::npos && name != "RESETRS") {
            std::string rsp = name + ".rsp";
            qelfuzz::WriteFile(rsp.c_str(), pNul + 1, cbRest - cbStation - 1);
        }
        float fResponse;
        StnGetStationResponse(achStation, fFrequency, 0.0, "fuzz.stn", &fResponse);
        if (pNul && name.find('/') == std::string::npos && name != "RESETRS") unlink((name + ".rsp").c_str());
    }
    return 0;
}
