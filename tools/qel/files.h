// The files a qel command reads and writes, by one set of rules for every command:
//   - "-" is standard input or standard output wherever a file is read or written;
//   - a file that is not a regular file (a FIFO, a device, a directory) is refused before any
//     open that could wait on it;
//   - an output is made under a temporary name in its directory and renamed over the target
//     only when every write and the close have succeeded: a failed command leaves the old file
//     (or none), never a cut one;
//   - an output that is one of the command's inputs (the same device and inode, whatever the
//     names) is refused.
#pragma once
#include "qelbase.h"

#include <cstdio>
#include <string>

namespace qeltool {

// True for "-", the name of the standard streams.
bool IsStdStream(const char* path);

// The name of a file in messages: "standard input"/"standard output" for "-".
std::string ShownName(const char* path, bool fOutput = false);

// Checks a file a command reads by name: it exists and is a regular file. Never waits: a FIFO
// is refused without being opened. False with the reason ("No such file or directory",
// "not a regular file (a FIFO)").
bool CheckInputFile(const char* path, std::string* pwhy);

// Opens a file to read as a stream: "-" gives standard input; anything else must pass
// CheckInputFile and is opened without waiting. Null with the reason on failure.
FILE* OpenInputStream(const char* path, std::string* pwhy);

// A file a library reads by name. For "-" standard input is copied to a temporary file first,
// whose name Path() then gives; other names are checked with CheckInputFile.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();
    bool Open(const char* path, std::string* pwhy);
    const char* Path() const { return path_.c_str(); }

private:
    std::string path_, spool_;
};

// True when a and b are the same existing file (device and inode, so links and other
// spellings of the name count). "-" is never the same as a named file.
bool SameFile(const char* a, const char* b);

// An output file made whole or not at all. Open() makes a temporary file next to the target
// (for "-", in the temporary directory); write to Stream(), or let a library write the file
// named Path() and close it. Commit() checks that every byte reached the file, then renames it
// over the target (for "-", copies it to standard output). Without a Commit() the temporary
// file is removed and the target keeps its old content. An existing target that is a character
// device (/dev/null) is written directly.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { Abort(); }

    // fStream: open Stream() on the temporary file (else the file is only named). The
    // temporary file has the target's base name (for "-", name or "out").
    bool Open(const char* target, std::string* pwhy, bool fStream = true, const char* name = nullptr);
    FILE* Stream() const { return f_; }
    const char* Path() const { return temp_.c_str(); }
    const char* Target() const { return target_.c_str(); }
    bool Commit(std::string* pwhy);
    void Abort();

private:
    bool MakeTempFile(const std::string& dir, const std::string& base, std::string* pwhy);
    std::string target_, temp_, tempDir_;
    FILE* f_ = nullptr;
    bool fDirect_ = false, fStdout_ = false;
    unsigned mode_ = 0666;
};

// Flushes and closes a stream a command wrote, checking both; false with the reason
// ("No space left on device"). The stream is closed in every case. errHint is the errno seen
// after a writer that flushed on its own (its failure's reason is gone from the stream).
bool CloseChecked(FILE* f, std::string* pwhy, int errHint = 0);

// Opens an INI file for writing by IniOpen (errno's reason when it cannot); WriteIni writes a
// described record with IniWrite; CloseIniWriter closes it checking that every line reached
// the file (IniClose does not say). The reason of a failed write is kept across the calls.
INIFILE* OpenIniWriter(const char* path, std::string* pwhy);
void WriteIni(INIFILE* pini, const void* pvData, const FDSC* pfdsc);
bool CloseIniWriter(INIFILE* pini, std::string* pwhy);

// Flushes standard output and checks that everything written to it arrived; false with the
// reason. main() calls it after every command.
bool FinishStdout(std::string* pwhy);

}  // namespace qeltool
