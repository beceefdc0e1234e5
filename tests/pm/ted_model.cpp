// The table model without windows: tables derived from descriptors and data, nested tables,
// edits flowing back into records and their update flags, records added and deleted, checks.
#include "qelpm.h"
#include "support/ted_records.h"
#include "qelacq.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tedtest;

// Reports caught by Report, in order of arrival. SetUp empties it, so a test can count exactly the
// messages that its own calls caused.
std::vector<std::string> g_reports;
// A null text is stored as an empty string, because building a std::string from a null pointer is
// undefined.
void Report(ULONG, PCSZ psz) { g_reports.push_back(psz ? psz : ""); }

// Holds the one table and the one list a test works on, and releases both afterwards. A test that
// builds several tables has to destroy the earlier one and set pted to null itself, or TearDown
// would destroy the same table a second time.
class TedModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ErrInitialize(ERRTYPE_REPORT, "TEDTEST", Report);
        g_reports.clear();
        g_checkRecord = g_checkTable = 0;
        flSaved = flVerbosity;
        // The verbosity decides what an unformattable field does to a build: under this value
        // TedCreateTable fails with ERR_FORMAT, while under 0x6000 it succeeds and leaves the cell
        // empty. It is process-wide state, hence the saved copy that TearDown puts back.
        BaseSetVerbosity(0xE000);
    }
    void TearDown() override
    {
        // The table goes before the list because its cells hold pointers into the records. A null
        // pted is accepted, which covers tests that have already destroyed theirs.
        TedDestroyTable(pted);
        FreeRecList(plst);
        BaseSetVerbosity(flSaved);
    }
    static std::string Text(TEDTABLE* t, ULONG r, ULONG f)
    {
        // The cells form one flat array, record after record: with 9 fields, record 2 field 3 is
        // cell 2 * 9 + 3 = 21. Record 0 holds the headers and field 0 the record numbers. The
        // "<null>" text keeps a cell without any text distinct from one whose text is empty.
        const TEDCELL& c = t->acell[r * t->ulFields + f];
        return c.pszText ? c.pszText : "<null>";
    }
    static TEDCELL& At(TEDTABLE* t, ULONG r, ULONG f) { return t->acell[r * t->ulFields + f]; }
    // Types a text into a cell and commits it as the window does when the user moves on.
    static BOOL Commit(TEDTABLE* t, ULONG r, ULONG f, const char* psz)
    {
        // The cell must have a descriptor and a text buffer, so this helper cannot be used on the
        // empty slot of a gapped id or on a spare record.
        TEDCELL& c = At(t, r, f);
        // strncpy writes no terminator when the text reaches the limit, so the next line sets one
        // at the index of the limit itself. The buffer therefore needs room for the limit plus one
        // character.
        strncpy(c.pszText, psz, SizeofEntryField(c.pfdsc));
        c.pszText[SizeofEntryField(c.pfdsc)] = '\0';
        t->ulActiveCell = r * t->ulFields + f;
        // TRUE does not mean that something changed: an unchanged value and a read-only field also
        // give TRUE. FALSE comes back for a cell that opens a table, a cell without a descriptor,
        // or no active cell.
        return ConvertHitCellToData(t);
    }
    REC* Rec(int i) const
    {
        // Counts from 1 like the table's records: Rec(1) takes no step, Rec(3) takes two. There is
        // no check for the end of the list, so i must lie between 1 and the item count.
        LSTITEM* pli = plst->pliFirst;
        while (--i > 0) pli = pli->pliNext;
        return static_cast<REC*>(pli->pData);
    }
    TEDTABLE* pted = nullptr;
    LST* plst = nullptr;
    ULONG flSaved = 0;
};

