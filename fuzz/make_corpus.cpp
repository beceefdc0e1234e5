// Writes the seed corpus of every fuzz target: small, valid inputs made by the libraries' own
// writers, each with the prefix bytes its target reads first.
//
//   make_corpus <output directory>     (normally fuzz/corpus; one directory per target)
#include "fuzz/settings.h"
#include "tests/support/pick_fixture.h"
#include "tests/support/rbf_fixture.h"
#include "tests/support/scratch_dir.h"

#include <qelacq.h>

#include <sys/stat.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Both paths are set in main before the first generator runs. Seeds go below gOut; gScratch holds
// the files that the libraries write by path and that are then read back as bytes.
std::string gOut;
std::string gScratch;

// Does not return, so callers go on without a check of their own. std::exit runs no destructors of
// automatic objects: the ScratchDir in main is not destroyed on this way out.
void Fail(const char* what)
{
    std::fprintf(stderr, "make_corpus: %s\n", what);
    std::exit(1);
}

// The result of mkdir is ignored because the directory already exists from a target's second seed
// on; a real failure shows when the seed is written. mkdir makes one level only, so gOut must
// exist by then.
void Seed(const char* target, const char* name, const Bytes& b)
{
    std::string dir = gOut + "/" + target;
    mkdir(dir.c_str(), 0755);
    if (!qeltest::WriteBytes(dir + "/" + name, b)) Fail("cannot write a seed");
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Takes the prefix by value and appends to that copy, so a caller's prefix or file bytes stay as
// they were and can serve several seeds.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An empty result ends the run, so a writer that produced nothing cannot leave a seed made of
// prefix bytes alone.
Bytes FileBytes(const std::string& path)
{
    Bytes b = qeltest::ReadBytes(path);
    if (b.empty()) Fail(("empty file " + path).c_str());
    return b;
}

// Appends the low byte first by shifting, whatever the host's order: 1002 (0x3EA) becomes EA 03 00
// 00. The inipack target puts its descriptor length together from bytes 1-4 in the same way.
void Le32(Bytes& b, ULONG v)
{
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void FreeYFile(YFILE* pyf) { YflFree(pyf); }

// ----- tagged records, Y-files --------------------------------------------------------------

void Tags()
{
    std::string path = gScratch + "/tags";
    FILE* pf = std::fopen(path.c_str(), "wb");
    const char abData[] = "payload of the record";
    // sizeof counts the terminating zero, so this payload is 22 bytes long.
    TagWriteRecord(pf, 1, sizeof abData, 0, 0, abData);
    TagWriteRecord(pf, 5, 8, 3, 4, "12345678");
    TagWriteRecord(pf, 44, 4, 99, 0, "tail");
    std::fclose(pf);
    // The single prefix byte repeats a number given to TagWriteRecord as its second argument: 5 is
    // the second record, 44 the third, and 1, used further down, the first.
    Seed("tag", "three-records", Cat(Bytes{5}, FileBytes(path)));
    Seed("tag", "wanted-44", Cat(Bytes{44}, FileBytes(path)));
    // The same records in the other byte order: swap each tag's numbers by hand.
    Bytes b = FileBytes(path);
    // Steps from tag to tag: 16 bytes of tag, then cb bytes of payload, which stay untouched. The
    // first record has cb 22, so the second tag is at 38. The condition asks for a whole tag,
    // which ends the loop at the end of the file.
    for (size_t at = 0; at + 16 <= b.size();) {
        // The length has to be read before the swaps below, which reverse these same four bytes.
        ULONG cb = ULONG(b[at + 4]) | ULONG(b[at + 5]) << 8 | ULONG(b[at + 6]) << 16 | ULONG(b[at + 7]) << 24;
        // Byte 0 is the order mark and flips between 'I' and 'M'. Bytes 2-3 are swapped as one
        // 16-bit number, bytes 4-15 as three 32-bit ones.
        b[at] = b[at] == 'I' ? 'M' : 'I';
        std::swap(b[at + 2], b[at + 3]);
        for (size_t w = 4; w < 16; w += 4) {
            // Exchanging the outer pair and then the inner pair reverses the word: 16 00 00 00
            // becomes 00 00 00 16.
            std::swap(b[at + w], b[at + w + 3]);
            std::swap(b[at + w + 1], b[at + w + 2]);
        }
        at += 16 + cb;
    }
    Seed("tag", "other-order", Cat(Bytes{1}, b));
}

void YFiles()
{
    YFILE yf;
    qeltest::MakeYFile(&yf, true);
    const ULONG cSamples = 24;
    LONG* pl = static_cast<LONG*>(MemAllocMem(cSamples * 4));
    // Runs from -7000 to 16000, so both signs occur. The product is unsigned and is converted
    // before the subtraction, which would otherwise wrap for the first seven samples.
    for (ULONG i = 0; i < cSamples; ++i) pl[i] = LONG(i * 1000) - 7000;
    yf.Data = pl;
    // The count belongs to the buffer set just above: 24 samples of 4 bytes each. Change both
    // together.
    yf.SeriesInfo->NumberSamples = cSamples;
    std::string path = gScratch + "/int.y";
    if (YflOpenWriteFilePart(path.c_str(), &yf, YFL_INT | YFL_INTDATA)) Fail("Y-file write");
    // One file serves three seeds that differ only in the three prefix bytes, the first of which
    // holds the YFL_ flags.
    Seed("yfile", "int-all", Cat(Bytes{YFL_INT | YFL_INTDATA, 0, 0}, FileBytes(path)));
    Seed("yfile", "int-skip", Cat(Bytes{YFL_INT | YFL_INTDATA, 3, 5}, FileBytes(path)));
    Seed("yfile", "int-header-only", Cat(Bytes{YFL_INT, 0, 0}, FileBytes(path)));
    path = gScratch + "/headerless.y";
    if (YflOpenWriteFilePart(path.c_str(), &yf, YFL_HEADERLESS)) Fail("Y-file write");
    Seed("yfile", "headerless", Cat(Bytes{YFL_HEADERLESS, 0, 0}, FileBytes(path)));
    FreeYFile(&yf);

    // Steim kind: one 4096-byte record is more than a seed should be, so the record is cut;
    // the reader must refuse it cleanly.
    qeltest::MakeYFile(&yf, false);
    BYTE* pbSteim = static_cast<BYTE*>(MemAllocMem(YFL_STEIM_RECORD));
    // The factor 7 is odd, so the truncated products run through all 256 byte values before the
    // pattern repeats.
    for (ULONG i = 0; i < YFL_STEIM_RECORD; ++i) pbSteim[i] = BYTE(i * 7);
    yf.Data = pbSteim;
    yf.SeriesInfo->NumberSamples = 1;
    path = gScratch + "/steim.y";
    if (YflOpenWriteFilePart(path.c_str(), &yf, YFL_STEIM | YFL_STEIMDATA)) Fail("Y-file write");
    Bytes b = FileBytes(path);
    // Keeps 64 bytes of the last record's length and drops the rest, 4032 bytes. The arithmetic is
    // unsigned, so the file must be at least that long.
    b.resize(b.size() - YFL_STEIM_RECORD + 64);
    Seed("yfile", "steim-cut", Cat(Bytes{YFL_STEIM | YFL_STEIMDATA, 0, 0}, b));
    FreeYFile(&yf);
}

// ----- compression, X-blocks ----------------------------------------------------------------

void Compressed()
{
    // Forty phrases of 29 bytes that differ in one digit, then 200 equal characters: 1360 bytes
    // with both long repeats and a plain run.
    std::string text;
    for (int i = 0; i < 40; ++i) text += "station ABC.00.BHZ sample " + std::to_string(i % 7) + "; ";
    text += std::string(200, 'x');
    std::vector<const BYTE*> hash(CMP_HASH_ENTRIES, nullptr);
    // The compressor is told the size of the hash table but not that of out. The buffer therefore
    // gets the size of the input and is cut to cbOut afterwards.
    Bytes out(text.size());
    ULONG cbOut = 0;
    if (CmpCompressBuffer(text.data(), ULONG(text.size()), hash.data(), CMP_HASH_ENTRIES, out.data(), &cbOut) !=
        CMP_OK)
        Fail("compression");
    out.resize(cbOut);
    const ULONG cb = ULONG(text.size());
    // The prefix is the size of the uncompressed text, low byte first: 1360 is 0x550, so 50 05.
    // Two bytes hold it only while the text stays below 65536 bytes.
    Seed("compress", "text", Cat(Bytes{uint8_t(cb), uint8_t(cb >> 8)}, out));
    // The same compressed bytes with a stated size of 100, far less than the 1360 they expand to.
    Seed("compress", "text-short-room", Cat(Bytes{100, 0}, out));
}

void XBlocks()
{
    // Frame 0: X0, Xn and 13 data words; frame 1 a few more. Codes 1, 2 and 3 each appear.
    Bytes b(XBL_BLOCK_BYTES, 0);
    // Stores a word high byte first, at word w of a 64-byte frame: word 1 of frame 1 begins 68
    // bytes after the header.
    auto word = [&](int frame, int w, ULONG v) {
        uint8_t* p = &b[XBL_HEADER_BYTES + 64 * frame + 4 * w];
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
    };
    // Adds the 2-bit code for data word pos to word 0 of its frame, counting from the top bits.
    // Codes 1, 2 and 3 at positions 3, 4 and 5 of frame 0 give 0x01B00000. Codes are ORed in, so a
    // position may be set only once.
    auto code = [&](int frame, int pos, ULONG c) {
        uint8_t* p = &b[XBL_HEADER_BYTES + 64 * frame];
        ULONG w = ULONG(p[0]) << 24 | ULONG(p[1]) << 16 | ULONG(p[2]) << 8 | p[3];
        w |= c << (30 - 2 * pos);
        word(frame, 0, w);
    };
    LONG x = 1000;
    word(0, 1, ULONG(x));
    bool first = true;
    // Follows the sample value that a decoder should reach. The very first difference is skipped
    // because X0 is already the first sample. The lists passed in repeat the packed words by hand
    // and must change with them.
    auto diffs = [&](const std::vector<LONG>& d) {
        for (LONG v : d) {
            if (first) { first = false; continue; }
            x += v;
        }
    };
    word(0, 3, 0x01FF0203);  // code 1: 1, -1, 2, 3
    code(0, 3, 1);
    diffs({1, -1, 2, 3});
    word(0, 4, 0x0010FFF0);  // code 2: 16, -16
    code(0, 4, 2);
    diffs({16, -16});
    word(0, 5, 0x00000100);  // code 3: 256
    code(0, 5, 3);
    diffs({256});
    // Frame 1 carries no X0 and Xn, so its data starts at word 1.
    word(1, 1, 0x05050505);
    code(1, 1, 1);
    diffs({5, 5, 5, 5});
    // Xn can be written only after the last diffs call. From 1000 the values go 999, 1001, 1004,
    // 1020, 1004, 1260 and, after four steps of 5, 1280.
    word(0, 2, ULONG(x));
    // The cut has to lie beyond the last word written, which ends XBL_HEADER_BYTES + 72 bytes into
    // the block.
    Bytes hdr(b.begin(), b.begin() + 160);  // a cut block: the rest reads as zeros
    Seed("xblock", "three-codes", hdr);
    Bytes wrong = hdr;
    // Flips the lowest bit of Xn, the last byte of word 2 in frame 0: it now says 1281 while the
    // differences still lead to 1280.
    wrong[XBL_HEADER_BYTES + 8 + 3] ^= 1;
    Seed("xblock", "wrong-last", wrong);
}

// ----- maps -----------------------------------------------------------------------------------

void Maps()
{
    // The fifth number of an M line is the count of coordinate pairs that follow: 5, 1 and 3. The
    // first outline ends on its starting point, the second is a single point, and the third has an
    // empty name.
    const std::string ascii =
        "M 1 1 0 1 5 \"Small isle\"\n"
        "    46.500    8.963  46.580    8.992  46.658    8.964  46.732    8.916\n"
        "    46.500    8.963\n"
        "M 0 2 3 4 1 \"Town\"\n"
        "    46.600    8.900\n"
        "M 2 3 0 2 3 \"\"\n"
        "    46.000    8.000  46.100    8.100  46.200    8.000\n";
    Seed("map", "ascii", Text(ascii));
    std::string path = gScratch + "/small.map";
    qeltest::WriteBytes(path, Text(ascii));
    MAP* pmap = MapNewMap(nullptr);
    if (MapReadFile(pmap, path.c_str()) != 0 || !pmap->pmfFirst) Fail("map read");
    std::string cmp = gScratch + "/small.cmp";
    if (MapWriteFile(pmap, cmp.c_str(), FALSE) != 0) Fail("map write");
    Seed("map", "compiled", FileBytes(cmp));
    Bytes swapped = FileBytes(cmp);  // the magic word alone in the other order: read as such
    // The first half of the compiled file, with its bytes unchanged.
    Seed("map", "compiled-cut", Bytes(swapped.begin(), swapped.begin() + swapped.size() / 2));
    MAP* pmapEmpty = MapNewMap(pmap);
    // The view is reached through the map, so it has to be freed before the map itself.
    MemFreeMem_(pmapEmpty->pcobView.get());
    MemFreeMem_(pmapEmpty);
}

// ----- INI files, packed descriptors ----------------------------------------------------------

void Inis()
{
    YFILE yf;
    qeltest::MakeYFile(&yf, true);
    std::string path = gScratch + "/yfile.ini";
    INIFILE* pini = IniOpen(path.c_str(), 0);
    if (!pini || IniWrite(pini, &yf, &fdscYFILE) != 0) Fail("INI write");
    IniClose(pini);
    Seed("ini", "yfile", FileBytes(path));
    FreeYFile(&yf);

    // Value-initialised, so the fields and array elements not named below, such as asShort[1], are
    // zero when written.
    qelfuzz::SETTINGS s{};
    s.fOn = 1;
    s.abBytes[0] = 7;
    s.fEnabled = 1;
    s.asShort[0] = -3;
    s.asShort[2] = 300;
    s.usPort = 0x1F90;
    s.lCount = -42;
    s.ulMask = 0xC0FFEE;
    s.fltRatio = 0.25f;
    s.dScale = 12.5;
    s.rtStart = 1.0e9 + 0.5;
    std::strcpy(s.szName, "settings");
    // memcpy rather than strcpy: the 8 and 10 characters are copied without a terminating zero,
    // and strcpy would write one byte more.
    std::memcpy(s.achCode, "ABCDEFGH", 8);
    std::memcpy(s.achId, "ABC  00BHZ", 10);
    s.usMode = 1;
    s.ulMode = 9;
    s.flVerbosity = 0xE003;
    s.ulInterval = 3725;
    // On the heap because the text is released with MemFreeString_ and replaced for the second
    // file.
    s.pszText = MemAllocString("free text");
    s.item.lValue = 5;
    std::strcpy(s.item.szName, "item");
    LST* plst = LstNewList(0);
    for (LONG v : {1, 2}) {
        auto* pi = static_cast<qelfuzz::ITEM*>(MemAllocMem(sizeof(qelfuzz::ITEM)));
        pi->lValue = v;
        std::strcpy(pi->szName, v == 1 ? "one" : "two");
        LstInsert(plst, pi, LST_AT_END);
    }
    s.plstItems = plst;
    LST* plstN = LstNewList(0);
    for (LONG v : {10, 20, 30}) {
        LONG* pv = static_cast<LONG*>(MemAllocMem(sizeof(LONG)));
        *pv = v;
        LstInsert(plstN, pv, LST_AT_END);
    }
    s.plstNumbers = plstN;
    // plstW stays in use after s.plstWords takes the pointer. Both name the same list, so the
    // later inserts through plstW also change what s writes.
    LST* plstW = LstNewList(0);
    LstInsert(plstW, MemAllocString("alpha"), LST_AT_END);
    LstInsert(plstW, MemAllocString("beta"), LST_AT_END);
    s.plstWords = plstW;
    auto* pe = static_cast<qelfuzz::ITEM*>(MemAllocMem(sizeof(qelfuzz::ITEM)));
    pe->lValue = 77;
    std::strcpy(pe->szName, "extra");
    s.pitem = pe;
    path = gScratch + "/settings.ini";
    pini = IniOpen(path.c_str(), 0);
    if (!pini || IniWrite(pini, &s, &qelfuzz::fdscSETTINGS) != 0) Fail("INI write");
    IniClose(pini);
    Seed("ini", "settings", FileBytes(path));

    // The same record with the values that once went wrong: empty bare values (a mask and an
    // interval of 0), quotes inside texts, extreme doubles.
    s.flVerbosity = 0;
    s.ulInterval = 0;
    std::strcpy(s.szName, "say \"hi\"");
    // Exactly 8 characters again: a quoted A, a blank, an empty quoted part and two blanks.
    std::memcpy(s.achCode, "\"A\" \"\"  ", 8);
    MemFreeString_(s.pszText);
    s.pszText = MemAllocString("ends in a quote\"");
    s.fltRatio = -FLT_MAX;
    s.dScale = -DBL_MAX;
    // The sum is not the double nearest to 0.3 but 0.30000000000000004, which needs 17 significant
    // digits to be read back unchanged.
    s.rtStart = 0.1 + 0.2;
    LstInsert(plstW, MemAllocString("\"\" \""), LST_AT_END);
    LstInsert(plstW, MemAllocString(""), LST_AT_END);
    path = gScratch + "/settings-edges.ini";
    pini = IniOpen(path.c_str(), 0);
    if (!pini || IniWrite(pini, &s, &qelfuzz::fdscSETTINGS) != 0) Fail("INI write");
    IniClose(pini);
    Seed("ini", "settings-edges", FileBytes(path));
    // s frees nothing by itself. Each list is emptied before the list object goes, since its
    // elements can be reached only through it.
    MemFreeString_(s.pszText);
    LstDeleteAllBoth(plst);
    LstFreeList_(plst);
    LstDeleteAllBoth(plstN);
    LstFreeList_(plstN);
    LstDeleteAllBoth(plstW);
    LstFreeList_(plstW);
    MemFreeMem_(pe);

    // Hand-edited shapes: blanks after bare values, an empty value as the last key of a
    // section and of the file, quoted parts, and an earlier writer's unescaped quotes.
    Seed("ini", "hand-edited",
         Text("[ hand ]\n"
              "[ Settings ]\n"
              "  On = YES\t\n"
              "  Mode16 = fast \n"
              "  Mode32 = Auto  \r\n"
              "  Verbosity = Error|Info \n"
              "  Name = \"say \"hi\"\"\n"
              "  Code = \"ab\" \"cd\"\n"
              "  Text = \"ends \"\"\n"
              "  Ratio = 1e-45\n"
              "  Interval =\n"
              "[ Settings Item ]\n"
              "  Value = 3 \n"
              "  Name =\n"));
}

void Packed()
{
    const SDSC* apsdsc[] = {&sdscSTNPARAMETERS, &sdscSTNINFO, &sdscSERIESINFO};
    const char* names[] = {"stnparameters", "stninfo", "seriesinfo"};
    YFILE yf;
    qeltest::MakeYFile(&yf, false);
    // The three arrays run in parallel: entry i of each must concern the same record, as
    // records[i] is packed through apsdsc[i].
    const void* records[] = {yf.StnParameters.get(), yf.StnInfo.get(), yf.SeriesInfo.get()};
    for (int i = 0; i < 3; ++i) {
        const FDSC fdsc = QEL_FDSC(0, "Record", 0, FT_STRUCT, 1, nullptr, apsdsc[i]);
        ULONG cbDesc = 0;
        // Sizing comes first because IniPackFdsc is given no buffer length; it relies on desc
        // having the size computed here. The data below follows the same two steps.
        IniSizeofFdsc(&fdsc, &cbDesc);
        Bytes desc(cbDesc, 0);
        if (IniPackFdsc(&fdsc, desc.data()) != 0) Fail("descriptor packing");
        ULONG cbData = 0;
        IniSizeofData(&fdsc, records[i], &cbData);
        Bytes data(cbData, 0);
        if (IniPackData(&fdsc, records[i], data.data()) != 0) Fail("data packing");
        // Byte 0 is 0: received mode, no swapping. Then come the length of the descriptor part,
        // the descriptors and the data, the order in which the target takes them apart.
        Bytes b{0};
        Le32(b, ULONG(desc.size()));
        Seed("inipack", names[i], Cat(Cat(b, desc), data));
    }
    // An enum and a dotted field, with their sub-descriptors.
    const FDSC fdsc = QEL_FDSC(0, "Settings", 0, FT_STRUCT, 1, nullptr, &qelfuzz::sdscITEM);
    ULONG cbDesc = 0;
    IniSizeofFdsc(&fdsc, &cbDesc);
    Bytes desc(cbDesc, 0);
    IniPackFdsc(&fdsc, desc.data());
    // Received mode with the swap bit set; sixteen equal bytes serve as the data.
    Bytes b{1};
    Le32(b, ULONG(desc.size()));
    Seed("inipack", "item-swapped", Cat(Cat(b, desc), Bytes(16, 0x41)));
    FreeYFile(&yf);
    // Recipes of native trees (bit 1 of the first byte): the target reads every byte as a choice,
    // so plain patterns already give a top-level structure, enumerations, self references and
    // the deep chain.
    Bytes zeros{2};
    // One mode byte and 256 recipe bytes. With zeros each choice takes the first entry of its
    // table: one pool structure without fields, and a nameless FT_STRUCT on top with count 0.
    zeros.resize(257, 0);
    Seed("inipack", "native-zeros", zeros);
    Bytes ramp{3};
    // 37 is odd, so the 256 recipe bytes take each value once, starting 11, 48, 85, 122. The mode
    // byte 3 asks for a native tree and swapping.
    for (int i = 0; i < 256; ++i) ramp.push_back(uint8_t(i * 37 + 11));
    Seed("inipack", "native-ramp-swapped", ramp);
    Bytes ones{2};
    // A field-count byte of 0xFF takes the target's special branch for 61 fields. Once these 256
    // bytes are used up the recipe reads as zeros.
    ones.resize(257, 0xFF);
    Seed("inipack", "native-ones", ones);
}

// ----- text parser, command lines, station files ----------------------------------------------

void ParseSeeds()
{
    // Lays a seed out as flags, delimiter choice, script, text. The script is copied by its
    // length, so the zero that ends it is kept as an operation.
    auto seed = [](const char* name, uint8_t fl, uint8_t delim, const std::string& script, const std::string& text) {
        Bytes b{fl, delim};
        b.insert(b.end(), script.begin(), script.end());
        Seed("parse", name, Cat(b, Text(text)));
    };
    // Script bytes: op = byte % 20, argument in the top bits.
    const std::string script{4, 8, 9, 10, 11, 12, 13, 14, 34, 46, 5, 7, 15, 16, 17, 0};
    // The three seeds share one script and differ in comment style, delimiter choice and text, so
    // the same operations meet different input.
    seed("c-comments", PRS_COMMENT_C, 0, script,
         "begin // a comment\nstation = 12 /* block\n comment */ phase S 0x1F 3.25\n"
         "event 1997-03-15_12:30:45.5 end\n( 42 ) ABC.00.BHZ\n");
    seed("hash-markers", PRS_COMMENT_HASH | PRS_MARKERS, 2, script,
         "# 10 \"other.txt\"\nkey = 7 , 8 , ff\n# comment\nrem not a comment here\nlast: line\n");
    seed("rem-case", PRS_COMMENT_REM | PRS_CASE, 3, script, "REM gone\nBegin Station 5\n  word,word;word\n");
}

void CmdSeeds()
{
    // Joins the words with a zero byte between them and none after the last: "in", "-v" becomes i
    // n 0 - v. A word therefore cannot contain a zero itself.
    auto seed = [](const char* name, std::vector<std::string> words) {
        Bytes b;
        for (size_t i = 0; i < words.size(); ++i) {
            if (i) b.push_back(0);
            b.insert(b.end(), words[i].begin(), words[i].end());
        }
        Seed("cmdline", name, b);
    };
    seed("positional", {"input.dat", "12", "80"});
    seed("switches", {"in", "-v", "-o", "out.txt", "-x", "100", "2.5", "-u", "ff", "0.5", "-c", "q"});
    seed("list", {"in", "-l", "a", "b", "c", "-a"});
    seed("help", {"-h", "full"});
    seed("group-clash", {"in", "-a", "-b", "-f", "yes"});
}

void StationSeeds()
{
    // Columns: code 1-10, latitude 12-19, longitude 21-29, elevation 31-37, response 39-46,
    // factor 48-54, eight values, an integer from column 125.
    std::string line(130, ' ');
    // Offsets count from 0, so column n is offset n - 1. Each length equals that of its text; any
    // other would shift all later columns.
    line.replace(0, 10, "ABC  00BHZ");
    line.replace(11, 7, "47.1234");
    line.replace(20, 8, "-8.54321");
    line.replace(30, 5, "0.512");
    line.replace(38, 4, "STS2");
    line.replace(47, 6, "1.2500");
    // Eight values of 4 characters, 9 columns apart: they start in columns 56 to 119, and the last
    // ends in column 122, before the integer.
    for (int i = 0; i < 8; ++i) line.replace(55 + 9 * i, 4, std::to_string(i + 1) + ".50");
    line.replace(124, 3, "317");
    std::string other = line;
    other.replace(0, 10, "XYZ  10HHN");
    // Padded to the 4 characters it replaces, which keeps the later columns in place.
    other.replace(38, 4, "L4C ");
    // The other station comes first, so a search for ABC has to pass over a line that does not
    // match.
    std::string file = other + "\n" + line + "\n";
    std::string rsp;
    // Forty numbers from 0.5 to 10.25, eight to a line.
    for (int i = 0; i < 40; ++i) rsp += std::to_string(0.5 + i * 0.25) + (i % 8 == 7 ? "\n" : " ");
    float f = 2.0f;
    // The prefix is 14 bytes: the 10-character station code, then a float in this machine's byte
    // order.
    Bytes head(14, 0);
    std::memcpy(head.data(), "ABC  00BHZ", 10);
    std::memcpy(head.data() + 10, &f, 4);
    Bytes b = Cat(head, Text(file));
    Seed("station", "found-no-response", b);
    // A zero byte ends the station file; the response text follows it.
    b.push_back(0);
    Seed("station", "found-with-response", Cat(b, Text(rsp)));
    // Replaces only the code and leaves the float; neither line of the file begins with ZZZ.
    std::memcpy(head.data(), "ZZZ  00BHZ", 10);
    Seed("station", "not-found", Cat(head, Text(file)));
}

// ----- stores ---------------------------------------------------------------------------------

void Rbfs()
{
    YFILE yf;
    qeltest::MakeYFile(&yf, false);
    for (BOOL fKind43 : {TRUE, FALSE}) {
        std::string path = gScratch + (fKind43 ? "/k43.rbf" : "/k44.rbf");
        HRBF h = nullptr;
        // A small file: the header part, the tables and a dozen slots.
        if (RbfCreateRingBuffer(path.c_str(), 2600, 5, qeltest::kPacketSize, &yf, &h, fKind43) != 0)
            Fail("ring-buffer create");
        // Six packets stay within the dozen slots, while thirty go round more than twice. 1002 and
        // 1004 in the prefix below fall among the numbers 1000 to 1005 given to the first six.
        for (ULONG i = 0; i < (fKind43 ? 6u : 30u); ++i) RbfAddPacket(h, qeltest::MakePacket(1000 + i, i).data());
        RbfAddSohLabel(h, 2, "battery");
        RbfCloseRingBuffer(h);
        Bytes head{uint8_t(fKind43 ? 1 : 0), 0, 0};
        Le32(head, 1002);
        Le32(head, 1004);
        Seed("rbf", fKind43 ? "kind43" : "kind44-wrapped", Cat(head, FileBytes(path)));
        // The second seed reuses the prefix: bit 0 keeps the kind, bit 1 is added, and bytes 1 and
        // 2 become 4 and 3. The two numbers after them stay.
        head[0] |= 2;
        head[1] = 4;
        head[2] = 3;
        Seed("rbf", fKind43 ? "kind43-writer" : "kind44-writer-buffers", Cat(head, FileBytes(path)));
    }
    FreeYFile(&yf);
}

// Builds a block of zeros except for two times, n and n + 0.9, and the low byte of n in two
// places, so n must stay below 256 to be stored whole. The doubles are copied into integers and
// shifted out high byte first, which gives the same bytes on any host: 1.0 starts 3F F0.
Bytes XBlock(ULONG n)
{
    Bytes b(RNG_BLOCK_SIZE, 0);
    const double t0 = double(n), t1 = double(n) + 0.9;
    uint64_t u0, u1;
    std::memcpy(&u0, &t0, 8);
    std::memcpy(&u1, &t1, 8);
    for (int i = 0; i < 8; ++i) {
        b[24 + i] = uint8_t(u0 >> (56 - 8 * i));
        b[56 + i] = uint8_t(u1 >> (56 - 8 * i));
    }
    b[72 + 7] = uint8_t(n);
    b[72 + 11] = uint8_t(n);
    return b;
}

void Rings()
{
    YFILE yf;
    qeltest::MakeYFile(&yf, false);
    std::string path = gScratch + "/x.rng";
    HRNG h = nullptr;
    if (RngCreateRingBuffer(path.c_str(), 3 * (RNG_BLOCK_SIZE + 8), &yf, &h) != 0) Fail("X-block ring create");
    // The three blocks cover 0 to 0.9, 1 to 1.9 and 2 to 2.9. The window in the prefix, 0.5 to
    // 10.0, starts inside the first and ends after the last.
    for (ULONG n = 0; n < 3; ++n) RngAddXBlock(h, XBlock(n).data(), TRUE);
    RngCloseRingBuffer(h);
    Bytes win(16);
    const double t[2] = {0.5, 10.0};
    std::memcpy(win.data(), t, 16);
    Seed("ringbuff", "two-slots-wrapped", Cat(win, FileBytes(path)));
    FreeYFile(&yf);
}

void Logs()
{
    std::string path = gScratch + "/l.log";
    HLOG h = nullptr;
    // The size leaves room for ten entries of 16 bytes and 2 bytes over. Fourteen are added, so
    // the last four need slots already used.
    if (LogCreateLogBuffer(path.c_str(), 88 + 10 * 16 + 2, 0x51, "fuzzlog", 16, &h) != 0) Fail("log create");
    for (int i = 0; i < 14; ++i) {
        // LogAddEntry is given no length, so the array has the full entry size named at creation,
        // and zeroing it defines the bytes after the text.
        char e[16] = {};
        std::snprintf(e, sizeof e, "entry %d", i);
        LogAddEntry(h, e);
    }
    LogCloseLogBuffer(h);
    // The prefix is two 16-bit slot numbers, low byte first: 2 and 7. With ten slots the run from
    // 2 to 7 has 6 entries, and the run back from 7 to 2, across the end, has 10 - 7 + 2 + 1 = 6.
    Seed("logbuff", "wrapped", Cat(Bytes{2, 0, 7, 0}, FileBytes(path)));
    path = gScratch + "/l24.log";
    if (LogCreateLogBuffer(path.c_str(), 88 + 6 * 24 + 2, 1, "wide", 24, &h) != 0) Fail("log create");
    for (int i = 0; i < 3; ++i) {
        char e[24] = {};
        std::snprintf(e, sizeof e, "wide entry %d", i);
        LogAddEntry(h, e);
    }
    LogCloseLogBuffer(h);
    // Slots 1 and 0: with six slots the run from 1 to 0 wraps and takes in all six, although only
    // three entries were written.
    Seed("logbuff", "wide-entries", Cat(Bytes{1, 0, 0, 0}, FileBytes(path)));
}

// ----- pick files ----------------------------------------------------------------------------

void Picks()
{
    using namespace qeltest;
    LST* un = ListOf({MakePick(1, "S009", 1.0e9 + 3, "Pg")});
    LST* st = ListOf({MakeStation(2, "S000", true, true), MakeStation(3, "S001", false, false)});
    LST* mo = ListOf({MakeModel(4, "IASP91", 1)});
    EventShape shape;
    shape.cPicks = 2;
    shape.cSolutions = 1;
    shape.cMagnitudes = 1;
    shape.cComments = 1;
    shape.cSolutionComments = 0;
    shape.iPreferred = 0;
    LST* ev = ListOf({MakeEvent(5, "E1", 1.0e9, shape)});
    std::string path = gScratch + "/small.pik";
    if (PikWritePickFile(path.c_str(), un, st, mo, ev) != 0) Fail("pick file write");
    // The lists are needed only for the write; from here on the seeds come from the file.
    PikFreeLists(&un, &st, &mo, &ev);
    Bytes b = FileBytes(path);
    // Three seeds from one file: the five prefix bytes differ, and the last seed also passes the
    // file through OtherOrder.
    Seed("pickqel", "small", Cat(Bytes{0, 0, 0, 0, 0}, b));
    Seed("pickqel", "small-merge", Cat(Bytes{4 | 8 | 16, 0, 0, 0, 0}, b));
    Seed("pickqel", "other-order", Cat(Bytes{1 | 2 | 4, 16, 0, 0, 0}, OtherOrder(b)));
}

}  // namespace

// Returns 2 for a wrong command line, while a failure in a generator exits with 1 through Fail.
// The generators do not depend on each other and use different scratch file names, so their order
// is free.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus <output directory>\n");
        return 2;
    }
    BaseInit();
    gOut = argv[1];
    mkdir(gOut.c_str(), 0755);
    // Has to outlive all the generators: gScratch is only a copy of the path and does not keep the
    // directory.
    qeltest::ScratchDir scratch;
    if (scratch.path().empty()) Fail("no scratch directory");
    gScratch = scratch.path().string();
    Tags();
    YFiles();
    Compressed();
    XBlocks();
    Maps();
    Inis();
    Packed();
    ParseSeeds();
    CmdSeeds();
    StationSeeds();
    Rbfs();
    Rings();
    Logs();
    Picks();
    return 0;
}
