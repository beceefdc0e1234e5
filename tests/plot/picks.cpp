// Picks of the trace view in pick files: new picks and moved ones written back with the rest of
// the file kept, for picks of events and unassociated picks alike.
#include <gtest/gtest.h>

#include "base/common.h"
#include "qelacq.h"
#include "tools/common/picksmap.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
// 2024-01-01 00:00:00 UTC. The times in the steps below and the results of TimeOf are seconds
// after it.
constexpr double kT = 1704067200.0;

// Records come from the library's allocator and not from new, because they end up in lists that
// PikFreeLists releases.
template <class T>
T* New()
{
    return static_cast<T*>(MemAllocMem_(sizeof(T), __LINE__, __FILE__));
}

// The list is taken by reference, so one created for the first entry is stored in the field of the
// record that owns it.
void Add(Ptr32<LST>& list, void* p)
{
    if (!list) list = LstNewList(0);
    LstInsert(list, p, LST_AT_END);
}

// The pick has no association yet; WriteFile links the two that belong to the event, and the pick
// of DEF stays without one.
PICK* Pick(const char* sta, double t, const char* phase)
{
    PICK* p = New<PICK>();
    qel::CopyField(p->PickAStruct.StnLocChn.Station, 5, sta);
    qel::CopyField(p->PickAStruct.StnLocChn.Location, 2, "00");
    qel::CopyField(p->PickAStruct.StnLocChn.Channel, 3, "HHZ");
    p->PickAStruct.ArrivalTime = REALTIME(t);
    qel::CopyField(p->PickAStruct.Phase, sizeof p->PickAStruct.Phase, phase);
    return p;
}

// An event "quake" with a P and an S pick of ABC, both associated with its one solution; an
// unassociated P pick of DEF; a station record of ABC.
void WriteFile(const std::string& path)
{
    LST *un = LstNewList(0), *st = LstNewList(0), *ev = LstNewList(0);
    EVENT* e = New<EVENT>();
    qel::CopyField(e->EventAStruct.Name, sizeof e->EventAStruct.Name, "quake");
    SOLUTION* s = New<SOLUTION>();
    s->Latitude = 46.5f;
    s->EventPtr = e;
    // An association is tied in from all sides: it points to its solution and its pick, the pick
    // points back to it, and the solution's list holds it. The pick itself belongs to the event's
    // list.
    for (PICK* p : {Pick("ABC", kT + 10, "P"), Pick("ABC", kT + 18, "S")}) {
        Add(e->EventAStruct.Pick, p);
        ASSOCIATION* a = New<ASSOCIATION>();
        a->SolutionPtr = s;
        a->PickPtr = MemRefFromPtr(p);
        p->PickAStruct.AssociationPtr = a;
        Add(s->Association, a);
    }
    Add(e->EventAStruct.Solution, s);
    e->EventAStruct.PreferredSolution = MemRefFromPtr(s);
    LstInsert(ev, e, LST_AT_END);
    LstInsert(un, Pick("DEF", kT + 12, "P"), LST_AT_END);
    STNLOC* sl = New<STNLOC>();
    qel::CopyField(sl->StnLocChn.Station, 5, "ABC");
    sl->Hypo71 = New<HYPOSTNLOC>();
    sl->LOC = New<LOCSTNLOC>();
    LstInsert(st, sl, LST_AT_END);
    // ASSERT_EQ needs a function that returns void. A failure here leaves WriteFile but not the
    // test that called it.
    ASSERT_EQ(PikWritePickFile(path.c_str(), un, st, nullptr, ev), 0u);
    PikFreeLists(&un, &st, nullptr, &ev);
}

struct Content {
    std::vector<qelplot::PickMark> marks;
    size_t stations = 0, events = 0, associations = 0;
};