TEST(TedFields, CountSearchAndEntryLimits)
{
    EXPECT_EQ(CountFields(&sdscREC), 8u);  // Number Name Weights A B Items One Flag
    EXPECT_EQ(CountFields(&sdscITEM), 1u);
    // Ids run on through the inline structure: 1 Number, 2 Name, 3 Weights, 4 A, 5 B. Id 5 is thus
    // the structure's third descriptor, behind its update flags and A, and Items continues with 6.
    EXPECT_EQ(SearchStruct(&sdscREC, 5), &sdscSUB.afdsc[2]);  // found inside the inline structure
    EXPECT_EQ(SearchStruct(&sdscREC, 8)->pszFieldName, std::string("Flag"));
    EXPECT_EQ(SearchStruct(&sdscREC, 0), &sdscREC.afdsc[0]) << "id 0 is the update-flag array's";
    EXPECT_EQ(SearchStruct(&sdscREC, 99), nullptr);

    // The three parts hold 5 + 2 + 3 = 10 characters. With a separator between each two parts that
    // makes the limit of 12 expected for FT_DOTTED below.
    struct CODE {
        CHAR S[5], L[2], C[3];
    };
    static const SDSC sdscDOT = QEL_SDSC(CODE, 1, QEL_FIELD(CODE, S, 1, "S", 0, FT_CHARS),
                                         QEL_FIELD(CODE, L, 2, "L", 0, FT_CHARS), QEL_FIELD(CODE, C, 3, "C", 0, FT_CHARS));
    // The integer limits fit the longest decimal text, such as -32768 with 6 characters for
    // FT_SHORT and -2147483648 with 11 for FT_LONG. FT_STRING gives up one of its 12 bytes to the
    // terminator, whereas FT_CHARS uses all 9.
    struct Case {
        ULONG type, count;
        const void* sub;
        ULONG limit;
    } cases[] = {{FT_BOOL32, 1, nullptr, 5}, {FT_USHORT, 1, nullptr, 5}, {FT_BYTE, 1, nullptr, 4},
                 {FT_SHORT, 1, nullptr, 6},  {FT_LONG, 1, nullptr, 11},  {FT_ULONG, 1, nullptr, 10},
                 {FT_STRING, 12, nullptr, 11}, {FT_REALTIME, 1, nullptr, 24}, {FT_CHARS, 9, nullptr, 9},
                 {FT_DOTTED, 10, &sdscDOT, 12}, {FT_FLOAT, 1, nullptr, 32}, {FT_BOOL16, 1, nullptr, 32},
                 {FT_STRUCTLIST, 1, nullptr, 32}};
    for (const Case& k : cases) {
        FDSC f = QEL_FDSC(1, "x", 0, k.type, k.count, nullptr, k.sub);
        EXPECT_EQ(SizeofEntryField(&f), k.limit) << "type " << k.type;
    }
}

