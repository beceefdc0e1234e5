// Descriptor-driven code against hand-written code on a 576-byte pick-like record: value
// conversion of all its fields in both directions, and byte swapping of the whole record by its
// descriptor against a hand-written swap of the same fields.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/descwalk.h"
#include "qelbase.h"

namespace {

// Times descriptor-driven conversion and swapping on one sample record. The structures and the
// tables after them describe the same layout, and MakePick fills a record with fixed values. For
// conversion, Flatten turns the nested descriptors into a flat list of fields with offsets from
// the start of the record, which both conversion benchmarks loop over. For swapping, the whole
// record goes either through its descriptor or through SwapPickByHand. A change to the record's
// fields therefore has to be carried into the tables, the sample values and the hand-written swap.
struct BDB {
    char achUpdate[8];
    REALTIME rtDate;
    char achKey[16];
};
// Character arrays alone, so there is no padding: 5 + 2 + 3 = 10 bytes, which MakePick relies on
// when it fills all three with one copy.
struct BSTN {
    char achStation[5];
    char achLocation[2];
    char achChannel[3];
};
// Members run from 8-byte through 4-byte and 2-byte to single-byte ones after the leading 48
// characters, so no gaps arise between them. The BDB members are 32 bytes each and start at
// offsets 72 and 104.
struct BPICK {
    char achUpdate[48];
    REALTIME rtArrivalTime, rtPeriodStart, rtCodaStart;
    BDB dbDatabase, dbDatabaseGroup;
    float fPeriodLength, fCodaLength, fTimeCorrection, fTransmissionDelay, fSiteDelay, fPhaseAmplitude,
        fAmplitudeFactor, fAzimuth, fSlowness, fLogAT, fSignalToNoise, fEmergentAngle, fCodaCutoffAmplitude;
    LONG lMinAmplitude, lMaxAmplitude;
    Ptr32<void> pTrace, pAssociation, pStationParameters;
    ULONG ulSelf;
    USHORT usMagnitudeCode;
    USHORT fTraceFiltered;
    USHORT usEmergence;
    char szPhase[9];
    char chQuality;
    char szFirstMotion[5];
    char chPhaseType;
    char chUnused;
    char szDetectionQuality[4];
    char szLocationCode[3];
    char szAgency[11], szAuthor[11], szSource[11];
    char szComment[21];
    char szTracePathName[260];
    char szDataFormat[6];
    BSTN stn;
    char achFiller[4];
};
// Guards the layout: stn starts at 562, and its 10 bytes plus the 4 of achFiller end at 576, a
// multiple of 8, so there is no tail padding.
static_assert(sizeof(BPICK) == 576 && offsetof(BPICK, stn) == 562);

QEL_DEFINE_SDSC(sdscBDB, BDB, 8,
    QEL_FIELD(BDB, achUpdate, 0, "Update", 0x1C, FT_CHARS),
    QEL_FIELD(BDB, rtDate, 1, "Date", 0, FT_REALTIME),
    QEL_FIELD(BDB, achKey, 2, "Key", 0, FT_CHARS));
QEL_DEFINE_SDSC(sdscBSTN, BSTN, 1,
    QEL_FIELD(BSTN, achStation, 1, "Station", 0, FT_CHARS),
    QEL_FIELD(BSTN, achLocation, 2, "Location", 0, FT_CHARS),
    QEL_FIELD(BSTN, achChannel, 3, "Channel", 0, FT_CHARS));
// Pairs names with stored values; the sample record's usEmergence of 2 is listed here as "Sharp".
constinit const EDSC edscBEMERGENCE = QEL_EDSC({"None", 0}, {"Slow", 1}, {"Sharp", 2});
// Entries follow the order of the members in memory, while the number after the member name
// follows another order: stn has 1 although it comes near the end. Both BDB members share the one
// nested table.
QEL_DEFINE_SDSC(sdscBPICK, BPICK, 8,
    QEL_FIELD(BPICK, achUpdate, 0, "Update", 0x1C, FT_CHARS),
    QEL_FIELD(BPICK, rtArrivalTime, 4, "ArrivalTime", 0, FT_REALTIME),
    QEL_FIELD(BPICK, rtPeriodStart, 8, "PeriodStart", 0, FT_REALTIME),
    QEL_FIELD(BPICK, rtCodaStart, 14, "CodaStart", 0, FT_REALTIME),
    QEL_FIELD(BPICK, dbDatabase, 34, "Database", 0, FT_STRUCT, nullptr, &sdscBDB),
    QEL_FIELD(BPICK, dbDatabaseGroup, 36, "DatabaseGroup", 0, FT_STRUCT, nullptr, &sdscBDB),
    QEL_FIELD(BPICK, fPeriodLength, 9, "PeriodLength", 0, FT_FLOAT),
    QEL_FIELD(BPICK, fCodaLength, 15, "CodaLength", 0, FT_FLOAT),
    QEL_FIELD(BPICK, fTimeCorrection, 16, "TimeCorrection", 0, FT_FLOAT),
    QEL_FIELD(BPICK, fTransmissionDelay, 17, "TransmissionDelay", 0, FT_FLOAT),
    QEL_FIELD(BPICK, fSiteDelay, 18, "SiteDelay", 0, FT_FLOAT),
    QEL_FIELD(BPICK, fPhaseAmplitude, 12, "PhaseAmplitude", 0, FT_FLOAT),
    QEL_FIELD(BPICK, fAmplitudeFactor, 13, "AmplitudeFactor", 0, FT_FLOAT),
    QEL_FIELD(BPICK, fAzimuth, 22, "Azimuth", 0, FT_FLOAT),
    QEL_FIELD(BPICK, fSlowness, 23, "Slowness", 0, FT_FLOAT),
    QEL_FIELD(BPICK, fLogAT, 24, "Log(A/T)", 0, FT_FLOAT),
    QEL_FIELD(BPICK, fSignalToNoise, 25, "SignalToNoise", 0, FT_FLOAT),
    QEL_FIELD(BPICK, fEmergentAngle, 26, "EmergentAngle", 0, FT_FLOAT),
    QEL_FIELD(BPICK, fCodaCutoffAmplitude, 27, "CodaCutoffAmplitude", 0, FT_FLOAT),
    QEL_FIELD(BPICK, lMinAmplitude, 10, "MinAmplitude", 0, FT_LONG),
    QEL_FIELD(BPICK, lMaxAmplitude, 11, "MaxAmplitude", 0, FT_LONG),
    QEL_FIELD(BPICK, pTrace, 0, "TracePtr", 0x14, FT_PSTRUCT),
    QEL_FIELD(BPICK, pAssociation, 0, "AssociationPtr", 0x14, FT_PSTRUCT),
    QEL_FIELD(BPICK, pStationParameters, 0, "StationParameters", 0x14, FT_PSTRUCT),
    QEL_FIELD(BPICK, ulSelf, 0, "SelfPtr", 0x10, FT_ULONG),
    QEL_FIELD(BPICK, usMagnitudeCode, 35, "MagnitudeCode", 0, FT_USHORT),
    QEL_FIELD(BPICK, fTraceFiltered, 19, "TraceFiltered", 0, FT_BOOL16),
    QEL_FIELD(BPICK, usEmergence, 7, "Emergence", 0, FT_ENUM16, nullptr, &edscBEMERGENCE),
    QEL_FIELD(BPICK, szPhase, 2, "Phase", 0, FT_STRING),
    QEL_FIELD(BPICK, chQuality, 3, "Quality", 0, FT_CHARS),
    QEL_FIELD(BPICK, szFirstMotion, 5, "FirstMotion", 0, FT_STRING),
    QEL_FIELD(BPICK, chPhaseType, 6, "PhaseType", 0, FT_CHARS),
    QEL_FIELD(BPICK, chUnused, 0, "Unused", 0x14, FT_CHARS),
    QEL_FIELD(BPICK, szDetectionQuality, 20, "DetectionQuality", 0, FT_STRING),
    QEL_FIELD(BPICK, szLocationCode, 21, "LocationCode", 0, FT_STRING),
    QEL_FIELD(BPICK, szAgency, 28, "Agency", 0, FT_STRING),
    QEL_FIELD(BPICK, szAuthor, 29, "Author", 0, FT_STRING),
    QEL_FIELD(BPICK, szSource, 30, "Source", 0, FT_STRING),
    QEL_FIELD(BPICK, szComment, 31, "Comment", 0, FT_STRING),
    QEL_FIELD(BPICK, szTracePathName, 32, "TracePathName", 0, FT_STRING),
    QEL_FIELD(BPICK, szDataFormat, 33, "DataFormat", 0, FT_STRING),
    QEL_FIELD(BPICK, stn, 1, "Stn.Loc.Chn", 0, FT_DOTTED, nullptr, &sdscBSTN),
    QEL_FIELD(BPICK, achFiller, 0, "Filler", 0x14, FT_CHARS));

BPICK MakePick()
{
    // Zeroes whatever is not set below, including the pointers, ulSelf and the bytes behind the
    // short strings, so the benchmarks start from the same contents.
    BPICK p{};
    std::memset(p.achUpdate, '0', sizeof p.achUpdate);
    p.rtArrivalTime = 858429045.5;
    p.rtPeriodStart = 858429046.25;
    p.rtCodaStart = 858429100.0;
    std::memset(p.dbDatabase.achUpdate, '0', 8);
    p.dbDatabase.rtDate = 858400000.0;
    // Exactly 16 characters, padded with blanks. The array has no room for a terminator, hence
    // memcpy and not strcpy.
    std::memcpy(p.dbDatabase.achKey, "KEY-0001        ", 16);
    p.dbDatabaseGroup = p.dbDatabase;
    float* af[] = {&p.fPeriodLength, &p.fCodaLength,     &p.fTimeCorrection, &p.fTransmissionDelay, &p.fSiteDelay,
                   &p.fPhaseAmplitude, &p.fAmplitudeFactor, &p.fAzimuth,        &p.fSlowness,           &p.fLogAT,
                   &p.fSignalToNoise, &p.fEmergentAngle,   &p.fCodaCutoffAmplitude};
    // Gives the 13 floats the values 0.25, 0.5 and so on up to 3.25. Multiples of a quarter are
    // exact in binary.
    for (size_t i = 0; i < std::size(af); ++i) *af[i] = 0.25f * float(i + 1);
    p.lMinAmplitude = -1234;
    p.lMaxAmplitude = 56789;
    p.usMagnitudeCode = 3;
    p.fTraceFiltered = 1;
    p.usEmergence = 2;
    std::strcpy(p.szPhase, "Pn");
    p.chQuality = 'A';
    std::strcpy(p.szFirstMotion, "U");
    p.chPhaseType = 'P';
    p.chUnused = ' ';
    std::strcpy(p.szDetectionQuality, "ok");
    std::strcpy(p.szLocationCode, "00");
    std::strcpy(p.szAgency, "QEL");
    std::strcpy(p.szAuthor, "bench");
    std::strcpy(p.szSource, "auto");
    std::strcpy(p.szComment, "a pick");
    std::strcpy(p.szTracePathName, "/data/traces/1997/074/ABC.00.BHZ.y");
    std::strcpy(p.szDataFormat, "Y");
    // Fills the station with "ABC" and two blanks, the location with "00" and the channel with
    // "BHZ". No terminator is copied.
    std::memcpy(&p.stn, "ABC  00BHZ", 10);
    std::memset(p.achFiller, ' ', 4);
    return p;
}

// The convertible fields of the record, nested structures flattened, as the INI code walks them.
struct Leaf {
    const FDSC* pfdsc;
    // Counted from the start of the outermost record, not of the nested structure.
    ULONG ulOffset;
};
// Walks a descriptor and descends into nested structures, adding up offsets on the way. The rtDate
// of dbDatabase is at 8 inside BDB and BDB is at 72, so its leaf gets 80; the one of
// dbDatabaseGroup gets 104 + 8 = 112.
void Flatten(const SDSC& s, ULONG base, std::vector<Leaf>& out)
{
    qel::desc::ForEachField(s, qel::desc::Walk::Aligned, [&](const qel::desc::Slot& sl) {
        if (sl.pfdsc->ulTypeCode == FT_STRUCT)
            Flatten(*qel::desc::SubSdsc(*sl.pfdsc), base + sl.ulOffset, out);
        else if (sl.pfdsc->ulTypeCode <= FT_INTERVAL)
            out.push_back({sl.pfdsc, base + sl.ulOffset});
    });
}
const std::vector<Leaf>& Leaves()
{
    // Built once on the first call. The benchmarks fetch it before their loops, so the walk over
    // the descriptors is not timed.
    static const std::vector<Leaf> v = [] {
        std::vector<Leaf> l;
        Flatten(sdscBPICK, 0, l);
        return l;
    }();
    return v;
}

void BM_ConvertToString(benchmark::State& st)
{
    BPICK pick = MakePick();
    char buf[CB_CONVERT_BUFFER];
    const auto& leaves = Leaves();
    for (auto _ : st) {
        for (const Leaf& l : leaves) {
            // The converter is given the address of this pointer, so it is set anew for each field
            // and does not depend on what the call before left in it.
            void* p = reinterpret_cast<char*>(&pick) + l.ulOffset;
            IniConvertToString(&p, buf, l.pfdsc);
            benchmark::DoNotOptimize(buf);
        }
    }
    // One iteration converts the whole record. Dividing its time by this count gives the time per
    // field.
    st.counters["fields"] = double(leaves.size());
}
BENCHMARK(BM_ConvertToString);

void BM_ConvertFromString(benchmark::State& st)
{
    BPICK pick = MakePick();
    const auto& leaves = Leaves();
    // The texts are produced before the timed loop, so the loop measures parsing and storing
    // alone. Entry i belongs to leaf i, and the record gets back values that came from itself.
    std::vector<std::string> texts;
    for (const Leaf& l : leaves) {
        char buf[CB_CONVERT_BUFFER];
        void* p = reinterpret_cast<char*>(&pick) + l.ulOffset;
        IniConvertToString(&p, buf, l.pfdsc);
        texts.emplace_back(buf);
    }
    for (auto _ : st) {
        for (size_t i = 0; i < leaves.size(); ++i) {
            void* p = reinterpret_cast<char*>(&pick) + leaves[i].ulOffset;
            ULONG changed;
            IniConvertFromString(&p, texts[i].c_str(), leaves[i].pfdsc, &changed);
            // Uses the result so that the compiler cannot drop it.
            benchmark::DoNotOptimize(changed);
        }
    }
    st.counters["fields"] = double(leaves.size());
}
BENCHMARK(BM_ConvertFromString);

void BM_SwapByDescriptor(benchmark::State& st)
{
    BPICK pick = MakePick();
    for (auto _ : st) {
        // Set again in each pass, because the call receives the pointer's address.
        void* p = &pick;
        SwpSwapStructure(&p, &sdscBPICK, FALSE);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SwapByDescriptor);

// Reverses the bytes of a value of 2, 4 or 8 bytes. Going through an unsigned integer with memcpy
// keeps swapped floats and doubles from being handled as numbers, where some bit patterns could be
// altered, and respects the aliasing rules. Any size other than 2 or 4 takes the last branch, so T
// must then be 8 bytes wide.
template <class T>
inline void Rev(T& v)
{
    if constexpr (sizeof(T) == 2) {
        uint16_t u;
        std::memcpy(&u, &v, 2);
        u = qel::Swap16(u);
        std::memcpy(&v, &u, 2);
    } else if constexpr (sizeof(T) == 4) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        u = qel::Swap32(u);
        std::memcpy(&v, &u, 4);
    } else {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        u = qel::Swap64(u);
        std::memcpy(&v, &u, 8);
    }
}

// The same fields swapped by hand, as a reader without descriptors would do it.
__attribute__((noinline)) void SwapPickByHand(BPICK& p)
{
    Rev(p.rtArrivalTime), Rev(p.rtPeriodStart), Rev(p.rtCodaStart);
    // Within the BDB members only the date has a byte order; their character arrays stay as they
    // are.
    Rev(p.dbDatabase.rtDate), Rev(p.dbDatabaseGroup.rtDate);
    Rev(p.fPeriodLength), Rev(p.fCodaLength), Rev(p.fTimeCorrection), Rev(p.fTransmissionDelay);
    Rev(p.fSiteDelay), Rev(p.fPhaseAmplitude), Rev(p.fAmplitudeFactor), Rev(p.fAzimuth), Rev(p.fSlowness);
    Rev(p.fLogAT), Rev(p.fSignalToNoise), Rev(p.fEmergentAngle), Rev(p.fCodaCutoffAmplitude);
    // ulSelf is swapped as a plain number, while the three Ptr32 members are not touched here.
    Rev(p.lMinAmplitude), Rev(p.lMaxAmplitude), Rev(p.ulSelf);
    Rev(p.usMagnitudeCode), Rev(p.fTraceFiltered), Rev(p.usEmergence);
}

void BM_SwapByHand(benchmark::State& st)
{
    BPICK pick = MakePick();
    for (auto _ : st) {
        // Swaps in place without restoring, so the record alternates between the two orders: a
        // usMagnitudeCode of 3 becomes 768 and is 3 again after the next pass. The work is the
        // same either way.
        SwapPickByHand(pick);
        benchmark::DoNotOptimize(&pick);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SwapByHand);

}  // namespace

BENCHMARK_MAIN();
