// qel demo: runs the registered demo steps in one directory and checks what they show.
#include "demo.h"
#include "options.h"
#include "qel.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <system_error>

namespace qeltool::demo {

// Runs registered steps in one directory and turns their checks into the exit status. Steps()
// holds the shared list; Run sorts a copy of it and gives each step the same Context, in which
// Check counts the failures and Say prints plain lines. InDir changes the working directory for a
// scope and goes back in its destructor. Run makes or tests the directory before the first step.
std::vector<Step>& Steps()
{
    // The local static is built on the first call, so code that adds a step during static
    // initialisation finds a finished vector.
    static std::vector<Step> steps;
    return steps;
}

bool Context::Check(bool ok, const char* fmt, ...)
{
    std::fputs(ok ? "  ok   " : "  FAIL ", stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    // Flushed line by line, so that the result is out before anything the next check writes by
    // another route than stdio.
    std::fflush(stdout);
    if (!ok) ++failures_;
    return ok;
}

void Context::Say(const char* fmt, ...)
{
    std::fputs("       ", stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

InDir::InDir(const std::filesystem::path& dir)
{
    std::error_code ec;
    old_ = std::filesystem::current_path(ec);
    if (ec) return;
    std::filesystem::current_path(dir, ec);
    // Set only when the change of directory worked; the destructor goes back on this flag alone.
    ok_ = !ec;
}

InDir::~InDir()
{
    std::error_code ec;
    // The overload with an error_code does not throw on a file system error, which matters in a
    // destructor.
    if (ok_) std::filesystem::current_path(old_, ec);
}

}  // namespace qeltool::demo

namespace {

const char kUsage[] =
    "usage: qel demo [DIR]\n"
    "\n"
    "Shows the libraries at work, step by step, and checks each result: start-up, error reports\n"
    "on standard output and in the daily log file, time conversions, and whatever further steps\n"
    "the libraries bring. Files are made in DIR (default ./qel-demo, created when missing).\n"
    "Exit status: 0 when every check holds, 1 when one fails or DIR cannot be used, 2 usage error.\n";

int Run(int argc, char** argv)
{
    using namespace qeltool::demo;
    const char* where = nullptr;
    qeltool::Options o("demo", argc, argv, 1);
    while (o.Next()) {
        if (!o.IsOperand()) return o.Unknown();
        if (where) return o.Error("too many arguments");
        where = o.Arg();
    }
    if (o.Failed()) return o.Status();
    std::filesystem::path dir = where ? where : "qel-demo";
    std::error_code ec;
    bool existed = std::filesystem::exists(dir, ec);
    if (!existed) {
        if (!std::filesystem::create_directories(dir, ec) || ec)
            return qeltool::Fail("demo", "%s: cannot create the directory: %s", dir.c_str(), ec.message().c_str());
    } else if (!std::filesystem::is_directory(dir, ec)) {
        return qeltool::Fail("demo", "%s: not a directory", dir.c_str());
    }
    // An absolute path stays right when a step changes the working directory.
    dir = std::filesystem::absolute(dir, ec);
    std::printf("qel demo in %s (%s)\n", dir.c_str(), existed ? "existing directory" : "created");

    std::vector<Step> steps = Steps();
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
        // Steps of equal order run by name, so the sequence does not hang on the order of
        // registration.
        return a.order != b.order ? a.order < b.order : std::strcmp(a.name, b.name) < 0;
    });
    Context ctx(dir);
    for (const Step& s : steps) {
        std::printf("\n[%s] %s\n", s.name, s.title);
        std::fflush(stdout);
        s.run(ctx);
    }
    std::printf("\n%zu steps, %s\n", steps.size(),
                ctx.Failures() == 0 ? "all checks hold" : (std::to_string(ctx.Failures()) + " checks failed").c_str());
    return ctx.Failures() == 0 ? qeltool::kOk : qeltool::kFail;
}

}  // namespace

QEL_COMMAND("demo", "show the libraries at work and check the results", kUsage, Run);