TEST_F(TedModel, ListOfRecordsBecomesAGridWithNestedTables)
{
    plst = NewRecList(3);
    // An ASSERT, because everything after it reads through pted.
    ASSERT_EQ(TedCreateTable(&pted, plst, &fdscRECS, 3, 0), 0u);
    ASSERT_NE(pted, nullptr);
    // Eight fields plus the column of record numbers. In the same way the 4 records below are the
    // header and three list items, and the 5 spare slots are what AddColumn can still use.
    EXPECT_EQ(pted->ulFields, 9u);
    EXPECT_EQ(pted->ulRecords, 4u);
    EXPECT_EQ(pted->ulSpareRecords, 5u);
    EXPECT_EQ(pted->ulActiveCell, TED_NOCELL);
    EXPECT_EQ(pted->ulFirstField, 1u);
    EXPECT_STREQ(pted->pszTitle, "Records");
    const char* names[] = {"", "Number", "Name", "Weights", "A", "B", "Items", "One", "Flag"};
    // Starts at 1 because field 0 has no name; the empty first entry only keeps the indexes of
    // names equal to the field numbers.
    for (ULONG f = 1; f < 9; ++f) EXPECT_EQ(Text(pted, 0, f), names[f]);
    for (ULONG r = 1; r < 4; ++r) {
        EXPECT_EQ(Text(pted, r, 0), std::to_string(r));
        // The table points at the caller's records and does not copy them, so edits land directly
        // in the list's data.
        EXPECT_EQ(pted->apvRecord[r], Rec((int)r));
    }
    EXPECT_EQ(Text(pted, 2, 1), "2");
    EXPECT_EQ(Text(pted, 2, 2), "rec2");
    // The dots stand in for a value in cells that open a nested table.
    EXPECT_EQ(Text(pted, 2, 3), "...");
    EXPECT_EQ(Text(pted, 2, 4), "20");
    EXPECT_EQ(Text(pted, 2, 5), "2.250000");
    EXPECT_EQ(Text(pted, 2, 6), "...");
    EXPECT_EQ(Text(pted, 2, 7), "") << "a null structure pointer opens nothing";
    EXPECT_EQ(At(pted, 2, 7).ptedSub, nullptr);
    EXPECT_EQ(Text(pted, 2, 8), "FALSE");

    // creating the table set every update flag to '0' and gave the null list field a list
    REC* r2 = Rec(2);
    // The flags are the characters '0' and '1', not the byte values, so a freshly zeroed record is
    // not yet in the cleared state.
    EXPECT_EQ(std::string(r2->Update, 16), std::string(16, '0'));
    EXPECT_EQ(std::string(r2->Sub.Update, 8), std::string(8, '0'));
    ASSERT_NE((LST*)r2->Items, nullptr);
    EXPECT_EQ(r2->Items->ulCount, 0u);

    // the value array is a table of its own: one record of four elements
    TEDTABLE* w = At(pted, 2, 3).ptedSub;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->ptedParent, pted);
    // The nested table knows the very cell that opened it, not only the parent table.
    EXPECT_EQ(w->pcellParent, &At(pted, 2, 3));
    EXPECT_EQ(w->ulFields, 5u);
    EXPECT_EQ(w->ulRecords, 2u);
    EXPECT_EQ(Text(w, 0, 1), "Weights 1");
    EXPECT_EQ(Text(w, 0, 4), "Weights 4");
    // The single record of a value array gets no number.
    EXPECT_EQ(Text(w, 1, 0), "");
    EXPECT_EQ(Text(w, 1, 3), "1.500000");
    EXPECT_TRUE(At(w, 1, 3).fArrayElement);
    // Field 0 is the number column, so field 3 shows element 3, which is Weights[2].
    EXPECT_EQ(At(w, 1, 3).pvData, &r2->Weights[2]);

    // the list field's table: no items, headers from the descriptor
    TEDTABLE* items = At(pted, 2, 6).ptedSub;
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->ulRecords, 1u);
    EXPECT_EQ(Text(items, 0, 1), "Value");
}

TEST_F(TedModel, EditsStoreValuesAndMarkTheirOwnUpdateFlags)
{
    plst = NewRecList(2);
    ASSERT_EQ(TedCreateTable(&pted, plst, &fdscRECS, 2, 0), 0u);
    REC* r1 = Rec(1);
    // same value: stored, flag unchanged; a new value sets the flag; the text is normalised
    EXPECT_TRUE(Commit(pted, 1, 1, "1"));
    EXPECT_EQ(r1->Update[0], '0');
    // Leading blanks and zeros are accepted on input; the cell's text is then rewritten from the
    // stored 42.
    EXPECT_TRUE(Commit(pted, 1, 1, " 0042"));
    EXPECT_EQ(r1->Number, 42);
    EXPECT_EQ(r1->Update[0], '1');
    EXPECT_EQ(Text(pted, 1, 1), "42");
    // The other 15 flags must stay untouched, so that only the edited field counts as changed.
    EXPECT_EQ(std::string(r1->Update + 1, 15), std::string(15, '0'));
    // a field of the inline structure marks the structure's own array
    EXPECT_TRUE(Commit(pted, 1, 5, "7.5"));
    EXPECT_FLOAT_EQ(r1->Sub.B, 7.5f);
    EXPECT_EQ(std::string(r1->Sub.Update, 3), "010");
    EXPECT_EQ(std::string(r1->Update, 4), "1000");
    // the item list field after the inline structure uses the record's array again
    EXPECT_EQ(At(pted, 1, 6).pchUpdate, &r1->Update[4]);
    EXPECT_EQ(At(pted, 1, 8).pchUpdate, &r1->Update[6]);
    // cells that open tables are not committed
    EXPECT_FALSE(Commit(pted, 1, 3, "9"));
    // an element of the value array marks the array field's flag in the parent record
    TEDTABLE* w = At(pted, 1, 3).ptedSub;
    // Field 2 of the nested table is Weights[1]. All elements share the one flag of the array
    // field, so Update[2] tells that the array changed but not which element.
    EXPECT_TRUE(Commit(w, 1, 2, "3.25"));
    EXPECT_FLOAT_EQ(r1->Weights[1], 3.25f);
    EXPECT_EQ(r1->Update[2], '1');
    // read-only fields keep their value
    EXPECT_TRUE(Commit(pted, 1, 8, "TRUE"));
    EXPECT_EQ(r1->Flag, 0);
    EXPECT_EQ(Text(pted, 1, 8), "FALSE");
    // a string longer than its field is cut to the entry limit
    EXPECT_TRUE(Commit(pted, 2, 2, "abcdefghijklmnop"));
    EXPECT_STREQ(Rec(2)->Name, "abcdefghijk");

    // Clearing has to reach the inline structure's own array as well as the record's.
    TedClearUpdateFlags(pted);
    EXPECT_EQ(std::string(r1->Update, 8), std::string(8, '0'));
    EXPECT_EQ(std::string(r1->Sub.Update, 3), "000");
    EXPECT_EQ(r1->Update[2], '0') << "the array field's flag is a value cell's flag of the parent";
}

