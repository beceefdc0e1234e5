// Private parts of libqelnet shared by the server, the client and the parsers: the failure
// text, reports, times, wildcards, the parsed forms of SeedLink commands and FDSN queries, the
// catalog of served stores and the quarter-second records that SeedLink sends.
#pragma once

#include "include/qelnet.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qelnet {

// The thread's failure text (printf form); returns rc.
ULONG Failure(ULONG rc, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void ClearFailure();

// A line for the error reports (connections, requests, failures).
void Report(ULONG ulSeverity, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Times as integer microseconds since 1970.
int64_t MicrosFromTime(double t);
// ISO 8601: 2024-01-02, 2024-01-02T03:04:05, with a fraction and an optional Z. False for
// anything else, or a date out of 1900 to 2200.
bool ParseIsoTime(std::string_view text, int64_t* pus);
std::string FormatIsoTime(int64_t us);  // 2024-01-02T03:04:05.123456Z
// SeedLink's "2024,01,02,03,04,05" (and an optional fraction of the seconds).
bool ParseSeedLinkTime(std::string_view text, int64_t* pus);

// '?' one character, '*' any run; case-sensitive as the codes are.
bool Match(std::string_view pattern, std::string_view text);

// ----- SeedLink commands -------------------------------------------------------------------

constexpr size_t kMaxCommandBytes = 256;

struct SlCommand {
    std::string verb;               // upper case
    std::vector<std::string> args;  // at most 8
};
// One command line (CR LF or LF stripped or not). False with a reason.
bool ParseSlCommand(std::string_view line, SlCommand* pcmd, std::string* pwhy);

// ----- FDSN queries ------------------------------------------------------------------------

constexpr size_t kMaxQueryBytes = 1u << 20;  // body of a POST, or a query string
constexpr size_t kMaxSelections = 1000;

struct Selection {
    std::vector<std::string> net, sta, loc, cha;  // patterns; empty = any; "" stands for "--"
    int64_t start = INT64_MIN, end = INT64_MAX;
};

struct Query {
    std::string service;
    std::vector<Selection> selections;  // at least one
    int nodata = 204;
    std::string format;  // dataselect: miniseed; station: xml/text; event: xml
    std::string level = "station";
    double minlat = -90, maxlat = 90, minlon = -180, maxlon = 180;
    double minmag = -100, maxmag = 100;
    std::string eventid;
    bool includeRestricted = true;
};
bool ParseQuery(std::string_view service, std::string_view text, bool fPost, Query* pq, std::string* pwhy);

bool SelectionMatches(const Selection& s, const std::string& net, const std::string& sta, const std::string& loc,
                      const std::string& cha);

// ----- quarter-second records ----------------------------------------------------------------
//
// SeedLink sends each channel as one record per quarter second of UTC (the samples whose times
// fall in it), 512 bytes, sent once the channel holds a sample after the quarter. The record's
// sequence number is (quarter * 16 + the channel's place in its station) modulo 2^24: it
// follows from the store's samples alone, so it is the same after a restart of the server and
// names the same content every time.

constexpr int64_t kSlotUs = 250000;
constexpr int kChannelsPerStation = 16;
constexpr uint32_t kSeqModulo = 0x1000000u;
constexpr int64_t kSlotModulo = kSeqModulo / kChannelsPerStation;

inline int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
inline int64_t SlotOf(int64_t us) { return FloorDiv(us, kSlotUs); }
inline uint32_t SeqOf(int64_t slot, int place)
{
    return uint32_t(((slot % kSlotModulo + kSlotModulo) % kSlotModulo) * kChannelsPerStation + place);
}
// The latest slot at or before slotNear whose sequence numbers are those of seq.
inline int64_t SlotOfSeq(uint32_t seq, int64_t slotNear)
{
    const int64_t m = int64_t(seq / kChannelsPerStation) % kSlotModulo;
    const int64_t near = ((slotNear % kSlotModulo) + kSlotModulo) % kSlotModulo;
    return slotNear - ((near - m + kSlotModulo) % kSlotModulo);
}

struct Frame {
    int64_t slot;
    std::shared_ptr<const std::string> bytes;  // one or more 520-byte "SLxxxxxx" + record
};

struct SlotBatch {
    std::vector<Frame> frames;
    int64_t nextSlot;  // the first slot not complete yet
    int64_t newestUs;  // the time of the newest sample read
};

// The frames of the complete slots from fromSlot on, from a wave read from the store from
// that slot's start. The newest sample decides which slots are complete.
bool BuildFrames(const IOWAVE* pw, int64_t fromSlot, int place, SlotBatch* pb);

// INFO's XML split into 512-byte ASCII records, framed by "SLINFO *" and "SLINFO  " on the last.
std::string InfoRecords(const std::string& xml, const std::string& station, const std::string& net);

// ----- the catalog of served files ----------------------------------------------------------

struct Channel {
    std::string path;
    std::string net, sta, loc, cha;
    double rate = 0;
    int place = 0;   // place among its station's channels, for the sequence numbers
    bool live = true;  // a ring (not a Y-file)
    bool xring = false;  // an X-block ring (not a description the station service reads)
    std::string Id() const { return net + "." + sta + "." + loc + "." + cha; }
};

}  // namespace qelnet
