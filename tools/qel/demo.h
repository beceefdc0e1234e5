// The steps of `qel demo`. Each demo_<x>.cpp registers its steps with QEL_DEMO_STEP; the demo
// runs them in the order of their numbers (then names) in one directory that they may fill.
// The base library's steps (100..199) start the library up; after them reports go to standard
// output (ERRTYPE_PRINT), so later steps' reports are seen.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace qeltool::demo {

class Context {
public:
    explicit Context(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // The demo's directory (absolute); steps put their files here.
    const std::filesystem::path& Dir() const { return dir_; }
    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

    // Prints "  ok   what" or "  FAIL what" and counts failures. Returns ok.
    bool Check(bool ok, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    // Prints an indented line of explanation.
    void Say(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    int Failures() const { return failures_; }

private:
    std::filesystem::path dir_;
    int failures_ = 0;
};

struct Step {
    int order;          // steps run by ascending order; the base library's use 100..199
    const char* name;   // short identifier: "time"
    const char* title;  // one line shown before the step runs
    void (*run)(Context& ctx);
};

std::vector<Step>& Steps();

struct StepRegistrar {
    explicit StepRegistrar(const Step& s) { Steps().push_back(s); }
};

// Makes a directory the current one for its lifetime (for sinks that write there).
class InDir {
public:
    explicit InDir(const std::filesystem::path& dir);
    ~InDir();
    bool ok() const { return ok_; }

private:
    std::filesystem::path old_;
    bool ok_ = false;
};

}  // namespace qeltool::demo

#define QEL_DEMO_CAT2(a, b) a##b
#define QEL_DEMO_CAT(a, b) QEL_DEMO_CAT2(a, b)
#define QEL_DEMO_STEP(...) \
    static ::qeltool::demo::StepRegistrar QEL_DEMO_CAT(qelDemoStep_, __LINE__){::qeltool::demo::Step{__VA_ARGS__}}