TEST_F(TedModel, AddingRecordsUsesUpTheSpareSlots)
{
    plst = LstNewList(0);
    ASSERT_EQ(TedCreateTable(&pted, plst, &fdscRECS, 0, 0), 0u);
    // No window has set up a font here, and the first record added to an empty table takes its
    // width from the character width.
    pted->font.lCharWidth = 7;
    EXPECT_EQ(pted->ulRecords, 1u);
    EXPECT_EQ(Text(pted, 0, 4), "A") << "headers come from the descriptor";
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(AddColumn(pted), 0u) << i;
        // Gives the existing records a recognisable width after the second addition, so that the
        // check of record 3 below shows that later additions take over the width in use.
        if (i == 2) pted->alRecordWidth[1] = 33;
    }
    // The refusal must leave everything as it was: the header plus five records in the table, and
    // five items in the list.
    EXPECT_NE(AddColumn(pted), 0u) << "the sixth addition finds no spare slot";
    EXPECT_EQ(pted->ulRecords, 6u);
    EXPECT_EQ(pted->ulSpareRecords, 0u);
    EXPECT_EQ(plst->ulCount, 5u);
    EXPECT_EQ(pted->alRecordWidth[1], 33);
    EXPECT_EQ(pted->alRecordWidth[3], 33);
    EXPECT_EQ(Text(pted, 5, 0), "5");
    EXPECT_EQ(Text(pted, 5, 1), "0");
    REC* r5 = Rec(5);
    EXPECT_EQ(pted->apvRecord[5], r5);
    EXPECT_EQ(std::string(r5->Update, 16), std::string(16, '0'));
    ASSERT_NE((LST*)r5->Items, nullptr) << "a new record's list fields get empty lists";
    // Committing into the added record shows that its cells are tied to the new record's data and
    // flags, not merely filled with text.
    EXPECT_TRUE(Commit(pted, 5, 2, "fifth"));
    EXPECT_STREQ(r5->Name, "fifth");
    EXPECT_EQ(r5->Update[1], '1');
}