// Reads the file twice, once through the reader of the plots for the marks and once through the
// library for the counts, so that records the marks do not show are checked as well. The function
// returns a value, hence EXPECT and not ASSERT.
Content Read(const std::string& path)
{
    Content c;
    std::string err;
    EXPECT_TRUE(qelplot::ReadPickMarks(path, &c.marks, &err)) << err;
    LST *un = nullptr, *st = nullptr, *mo = nullptr, *ev = nullptr;
    EXPECT_EQ(PikReadPickFile(path.c_str(), &un, &st, &mo, &ev, nullptr), 0u);
    c.stations = st ? st->ulCount : 0;
    c.events = ev ? ev->ulCount : 0;
    // A list pointer may be null, which counts as no entries at each level. The counts are taken
    // before the lists are freed.
    for (LSTITEM* i = ev ? ev->pliFirst : nullptr; i; i = i->pliNext) {
        const LST* sols = static_cast<EVENT*>(i->pData)->EventAStruct.Solution;
        for (LSTITEM* j = sols ? sols->pliFirst : nullptr; j; j = j->pliNext) {
            const LST* as = static_cast<SOLUTION*>(j->pData)->Association;
            c.associations += as ? as->ulCount : 0;
        }
    }
    PikFreeLists(&un, &st, &mo, &ev);
    return c;
}

// Gives -1 when no mark matches. The expected times are all positive, so a lost pick fails the
// comparison.
double TimeOf(const Content& c, const char* sta, const char* phase)
{
    for (const qelplot::PickMark& m : c.marks)
        if (m.sta == sta && m.phase == phase) return m.t - kT;
    return -1;
}

TEST(PickFile, NewAndMovedPicksKeepTheRestOfTheFile)
{
    MemSetLimits(0xF0000000u, 0xFFFFFFFFu, FALSE);
    char tmpl[] = "/tmp/qelpicks-XXXXXX";
    // mkdtemp writes the final name into its argument, which is why tmpl is an array and not a
    // pointer to a literal.
    const fs::path dir = mkdtemp(tmpl);
    const std::string path = (dir / "a.pik").string();
    WriteFile(path);
    std::string err;
    struct Step {
        const char* what;
        const char* sta;
        const char* phase;
        double from, to;
    } steps[] = {
        {"a pick of the event", "ABC", "P", 10, 11.5},
        {"an unassociated pick", "DEF", "P", 12, 14},
        {"the event's S pick", "ABC", "S", 18, 17.25},
    };
    // The steps work on the same file one after another, so each also runs on what the earlier
    // moves wrote.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        qelplot::PickMark m;
        // A pick is found by its channel, phase and old time. After the first step P of ABC is at
        // 11.5 s, so asking for it at 10 s again must be refused.
        m.sta = s.sta, m.loc = "00", m.cha = "HHZ", m.phase = s.phase, m.t = kT + s.from;
        ASSERT_TRUE(qelplot::MovePick(path, m, kT + s.to, &err)) << err;
        Content c = Read(path);
        EXPECT_EQ(c.marks.size(), 3u);
        EXPECT_NEAR(TimeOf(c, s.sta, s.phase), s.to, 1e-4);
        EXPECT_EQ(c.events, 1u);
        EXPECT_EQ(c.associations, 2u) << "the solution still associates both picks";
        EXPECT_EQ(c.stations, 1u);
        EXPECT_TRUE(fs::exists(path + ".old")) << "the previous content kept";
        EXPECT_FALSE(qelplot::MovePick(path, m, kT + 30, &err)) << "the pick is no longer at its old time";
        EXPECT_NE(err.find("no longer"), std::string::npos) << err;
    }
    // A new pick goes in beside everything.
    qelplot::Trace tr;
    tr.sta = "GHI", tr.loc = "00", tr.cha = "HHZ";
    // The moves left three picks, and this makes four. P of ABC must still be at 11.5 s, the place
    // its own move gave it.
    ASSERT_TRUE(qelplot::AddPick(path, tr, kT + 20, "P", &err)) << err;
    Content c = Read(path);
    EXPECT_EQ(c.marks.size(), 4u);
    EXPECT_NEAR(TimeOf(c, "GHI", "P"), 20, 1e-4);
    EXPECT_NEAR(TimeOf(c, "ABC", "P"), 11.5, 1e-4);
    EXPECT_EQ(c.associations, 2u);
    // The directory "none" does not exist, so the file cannot be written and the call has to
    // report it.
    EXPECT_FALSE(qelplot::AddPick((dir / "none" / "x.pik").string(), tr, kT, "P", &err));
    fs::remove_all(dir);
}

}  // namespace
