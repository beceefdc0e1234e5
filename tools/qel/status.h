// One table of the words the tool says for the libraries' status numbers, so that every
// command reports the same failure the same way. The number itself is shown only with
// --verbose ("a read failed (truncated file?) [status 25103]").
#pragma once
#include "qelbase.h"

#include <string>

namespace qeltool {

// The text of a status of the stores, Y-files, tags, X-blocks and the base library's common
// errors, without its number: "a read failed (truncated file?)".
const char* StatusText(ULONG rc);

// The text, followed by " [status N]" when --verbose was given. notKind names the file kind a
// command expected, for the statuses "not a file of this kind" ("not an X-block ring buffer").
std::string StatusMessage(ULONG rc, const char* notKind = nullptr);

// Reports "qel COMMAND: FILE: text" for a library status and returns kFail.
int FailStatus(const char* command, const std::string& file, ULONG rc, const char* notKind = nullptr);

// Set by main() from the global options --verbose and -q/--quiet.
bool& Verbose();
bool& Quiet();

// Prints a confirmation on standard output ("ring.rbf: 150 packets added"), unless -q was
// given. Listings and summaries are never quiet.
void Note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qeltool