TEST_F(TedModel, DeletingTheMiddleRecordMovesTheOthersDown)
{
    plst = NewRecList(3);
    ASSERT_EQ(TedCreateTable(&pted, plst, &fdscRECS, 3, 0), 0u);
    // Both pointers are fetched before the deletion, since Rec goes by position and Rec(3) would
    // run off the shortened list.
    REC* r1 = Rec(1);
    REC* r3 = Rec(3);
    // the deleted record's item list is emptied but stays the record's; free it here
    LST* items2 = Rec(2)->Items;
    // Cell 2 * 9 + 1 = 19, the Number of record 2. DelColumn deletes the record that contains the
    // active cell, whichever field that is.
    pted->ulActiveCell = 2 * pted->ulFields + 1;
    ASSERT_EQ(DelColumn(pted), 0u);
    LstFreeList_(items2);
    EXPECT_EQ(plst->ulCount, 2u);
    EXPECT_EQ(pted->ulRecords, 3u);
    // The freed slot joins the five spare ones.
    EXPECT_EQ(pted->ulSpareRecords, 6u);
    EXPECT_EQ(pted->ulActiveCell, TED_NOCELL);
    EXPECT_EQ(Text(pted, 1, 0), "1");
    // Numbers follow the position, so the former record 3 is now shown as 2 while its other texts
    // move along unchanged.
    EXPECT_EQ(Text(pted, 2, 0), "2");
    EXPECT_EQ(Text(pted, 1, 2), "rec1");
    EXPECT_EQ(Text(pted, 2, 2), "rec3");
    EXPECT_EQ(pted->apvRecord[2], r3);
    EXPECT_EQ(pted->apvRecord[3], nullptr);
    // The vacated slot must not keep pointers to the text or record that moved down, or two slots
    // would refer to the same memory.
    EXPECT_EQ(At(pted, 3, 2).pszText, nullptr);
    // The moved cells have to bring their data and flag pointers with them: this edit must reach
    // r3 and leave the flags of r1 alone.
    EXPECT_TRUE(Commit(pted, 2, 1, "-3"));
    EXPECT_EQ(r3->Number, -3);
    EXPECT_EQ(r3->Update[0], '1');
    EXPECT_EQ(r1->Update[0], '0');
    // a new record goes into the freed slot
    ASSERT_EQ(AddColumn(pted), 0u);
    EXPECT_EQ(plst->ulCount, 3u);
    // An empty text, unlike the null pointer checked above, shows that the slot is in use again.
    EXPECT_EQ(Text(pted, 3, 2), "");
    pted->ulActiveCell = TED_NOCELL;
    EXPECT_NE(DelColumn(pted), 0u) << "no active cell, nothing deleted";
    EXPECT_EQ(plst->ulCount, 3u);
}

TEST_F(TedModel, ChecksGetTheRecordAndTheList)
{
    plst = NewRecList(2);
    ASSERT_EQ(TedCreateTable(&pted, plst, &fdscRECS, 2, 0), 0u);
    EXPECT_TRUE(CheckField(pted, 1));
    // The commit stores -5 without running the check. Refusing is up to CheckField, so the record
    // already holds the bad value when the check fails.
    Commit(pted, 1, 1, "-5");
    EXPECT_FALSE(CheckField(pted, 1));
    // One call for each CheckField above and none from the commit.
    EXPECT_EQ(g_checkRecord, 2);
    // The list check is separate from the record check and passes although record 1 would be
    // refused.
    EXPECT_TRUE(CheckTable(pted));
    EXPECT_EQ(g_checkTable, 1);
    EXPECT_TRUE(CheckField(At(pted, 1, 3).ptedSub, 1)) << "a value array has no check";
    EXPECT_TRUE(CheckField(pted, 7)) << "a slot beyond the records";
}

TEST_F(TedModel, ValueArraysAndValueLists)
{
    LONG al[3] = {5, -6, 7};
    static const FDSC fdscVals = QEL_FDSC(1, "Vals", 0, FT_LONG, 3, nullptr, nullptr);
    // TED_NOCELL as the count means all bits set: the number of values is then taken from the
    // descriptor, here 3, which gives 4 fields with the number column.
    ASSERT_EQ(TedCreateTable(&pted, al, &fdscVals, TED_NOCELL, 0), 0u);
    EXPECT_EQ(pted->ulFields, 4u);
    EXPECT_EQ(pted->ulRecords, 2u);
    EXPECT_EQ(Text(pted, 0, 3), "Vals 3");
    EXPECT_EQ(Text(pted, 1, 2), "-6");
    // The descriptor is shared constant data, so building a table must not alter its count.
    EXPECT_EQ(fdscVals.cCount, 3u);
    EXPECT_TRUE(Commit(pted, 1, 3, "70"));
    EXPECT_EQ(al[2], 70);
    TedDestroyTable(pted);
    // Without this TearDown would destroy the table again, at a time when the local array it
    // pointed into is gone as well.
    pted = nullptr;

    // a text field is one value, however wide
    char sz[16] = "station";
    static const FDSC fdscName = QEL_FDSC(1, "Name", 0, FT_STRING, 16, nullptr, nullptr);
    ASSERT_EQ(TedCreateTable(&pted, sz, &fdscName, TED_NOCELL, 0), 0u);
    // For FT_STRING the count of 16 is the width in bytes and not a number of elements, so there
    // is one value column beside the number column.
    EXPECT_EQ(pted->ulFields, 2u);
    EXPECT_EQ(Text(pted, 0, 1), "Name");
    EXPECT_EQ(Text(pted, 1, 1), "station");
    TedDestroyTable(pted);
    pted = nullptr;

    // a list of single values
    static const FDSC fdscElem = QEL_FDSC(1, "Gain", 0, FT_ULONG, 1, nullptr, nullptr);
    static const FDSC fdscGains = QEL_FDSC(1, "Gains", 0, FT_VALUELIST, 1, nullptr, &fdscElem);
    LST* gains = LstNewList(0);
    ULONG au[2] = {11, 22};
    // The list refers to the elements of au themselves, which is why the edit below shows up in
    // au[0].
    LstInsert(gains, &au[0], LST_AT_END);
    LstInsert(gains, &au[1], LST_AT_END);
    ASSERT_EQ(TedCreateTable(&pted, gains, &fdscGains, TED_NOCELL, 0), 0u);
    EXPECT_EQ(pted->ulFields, 3u);
    // The headers use the name of the list's descriptor with the element's number, not the name
    // "Gain" from the element's descriptor.
    EXPECT_EQ(Text(pted, 0, 2), "Gains 2");
    EXPECT_EQ(Text(pted, 1, 2), "22");
    EXPECT_TRUE(Commit(pted, 1, 1, "12"));
    EXPECT_EQ(au[0], 12u);
    TedDestroyTable(pted);
    pted = nullptr;
    // The values lie in a local array, so only the items are deleted here. The pick records
    // further down come from the heap and are released together with their items.
    LstDeleteAll(gains);
    LstFreeList_(gains);
}

