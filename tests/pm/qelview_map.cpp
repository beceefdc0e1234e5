// The viewer's map view photographed with --screenshot: two map files drawn together.
#include "qelpm.h"
#include "support/gui.h"
#include "support/scratch_dir.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Writes small ASCII map files or has the qel tool make a demo map, runs the viewer on them in a
// separate process and counts exact colours in the resulting PNG. The files must be closed before
// RunView starts, since the viewer reads them from disk. RunView gives -1 when the shell did not
// exit normally.
int RunView(const std::string& args)
{
    std::string cmd = std::string(QEL_BINARY_DIR) + "/tools/qelview " + args + " >/dev/null 2>&1";
    int rc = system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// An outline of n points around a centre, as an ASCII map feature.
void Outline(FILE* pf, ULONG ulType, ULONG ulColour, const char* pszName, double lat0, double lon0, double r, int n)
{
    // The header announces n + 1 points because the loop below repeats the first one to close the
    // outline.
    fprintf(pf, "M %lu 1 0 %lu %d \"%s\"\n", (unsigned long)ulType, (unsigned long)ulColour, n + 1, pszName);
    for (int i = 0; i <= n; ++i) {
        // The modulo brings the last point back to angle 0 exactly: with n = 40, i = 40 gives the
        // same coordinates as i = 0.
        double a = 2 * M_PI * (i % n) / n;
        // Longitude gets twice the radius of latitude. "West", centred on 20, -60 with r = 25,
        // spans latitudes -5 to 45 and longitudes -110 to -10.
        fprintf(pf, "%8.3f %8.3f\n", lat0 + r * std::sin(a), lon0 + 2 * r * std::cos(a));
    }
}

TEST(QelViewMap, TwoFilesAreDrawnTogether)
{
    QEL_REQUIRE_X();
    if (!std::filesystem::exists(std::string(QEL_BINARY_DIR) + "/tools/qelview")) GTEST_SKIP() << "qelview not built";
    qeltest::ScratchDir dir;
    const std::string coast = dir.File("coast.txt"), towns = dir.File("towns.txt"), png = dir.File("map.png");
    FILE* pf = fopen(coast.c_str(), "w");
    ASSERT_NE(pf, nullptr);
    Outline(pf, 1, CLR_DARKGREEN, "West", 20, -60, 25, 40);
    Outline(pf, 1, CLR_DARKGREEN, "East", -10, 60, 30, 40);
    fclose(pf);
    pf = fopen(towns.c_str(), "w");
    ASSERT_NE(pf, nullptr);
    Outline(pf, 3, CLR_BLUE, "Lake", 25, -60, 5, 16);
    // Two features of one point each: the first has its coordinates on the header line, the second
    // has an empty name and its coordinates on the next line.
    fprintf(pf, "M 0 1 7 2 1 \"Port\" 0.0 0.0\nM 0 1 3 2 1 \"\"\n 40.0 100.0\n");
    fclose(pf);
    ASSERT_EQ(RunView("map " + coast + " " + towns + " --screenshot " + png), 0);
    qeltest::Image img;
    ASSERT_TRUE(qeltest::ReadPng(png, &img));
    EXPECT_EQ(img.width, 800u);
    EXPECT_GT(img.Count(0x008000), 600u);  // both coastlines
    EXPECT_GT(img.Count(0x0000FF), 60u);   // the lake of the second file
    EXPECT_GT(img.Count(0xFF0000), 40u);   // the red markers
    EXPECT_GT(img.Count(0x808080), 500u);  // grid
    // The PNG of the first run still exists here, so only the exit code can show the failure.
    EXPECT_EQ(RunView("map " + dir.File("missing.txt") + " --screenshot " + png), 1);
    EXPECT_EQ(RunView("map --bogus " + coast), 1);
}

TEST(QelViewMap, TheDemosTownsShowOnItsMap)
{
    QEL_REQUIRE_X();
    const std::string bin = std::string(QEL_BINARY_DIR) + "/tools/";
    if (!std::filesystem::exists(bin + "qelview") || !std::filesystem::exists(bin + "qel")) GTEST_SKIP() << "tools not built";
    qeltest::ScratchDir dir;
    const std::string demo = dir.File("demo"), png = dir.File("island.png");
    // The demo directory has to be generated first, because the map shown next is one of its
    // files.
    ASSERT_EQ(system((bin + "qel demo " + demo + " >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(RunView("map " + demo + "/island.map --screenshot " + png), 0);
    qeltest::Image img;
    ASSERT_TRUE(qeltest::ReadPng(png, &img));
    // the two towns' markers and names are red inside the map's frame (below the buttons)
    size_t red = 0;
    for (unsigned y = 45; y < img.height; ++y)
        for (unsigned x = 0; x < img.width; ++x) red += img.At(x, y) == 0xFF0000;
    EXPECT_GT(red, 100u);
}

}  // namespace
