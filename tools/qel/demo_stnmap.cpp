// Demo steps of station files and maps: a station network's file and its response tables with
// gains looked up at several frequencies, and a base map written and read in both file forms.
#include "demo.h"

#include "qelacq.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qeltool::demo::Context;

// Returns the file byte for byte, which the comparison of compiled maps depends on. A file that
// cannot be opened gives an empty string.
std::string ReadAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One fixed-column station line: code 0-9, latitude 11-18, longitude 20-28, elevation in km
// 30-36, response name 38-45, response factor 47-53, eight values from 55 on, an integer at 124.
std::string StationLine(const char* code, double lat, double lon, double km, const char* resp, double factor, int us)
{
    char line[160];
    // The reader goes by column, so the widths and the single blanks between them are fixed. The
    // names have a precision as well as a width: a short one is padded and a long one cut, and
    // neither moves the fields behind it. The line takes 127 characters for small integers.
    std::snprintf(line, sizeof line, "%-10.10s %8.4f %9.4f %7.3f %-8.8s %7.3f %8.2f %8.2f %7.2f %7.2f %7.2f %8.2f %8.2f %8.2f %-3d",
                  code, lat, lon, km, resp, factor, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, us);
    return std::string(line) + "\n";
}

// Gains of a velocity sensor with natural frequency fc at the 40 table frequencies.
std::string ResponseTable(double fc, double flat)
{
    std::string text;
    // Forty steps of a tenth of a decade, from 10^-1.9, rounded to 0.0126, up to 100.
    for (int k = -19; k <= 20; ++k) {
        // One entry does not follow the formula: for k = 15 the gain is taken at 32.6228, where
        // 10^1.5 would give 31.6228.
        double f = k == 15 ? 32.6228 : std::round(std::pow(10.0, k / 10.0) * 1e4) / 1e4;
        // Far below fc the gain falls with the square of the frequency, far above it approaches
        // flat. At f = fc the root is 1.4 fc², so the gain is flat / 1.4: about 121.4 for a flat
        // value of 170.
        double g = flat * f * f / std::sqrt((fc * fc - f * f) * (fc * fc - f * f) + 1.96 * fc * fc * f * f);
        char number[32];
        // Five values to a line, eight lines; k = -15 ends the first and k = 20 the last. The
        // frequencies are not written, so a value is known by its place alone and the order must
        // not change.
        std::snprintf(number, sizeof number, "%.4f%s", g, (k + 20) % 5 == 0 ? "\n" : " ");
        text += number;
    }
    return text;
}

void Stations(Context& ctx)
{
    qeltool::demo::InDir here(ctx.Dir());  // response files are found in the current directory
    if (!ctx.Check(here.ok(), "work in the demo directory")) return;
    // Each of these temporary streams closes its file at the end of its statement, before the
    // lookups below open it.
    std::ofstream("stations.txt") << StationLine("PORT 00BHZ", 46.31, 7.36, 0.042, "sts2", 1.0, 1)
                                  << StationLine("PORT 00BHN", 46.31, 7.36, 0.042, "sts2", 1.0, 1)
                                  << StationLine("MIRA 00EHZ", 46.66, 8.22, 0.615, "l4c", 2.5, 2);
    std::ofstream("sts2.rsp") << ResponseTable(1.0 / 120.0, 1500.0);
    std::ofstream("l4c.rsp") << ResponseTable(1.0, 170.0);
    ctx.Say("station file %s, response files sts2.rsp and l4c.rsp", ctx.PathOf("stations.txt").c_str());

    STNFILEINFO info{};
    std::snprintf(info.szFileName, sizeof info.szFileName, "%s", "stations.txt");
    // Exactly ten characters without a terminator: "MIRA " for the station, "00" for the location,
    // "EHZ" for the channel. The file name and this code are the input; the other fields are
    // filled by the call.
    std::memcpy(info.achStation, "MIRA 00EHZ", 10);
    ULONG rc = StnGetStationFileInfo(&info);
    // The file gives the elevation in km and the record in metres, so 0.615 becomes 615. The
    // latitude is compared with a tolerance because 46.66 has no exact binary form, while 2.5 has
    // one.
    ctx.Check(rc == 0 && std::fabs(info.fLatitude - 46.66f) < 1e-4f && info.fElevation == 615.0f &&
                  std::strcmp(info.szResponse, "l4c") == 0 && info.fResponseFactor == 2.5f,
              "MIRA.00.EHZ: %.4f N %.4f E, %.0f m, response %s times %.1f", double(info.fLatitude),
              double(info.fLongitude), double(info.fElevation), info.szResponse, double(info.fResponseFactor));

    float g1 = 0, gLow = 0, gHigh = 0;
    rc = StnGetStationResponse("MIRA 00EHZ", 1.0f, 0.0, "stations.txt", &g1);
    // The codes are collected with |=, so a failure in any one of the calls leaves rc nonzero.
    rc |= StnGetStationResponse("MIRA 00EHZ", 0.05f, 0.0, "stations.txt", &gLow);
    // 200 lies beyond the last table frequency of 100, so the last entry is used: 170 times the
    // station's factor 2.5 is 425.
    rc |= StnGetStationResponse("MIRA 00EHZ", 200.0f, 0.0, "stations.txt", &gHigh);
    ctx.Check(rc == 0 && gLow < g1 && g1 < gHigh && std::fabs(gHigh - 2.5f * 170.0f) < 0.1f,
              "geophone gains: %.3f at 0.05, %.3f at 1, %.3f at 200 (the last table entry)", double(gLow), double(g1),
              double(gHigh));
    float gZ = 0, gN = 0;
    rc = StnGetStationResponse("PORT 00BHZ", 0.1f, 0.0, "stations.txt", &gZ);
    rc |= StnGetStationResponse("PORT 00BHN", 0.1f, 0.0, "stations.txt", &gN);
    // 0.1 is well above the natural frequency of 1/120, so the gain is close to the flat 1500.
    // Both channels have the same table and the factor 1.0, which allows an exact comparison.
    ctx.Check(rc == 0 && gZ == gN && gZ > 1400.0f, "broadband Z and N share sts2.rsp, read once: %.1f at 0.1", double(gZ));

    ctx.Say("a channel the file does not list is a warning:");
    // Flushing before and after the call keeps the warning between the two lines of the demo when
    // the output is buffered.
    std::fflush(stdout);
    rc = StnGetStationResponse("XXXX 00BHZ", 1.0f, 0.0, "stations.txt", &g1);
    std::fflush(stdout);
    ctx.Check(rc != 0, "the lookup fails (status %u)", rc);
}