TEST_F(TedModel, GappedIdsGetEmptySlots)
{
    struct GAP {
        LONG One;
        LONG Three;
        LONG Six;
    };
    static const SDSC sdscGAP = QEL_SDSC(GAP, 4, QEL_FIELD(GAP, One, 1, "One", 0, FT_LONG),
                                         QEL_FIELD(GAP, Three, 3, "Three", 0, FT_LONG),
                                         QEL_FIELD(GAP, Six, 6, "Six", 0, FT_LONG));
    static const FDSC fdscGAP = QEL_FDSC(0, "Gap", 0, FT_STRUCT, 2, nullptr, &sdscGAP);
    GAP a[2] = {{1, 3, 6}, {10, 30, 60}};
    ASSERT_EQ(TedCreateTable(&pted, a, &fdscGAP, TED_NOCELL, 0), 0u);
    // The columns are addressed by id: the highest id is 6, and with column 0 that makes 7. Ids 2,
    // 4 and 5 have no field and leave empty columns.
    EXPECT_EQ(pted->ulFields, 7u);
    EXPECT_EQ(pted->ulRecords, 3u);
    EXPECT_EQ(Text(pted, 0, 2), "");
    EXPECT_EQ(Text(pted, 0, 6), "Six");
    // Record 2 is read sizeof(GAP) bytes behind the first, as the count of 2 in the descriptor
    // describes an array of structures.
    EXPECT_EQ(Text(pted, 2, 6), "60") << "the second structure follows the first";
    EXPECT_EQ(At(pted, 2, 4).pfdsc, nullptr);
    // Cell 18, set by hand because Commit would read through the null descriptor before it reached
    // the conversion.
    pted->ulActiveCell = 2 * 7 + 4;
    EXPECT_FALSE(ConvertHitCellToData(pted));
}

