// Packed descriptors and data: the packed layout, unpacking from either byte order, native
// trees built from packed buffers, malformed buffers, and dense data packing.
#include "qelbase.h"
#include "base/common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The three parts add up to 5 + 2 + 3 = 10 bytes with no terminators and an alignment of 1, which
// is why the dotted fields that use this structure are declared with a count of 10.
struct STNCODE {
    char achStation[5];
    char achLocation[2];
    char achChannel[3];
};
constinit const SDSC sdscSTNCODE = QEL_SDSC(STNCODE, 1,
    QEL_FIELD(STNCODE, achStation, 1, "Station", 0, FT_CHARS),
    QEL_FIELD(STNCODE, achLocation, 2, "Location", 0, FT_CHARS),
    QEL_FIELD(STNCODE, achChannel, 3, "Channel", 0, FT_CHARS));
// For a dotted field the count is the size of the whole code in bytes, not a number of elements.
// The sub-descriptor says how those bytes divide into parts.
constinit const FDSC fdscStnId = QEL_FDSC(0, "StnId", 0, FT_DOTTED, 10, nullptr, &sdscSTNCODE);

constinit const EDSC edscMODE = QEL_EDSC({"None", 0}, {"Slow", 1}, {"Sharp", 2});

// achPad spells out the two bytes that alignment would otherwise insert before lB, so lB sits at
// offset 4 and the size is 8.
struct INNER {
    SHORT sA;
    char achPad[2];
    LONG lB;
};
constinit const SDSC sdscINNER = QEL_SDSC(INNER, 4,
    QEL_FIELD(INNER, sA, 1, "A", 0, FT_SHORT),
    QEL_FIELD(INNER, achPad, 0, "Pad", 0x14, FT_CHARS),
    QEL_FIELD(INNER, lB, 2, "B", 0, FT_LONG, "%ld"));

// Filler members take the place of compiler padding, so the fields follow each other without
// holes. The tests depend on this: they find a field by summing sizes and compare whole records
// with memcmp.
struct REC {
    char achUpdate[8];
    SHORT sCount;
    USHORT usMode;
    LONG lValue;
    double dValue;
    char achStn[10];
    char szName[6];
    float afGain[2];
    Ptr32<void> pNext;
    BYTE b;
    char achFill[3];
    REALTIME rt;
    INNER ain[2];
    USHORT usFlag;
    char achFill2[6];
};
// A new or resized field also moves the literal offsets used below, such as byte 48 for pNext and
// the walk over the fields in the byte order test.
static_assert(sizeof(REC) == 88);
// The order of the slots matters to the tests as well as the order in memory. The malformed cases
// address slot 1 (sCount, a plain type) and slot 12 (ain, a nested structure) by number.
constinit const SDSC sdscREC = QEL_SDSC(REC, 8,
    QEL_FIELD(REC, achUpdate, 0, "Update", 0x1C, FT_CHARS),
    QEL_FIELD(REC, sCount, 1, "Count", 0, FT_SHORT),
    QEL_FIELD(REC, usMode, 2, "Mode", 0, FT_ENUM16, nullptr, &edscMODE),
    QEL_FIELD(REC, lValue, 3, "Value", 0, FT_LONG),
    QEL_FIELD(REC, dValue, 4, "Scale", 0, FT_DOUBLE, "%.3lf"),
    QEL_FIELD(REC, achStn, 5, "Stn", 0, FT_DOTTED, nullptr, &sdscSTNCODE),
    QEL_FIELD(REC, szName, 6, "Name", 0, FT_STRING),
    QEL_FIELD(REC, afGain, 7, "Gain", 0, FT_FLOAT),
    QEL_FIELD(REC, pNext, 0, "Next", 0x14, FT_PSTRUCT, nullptr, &sdscINNER),
    QEL_FIELD(REC, b, 8, "Byte", 0, FT_BYTE),
    QEL_FIELD(REC, achFill, 0, "Fill", 0x14, FT_CHARS),
    QEL_FIELD(REC, rt, 9, "Time", 0, FT_REALTIME),
    QEL_FIELD(REC, ain, 10, "Inner", 0, FT_STRUCT, nullptr, &sdscINNER),
    QEL_FIELD(REC, usFlag, 11, "Flag", 0, FT_BOOL16),
    QEL_FIELD(REC, achFill2, 0, "Fill2", 0x14, FT_CHARS));
constinit const FDSC fdscREC = QEL_FDSC(0, "Rec", 0, FT_STRUCT, 1, nullptr, &sdscREC);

