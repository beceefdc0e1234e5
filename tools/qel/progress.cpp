// Progress lines on a terminal.
#include "progress.h"

#include "settings.h"

#include <cstdio>
#include <time.h>
#include <unistd.h>

namespace qeltool {

static double Seconds()
{
    timespec t;
    // The monotonic clock does not jump when the system time is set, so the redraw interval stays
    // right.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

Progress::Progress(std::string what, uint64_t total, bool fLinesOut)
    : what_(std::move(what)),
      total_(total),
      enabled_(Settings().Progress && isatty(STDERR_FILENO) == 1 && !(fLinesOut && isatty(STDOUT_FILENO) == 1))
{
    if (enabled_) Draw(0);
}

Progress::~Progress() { Finish(); }

void Progress::Update(uint64_t done)
{
    if (!enabled_) return;
    double now = Seconds();
    // Redraws are at least 0.1 s apart, but the call that reaches total_ is drawn at once.
    if (now - last_ < 0.1 && done != total_) return;
    Draw(done);
}

void Progress::Draw(uint64_t done)
{
    last_ = Seconds();
    // Each form starts at column 0 with \r and ends by clearing whatever a longer earlier text
    // left.
    if (total_)
        std::fprintf(stderr, "\r%s: %llu of %llu (%u%%)\033[K", what_.c_str(), (unsigned long long)done,
                     (unsigned long long)total_, unsigned(done * 100 / total_));
    else if (done)
        std::fprintf(stderr, "\r%s: %llu\033[K", what_.c_str(), (unsigned long long)done);
    else
        std::fprintf(stderr, "\r%s ...\033[K", what_.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Finish()
{
    // The destructor calls this again after an explicit Finish(); drawn_ stops it from erasing a
    // line printed since.
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace qeltool