TEST_F(TedModel, UnformattableFieldsAreReportedWhileErrorsAre)
{
    struct ODD {
        LONG Good;
        LONG Bad;
    };
    static const SDSC sdscODD = [] {
        SDSC s{};
        s.cFields = 2;
        s.cbAlign = 4;
        s.cbStruct = sizeof(ODD);
        s.afdsc[0] = QEL_FDSC(1, "Good", 0, FT_LONG, 1, nullptr, nullptr);
        s.afdsc[1] = QEL_FDSC(2, "Bad", 0, FT_RESERVED20, 1, nullptr, nullptr);
        return s;
    }();
    static const FDSC fdscODD = QEL_FDSC(0, "Odd", 0, FT_STRUCT, 1, nullptr, &sdscODD);
    ODD o{4, 5};
    EXPECT_EQ(TedCreateTable(&pted, &o, &fdscODD, TED_NOCELL, 0), (ULONG)ERR_FORMAT);
    ASSERT_NE(pted, nullptr) << "the half-built table is the caller's to destroy";
    // Exactly one report for the one bad field; the good field before it causes none.
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_NE(g_reports[0].find("Unsupported table type: 20"), std::string::npos) << g_reports[0];
    // The failed build still returned a table, and the next TedCreateTable overwrites pted, so the
    // table has to be released first.
    TedDestroyTable(pted);
    pted = nullptr;

    BaseSetVerbosity(0x6000);
    EXPECT_EQ(TedCreateTable(&pted, &o, &fdscODD, TED_NOCELL, 0), 0u);
    EXPECT_EQ(Text(pted, 1, 2), "");
    EXPECT_EQ(Text(pted, 1, 1), "4");
    // Still the single report from the first build: the second one skipped the field silently.
    EXPECT_EQ(g_reports.size(), 1u);
}

TEST_F(TedModel, BadArgumentsAndListCounts)
{
    EXPECT_EQ(TedCreateTable(nullptr, nullptr, &fdscRECS, 0, 0), (ULONG)ERR_NULL);
    EXPECT_EQ(TedCreateTable(&pted, nullptr, &fdscRECS, 0, 0), (ULONG)ERR_NULL);
    // The failed calls leave pted null, so there is nothing to release.
    EXPECT_EQ(pted, nullptr);
    plst = NewRecList(2);
    // a count beyond the list's items never reads past the list
    ASSERT_EQ(TedCreateTable(&pted, plst, &fdscRECS, 7, 0), 0u);
    EXPECT_EQ(pted->ulRecords, 3u);
    TedDestroyTable(pted);
    pted = nullptr;
    ASSERT_EQ(TedCreateTable(&pted, plst, &fdscRECS, TED_NOCELL, 0), 0u);
    EXPECT_EQ(pted->ulRecords, 3u) << "all bits set takes the list's items";
    EXPECT_EQ(TedDestroyTable(nullptr), 0u);
    // A newly created table has no active cell, so there is nothing to convert.
    EXPECT_FALSE(ConvertHitCellToData(pted));
}

TEST_F(TedModel, DestroyingFreesEverythingTheTableMade)
{
    plst = NewRecList(4);
    ULONG bytes0 = 0, blocks0 = 0, bytes1 = 0, blocks1 = 0;
    // the first build creates the records' item lists, which stay theirs
    ASSERT_EQ(TedCreateTable(&pted, plst, &fdscRECS, 4, 0), 0u);
    // Memory is measured only after this first round, because the lists it put into the records
    // outlive the table and would otherwise look like a leak.
    TedDestroyTable(pted);
    MemQueryStatus(&bytes0, &blocks0);
    ASSERT_EQ(TedCreateTable(&pted, plst, &fdscRECS, 4, 0), 0u);
    TedDestroyTable(pted);
    // pted is cleared only after the last round; TearDown would otherwise destroy the table again.
    pted = nullptr;
    MemQueryStatus(&bytes1, &blocks1);
    EXPECT_EQ(blocks1, blocks0);
    EXPECT_EQ(bytes1, bytes0);
}

}  // namespace

