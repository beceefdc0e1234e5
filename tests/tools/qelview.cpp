// qelview answers --help and --version without opening a window: with no display at all.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct ViewerRun {
    int status = -1;
    std::string out;
};

ViewerRun RunViewer(const std::string& args)
{
    const std::string exe = QEL_BINARY_DIR "/tools/qelview";
    ViewerRun r;
    // No display: a viewer that tried to open a window would fail; a stuck one ends by timeout.
    FILE* p = popen(("env -u DISPLAY timeout 20 " + exe + " " + args + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(QelView, HelpAndVersionNeedNoDisplay)
{
    if (access(QEL_BINARY_DIR "/tools/qelview", X_OK) != 0) GTEST_SKIP() << "qelview is not built";
    ViewerRun r = RunViewer("--version");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("qelview ", 0), 0u) << r.out;
    for (const char* args : {"--help", "-h", "map --help", "pick x.pik -h"}) {
        r = RunViewer(args);
        EXPECT_EQ(r.status, 0) << args << r.out;
        EXPECT_EQ(r.out.rfind("usage: qelview", 0), 0u) << r.out;
    }
    // Without these options the viewer needs the display and says so.
    r = RunViewer("");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("cannot open the X display"), std::string::npos) << r.out;
}

}  // namespace