void Maps(Context& ctx)
{
    ULONG ulBytes0 = 0, ulBlocks0 = 0;
    // Measured before the first map exists; the last check compares with it.
    MemQueryStatus(&ulBytes0, &ulBlocks0);

    // An island with its coast, a lake, a border, a river and towns, in the ASCII form.
    std::string ascii = ctx.PathOf("island.txt"), compiled = ctx.PathOf("island.map");
    {
        std::ofstream out(ascii);
        // Writes one feature: a header with its codes, the number of points and the quoted name,
        // then one point per line with the latitude first. The count is taken from the vector, so
        // it cannot disagree with the points that follow.
        auto feature = [&out](int type, int level, int symbol, int colour, const char* name,
                              const std::vector<std::pair<double, double>>& pts) {
            out << "M " << type << ' ' << level << ' ' << symbol << ' ' << colour << ' ' << pts.size() << " \""
                << name << "\"\n";
            for (const auto& [lat, lon] : pts) out << "  " << lat << ' ' << lon << '\n';
            out << '\n';
        };
        std::vector<std::pair<double, double>> coast, lake;
        // Running to 36 inclusive gives 37 points, the last one back at the first, so the outlines
        // close. The radius swings three times between 0.82 and 1.18 to give the coast its bays.
        for (int k = 0; k <= 36; ++k) {
            double a = 2 * M_PI * k / 36, r = 1.0 + 0.18 * std::sin(3 * a);
            coast.emplace_back(46.5 + 0.55 * r * std::sin(a), 8.0 + 0.9 * r * std::cos(a));
            lake.emplace_back(46.55 + 0.08 * std::sin(a), 8.35 + 0.12 * std::cos(a));
        }
        feature(1, 1, 0, 1, "Isle of Qel", coast);
        feature(3, 2, 0, 9, "Lake Mira", lake);
        feature(2, 2, 0, 4, "District border", {{46.05, 7.7}, {46.3, 7.85}, {46.5, 7.8}, {46.75, 8.05}});
        feature(4, 3, 0, 9, "River Aun", {{46.55, 8.23}, {46.5, 8.1}, {46.42, 7.95}, {46.33, 7.7}});
        feature(0, 1, 3, 2, "Portqel", {{46.31, 7.36}});
        feature(0, 2, 2, 2, "Mirabad", {{46.66, 8.22}});
        feature(0, 4, 8, 2, "", {{47.08, 8.3}});
    }
    MAP* pmap = MapNewMap(nullptr);
    if (!ctx.Check(pmap && MapReadFile(pmap, ascii.c_str()) == 0, "read the ASCII map %s", ascii.c_str())) return;
    int cFeatures = 0, cPoints = 0;
    for (MAPFEATURE* pmf = pmap->pmfFirst; pmf; pmf = pmf->pmfNext) {
        ++cFeatures;
        cPoints += int(pmf->ulPoints);
    }
    // A reference into pmap, valid only until the map is released at the end.
    const COORDBOX& cob = pmap->cobExtent;
    // The points add up as 37 for the coast, 37 for the lake, 4 each for the border and the river
    // and 1 for each of the three towns: 85.
    ctx.Check(cFeatures == 7 && cPoints == 85, "%d features, %d points, extent %.3f..%.3f N, %.3f..%.3f E", cFeatures,
              cPoints, double(cob.fMinLatitude), double(cob.fMaxLatitude), double(cob.fMinLongitude),
              double(cob.fMaxLongitude));
    ctx.Check(pmap->pmfLast && std::strcmp(pmap->pmfLast->pszName, "None") == 0, "an unnamed town is called %s",
              pmap->pmfLast ? pmap->pmfLast->pszName.get() : "(none)");

    // Compiled form: the same map always gives the same bytes, and reads back unchanged.
    std::string again = ctx.PathOf("island-again.map");
    // A plain | and not ||, so the second file is written whatever the first call answers, and
    // either failure shows in rc.
    ULONG rc = MapWriteFile(pmap, compiled.c_str(), FALSE) | MapWriteFile(pmap, again.c_str(), FALSE);
    ctx.Check(rc == 0 && ReadAll(compiled) == ReadAll(again), "compiled %s (%zu bytes), written twice alike",
              compiled.c_str(), ReadAll(compiled).size());
    MAP* pmap2 = MapNewMap(nullptr);
    bool same = pmap2 && MapReadFile(pmap2, compiled.c_str()) == 0;
    MAPFEATURE* a = pmap->pmfFirst;
    MAPFEATURE* b = same ? pmap2->pmfFirst.get() : nullptr;
    // The point counts are compared first, so memcmp runs over blocks of equal length; a point
    // takes 8 bytes. The loop ends as soon as one of the lists does.
    for (; same && a && b; a = a->pmfNext, b = b->pmfNext)
        same = a->ulPoints == b->ulPoints && std::strcmp(a->pszName, b->pszName) == 0 &&
               std::memcmp(a->pmpPoints.get(), b->pmpPoints.get(), 8 * a->ulPoints) == 0;
    // Both lists must have ended together, otherwise one map has features that the other lacks.
    same = same && !a && !b;
    ctx.Check(same, "read back: the same features, names and points");
    std::string text = ctx.PathOf("island-again.txt");
    ctx.Check(MapWriteFile(pmap2, text.c_str(), TRUE) == 0, "and written again as ASCII: %s", text.c_str());

    ctx.Say("a compiled map cut short is reported:");
    std::string cut = ctx.PathOf("island-cut.map");
    // The points alone take 85 times 8 = 680 bytes, so 200 bytes are certain to be an incomplete
    // map.
    std::ofstream(cut, std::ios::binary) << ReadAll(compiled).substr(0, 200);
    MAP* pmap3 = MapNewMap(nullptr);
    std::fflush(stdout);
    // A map that could not be created counts as 0, which fails the check below before it uses the
    // null pointer.
    rc = pmap3 ? MapReadFile(pmap3, cut.c_str()) : 0;
    std::fflush(stdout);
    ctx.Check(rc != 0 && pmap3->pszFileName.get() == nullptr, "the read fails (status %u)", rc);

    // Replacing a map releases everything it held.
    for (MAP* p : {pmap, pmap2, pmap3}) {
        // Handing in the old map makes MapNewMap release its contents and return an empty one.
        // What that still holds, its view box, is freed by hand, before the map through which it
        // is reached.
        MAP* pmapFresh = MapNewMap(p);
        if (pmapFresh) {
            MemFreeMem_(pmapFresh->pcobView);
            MemFreeMem_(pmapFresh);
        }
    }
    ULONG ulBytes = 0, ulBlocks = 0;
    MemQueryStatus(&ulBytes, &ulBlocks);
    // Bytes and blocks must both be back at the level of the start, with the three maps and the
    // one from the failed read included.
    ctx.Check(ulBytes == ulBytes0 && ulBlocks == ulBlocks0, "all map memory released (%u blocks live)", ulBlocks);
}

}  // namespace

QEL_DEMO_STEP(660, "stations", "station file and response tables: a channel's position and gain", Stations);
QEL_DEMO_STEP(670, "maps", "base map: ASCII and compiled forms", Maps);