namespace {

// The records of pick files: picks with their inline parts, and events with every nested list.
TEST(TedPickRecords, PickAndEventTablesBuildAndRelease)
{
    LST* picks = LstNewList(0);
    // Set before the allocations, as 300 records and a table with cells for each of their fields
    // are about to be made.
    MemSetLimits(0x7FFFFFFFu, 1000000u, FALSE);
    for (int i = 0; i < 300; ++i) {
        PICK* p = static_cast<PICK*>(MemAllocMem(sizeof(PICK)));
        p->PickAStruct.ArrivalTime = 1.7e9 + i;
        snprintf(p->PickAStruct.Phase, sizeof p->PickAStruct.Phase, "P");
        LstInsert(picks, p, LST_AT_END);
    }
    TEDTABLE* pted = nullptr;
    ULONG bytes0 = 0, blocks0 = 0, bytes1 = 0, blocks1 = 0;
    // Taken before the first build, so a block that any of the four builds left behind would show
    // in the comparison at the end.
    MemQueryStatus(&bytes0, &blocks0);
    ASSERT_EQ(TedCreateTable(&pted, picks, &fdscPICK, picks->ulCount, 0), 0u);
    EXPECT_EQ(pted->ulRecords, 301u);
    // At least one column for each field plus the number column. It is not an equality because
    // gaps in the ids add empty columns.
    EXPECT_GE(pted->ulFields, CountFields(&sdscPICK) + 1);
    const FDSC* phase = SearchStruct(&sdscPICK, 0);
    (void)phase;
    TedDestroyTable(pted);
    for (int i = 0; i < 3; ++i) {  // again: the records' lists and flags are there already
        ASSERT_EQ(TedCreateTable(&pted, picks, &fdscPICK, picks->ulCount, 0), 0u);
        TedDestroyTable(pted);
    }
    MemQueryStatus(&bytes1, &blocks1);
    EXPECT_EQ(blocks1, blocks0);
    // The picks were allocated above and belong to this test, so they are freed along with their
    // items.
    LstDeleteAllBoth(picks);
    LstFreeList_(picks);
}

// Tables stop where every descriptor walk stops: a structure that contains itself is refused
// before any table is built, and inline references that lead round in a circle end at the
// walks' nesting limit instead of running the stack out.
struct TEDNODE {
    ULONG ulValue;
    Ptr32<TEDNODE> pnext;
};
extern const SDSC sdscTEDNODE;
// The descriptor refers to itself through a pointer, so how deep a walk goes depends on the data:
// a null pnext ends it, a ring of nodes does not.
constinit const SDSC sdscTEDNODE = QEL_SDSC(TEDNODE, 4,
    QEL_FIELD(TEDNODE, ulValue, 1, "Value", 0, FT_ULONG),
    QEL_FIELD(TEDNODE, pnext, 2, "Next", FF_INLINE, FT_PSTRUCT, nullptr, &sdscTEDNODE));

TEST_F(TedModel, TablesStopAtTheWalksNestingLimit)
{
    static SDSC sdscLoop{};
    sdscLoop.cFields = 2;
    sdscLoop.cbAlign = 4;
    sdscLoop.cbStruct = 8;
    sdscLoop.afdsc[0] = FDSC{1, "Value", 0, FT_ULONG, 1, nullptr, nullptr};
    // The structure contains itself by value, so no data could ever end the walk. The descriptor
    // is filled in by assignments and can thus take its own address.
    sdscLoop.afdsc[1] = FDSC{2, "Self", 0, FT_STRUCT, 1, nullptr, &sdscLoop};
    const FDSC fdscLoop{0, "Loop", 0, FT_STRUCT, 1, nullptr, &sdscLoop};
    ULONG aul[64] = {};
    EXPECT_EQ(TedCreateTable(&pted, aul, &fdscLoop, 1, 0), ULONG(ERR_FORMAT));
    // This refusal comes before anything is built, unlike the failure on an unformattable field,
    // which hands back a half-built table.
    EXPECT_EQ(pted, nullptr);

    auto* a = static_cast<TEDNODE*>(MemAllocMem(sizeof(TEDNODE)));
    auto* b = static_cast<TEDNODE*>(MemAllocMem(sizeof(TEDNODE)));
    ASSERT_TRUE(a && b);
    a->ulValue = 1, b->ulValue = 2;
    a->pnext = b, b->pnext = a;
    const FDSC fdscNode{0, "Node", 0, FT_STRUCT, 1, nullptr, &sdscTEDNODE};
    // The descriptor is acceptable here; it is the ring a, b, a in the data that runs into the
    // nesting limit.
    EXPECT_EQ(TedCreateTable(&pted, a, &fdscNode, 1, 0), ULONG(ERR_FORMAT));
    // Releases whatever the failed build handed back, and is harmless if that was nothing.
    TedDestroyTable(pted);
    pted = nullptr;
    // A chain that ends is shown as before.
    b->pnext = nullptr;
    ASSERT_EQ(TedCreateTable(&pted, a, &fdscNode, 1, 0), 0u);
    EXPECT_EQ(Text(pted, 1, 1), "1");
    MemFreeMem_(a);
    MemFreeMem_(b);
}

}  // namespace
