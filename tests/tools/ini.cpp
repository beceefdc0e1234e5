// qel ini: prints the entries of an INI file; fails on files the reader refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "support/scratch_dir.h"

namespace {

// Checks what qel ini prints and the status it returns. Qel() runs the program through a shell and
// merges the error stream into the output, so one string holds both. Status -1 means that popen
// failed or the command did not exit normally.
struct Result {
    int status;
    std::string out;
};

Result Qel(const std::string& args)
{
    std::string cmd = std::string(QEL_BINARY_DIR) + "/tools/qel " + args + " 2>&1";
    Result r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(QelIni, PrintsEntriesAndRefusesBadFiles)
{
    qeltest::ScratchDir tmp(qeltest::ScratchDir::kEnter);
    std::ofstream("good.ini") << "[ good ]\n  Top = 1\n\n[ Station 1 Database ]\n  Key = \"a b\"\n";
    Result r = Qel("ini good.ini");
    EXPECT_EQ(r.status, 0);
    // The leading [ good ] section gets no heading and is not counted, hence the 1 sections below
    // although the file has two; spaces within a section name are dropped.
    EXPECT_EQ(r.out, "  Top = 1\n[Station1Database]\n  Key = a b\n");
    r = Qel("ini --count good.ini");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1 sections, 2 keys\n");

    std::ofstream("bad.ini") << "[ bad ]\n  Key 1\n";
    r = Qel("ini bad.ini");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("bad.ini"), std::string::npos);
    EXPECT_EQ(Qel("ini missing.ini").status, 1);
    EXPECT_EQ(Qel("ini").status, 2);
    EXPECT_EQ(Qel("ini --bogus good.ini").status, 2);
}

}  // namespace
