// The qel tool's subcommand registry. Each subcommand lives in its own cmd_<name>.cpp and
// registers itself with QEL_COMMAND; main() dispatches on the first argument.
//
// The rules every command follows have one helper each:
//   options.h   reading options and operands (unknown options, "--", values);
//   files.h     "-" for the standard streams, refusing files that are not regular, outputs
//               made under a temporary name and renamed when whole, same-file checks;
//   status.h    the words for the libraries' status numbers, -q and --verbose;
//   timearg.h   reading and printing times;
//   info.h      the one verdict on a file and its summary (text and --json).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace qeltool {

enum Exit { kOk = 0, kFail = 1, kUsage = 2 };

struct Command {
    const char* name;     // "time"
    const char* summary;  // one line for `qel help`
    const char* usage;    // full text for `qel help time` and `qel time --help`
    int (*run)(int argc, char** argv);  // argv[0] is the subcommand's name
    bool ownHelp = false;  // the command answers -h/--help itself (commands with sub-formats)
};

std::vector<Command>& Commands();

struct Registrar {
    explicit Registrar(const Command& c) { Commands().push_back(c); }
};

// Prints "qel NAME: message" on standard error and returns kFail (or the given code).
int Fail(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int Usage(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// True when argv holds -h or --help before any "--".
bool WantsHelp(int argc, char** argv);

}  // namespace qeltool

#define QEL_CAT2(a, b) a##b
#define QEL_CAT(a, b) QEL_CAT2(a, b)
#define QEL_COMMAND(...) static ::qeltool::Registrar QEL_CAT(qelCommand_, __LINE__){::qeltool::Command{__VA_ARGS__}}
