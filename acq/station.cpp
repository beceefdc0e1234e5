// Station files and response files: one fixed-column line per station channel, and a table of
// gains at 40 fixed frequencies per response.
#include "qelacq.h"

#include "acq/fail.h"
#include "base/common.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr int kFrequencies = 40;
constexpr size_t kLineBuffer = 256;  // lines of up to 255 characters; longer ones come in pieces
constexpr size_t kMinLineLength = 127;

// 10^(k/10) for k = -19 .. 20, rounded to four decimals. Entry 34 is 32.6228, as the response
// files of this system have always been tabulated against.
const float arFreq[kFrequencies] = {
    0.0126f, 0.0158f, 0.02f,    0.0251f,  0.0316f,  0.0398f,  0.0501f,  0.0631f,  0.0794f,  0.1f,
    0.1259f, 0.1585f, 0.1995f,  0.2512f,  0.3162f,  0.3981f,  0.5012f,  0.631f,   0.7943f,  1.0f,
    1.2589f, 1.5849f, 1.9953f,  2.5119f,  3.1623f,  3.9811f,  5.0119f,  6.3096f,  7.9433f,  10.0f,
    12.5893f, 15.8489f, 19.9526f, 25.1189f, 32.6228f, 39.8107f, 50.1187f, 63.0957f, 79.4328f, 100.0f,
};

// Gains of the response file read last, and its path.
float arGain[kFrequencies];
char szLastPathName[QEL_MAXPATH] = "-";

// The text of columns first..last of a line converted like atof.
double ColumnDouble(const char* line, size_t first, size_t last)
{
    char field[16];
    size_t n = last - first + 1;
    std::memcpy(field, line + first, n);
    field[n] = '\0';
    return std::atof(field);
}
float ColumnFloat(const char* line, size_t first, size_t last)
{
    return static_cast<float>(ColumnDouble(line, first, last));
}

// The first blank-free word of columns 38 to 45.
void ResponseName(const char* line, char* name, size_t cbName)
{
    size_t col = 38;
    while (col <= 45 && line[col] == ' ') ++col;
    size_t n = 0;
    while (col <= 45 && line[col] != ' ' && line[col] != '\0' && n + 1 < cbName) name[n++] = line[col++];
    name[n] = '\0';
}

float Interpolate(float f)
{
    if (f < arFreq[0]) return arGain[0];
    if (f >= arFreq[kFrequencies - 1]) return arGain[kFrequencies - 1];
    for (int i = 0; i < kFrequencies - 1; ++i)
        if (arFreq[i] <= f && f < arFreq[i + 1])
            return arGain[i] + (arGain[i + 1] - arGain[i]) / (arFreq[i + 1] - arFreq[i]) * (f - arFreq[i]);
    return std::numeric_limits<float>::quiet_NaN();  // only a NaN frequency gets here
}

}  // namespace

extern "C" QEL_API ULONG StnGetStationFileInfo(STNFILEINFO* pstnfi)
{
    ULONG ulStatus = 0;
    if (!pstnfi) return ERR_NULL;
    pstnfi->szFileName[QEL_MAXPATH - 1] = '\0';

    char line[kLineBuffer];
    bool found = false;
    {
        qel::File file(pstnfi->szFileName, "r");
        if (!file) {
            ACQ_FAIL(ulStatus, SEV_WARNING, ERR_OPEN, 0, "%s", pstnfi->szFileName);
            return ulStatus;
        }
        while (std::fgets(line, sizeof line, file.get())) {
            if (std::strlen(line) >= kMinLineLength && std::strncmp(line, pstnfi->achStation, 10) == 0) {
                found = true;
                break;
            }
        }
    }
    if (!found) {
        ACQ_FAIL(ulStatus, SEV_WARNING, ERR_READ, 0, "%10.10s", pstnfi->achStation);
        return ulStatus;
    }

    pstnfi->fLatitude = ColumnFloat(line, 11, 18);
    pstnfi->fLongitude = ColumnFloat(line, 20, 28);
    pstnfi->fElevation = static_cast<float>(ColumnDouble(line, 30, 36) * 1000.0);
    ResponseName(line, pstnfi->szResponse, sizeof pstnfi->szResponse);
    if (pstnfi->szResponse[0] == '\0') {
        ACQ_FAIL(ulStatus, SEV_WARNING, ERR_FORMAT, 0, "%s", pstnfi->szFileName);
        return ulStatus;
    }
    pstnfi->fResponseFactor = ColumnFloat(line, 47, 53);
    static const size_t aColumns[8][2] = {{55, 62}, {64, 71}, {73, 79}, {81, 87}, {89, 95}, {97, 104}, {106, 113}, {115, 122}};
    for (int i = 0; i < 8; ++i) pstnfi->afValue[i] = ColumnFloat(line, aColumns[i][0], aColumns[i][1]);
    // atoi, without its undefined overflow: the value is taken modulo 2^16 like the assignment of an int.
    pstnfi->usValue = static_cast<USHORT>(std::strtol(line + 124, nullptr, 10));
    return 0;
}

extern "C" QEL_API ULONG StnGetStationResponse(PCSZ pachStation, float fFrequency, double, PCSZ pszStationFile,
                                               float* pfResponse)
{
    ULONG ulStatus = 0;
    if (!pachStation || !pszStationFile || !pfResponse) return ERR_NULL;

    STNFILEINFO stnfi{};
    qel::CopyBounded(stnfi.szFileName, sizeof stnfi.szFileName, pszStationFile);
    qel::CopyField(stnfi.achStation, 10, pachStation);
    ulStatus = StnGetStationFileInfo(&stnfi);
    if (ulStatus) return ulStatus;

    char szPath[QEL_MAXPATH];
    qel::FormatBounded(szPath, sizeof szPath, "%s.rsp", stnfi.szResponse);
    if (std::strcmp(szPath, szLastPathName) != 0) {
        qel::File file(szPath, "r");
        if (!file) {
            ACQ_FAIL(ulStatus, SEV_ERROR, ERR_OPEN, 0, "%s", szPath);
            return ulStatus;
        }
        // Read into a scratch table so that a failed read leaves the gains of the path in
        // szLastPathName as they were.
        float afGain[kFrequencies];
        for (int i = 0; i < kFrequencies; ++i) {
            if (std::fscanf(file.get(), "%g", &afGain[i]) != 1) {
                ACQ_FAIL(ulStatus, SEV_ERROR, ERR_READ, 0, "%s", szPath);
                return ulStatus;
            }
        }
        std::memcpy(arGain, afGain, sizeof arGain);
        qel::CopyBounded(szLastPathName, sizeof szLastPathName, szPath);
    }
    *pfResponse = Interpolate(fFrequency) * stnfi.fResponseFactor;
    return 0;
}
