// qel info: the text files of the system (station files, response files, daily log files) and
// the headerless binary files (wire packets back to back, X-blocks back to back).
#include "info.h"
#include "timearg.h"

#include "base/common.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace qeltool::info;

// The complete lines of the head (a last line cut by the head's end is left out unless the head
// is the whole file); false when the head holds a byte that is no text.
bool HeadLines(const Input& in, std::vector<std::string>* plines)
{
    std::string line;
    for (unsigned char c : in.head) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            plines->push_back(line);
            line.clear();
        } else if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
            line += char(c);
        } else if (c != '\r') {
            // Only a carriage return gets past this test, and it is dropped, so heads with CRLF
            // and LF line ends yield the same lines.
            return false;
        }
    }
    if (!line.empty() && in.head.size() == in.size) plines->push_back(line);
    // An empty head, or one whose first line is cut off by the head's end, gives no lines and so
    // matches none of the line formats.
    return !plines->empty();
}

// Reads the whole file as lines, for the descriptions; at most 1000000 lines.
bool FileLines(const std::string& path, std::vector<std::string>* plines, std::string* pwhy)
{
    qel::File f(path.c_str(), "rb");
    if (!f) {
        *pwhy = std::strerror(errno);
        return false;
    }
    char buf[4096];
    std::string pending;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        pending.append(buf, n);
        size_t at;
        // Text after the last line feed stays in pending and is completed by the next block, so a
        // line may span several reads of 4096 bytes.
        while ((at = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            plines->push_back(line);
            pending.erase(0, at + 1);
            if (plines->size() > 1000000) {
                *pwhy = "more than 1000000 lines";
                return false;
            }
        }
    }
    // The last line counts even when no line feed ends it.
    if (!pending.empty()) plines->push_back(pending);
    return true;
}

// Accepts one number with blanks around it: "  12.5 " passes, while "12.5N" and an all-blank field
// do not. When strtod converts nothing it sets end to its starting point, which the first half of
// the result catches.
bool IsNumberText(const std::string& s)
{
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return false;
    char* end = nullptr;
    std::strtod(s.c_str() + a, &end);
    const char* e = end;
    return e != s.c_str() + a && std::all_of(e, s.c_str() + s.size(), [](char c) { return c == ' '; });
}

// ----- station files: one fixed-column line of at least 126 characters per channel ------------

// A channel line: the 10-character code, latitude, longitude and elevation as numbers, a
// response name in columns 38 to 45.
bool IsStationLine(const std::string& l)
{
    // The length test has to come first: the substr calls below throw when their start lies beyond
    // the end of the line.
    if (l.size() < 126 || l[0] == ' ') return false;
    // Two fields are tested as numbers, columns 10 to 19 and 20 to 29 counted from zero.
    if (!IsNumberText(l.substr(10, 10)) || !IsNumberText(l.substr(20, 10))) return false;
    const std::string response = l.substr(38, 8);
    return response.find_first_not_of(' ') != std::string::npos;
}

// One line that is neither blank nor a channel line refuses the file. HeadLines has already left
// out a line cut by the head's end, so a long file is not refused for its partial last line.
bool MatchStation(const Input& in)
{
    std::vector<std::string> lines;
    if (!HeadLines(in, &lines)) return false;
    size_t cChannels = 0;
    for (const std::string& l : lines) {
        if (l.find_first_not_of(' ') == std::string::npos) continue;
        if (!IsStationLine(l)) return false;
        ++cChannels;
    }
    return cChannels > 0;
}

// Applies to the whole file the rule that MatchStation applies to the head, so a bad line further
// down is found here and fails the description.
bool DescribeStation(const Input& in, Summary& out, std::string* pwhy)
{
    std::vector<std::string> lines;
    if (!FileLines(in.path, &lines, pwhy)) return false;
    out.BeginList("channels", "channel");
    uint64_t n = 0;
    for (const std::string& l : lines) {
        if (l.find_first_not_of(' ') == std::string::npos) continue;
        // l refers into the vector, so its distance from lines[0] is its index, and adding 1 gives
        // the number counted from one, blank lines included.
        if (!IsStationLine(l)) {
            *pwhy = "line " + std::to_string(&l - &lines[0] + 1) + " is not a channel line";
            return false;
        }
        ++n;
        STNID id{};
        // The first 10 characters are copied as raw bytes into the id; IsStationLine has assured
        // that the line is long enough.
        std::memcpy(&id, l.data(), 10);
        out.BeginItem();
        out.Str("code", StationCode(id));
        out.Real("latitude", std::atof(l.substr(10, 10).c_str()));
        out.Real("longitude", std::atof(l.substr(20, 10).c_str()));
        const std::string r = l.substr(38, 8);
        const size_t a = r.find_first_not_of(' ');
        // IsStationLine has assured a non-blank, so a is valid. "  ABC   " gives a = 2 and length
        // 5 - 2 = 3. When no blank follows the name, find returns npos and substr clips the huge
        // length to the end of the field.
        out.Str("response", r.substr(a, r.find(' ', a) - a));
        out.End();
    }
    out.End();
    out.Int("channel_count", n);
    return true;
}

