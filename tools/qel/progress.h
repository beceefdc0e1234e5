// A progress line on standard error for long operations: shown only when standard error is a
// terminal (and the settings allow it), redrawn at most a few times a second, erased at the end.
#pragma once
#include <cstdint>
#include <string>

namespace qeltool {

class Progress {
public:
    // total 0: the amount is not known in advance; only the count so far is shown. An
    // operation that prints a line per item on standard output passes fLinesOut: its progress
    // stays off when that output goes to the same terminal.
    Progress(std::string what, uint64_t total, bool fLinesOut = false);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(uint64_t done);
    // Erases the line (also done by the destructor).
    void Finish();
    bool Shown() const { return enabled_; }

private:
    void Draw(uint64_t done);
    std::string what_;
    uint64_t total_;
    bool enabled_;
    bool drawn_ = false;
    double last_ = 0.0;
};

}  // namespace qeltool
