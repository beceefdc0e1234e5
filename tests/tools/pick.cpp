// qel pick: info, dump, scan, merge, add, and its failures.
#include "support/pick_fixture.h"
#include "support/rbf_fixture.h"
#include "support/scratch_dir.h"
#include "support/run_qel.h"

#include <gtest/gtest.h>

using namespace qeltest;

namespace {

// Writes small pick files through the library and checks what the qel pick actions print and leave
// on disk. Write() builds the lists from the fixture's makers, so the expected counts and times
// follow from its arguments. Each test has its own scratch directory with two file names in it.
// The merge test works in a fixed order, merging first and then adding to the result, so its last
// count depends on both steps.
struct QelPick : ::testing::Test {
    ScratchDir dir;
    std::string file = dir.File("a.pik");
    std::string other = dir.File("b.pik");

    // Events get the seeds 10, 20, 30 in the order given and the time 9.0e8 plus the seed;
    // unassociated picks lie 100 s apart. An item at a given position is thus made from the same
    // seed in any file, which the merge test relies on.
    static void Write(const std::string& f, std::initializer_list<const char*> events, int cUnassoc)
    {
        LST *un = nullptr, *st = nullptr, *mo = nullptr, *ev = nullptr;
        for (int i = 0; i < cUnassoc; ++i) {
            // The list is made with its first item, so a file without such picks hands a null list
            // to the writer.
            if (!un) un = LstNewList(0);
            LstInsert(un, MakePick(uint32_t(i), "UNA", 1.0e9 + 100 * i, "P"), LST_AT_END);
        }
        st = ListOf({MakeStation(1, "S000", true, true)});
        mo = ListOf({MakeModel(2, "IASP91", 2)});
        uint32_t seed = 10;
        for (const char* name : events) {
            if (!ev) ev = LstNewList(0);
            LstInsert(ev, MakeEvent(seed, name, 9.0e8 + seed), LST_AT_END);
            seed += 10;
        }
        ASSERT_EQ(PikWritePickFile(f.c_str(), un, st, mo, ev), 0u);
        PikFreeLists(&un, &st, &mo, &ev);
    }
};

TEST_F(QelPick, InfoDumpScan)
{
    Write(file, {"Alpha", "Beta"}, 2);
    QelResult r = RunQel({"pick", "info", file});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each event brings three picks and two solutions of three associations, so two events give 6,
    // 4 and 12. Alpha has seed 10, hence its time of 9.0e8 + 10 s.
    for (const char* line : {"unassociated picks: 2\n", "stations:           1\n", "crustal models:     1 (2 layers)\n",
                             "events:             2\n", "event picks:        6\n", "solutions:          4\n",
                             "associations:       12\n", "magnitudes:         4\n", "comments:           6\n",
                             "event 1: \"Alpha\" 1998-07-09_16:00:10.0000, 3 picks, 2 solutions, preferred \"Name311\" "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    EXPECT_NE(r.out.find(qel::HostIsBigEndian() ? "byte order:         M" : "byte order:         I"), std::string::npos);

    // The graph as INI text: sections by the path of field names and item numbers.
    r = RunQel({"pick", "dump", file});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* text : {"[ a.pik ]\n", "[ Pick 2 PickAStruct ]\n", "[ StationLocation 1 Hypo71 ]\n",
                             "[ CrustalModel 1 Layer 2 ]\n", "[ Event 2 EventAStruct Solution 1 HypoParameters ]\n",
                             "[ Event 1 EventAStruct Solution 2 Association 3 ]\n", "  Stn.Loc.Chn = \"UNA.00.BHZ\"\n",
                             "  Name = \"Alpha\"\n", "  Name = \"IASP91\"\n", "  ArrivalTime = 2001-09-09_01:46:40.0000\n"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    // Into a file, which the INI reader takes back.
    std::string ini = dir.File("a.ini");
    ASSERT_EQ(RunQel({"pick", "dump", file, ini}).status, 0);
    INIFILE* pini = IniOpen(ini.c_str(), INI_READ);
    ASSERT_NE(pini, nullptr);
    Ptr32<LST> models;
    IniRead(pini, &models, &fdscCRUSTALMODEL);  // 1: the list ends at a missing section
    IniClose(pini);
    ASSERT_TRUE(models);
    ASSERT_EQ(models->ulCount, 1u);
    CRUSTALMODEL* m = static_cast<CRUSTALMODEL*>(models->pliFirst->pData);
    EXPECT_STREQ(m->Name, "IASP91");
    ASSERT_TRUE(m->Layer);
    EXPECT_EQ(m->Layer->ulCount, 2u);
    // PikFreeLists takes the address of a plain LST pointer, which models is not; the lists not
    // held here are passed as nullptr.
    LST* pl = models;
    PikFreeLists(nullptr, nullptr, &pl, nullptr);

    r = RunQel({"pick", "scan", file});
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected offsets come from walking the records of the file itself. Those of type 12 are
    // paired with the names in file order, so there must be no more of them than names.
    auto tags = TagsOf(ReadBytes(file));
    std::string expect;
    const char* names[] = {"Alpha", "Beta"};
    int k = 0;
    for (const auto& t : tags)
        if (t.type == 12) {
            char line[64];
            std::snprintf(line, sizeof line, "%10u %s\n", unsigned(t.at), names[k++]);
            expect += line;
        }
    EXPECT_EQ(r.out, expect);
}

TEST_F(QelPick, MergeAndAdd)
{
    Write(file, {"Alpha", "Beta", "Gamma"}, 1);
    Write(other, {"Beta"}, 2);
    QelResult r = RunQel({"pick", "merge", file, other});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, file + ": merged 2 unassociated picks, 1 stations, 1 crustal models and 1 events from " + other + "\n");
    r = RunQel({"pick", "scan", file});
    ASSERT_EQ(r.status, 0);
    // In the second file Beta is the first event, so it has seed 10 and the same time as Alpha,
    // whereas the Beta with seed 20 came after Alpha. Finding Beta first shows that the merged one
    // went in.
    EXPECT_LT(r.out.find("Beta"), r.out.find("Alpha"));
    EXPECT_LT(r.out.find("Alpha"), r.out.find("Gamma"));
    EXPECT_FALSE(ReadBytes(file + ".old").empty());

    r = RunQel({"pick", "add", file, other});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, file + ": added 2 unassociated picks from " + other + "\n");
    // Both files made their pick 0 alike and only the second has a pick 1, so two distinct picks
    // remain after merging and adding.
    r = RunQel({"pick", "info", file});
    EXPECT_NE(r.out.find("unassociated picks: 2\n"), std::string::npos) << r.out;  // duplicates dropped on reading
}

TEST_F(QelPick, Failures)
{
    QelResult r = RunQel({"pick", "info", dir.File("missing.pik")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.pik: No such file or directory\n"), std::string::npos) << r.err;
    ASSERT_TRUE(WriteBytes(file, std::vector<uint8_t>(20, 'x')));
    r = RunQel({"pick", "scan", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a pick file"), std::string::npos) << r.err;
    EXPECT_EQ(RunQel({"pick"}).status, 2);
    EXPECT_EQ(RunQel({"pick", "merge", file}).status, 2);
    EXPECT_EQ(RunQel({"pick", "frobnicate", file}).status, 2);
    r = RunQel({"pick", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("qel pick merge FILE OTHER"), std::string::npos);
}

}  // namespace
