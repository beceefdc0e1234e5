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
// SeedLink sends each channel as records of at most a quarter second of UTC (the samples whose
// times fall in it), 512 bytes each. A quarter is sent in up to two pieces: the samples up to
// the end of the first packet or X-block that ends inside it, as soon as that one is in the
// store, and the rest once the channel holds a sample after the quarter. Both cuts come from
// the store, so the pieces are the same after a restart of the server. Pieces are numbered
// 2 * quarter + (0 or 1); a record's sequence number is (piece * 8 + the channel's place in its
// station) modulo 2^24, so it names the same content every time.

constexpr int64_t kSlotUs = 250000;
constexpr int kChannelsPerStation = 8;
constexpr uint32_t kSeqModulo = 0x1000000u;
constexpr int64_t kSlotModulo = kSeqModulo / kChannelsPerStation;

inline int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// The first piece of the quarter that holds the time us.
inline int64_t SlotOf(int64_t us) { return 2 * FloorDiv(us, kSlotUs); }
// The start of the quarter of a piece, in microseconds.
inline int64_t UsOfSlot(int64_t piece) { return FloorDiv(piece, 2) * kSlotUs; }
inline uint32_t SeqOf(int64_t piece, int place)
{
    return uint32_t(((piece % kSlotModulo + kSlotModulo) % kSlotModulo) * kChannelsPerStation + place);
}
// The latest piece at or before near whose sequence numbers are those of seq.
inline int64_t SlotOfSeq(uint32_t seq, int64_t near)
{
    const int64_t m = int64_t(seq / kChannelsPerStation) % kSlotModulo;
    const int64_t n = ((near % kSlotModulo) + kSlotModulo) % kSlotModulo;
    return near - ((n - m + kSlotModulo) % kSlotModulo);
}

struct Frame {
    int64_t slot;  // the piece
    std::shared_ptr<const std::string> bytes;  // one or more 520-byte "SLxxxxxx" + record
};

struct SlotBatch {
    std::vector<Frame> frames;
    int64_t nextSlot;  // the first slot not complete yet
    int64_t newestUs;  // the time of the newest sample read
};

// The frames of the complete pieces from fromSlot on, from a wave read from the store from
// the start of that piece's quarter, and the times of the last samples of the store's packets
// or X-blocks in the same span (sorted). The newest sample decides which quarters are complete.
bool BuildFrames(const IOWAVE* pw, int64_t fromSlot, int place, const std::vector<int64_t>& unitEnds, SlotBatch* pb);

// The times of the last samples of a ring's packets or X-blocks from t0 on (empty for other files).
std::vector<int64_t> UnitEnds(const std::string& path, double t0);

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
