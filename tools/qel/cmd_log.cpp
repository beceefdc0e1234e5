// qel log: a log buffer's header and its entries.
#include "files.h"
#include "info.h"
#include "options.h"
#include "qel.h"
#include "status.h"
#include "progress.h"

#include "qelacq.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <vector>

namespace {

// Shows a log buffer, a ring of equally sized entries whose header names the slots of the oldest
// and the newest one. Run parses the arguments, has the file judged to be a log buffer and then
// calls Info, which needs just the header, or Dump, which reads the entries. Dump fetches them in
// runs of consecutive slots and goes back to slot 0 at the end of the ring. Both rely on Count to
// turn the two slot numbers into a number of entries.
const char kUsage[] =
    "usage: qel log info [--json] FILE...\n"
    "       qel log dump [--limit N] FILE\n"
    "\n"
    "info  shows a log buffer's name, identification word, entry size, capacity and which\n"
    "      slots hold the oldest and newest entries.\n"
    "dump  prints the entries oldest first, each as its slot, its bytes in hexadecimal and\n"
    "      their printable characters. --limit N prints only the newest N entries.\n"
    "Exit status: 0 shown, 1 FILE missing, not a log buffer or truncated, 2 usage error.\n";

// A newest slot equal to the capacity, one past the last valid slot, marks an empty buffer.
// Otherwise both end slots are included: oldest 3 and newest 5 give 5 - 3 + 1 = 3. When the newest
// lies below the oldest the entries pass the end of the ring: with capacity 10, oldest 7 and
// newest 2 the result is 10 - 7 + 2 + 1 = 6.
ULONG Count(const LOGHEADER& h)
{
    if (h.ulNewest == h.ulCapacity) return 0;
    return h.ulNewest >= h.ulOldest ? h.ulNewest - h.ulOldest + 1 : h.ulCapacity - h.ulOldest + h.ulNewest + 1;
}

// Prints one entry in rows of 16 bytes, with the slot number on the first row and blanks of the
// same width on the others. An entry of 20 bytes takes two rows, the second with 4 bytes.
void PrintEntry(ULONG slot, const UCHAR* e, size_t cb)
{
    const size_t perLine = 16;
    for (size_t off = 0; off < cb; off += perLine) {
        if (off == 0)
            std::printf("%8u  ", slot);
        else
            std::printf("%8s  ", "");
        size_t n = cb - off < perLine ? cb - off : perLine;
        // Runs over all 16 columns even in a short row; each absent byte becomes three blanks, so
        // the text column stays aligned.
        for (size_t i = 0; i < perLine; ++i) {
            if (i < n)
                std::printf("%02x ", e[off + i]);
            else
                std::printf("   ");
        }
        std::printf(" ");
        // The bytes are unsigned, which std::isprint needs: a negative argument other than EOF is
        // undefined.
        for (size_t i = 0; i < n; ++i) std::putchar(std::isprint(e[off + i]) ? e[off + i] : '.');
        std::putchar('\n');
    }
}

// Here and in Dump, path is the file that is opened and shown is the name the user gave, used in
// the output and in messages.
int Info(const char* path, const char* shown)
{
    LOGHEADER h;
    if (ULONG rc = LogGetLogBufferHeaderInfo(path, &h)) return qeltool::FailStatus("log", qeltool::ShownName(shown), rc, "a log buffer");
    std::printf("file:        %s\n", qeltool::ShownName(shown).c_str());
    std::printf("kind:        log buffer\n");
    std::printf("name:        %s\n", h.szName);
    std::printf("ident:       0x%08x\n", h.ulIdent);
    std::printf("entry size:  %u bytes\n", h.usEntrySize);
    std::printf("capacity:    %u entries\n", h.ulCapacity);
    ULONG n = Count(h);
    if (n == 0) {
        std::printf("entries:     0 (empty)\n");
    } else {
        // The word "wrapped" is added when the entries fill every slot of the ring.
        std::printf("entries:     %u (oldest in slot %u, newest in slot %u%s)\n", n, h.ulOldest, h.ulNewest,
                    n == h.ulCapacity ? ", wrapped" : "");
    }
    return qeltool::kOk;
}

// A limit of 0 means all entries. An empty buffer prints nothing and still counts as success.
int Dump(const char* path, const char* shown, ULONG limit)
{
    LOGHEADER h;
    if (ULONG rc = LogGetLogBufferHeaderInfo(path, &h)) return qeltool::FailStatus("log", qeltool::ShownName(shown), rc, "a log buffer");
    ULONG n = Count(h);
    if (n == 0) return qeltool::kOk;
    // The skipped entries are the oldest ones. With 6 entries from slot 7 in a ring of 10 and a
    // limit of 2, skip is 4 and first is (7 + 4) % 10 = 1, so slots 1 and 2 are printed.
    ULONG skip = (limit && limit < n) ? n - limit : 0;
    ULONG first = (h.ulOldest + skip) % h.ulCapacity;
    ULONG remaining = n - skip;
    const ULONG chunk = 4096;
    // Holds the largest possible run and is reused for each, so memory use doesn't grow with the
    // log.
    std::vector<UCHAR> buf(size_t(chunk) * h.usEntrySize);
    HLOG hlog = nullptr;
    qeltool::Progress progress(std::string("reading ") + path, n - skip, true);
    while (remaining) {
        ULONG count = remaining < chunk ? remaining : chunk;
        // With capacity 10, first 7 and 6 entries left, the count is cut to 3 for slots 7 to 9;
        // the next pass starts at slot 0 with the remaining 3.
        if (first + count > h.ulCapacity) count = h.ulCapacity - first;  // runs end at the area's end
        ULONG last = first + count - 1;
        // The first read takes the path and fills in hlog; a handle that is set makes the later
        // passes go on with it.
        ULONG rc = hlog ? LogExtractLogEntriesNext(hlog, first, last, buf.data())
                        : LogExtractLogEntriesFirst(path, first, last, buf.data(), &hlog);
        if (rc) {
            // Runs read before the failure have been printed by now, so the output can be partial
            // when the status is an error.
            LogCloseLogBuffer(hlog);
            return qeltool::FailStatus("log", qeltool::ShownName(shown), rc, "a log buffer");
        }
        for (ULONG i = 0; i < count; ++i) PrintEntry(first + i, buf.data() + size_t(i) * h.usEntrySize, h.usEntrySize);
        remaining -= count;
        progress.Update(n - skip - remaining);
        // Brings first back to 0 when the run ended in the last slot.
        first = (last + 1) % h.ulCapacity;
    }
    LogCloseLogBuffer(hlog);
    progress.Finish();
    return qeltool::kOk;
}

int Run(int argc, char** argv)
{
    if (argc < 2) return qeltool::Usage("log", "missing action (info or dump)");
    const char* action = argv[1];
    ULONG limit = 0;
    bool fJson = false;
    std::vector<const char*> files;
    const char* v = nullptr;
    qeltool::Options o("log", argc, argv, 2);
    while (o.Next()) {
        if (o.IsOperand()) {
            files.push_back(o.Arg());
        } else if (o.Value("--limit", 'n', &v)) {
            char* end = nullptr;
            // A missing value leaves v null, which strtoul must not get; the placeholder 1 lets
            // the loop go on to the o.Failed() test.
            unsigned long n = v ? std::strtoul(v, &end, 10) : 1;
            // Zero is refused because Dump takes it as no limit. The minus sign is tested
            // separately since strtoul accepts it and wraps the number around to a large positive
            // one.
            if (v && (!end || *end || n == 0 || n > 0xFFFFFFFFul || v[0] == '-'))
                return o.Error("bad --limit '%s' (1 or more entries)", v);
            limit = ULONG(n);
        } else if (std::strcmp(action, "info") == 0 && o.Flag("--json", 'j')) {
            fJson = true;
        } else {
            return o.Unknown();
        }
    }
    if (o.Failed()) return o.Status();
    if (files.empty()) return qeltool::Usage("log", "missing FILE");
    // The summary function takes the whole list, so this must stay ahead of the test that allows
    // one file.
    if (fJson) return qeltool::info::PrintJsonSummaries("log", files, "log buffer");
    if (files.size() > 1) return qeltool::Usage("log", "more than one file");
    const char* path = files[0];
    qeltool::InputFile in;
    std::string why;
    // Verdict runs only if the open succeeded, and why then holds the reason of whichever step
    // failed.
    if (!in.Open(path, &why) || !qeltool::info::Verdict(in.Path(), "log buffer", &why))
        return qeltool::Fail("log", "%s: %s", qeltool::ShownName(path).c_str(), why.c_str());
    if (std::strcmp(action, "info") == 0) return Info(in.Path(), path);
    if (std::strcmp(action, "dump") == 0) return Dump(in.Path(), path, limit);
    return qeltool::Usage("log", "unknown action '%s'", action);
}

}  // namespace

QEL_COMMAND("log", "show a log buffer's header and entries", kUsage, Run);
