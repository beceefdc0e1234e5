// The viewer's demo window photographed with --screenshot.
#include "qelpm.h"
#include "support/gui.h"
#include "support/scratch_dir.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Runs the viewer through the shell and judges it by its exit code and by the PNG it leaves, whose
// size and colour counts are checked. RunView returns -1 if the shell did not exit normally, a
// value no real exit code can equal.
int RunView(const std::string& args)
{
    std::string cmd = std::string(QEL_BINARY_DIR) + "/tools/qelview " + args + " >/dev/null 2>&1";
    int rc = system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(QelView, ScreenshotOfTheDemo)
{
    QEL_REQUIRE_X();
    if (!std::filesystem::exists(std::string(QEL_BINARY_DIR) + "/tools/qelview")) GTEST_SKIP() << "qelview not built";
    qeltest::ScratchDir dir;
    const std::string png = dir.File("demo.png");
    ASSERT_EQ(RunView("--screenshot " + png), 0);
    qeltest::Image img;
    ASSERT_TRUE(qeltest::ReadPng(png, &img));
    EXPECT_EQ(img.width, 640u);
    EXPECT_EQ(img.height, 420u);
    // the palette row shows every colour; the wave is red
    for (LONG c = CLR_BLUE; c <= CLR_PALEGRAY; ++c) EXPECT_GT(img.Count((unsigned long)EmuQueryRGBColor(c)), 200u) << c;
    EXPECT_GT(img.Count(0x000080), 300u);  // the dark blue title
    // Unusable arguments, such as an unknown view or a missing file name, give 2, while a picture
    // that cannot be written gives 1.
    EXPECT_EQ(RunView("nosuchview"), 2);
    EXPECT_EQ(RunView("--screenshot"), 2);
    EXPECT_EQ(RunView("--screenshot /nonexistent/dir/x.png"), 1);
    EXPECT_EQ(RunView("--help"), 0);
}

}  // namespace