// ----- response files: 40 gains ----------------------------------------------------------------

bool Numbers(const Input& in, std::vector<double>* pv)
{
    // The file must fit wholly in the head, since a cut could shorten the last number or hide
    // further ones.
    if (in.size != in.head.size() || in.size == 0) return false;
    std::string text(in.head.begin(), in.head.end());
    // This filter runs before strtod because strtod would also take "inf", "nan" and hexadecimal
    // numbers.
    for (char c : text)
        if (!(std::isspace(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
              std::strchr("+-.eE", c)))
            return false;
    const char* p = text.c_str();
    char* end = nullptr;
    for (;;) {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (!*p) break;
        double v = std::strtod(p, &end);
        // An unmoved end means that no number starts here, as with a lone "e" or "+". Numbers need
        // no blank between them: "1.5-2" yields 1.5 and -2.
        if (end == p) return false;
        pv->push_back(v);
        p = end;
    }
    return true;
}

bool MatchResponse(const Input& in)
{
    std::vector<double> v;
    return Numbers(in, &v) && v.size() == 40;
}

// Expects an input that MatchResponse accepts: the result of Numbers is not tested, and front,
// back and max_element need at least one value.
bool DescribeResponse(const Input& in, Summary& out, std::string*)
{
    std::vector<double> v;
    Numbers(in, &v);
    out.Int("gains", v.size());
    out.Real("first_gain", v.front());
    out.Real("last_gain", v.back());
    out.Real("largest_gain", *std::max_element(v.begin(), v.end()));
    return true;
}

// ----- daily log files: "time(file:line)Snnnn text" lines --------------------------------------

const std::regex& LogLine()
{
    // Being static, the pattern is compiled once, at the first call, and not again for each line.
    // It takes a line such as "12:00:01(main.c:0042)E0017 disk full"; the name before the colon
    // may have 1 to 8 characters.
    static const std::regex r(R"(^\S*\(.{1,8}:\d{4}\)[A-Z]\d{4} .*$)");
    return r;
}

bool MatchDailyLog(const Input& in)
{
    std::vector<std::string> lines;
    if (!HeadLines(in, &lines)) return false;
    size_t n = 0;
    for (const std::string& l : lines) {
        // Only a truly empty line is skipped; a line of blanks goes to the pattern and refuses the
        // file.
        if (l.empty()) continue;
        if (!std::regex_match(l, LogLine())) return false;
        ++n;
    }
    return n > 0;
}

// More lenient than MatchDailyLog, which has tested the head alone: a line that does not fit the
// pattern is counted under other_lines and does not fail the description.
bool DescribeDailyLog(const Input& in, Summary& out, std::string* pwhy)
{
    std::vector<std::string> lines;
    if (!FileLines(in.path, &lines, pwhy)) return false;
    std::map<char, uint64_t> bySeverity;
    uint64_t n = 0, other = 0;
    for (const std::string& l : lines) {
        if (l.empty()) continue;
        std::smatch m;
        if (!std::regex_match(l, LogLine())) {
            ++other;
            continue;
        }
        ++n;
        const size_t close = l.find(')');
        // The pattern guarantees a closing parenthesis with text after it, so the index stays
        // within the line. For "(main.c:0042)E0017 disk full" the letter is E.
        ++bySeverity[l[close + 1]];
    }
    out.Int("entries", n);
    if (other) out.Int("other_lines", other);
    out.Begin("severities");
    for (const auto& [letter, count] : bySeverity) out.Int(std::string(1, letter).c_str(), count);
    out.End();
    return true;
}

// ----- wire packets back to back ---------------------------------------------------------------

// The packet size of a file of data packets: the first size (a whole number of bundles) at
// which the next packet goes on from the first (type 1, the next sequence number, a later time)
// and the file is a whole number of packets.
ULONG PacketSize(const Input& in)
{
    const auto& h = in.head;
    // The tests below read the type at byte 0, the time at byte 1 and the sequence number at byte
    // 9, so the head must reach past the start of a second packet.
    if (h.size() < 2 * PKT_TIMESTAMP_BYTES || h[0] != PKT_TYPE_DATA) return 0;
    const uint32_t seq = qel::LoadLE32(&h[9]), t = qel::LoadLE32(&h[1]);
    // Sizes are tried in ascending order, so the smallest that fits wins. The limit of 65535 keeps
    // the result within the USHORT that DescribePackets casts it to.
    for (size_t p = 2 * PKT_BUNDLE_BYTES; p <= 65535 && p + PKT_TIMESTAMP_BYTES <= h.size(); p += PKT_BUNDLE_BYTES) {
        // A file of 5120 bytes can hold packets of 512 bytes but not of 768, so the second size is
        // skipped without a look at the data.
        if (in.size % p != 0) continue;
        // The test for not being earlier must precede the subtraction, which is unsigned and would
        // turn an earlier time into a huge difference. An equal time passes.
        if (h[p] == PKT_TYPE_DATA && qel::LoadLE32(&h[p + 9]) == seq + 1 && qel::LoadLE32(&h[p + 1]) >= t &&
            qel::LoadLE32(&h[p + 1]) - t < 3600)
            return ULONG(p);
    }
    return 0;
}

bool MatchPackets(const Input& in) { return PacketSize(in) != 0; }

bool DescribePackets(const Input& in, Summary& out, std::string* pwhy)
{
    // Finds the size again from the same head, and relies on it not being zero, which is what
    // MatchPackets tests.
    const ULONG P = PacketSize(in);
    qel::File f(in.path.c_str(), "rb");
    if (!f) {
        *pwhy = std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> p(P), first, last;
    uint64_t n = 0, gaps = 0;
    uint32_t prev = 0;
    while (std::fread(p.data(), 1, P, f.get()) == P) {
        const uint32_t seq = qel::LoadLE32(&p[9]);
        // Counts the breaks, not the missing packets: sequence numbers 5, 6, 9 make one gap. A
        // repeated number is a break as well.
        if (n && seq != prev + 1) ++gaps;
        prev = seq;
        if (!n) first = p;
        last = p;
        ++n;
    }
    const USHORT cBundles = PktNumBundles(USHORT(P));
    out.Int("packet_size", P);
    out.Int("packets", n);
    // PacketSize accepts a size only after seeing the start of a second packet, so the loop is
    // expected to have filled first and last.
    out.Int("first_sequence", qel::LoadLE32(&first[9]));
    out.Int("last_sequence", prev);
    out.Int("sequence_gaps", gaps);
    out.Time("first_sample", PktStartTimeFromBytes(first.data()));
    out.Time("last_sample", PktEndTimeFromBytes(last.data(), cBundles));
    return true;
}

// ----- X-blocks back to back -------------------------------------------------------------------

REALTIME BlockTime(const uint8_t* b, size_t at) { return qel::DoubleFromBits(qel::LoadBE64(b + at)); }

bool MatchXBlocks(const Input& in)
{
    if (in.size == 0 || in.size % XBL_BLOCK_BYTES != 0 || in.head.size() < XBL_HEADER_BYTES) return false;
    const REALTIME t0 = BlockTime(in.head.data(), 24), t1 = BlockTime(in.head.data(), 56);
    // No type mark is tested, so the file is judged by whether the first block's times are
    // plausible: printable, positive, in order and less than 86400 apart.
    return qeltool::IsPrintableTime(t0) && qeltool::IsPrintableTime(t1) && t0 > 0 && t1 >= t0 && t1 - t0 < 86400;
}

bool DescribeXBlocks(const Input& in, Summary& out, std::string* pwhy)
{
    qel::File f(in.path.c_str(), "rb");
    if (!f) {
        *pwhy = std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> b(XBL_BLOCK_BYTES);
    std::vector<LONG> samples(XBL_MAX_SAMPLES);
    uint64_t n = 0, bad = 0, cSamples = 0;
    REALTIME first = 0, end = 0;
    while (std::fread(b.data(), 1, b.size(), f.get()) == b.size()) {
        // Reset for each block, so a block that fails without setting a count adds no samples.
        ULONG count = 0;
        if (XblDecompressXBlock(b.data(), &count, samples.data()) != 0) ++bad;
        cSamples += count;
        if (!n) first = BlockTime(b.data(), 24);
        end = BlockTime(b.data(), 56);
        ++n;
    }
    out.Int("blocks", n);
    out.Int("samples", cSamples);
    out.Int("failed_checks", bad);
    out.Time("first_sample", first);
    out.Time("last_sample", end);
    // The figures are already in out at this point, so they remain there although the description
    // fails.
    if (bad) {
        *pwhy = std::to_string(bad) + " of " + std::to_string(n) + " blocks fail their last-sample check";
        return false;
    }
    return true;
}

}  // namespace

QEL_INFO_PROBE(82, "station file", MatchStation, DescribeStation);
QEL_INFO_PROBE(83, "response file", MatchResponse, DescribeResponse);
QEL_INFO_PROBE(84, "daily log file", MatchDailyLog, DescribeDailyLog);
QEL_INFO_PROBE(90, "file of wire packets", MatchPackets, DescribePackets);
QEL_INFO_PROBE(91, "file of X-blocks", MatchXBlocks, DescribeXBlocks);
