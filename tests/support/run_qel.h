// Runs the built qel tool with arguments and collects its exit status and output.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct QelResult {
    int status = -1;
    std::string out, err;
};

inline std::string ShellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// How a run is started: standard input from a file (else the caller's), standard output into
// a file (e.g. /dev/full) instead of QelResult::out, and shell commands run first in the same
// shell (limits: "ulimit -f 1; ").
struct QelStreams {
    std::string in, out, shell;
};

// Runs QEL_BINARY_DIR/tools/qel with args in the directory cwd (a temporary one when empty).
inline QelResult RunQel(const std::vector<std::string>& args, const std::string& cwd = "",
                        const QelStreams& streams = {})
{
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "qelrun.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        ADD_FAILURE() << "mkdtemp failed";
        return {};
    }
    fs::path tmp = tmpl;
    std::string cmd = "cd " + ShellQuote(cwd.empty() ? tmp.string() : cwd) + " && " + streams.shell +
                      ShellQuote(QEL_BINARY_DIR "/tools/qel");
    for (const auto& a : args) cmd += " " + ShellQuote(a);
    if (!streams.in.empty()) cmd += " <" + ShellQuote(streams.in);
    cmd += " >" + ShellQuote(streams.out.empty() ? (tmp / "out").string() : streams.out) + " 2>" +
           ShellQuote((tmp / "err").string());
    int rc = std::system(cmd.c_str());
    QelResult r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    auto slurp = [](const fs::path& p) {
        std::ifstream f(p);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    r.out = slurp(tmp / "out");
    r.err = slurp(tmp / "err");
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return r;
}