// The returned buffer is longer than the tree: 64 bytes filled with 0xEE follow the size reported
// by IniSizeofFdsc. A caller that expects a refusal passes prc and checks the code itself; without
// prc a nonzero code fails the test.
std::vector<uint8_t> Pack(const FDSC* fd, ULONG* prc = nullptr)
{
    ULONG cb = 0;
    IniSizeofFdsc(fd, &cb);
    std::vector<uint8_t> buf(cb + 64, 0xEE);
    ULONG rc = IniPackFdsc(fd, buf.data());
    if (prc) *prc = rc;
    else EXPECT_EQ(rc, 0u);
    return buf;
}

// Reads in host byte order. The copy avoids an unaligned or wrongly typed access to the byte
// buffer; the caller must keep at + 4 within it.
ULONG Word(const std::vector<uint8_t>& b, size_t at)
{
    ULONG v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Stops at the first NUL, so the offset must lie on a string that is terminated inside the buffer.
std::string StrAt(const std::vector<uint8_t>& b, size_t at) { return reinterpret_cast<const char*>(b.data() + at); }

TEST(IniPackFdsc, StationCodeLayout)
{
    std::vector<uint8_t> b = Pack(&fdscStnId);
    EXPECT_EQ(Word(b, 0), 0u);               // id
    // A packed field record is seven 4-byte words, so the first string of the top record lands at
    // byte 28.
    EXPECT_EQ(Word(b, 4), 28u);              // name offset
    EXPECT_EQ(Word(b, 12), ULONG(FT_DOTTED));
    EXPECT_EQ(Word(b, 16), 10u);
    EXPECT_EQ(Word(b, 20), 0u);              // no format
    // "StnId" and its NUL take bytes 28 to 33, and the sub-descriptor has to start on a multiple
    // of 4, hence 36.
    EXPECT_EQ(Word(b, 24), 36u);             // "StnId\0" padded to 36
    EXPECT_EQ(StrAt(b, 28), "StnId");
    EXPECT_EQ(Word(b, 36), 3u);              // cFields
    EXPECT_EQ(Word(b, 40), 1u);              // cbAlign
    EXPECT_EQ(Word(b, 44), 10u);             // cbStruct
    // Names start after a full-size descriptor, whatever number of slots is in use. From there
    // "Station" takes 8 bytes, "Location" 9 and "Channel" 8, which gives the offsets 0, 8 and 17
    // and the end at 25.
    const size_t names = 36 + CB_PACKED_SDSC;
    // 36 is the descriptor, 16 its header, and 4 the name word inside the slot.
    EXPECT_EQ(Word(b, 36 + 16 + 4), names);  // slot 0 name
    EXPECT_EQ(StrAt(b, names), "Station");
    EXPECT_EQ(StrAt(b, names + 8), "Location");
    EXPECT_EQ(StrAt(b, names + 17), "Channel");
    // Slots are 28 bytes apart, and the count is the word at byte 16 of a slot.
    EXPECT_EQ(Word(b, 36 + 16 + 28 + 16), 2u);  // slot 1 count
    EXPECT_EQ(b[names + 25], 0xEE);             // nothing written after the last name
    ULONG cb = 0;
    IniSizeofFdsc(&fdscStnId, &cb);
    // The reported size is an upper bound, so it may exceed the bytes really written.
    EXPECT_GE(cb, names + 25);
}

// A packer written independently from the layout description, in the other byte order.
class ForeignPacker {
public:
    // The top record must have its space before Fdsc runs, because Fdsc writes into existing bytes
    // and appends strings and sub-descriptors behind them.
    explicit ForeignPacker(const FDSC* fd)
    {
        b_.assign(CB_PACKED_FDSC, 0);
        Fdsc(fd, 0);
    }
    const std::vector<uint8_t>& Bytes() const { return b_; }

private:
    // Stores in the order opposite to the host's, so the same test exercises swapping on either
    // kind of machine.
    void W(size_t at, ULONG v)
    {
        if (qel::HostIsBigEndian()) qel::StoreLE32(&b_[at], v);
        else qel::StoreBE32(&b_[at], v);
    }
    // Returns the offset of the copied text. Offset 0 can stand for a null string because the top
    // record occupies the start of the buffer.
    ULONG Str(const char* s)
    {
        if (!s) return 0;
        ULONG at = ULONG(b_.size());
        b_.insert(b_.end(), s, s + std::strlen(s) + 1);
        return at;
    }
    // Aligns the end of the buffer to 4 and appends n zero bytes, so slots that are not filled
    // later stay zero. Growing can move the storage, which is why this class passes offsets around
    // and not pointers.
    size_t Reserve(size_t n)
    {
        while (b_.size() % 4) b_.push_back(0);
        size_t at = b_.size();
        b_.resize(at + n, 0);
        return at;
    }
    // Writes one record at an offset that is already reserved, then appends what it refers to:
    // name, format, and sub-descriptor with its contents. This depth-first order has to match
    // IniPackFdsc exactly, since the results are compared byte for byte.
    void Fdsc(const FDSC* fd, size_t at)
    {
        W(at, fd->ulId);
        W(at + 8, fd->flFlags);
        W(at + 12, fd->ulTypeCode);
        W(at + 16, fd->cCount);
        W(at + 4, Str(fd->pszFieldName));
        W(at + 20, Str(fd->pszFormat));
        ULONG t = fd->ulTypeCode;
        // Other types with a sub-descriptor, such as the FT_PSTRUCT field pNext, keep a zero in
        // the word at 24.
        if (fd->pvSub && (t == FT_DOTTED || t == FT_STRUCT)) {
            const SDSC* s = static_cast<const SDSC*>(fd->pvSub);
            size_t sd = Reserve(CB_PACKED_SDSC);
            W(at + 24, ULONG(sd));
            W(sd, s->cFields);
            W(sd + 4, s->cbAlign);
            W(sd + 8, s->cbStruct);
            // The slots lie inside the block just reserved; the strings and nested descriptors of
            // each field go to the end of the buffer, one field after the other.
            for (ULONG i = 0; i < s->cFields; ++i) Fdsc(&s->afdsc[i], sd + 16 + 28 * i);
        } else if (fd->pvSub && (t == FT_ENUM16 || t == FT_ENUM32)) {
            const EDSC* e = static_cast<const EDSC*>(fd->pvSub);
            size_t ed = Reserve(CB_PACKED_EDSC);
            W(at + 24, ULONG(ed));
            W(ed, e->cNames);
            // All 16 values are written, used or not, and fill bytes 68 to 131. The 16 name
            // offsets before them start at byte 4, and those of unused names stay zero.
            for (int i = 0; i < 16; ++i) W(ed + 68 + 4 * i, e->aulEnumValue[i]);
            for (ULONG i = 0; i < e->cNames; ++i) W(ed + 4 + 4 * i, Str(e->apszEnumName[i]));
        }
    }
    std::vector<uint8_t> b_;
};

// a is the original and b the rebuilt tree; the sub-descriptors of a are read without a null
// check. A failed ASSERT leaves just the current call, so the remaining sibling fields are still
// compared.
void ExpectSameTree(const FDSC* a, const FDSC* b)
{
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    SCOPED_TRACE(a->pszFieldName ? a->pszFieldName : "(null)");
    EXPECT_EQ(a->ulId, b->ulId);
    EXPECT_EQ(a->flFlags, b->flFlags);
    EXPECT_EQ(a->ulTypeCode, b->ulTypeCode);
    EXPECT_EQ(a->cCount, b->cCount);
    // EXPECT_STREQ accepts two null pointers as equal but tells null from an empty string, so a
    // missing name must come back as null.
    EXPECT_STREQ(a->pszFieldName, b->pszFieldName);
    EXPECT_STREQ(a->pszFormat, b->pszFormat);
    ULONG t = a->ulTypeCode;
    if (t == FT_DOTTED || t == FT_STRUCT) {
        auto* sa = static_cast<const SDSC*>(a->pvSub);
        auto* sb = static_cast<const SDSC*>(b->pvSub);
        ASSERT_NE(sb, nullptr);
        EXPECT_EQ(sa->cFields, sb->cFields);
        EXPECT_EQ(sa->cbAlign, sb->cbAlign);
        EXPECT_EQ(sa->cbStruct, sb->cbStruct);
        for (ULONG i = 0; i < sa->cFields; ++i) ExpectSameTree(&sa->afdsc[i], &sb->afdsc[i]);
    } else if (t == FT_ENUM16 || t == FT_ENUM32) {
        auto* ea = static_cast<const EDSC*>(a->pvSub);
        auto* eb = static_cast<const EDSC*>(b->pvSub);
        ASSERT_NE(eb, nullptr);
        EXPECT_EQ(ea->cNames, eb->cNames);
        for (ULONG i = 0; i < ea->cNames; ++i) {
            EXPECT_STREQ(ea->apszEnumName[i], eb->apszEnumName[i]);
            EXPECT_EQ(ea->aulEnumValue[i], eb->aulEnumValue[i]);
        }
    } else {
        // Holds even where the original has a sub-descriptor: the one of pNext is not packed, so
        // the rebuilt field has none.
        EXPECT_EQ(b->pvSub, nullptr);
    }
}

// IniSizeofFdsc bounds what IniPackFdsc writes, for every tree: the top field pads its name and
// format to the 4-byte boundary of its sub-descriptor, by 0 to 3 bytes. Each tree is packed into
// a buffer of exactly the size given (on the heap, followed by guard bytes) and read back.
TEST(IniPackFdsc, SizeofBoundsThePackedTree)
{
    // With zero fields the packed form consists of the descriptor block alone, without names
    // behind it.
    static const SDSC sdscEmpty{};
    // The names are chosen to need each amount of padding. "Nothing" ends at 28 + 8 = 36 and needs
    // none, "Md" ends at 31 and needs 1, "Modes" ends at 34 and needs 2, "Mode" ends at 33 and
    // needs 3. "M" with the format "%s" ends at 28 + 2 + 3 = 33, so both strings count.
    static const FDSC afdscTop[] = {
        QEL_FDSC(1, "Md", 0, FT_ENUM16, 1, nullptr, &edscMODE),
        QEL_FDSC(1, "Mode", 0, FT_ENUM32, 1, nullptr, &edscMODE),
        QEL_FDSC(1, "Modes", 0, FT_ENUM16, 2, nullptr, &edscMODE),
        QEL_FDSC(1, "M", 0, FT_ENUM16, 1, "%s", &edscMODE),
        QEL_FDSC(1, nullptr, 0, FT_ENUM16, 1, nullptr, &edscMODE),
        QEL_FDSC(1, "Nothing", 0, FT_STRUCT, 1, nullptr, &sdscEmpty),
        QEL_FDSC(1, "Dot", 0, FT_DOTTED, 10, nullptr, &sdscSTNCODE),
        fdscStnId,
        fdscREC,
    };
    for (const FDSC& fd : afdscTop) {
        SCOPED_TRACE(fd.pszFieldName ? fd.pszFieldName : "(no name)");
        ULONG cb = 0;
        ASSERT_EQ(IniSizeofFdsc(&fd, &cb), 0u);
        std::vector<uint8_t> b(cb + 16, 0xEE);
        ASSERT_EQ(IniPackFdsc(&fd, b.data()), 0u);
        // One changed guard byte means that the packer wrote past the size it was promised.
        EXPECT_EQ(std::count(b.begin() + cb, b.end(), 0xEE), 16);
        FDSC* tree = nullptr;
        // The length passed is the bound, not the number of bytes written, so a valid tree with
        // unused bytes behind it has to be accepted.
        ASSERT_EQ(IniFdscFromPacked(b.data(), cb, &tree), 0u);
        ExpectSameTree(&fd, tree);
        IniFreeFdscTree(tree);
    }
    // The enum descriptor after "Md" starts on the boundary, its names follow it.
    std::vector<uint8_t> b = Pack(&afdscTop[0]);
    EXPECT_EQ(Word(b, 24), 32u);  // "Md\0" ends at 31
    // Pack fills its buffer with 0xEE, so a zero here shows that the padding byte was really
    // written.
    EXPECT_EQ(b[31], 0);
    // "None" and "Slow" take 5 bytes each with their NULs, which puts the third name 10 bytes
    // after the descriptor.
    EXPECT_EQ(StrAt(b, 32 + CB_PACKED_EDSC + 10), "Sharp");
}

TEST(IniUnpackFdsc, SameProcessTreeEqualsTheOriginal)
{
    for (const FDSC* fd : {&fdscStnId, &fdscREC}) {
        std::vector<uint8_t> b = Pack(fd);
        // The buffer is already in host order, so no swap is requested. The next call reads the
        // same bytes, so this one must leave them usable.
        ASSERT_EQ(IniUnpackFdscLen(b.data(), ULONG(b.size()), FALSE), 0u);
        FDSC* tree = nullptr;
        ASSERT_EQ(IniFdscFromPacked(b.data(), ULONG(b.size()), &tree), 0u);
        ExpectSameTree(fd, tree);
        // Strings point into the buffer.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(tree->pszFieldName), b.data() + 28);
        IniFreeFdscTree(tree);
    }
}

// Declared here because the conversion test needs it before its definition further down.
REC SampleRec();

// Every field of the record, converted with the original descriptors and with the tree built
// from their packed form, gives the same text and stores the same value.
TEST(IniUnpackFdsc, UnpackedTreeConvertsLikeTheOriginal)
{
    std::vector<uint8_t> b = Pack(&fdscREC);
    FDSC* tree = nullptr;
    ASSERT_EQ(IniFdscFromPacked(b.data(), ULONG(b.size()), &tree), 0u);
    const SDSC* s = static_cast<const SDSC*>(tree->pvSub);
    REC r = SampleRec();
    ULONG off = 0;
    for (ULONG i = 0; i < sdscREC.cFields; ++i) {
        const FDSC& fa = sdscREC.afdsc[i];
        const FDSC& fb = s->afdsc[i];
        // The record has no gaps (its table is checked for that), so fields follow densely.
        void* pv = reinterpret_cast<uint8_t*>(&r) + off;
        char ta[512] = "", tb[512] = "";
        // Both calls receive the same pv, so equal text also requires that the first call leaves
        // the pointer where it was.
        BOOL oka = IniConvertToString(&pv, ta, &fa);
        BOOL okb = IniConvertToString(&pv, tb, &fb);
        EXPECT_EQ(oka, okb) << fa.pszFieldName;
        EXPECT_STREQ(ta, tb) << fa.pszFieldName;
        if (oka && fa.ulTypeCode != FT_PSZ) {
            // Each descriptor converts into its own copy. Comparing the complete records
            // afterwards also shows a write that strays into a neighbouring field.
            REC x = r, y = r;
            void* px = reinterpret_cast<uint8_t*>(&x) + off;
            void* py = reinterpret_cast<uint8_t*>(&y) + off;
            ULONG cx = 0, cy = 0;
            // The text must suit the type: an enumeration needs one of its names, here in lower
            // case, and a dotted field needs its three parts. The results are compared with each
            // other and not with an expected value.
            const char* text = fa.ulTypeCode == FT_ENUM16 ? "slow" : fa.ulTypeCode == FT_DOTTED ? "XY.10.HHZ" : "7";
            IniConvertFromString(&px, text, &fa, &cx);
            IniConvertFromString(&py, text, &fb, &cy);
            EXPECT_EQ(cx, cy) << fa.pszFieldName;
            EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << fa.pszFieldName;
        }
        // Moves to the next field. A structure counts whole elements, so ain adds 8 * 2 = 16.
        // Dotted, string and character fields have their count in bytes, so achStn adds 10. The
        // rest multiply the element size by the count, so afGain adds 4 * 2 = 8.
        off += fa.ulTypeCode == FT_STRUCT ? static_cast<const SDSC*>(fa.pvSub)->cbStruct * fa.cCount
               : (fa.ulTypeCode == FT_DOTTED || fa.ulTypeCode == FT_STRING || fa.ulTypeCode == FT_CHARS)
                   ? fa.cCount
                   : IniGetTypeDefaults()[fa.ulTypeCode].cbElement * fa.cCount;
    }
    IniFreeFdscTree(tree);
}

TEST(IniUnpackFdsc, OtherByteOrderWithTheSwapFlag)
{
    for (const FDSC* fd : {&fdscStnId, &fdscREC}) {
        std::vector<uint8_t> native = Pack(fd);
        std::vector<uint8_t> foreign = ForeignPacker(fd).Bytes();
        // Ensures that the resize below cuts off the spare bytes of Pack and does not extend the
        // buffer with zeros.
        ASSERT_LE(foreign.size(), native.size());
        native.resize(foreign.size());
        // Without a difference here the swap would have nothing to do and the test would prove
        // nothing.
        EXPECT_NE(foreign, native);
        // Swaps in place; afterwards the buffer reads as if it had been packed on this host.
        ASSERT_EQ(IniUnpackFdsc(foreign.data(), TRUE), 0u);
        EXPECT_EQ(foreign, native);  // the foreign layout is the packed layout, now in host order
        FDSC* tree = nullptr;
        ASSERT_EQ(IniFdscFromPacked(foreign.data(), ULONG(foreign.size()), &tree), 0u);
        ExpectSameTree(fd, tree);
        IniFreeFdscTree(tree);
    }
}

TEST(IniUnpackFdsc, MalformedBuffersAreRefused)
{
    std::vector<uint8_t> good = Pack(&fdscREC);
    ULONG cbGood = 0;
    {
        ForeignPacker f(&fdscREC);
        // ForeignPacker gives the exact length, which Pack hides behind its spare bytes. One byte
        // less therefore cuts the NUL of the last name, "Fill2".
        cbGood = ULONG(f.Bytes().size());
    }
    const size_t sd = Word(good, 24);
    // Each case overwrites one word of a good buffer. A case with at and value both zero leaves
    // the bytes alone and tests just the length.
    struct Case {
        const char* what;
        size_t at;    // word to change
        ULONG value;
        ULONG cb;     // buffer length given
    } cases[] = {
        {"truncated", 0, 0, cbGood - 1},
        {"too short for the top record", 0, 0, 20},
        {"name offset outside", 4, 0x7FFFFFF0u, cbGood},
        {"sub-descriptor outside", 24, cbGood - 8, cbGood},
        {"unaligned sub-descriptor", 24, ULONG(sd + 2), cbGood},
        {"too many fields", sd, 61, cbGood},
        {"a structure that contains itself", sd + 16 + 28 * 12 + 24, ULONG(sd), cbGood},
        {"sub-descriptor for a plain type", sd + 16 + 28 * 1 + 24, ULONG(sd), cbGood},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b(good.begin(), good.begin() + cbGood);
        if (c.at || c.value) std::memcpy(b.data() + c.at, &c.value, 4);
        // Starts as a non-null dummy, so the null expected below shows that a refused call clears
        // the result.
        FDSC* tree = reinterpret_cast<FDSC*>(1);
        EXPECT_EQ(IniFdscFromPacked(b.data(), c.cb, &tree), ULONG(INIPACK_MALFORMED));
        EXPECT_EQ(tree, nullptr);
        EXPECT_EQ(IniUnpackFdscLen(b.data(), c.cb, FALSE), ULONG(INIPACK_MALFORMED));
    }
    // A name that runs to the end of the buffer without its NUL.
    std::vector<uint8_t> b(good.begin(), good.begin() + 28 + 5);
    FDSC* tree = nullptr;
    EXPECT_EQ(IniFdscFromPacked(b.data(), ULONG(b.size()), &tree), ULONG(INIPACK_MALFORMED));
    EXPECT_EQ(IniUnpackFdscLen(b.data(), ULONG(b.size()), TRUE), ULONG(INIPACK_MALFORMED));
}

// Two pointer fields that differ in their flags: pszNote has FF_NOINI alone and is refused,
// plstItems has 0x14 and is accepted. The plain field after them shows that packing carries on.
struct LISTREC {
    Ptr32<char> pszNote;
    Ptr32<void> plstItems;
    LONG l;
};
constinit const SDSC sdscLISTREC = QEL_SDSC(LISTREC, 4,
    QEL_FIELD(LISTREC, pszNote, 1, "Note", FF_NOINI, FT_PSZ),
    QEL_FIELD(LISTREC, plstItems, 0, "Items", 0x14, FT_STRUCTLIST, nullptr, &sdscINNER),
    QEL_FIELD(LISTREC, l, 2, "L", 0, FT_LONG));
constinit const FDSC fdscLISTREC = QEL_FDSC(0, "ListRec", 0, FT_STRUCT, 1, nullptr, &sdscLISTREC);
constinit const FDSC fdscBareList = QEL_FDSC(0, "Picks", 0, FT_STRUCTLIST, 1, nullptr, &sdscINNER);

TEST(IniPackFdsc, PointerFieldsNeedBothSkipBits)
{
    ULONG rc;
    // Passing rc keeps Pack from treating the expected refusal as a failure.
    std::vector<uint8_t> b = Pack(&fdscBareList, &rc);
    EXPECT_EQ(rc, ULONG(INIPACK_POINTER));
    EXPECT_EQ(Word(b, 4), 0u);   // no name offset is left in the refused slot
    EXPECT_EQ(Word(b, 24), 0u);

    // Inside a structure: the refused field (FF_NOINI only) carries no references, the rest
    // of the tree is packed and converts.
    b = Pack(&fdscLISTREC, &rc);
    EXPECT_EQ(rc, ULONG(INIPACK_POINTER));
    // The structure itself is not refused, so its offset is valid. In the offsets below, 16 skips
    // the descriptor header and 28 skips slot 0.
    size_t sd = Word(b, 24);
    EXPECT_EQ(Word(b, sd + 16 + 4), 0u);
    EXPECT_EQ(Word(b, sd + 16 + 24), 0u);
    EXPECT_NE(Word(b, sd + 16 + 28 + 4), 0u);  // Items: 0x14, name kept
    EXPECT_EQ(Word(b, sd + 16 + 28 + 24), 0u); // list sub-descriptors are not packed
    EXPECT_EQ(IniUnpackFdsc(b.data(), FALSE), ULONG(INIPACK_POINTER));
    FDSC* tree = nullptr;
    EXPECT_EQ(IniFdscFromPacked(b.data(), ULONG(b.size()), &tree), ULONG(INIPACK_POINTER));
    // Unlike a malformed buffer, a refused pointer field still yields a tree along with the error
    // code, and the caller has to free it.
    ASSERT_NE(tree, nullptr);
    auto* s = static_cast<const SDSC*>(tree->pvSub);
    EXPECT_EQ(s->afdsc[0].pszFieldName, nullptr);
    EXPECT_STREQ(s->afdsc[1].pszFieldName, "Items");
    EXPECT_STREQ(s->afdsc[2].pszFieldName, "L");
    IniFreeFdscTree(tree);
}

// The value initialisation zeroes pNext and the fillers, so two records can be compared as bytes.
// The station code is padded with blanks to its fixed widths: "ABC  ", "00", "BHZ". Negative
// numbers and fractions make a wrong width or byte order visible.
REC SampleRec()
{
    REC r{};
    std::memcpy(r.achUpdate, "00000000", 8);
    r.sCount = -7;
    r.usMode = 2;
    r.lValue = 123456789;
    r.dValue = 2.5;
    std::memcpy(r.achStn, "ABC  00BHZ", 10);
    std::memcpy(r.szName, "name", 5);
    r.afGain[0] = 1.5f;
    r.afGain[1] = -3.25f;
    r.b = 200;
    r.rt = 1.6e9 + 0.25;
    r.ain[0] = {11, {}, 22};
    r.ain[1] = {-33, {}, -44};
    r.usFlag = 1;
    return r;
}

TEST(IniPackData, DenseRoundTrip)
{
    REC r = SampleRec();
    void* pvSelf = MemAllocMem_(4, __LINE__, __FILE__);
    // A non-null pointer is needed here: if the packer copied it, bytes 48 to 51 would no longer
    // hold the fill value.
    r.pNext = pvSelf;
    ULONG cb = 0;
    ASSERT_EQ(IniSizeofData(&fdscREC, &r, &cb), 0u);
    // 8 + 2 + 2 + 4 + 8 + 10 + 6 + 8 + 4 + 1 + 3 + 8 + 2 * (2 + 2 + 4) + 2 + 6
    EXPECT_EQ(cb, 88u);
    std::vector<uint8_t> packed(cb + 8, 0xEE);
    ASSERT_EQ(IniPackData(&fdscREC, &r, packed.data()), 0u);
    EXPECT_EQ(packed[48], 0xEE);  // the pointer's 4 bytes are a gap
    EXPECT_EQ(packed[51], 0xEE);
    EXPECT_EQ(packed[cb], 0xEE);

    REC back{};
    // A recognisable reference, so that both clearing and overwriting by the unpacker would be
    // noticed.
    back.pNext = Ptr32<void>::FromRef(0x1234);
    ASSERT_EQ(IniUnpackData(&fdscREC, &back, packed.data(), FALSE), 0u);
    EXPECT_EQ(back.pNext.Ref(), 0x1234u);  // the structure's pointer is left alone
    // The pointer is the one field that does not travel, so it is set by hand before the whole
    // records are compared. Update and the fillers do travel in spite of their flags.
    back.pNext = r.pNext;
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
    MemFreeMem_(pvSelf);
}

TEST(IniPackData, DenseWhereTheLayoutRuleAligns)
{
    struct TWO {
        SHORT s;
        char pad[2];
        LONG l;
    };
    // The pad is not described: the long is aligned to 4 in the structure, packed at 2.
    static const SDSC sdsc = {2, 4, 8, nullptr, {{1, "S", 0, FT_SHORT, 1, nullptr, nullptr}, {2, "L", 0, FT_LONG, 1, nullptr, nullptr}}};
    static const FDSC fd = {0, "Two", 0, FT_STRUCT, 1, nullptr, &sdsc};
    TWO t{5, {'x', 'y'}, 70000};
    ULONG cb = 0;
    ASSERT_EQ(IniSizeofData(&fd, &t, &cb), 0u);
    EXPECT_EQ(cb, 6u);
    uint8_t packed[6];
    ASSERT_EQ(IniPackData(&fd, &t, packed), 0u);
    LONG l;
    // Offset 2 is not aligned for a LONG, so the value is copied out. Had the pad been packed too,
    // 'x' and 'y' would turn up here.
    std::memcpy(&l, packed + 2, 4);
    EXPECT_EQ(l, 70000);
}

TEST(IniUnpackData, OtherByteOrder)
{
    REC r = SampleRec();
    ULONG cb = 0;
    ASSERT_EQ(IniSizeofData(&fdscREC, &r, &cb), 0u);
    std::vector<uint8_t> packed(cb);
    ASSERT_EQ(IniPackData(&fdscREC, &r, packed.data()), 0u);
    // Reverse every number as a host of the other order would have written it.
    std::vector<uint8_t> foreign = packed;
    // Reverses n bytes in place. It is applied to one number at a time, since reversing a whole
    // array or structure would also swap its elements.
    auto flip = [&](size_t at, size_t n) { std::reverse(foreign.begin() + at, foreign.begin() + at + n); };
    // Starts after the 8 characters of Update, because characters have no byte order.
    size_t p = 8;
    flip(p, 2); p += 2;           // Count
    flip(p, 2); p += 2;           // Mode
    flip(p, 4); p += 4;           // Value
    flip(p, 8); p += 8;           // Scale
    p += 10 + 6;                  // Stn, Name
    flip(p, 4); p += 4;           // Gain1
    flip(p, 4); p += 4;           // Gain2
    p += 4;                       // Next (gap)
    p += 1 + 3;                   // Byte, Fill
    flip(p, 8); p += 8;           // Time
    for (int k = 0; k < 2; ++k) {
        flip(p, 2); p += 2;       // A
        p += 2;                   // Pad
        flip(p, 4); p += 4;       // B
    }
    flip(p, 2); p += 2;           // Flag
    p += 6;
    // Confirms that the walk covered all 88 bytes, so a field added to REC cannot be missed here.
    ASSERT_EQ(p, size_t(cb));
    REC back{};
    ASSERT_EQ(IniUnpackData(&fdscREC, &back, foreign.data(), TRUE), 0u);
    // No pointer needs copying this time, as pNext is null in both records.
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
}

TEST(IniPackData, RefusedTypesWriteNothing)
{
    struct V {
        char ach[4];
        ULONG flVerbosity;
    };
    // The character field comes first and could be packed on its own. An untouched out[0]
    // therefore shows that the descriptor is checked before the first byte is copied.
    static const SDSC sdscV = {2, 4, 8, nullptr, {{1, "A", 0, FT_CHARS, 4, nullptr, nullptr}, {2, "V", 0, FT_VERBOSITY, 1, nullptr, nullptr}}};
    static const FDSC fdV = {0, "V", 0, FT_STRUCT, 1, nullptr, &sdscV};
    V v{{'a', 'b', 'c', 'd'}, 0x8000};
    uint8_t out[16];
    std::memset(out, 0xEE, sizeof out);
    ULONG cb = 99;
    EXPECT_EQ(IniSizeofData(&fdV, &v, &cb), ULONG(INIPACK_BADTYPE));
    EXPECT_EQ(IniPackData(&fdV, &v, out), ULONG(INIPACK_BADTYPE));
    EXPECT_EQ(out[0], 0xEE);
    V w{};
    // out still holds 0xEE, so a zero in w.ach[0] means that nothing was unpacked either.
    EXPECT_EQ(IniUnpackData(&fdV, &w, out, FALSE), ULONG(INIPACK_BADTYPE));
    EXPECT_EQ(w.ach[0], 0);

    // A pointer field without FF_NOINI or FF_HIDDEN.
    static const SDSC sdscP = {2, 4, 8, nullptr, {{1, "A", 0, FT_CHARS, 4, nullptr, nullptr}, {2, "P", 0, FT_PSTRUCT, 1, nullptr, &sdscINNER}}};
    static const FDSC fdP = {0, "P", 0, FT_STRUCT, 1, nullptr, &sdscP};
    // v is not of a matching type, but the refusal follows from the descriptor, and both describe
    // 4 + 4 bytes.
    EXPECT_EQ(IniPackData(&fdP, &v, out), ULONG(INIPACK_POINTER));
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(IniSizeofData(&fdscBareList, &v, &cb), ULONG(INIPACK_POINTER));
    static const FDSC fdReserved = {0, "R", 0, FT_RESERVED20, 1, nullptr, nullptr};
    EXPECT_EQ(IniSizeofData(&fdReserved, &v, &cb), ULONG(INIPACK_BADTYPE));
}

}  // namespace
