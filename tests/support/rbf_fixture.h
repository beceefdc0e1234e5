// Helpers for tests of Y-file parts and ring-buffer files: a complete station description,
// data packets with known times and contents.
#pragma once
#include "base/common.h"
#include "qelacq.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qeltest {

template <class T>
T* NewRecord()
{
    return static_cast<T*>(MemAllocMem_(sizeof(T), __LINE__, __FILE__));
}

inline void Blank(char* p, size_t n, const char* s)
{
    size_t i = 0;
    for (; i < n && s[i]; ++i) p[i] = s[i];
    for (; i < n; ++i) p[i] = ' ';
}

// A station description with every record present; with fResponse also a response file name.
inline void MakeYFile(YFILE* pyf, bool fResponse = false, const char* pszSite = "Test site")
{
    *pyf = YFILE{};
    std::memset(pyf->Update, '0', sizeof pyf->Update);
    STNINFO* si = NewRecord<STNINFO>();
    std::memset(si->UpdateFlags, '0', 8);
    Blank(si->StnLocChn.Station, 5, "ABC");
    Blank(si->StnLocChn.Location, 2, "00");
    Blank(si->StnLocChn.Channel, 3, "BHZ");
    qel::CopyBounded(si->NetworkId, sizeof si->NetworkId, "XX");
    qel::CopyBounded(si->SiteName, sizeof si->SiteName, pszSite);
    qel::CopyBounded(si->DataFormat, sizeof si->DataFormat, "STEIM");
    pyf->StnInfo = si;
    STNLOCATION* sl = NewRecord<STNLOCATION>();
    sl->Latitude = 47.5f;
    sl->Longitude = -8.25f;
    sl->Elevation = 512.0f;
    sl->Dip = -90.0f;
    pyf->StnLocation = sl;
    STNPARAMETERS* sp = NewRecord<STNPARAMETERS>();
    sp->InfoStartTime = 1.0e9;
    sp->InfoEndTime = 2.0e9 + 0.5;
    sp->SampleRate = 10.0f;
    sp->Sensitivity = 1.5e9f;
    qel::CopyBounded(sp->SensUnits, sizeof sp->SensUnits, "M/S");
    pyf->StnParameters = sp;
    DATABASE* ds = NewRecord<DATABASE>();
    ds->Date = 1234567.25;
    Blank(ds->Key, 16, "STATIONKEY");
    pyf->DatabaseStation = ds;
    DATABASE* dr = NewRecord<DATABASE>();
    dr->Date = 7654321.5;
    Blank(dr->Key, 16, "SERIESKEY");
    pyf->DatabaseSeries = dr;
    SERIESINFO* sr = NewRecord<SERIESINFO>();
    sr->StartTime = 1.0e9;
    sr->EndTime = 1.0e9 + 60;
    sr->DCOffset = -7;
    sr->MaxAmplitude = 100000;
    sr->MinAmplitude = -100000;
    qel::CopyBounded(sr->Format, sizeof sr->Format, "INT32");
    pyf->SeriesInfo = sr;
    if (fResponse) {
        STNRESPONSE* rs = NewRecord<STNRESPONSE>();
        qel::CopyBounded(rs->PathName, sizeof rs->PathName, "/responses/ABC.BHZ");
        pyf->StnResponse = rs;
    }
}

// Packet size used by the ring tests: a time stamp and two bundles.
constexpr USHORT kPacketSize = 51;

// A data packet of 10 samples at 10 per second stamped at whole second t: it covers t+0.1 to
// t+1.0. The remaining bytes are a pattern of the sequence number, so each packet is unique.
inline std::vector<uint8_t> MakePacket(uint32_t t, uint32_t seq, USHORT cb = kPacketSize)
{
    std::vector<uint8_t> p(cb);
    p[0] = 1;
    qel::StoreLE32(&p[1], t);
    qel::StoreLE16(&p[5], 0);
    qel::StoreLE16(&p[7], 42);
    qel::StoreLE32(&p[9], seq);
    p[13] = uint8_t(4 << 3);  // 10 samples per second, channel 0
    p[14] = uint8_t(seq);
    p[15] = uint8_t(seq >> 8);
    p[16] = 0;
    for (size_t k = 17; k + 17 <= cb; k += 17) {
        p[k] = (k == 17) ? uint8_t(1 | (1 << 2) | (2 << 4)) : 0;  // 4 + 4 + 2 samples
        for (size_t j = 1; j < 17; ++j) p[k + j] = uint8_t(seq * 31 + k + j);
    }
    return p;
}

inline uint32_t PacketTime(const void* p) { return qel::LoadLE32(static_cast<const uint8_t*>(p) + 1); }
inline uint32_t PacketSeq(const void* p) { return qel::LoadLE32(static_cast<const uint8_t*>(p) + 9); }

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::vector<uint8_t> b;
    qel::File f(path.c_str(), "rb");
    if (!f) return b;
    std::fseek(f.get(), 0, SEEK_END);
    long n = std::ftell(f.get());
    std::rewind(f.get());
    b.resize(size_t(n > 0 ? n : 0));
    if (!b.empty() && std::fread(b.data(), 1, b.size(), f.get()) != b.size()) b.clear();
    return b;
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& b)
{
    qel::File f(path.c_str(), "wb");
    return f && (b.empty() || std::fwrite(b.data(), 1, b.size(), f.get()) == b.size());
}

}  // namespace qeltest
