// Shared parts of the QuakeML and StationXML tests: an event graph with values in every field
// that QuakeML carries, reports caught as text, files in a scratch directory, and the external
// checkers (xmllint, Node.js with seisplotjs).
#pragma once

#include "support/pick_fixture.h"
#include "support/scratch_dir.h"

#include "include/qelio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qeltest {

// Every report made while it lives, as "<number> <text>" lines.
class Reports {
public:
    Reports()
    {
        Current() = this;
        ErrInitialize(ERRTYPE_REPORT, "TEST", &OnReport);
    }
    ~Reports() { Current() = nullptr; }
    std::string Text() const
    {
        std::string s;
        for (const auto& l : lines_) s += l + "\n";
        return s;
    }
    size_t Count() const { return lines_.size(); }

private:
    static Reports*& Current()
    {
        static Reports* p = nullptr;
        return p;
    }
    static void OnReport(ULONG, PCSZ psz)
    {
        if (Current()) Current()->lines_.emplace_back(psz ? psz : "");
    }
    std::vector<std::string> lines_;
};

// Unassociated picks and events, freed with the graph.
struct Graph {
    LST* plstUnassociated = nullptr;
    LST* plstEvents = nullptr;
    Graph() = default;
    Graph(const Graph&) = delete;
    ~Graph() { PikFreeLists(&plstUnassociated, nullptr, nullptr, &plstEvents); }
};

// An event of the fixture with the values QuakeML checks held in range: positions on the
// earth, depths within it, gaps within a circle, polarities of each kind.
inline EVENT* MakeQuakeMLEvent(uint32_t seed, const char* pszName, double t, const EventShape& sh = {})
{
    EVENT* e = MakeEvent(seed, pszName, t, sh);
    EVENTA& a = e->EventAStruct;
    a.Latitude = 46.25f;
    a.Longitude = -7.125f;
    a.Depth = 5.5f;
    int k = 0;
    for (SOLUTION* s : Items<SOLUTION>(a.Solution)) {
        s->Latitude = 46.3f + 0.1f * float(k);
        s->Longitude = 7.36f - float(k);
        s->Depth = 8.7f + float(k);
        s->MaxStationGap = USHORT(123 + k);
        s->OriginTime = t + 0.125 * (k + 1);
        ++k;
    }
    const char* const apszMotion[] = {"U", "D", "?", ""};
    int i = 0;
    for (PICK* p : Items<PICK>(a.Pick)) {
        qel::CopyField(p->PickAStruct.FirstMotion, sizeof p->PickAStruct.FirstMotion, apszMotion[i % 4]);
        p->PickAStruct.Emergence = USHORT(i % 3);
        ++i;
    }
    return e;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// An external checker is missing: a failure in CI, a skip elsewhere.
#define QEL_NEED_TOOL(have, what)                                                    \
    do {                                                                             \
        if (!(have)) {                                                               \
            if (std::getenv("CI")) FAIL() << what << " is needed in CI and missing"; \
            GTEST_SKIP() << what << " is missing";                                   \
        }                                                                            \
    } while (0)

// One line of a station file: code (station 5, location 2, channel 3), position, elevation in
// kilometres, response name and factor, in the columns the station library reads.
inline std::string StationLine(const char* pszCode10, double lat, double lon, double elevKm, const char* pszResponse,
                               double factor)
{
    char line[256];
    std::snprintf(line, sizeof line,
                  "%-10.10s %8.4f %9.4f %7.3f %-8.8s %7.3f %8.2f %8.2f %7.2f %7.2f %7.2f %8.2f %8.2f %8.2f %-3d\n",
                  pszCode10, lat, lon, elevKm, pszResponse, factor, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9);
    return line;
}

// A response file: 40 gains, gain(i) = a + b * i.
inline std::string ResponseTable(double a, double b)
{
    std::string s;
    for (int i = 0; i < 40; ++i) {
        char sz[32];
        std::snprintf(sz, sizeof sz, "%.4f%s", a + b * i, i % 5 == 4 ? "\n" : " ");
        s += sz;
    }
    return s;
}

inline bool HaveXmllint() { return std::system("xmllint --version >/dev/null 2>&1") == 0; }

// True when xmllint finds the file well formed; the reason in *pWhy otherwise.
inline bool WellFormed(const std::string& path, std::string* pWhy)
{
    const std::string err = path + ".xmllint";
    const std::string cmd = "xmllint --noout '" + path + "' 2>'" + err + "'";
    const bool ok = std::system(cmd.c_str()) == 0;
    *pWhy = ReadFile(err);
    return ok;
}

// Node.js with the pinned seisplotjs (npm ci --prefix tests/js).
inline bool HaveSeisplotjs()
{
    return std::system("node --version >/dev/null 2>&1") == 0 &&
           std::filesystem::exists(QEL_SOURCE_DIR "/tests/js/node_modules/seisplotjs/package.json");
}

// The Node.js checks run in the plain 64-bit little-endian build; the sanitizer and 32-bit
// builds test the same documents through the library's own reader and xmllint.
inline bool NodeChecksBuild()
{
#if defined(__SANITIZE_ADDRESS__) || UINTPTR_MAX == 0xFFFFFFFFu || \
    (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    return false;
#else
    return true;
#endif
}

// Runs a check script of tests/js on a document and the values it must find there; its output
// (the differences it found) goes to *pOut.
inline bool RunNodeCheck(const char* pszScript, const std::string& doc, const std::string& expected, std::string* pOut)
{
    const std::string out = doc + ".node";
    const std::string cmd = std::string("node '" QEL_SOURCE_DIR "/tests/js/") + pszScript + "' '" + doc + "' '" +
                            expected + "' >'" + out + "' 2>&1";
    const bool ok = std::system(cmd.c_str()) == 0;
    *pOut = ReadFile(out);
    return ok;
}

}  // namespace qeltest
