// Pick files: record layouts and descriptors, writing, reading with links, byte order, damaged
// files, merging, scanning and reading single events.
#include <gtest/gtest.h>

#include "support/layout_check.h"
#include "support/pick_fixture.h"
#include "support/rbf_fixture.h"
#include "support/scratch_dir.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

using namespace qeltest;

namespace {

// Any failure of stat counts as absent, not only a missing name, and a directory counts as
// present. The rewriting tests use it to show that no work file with the ending .new stays behind.
bool Exists(const std::string& f)
{
    struct stat st;
    return stat(f.c_str(), &st) == 0;
}

// ----- reports and memory -----------------------------------------------------------------------

std::vector<std::string> g_reports;
// The handler given to ErrInitialize. It copies the text at once, because nothing here shows how
// long the caller keeps it, and turns a null pointer into an empty string, since building a
// std::string from null is undefined.
void OnReport(ULONG, PCSZ psz) { g_reports.emplace_back(psz ? psz : ""); }

// Each test runs between two readings of the memory counters. Whatever it allocates through the
// library must be gone when TearDown compares them: the four lists below are freed there, while
// graphs, indexes and extra lists belong to the test body and must be released before it returns.
class PickFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handler goes in before the texts are cleared, so a report from initialising cannot
        // count as one made by the test.
        ErrInitialize(ERRTYPE_REPORT, "PIKTEST", &OnReport);
        g_reports.clear();
        // The baseline is taken last in SetUp, so what initialising allocates belongs to the start
        // value and does not show up as a leak.
        MemQueryStatus(&cbStart, &cBlocksStart);
    }
    void TearDown() override
    {
        // Many tests free these lists themselves and then read into them again or simply end, so
        // this call also meets pointers that were already freed. It relies on PikFreeLists leaving
        // them null.
        PikFreeLists(&un, &st, &mo, &ev);
        ULONG cb = 0, c = 0;
        MemQueryStatus(&cb, &c);
        // Bytes and blocks are compared separately, because a leaked block and a wrong size in the
        // accounting would show in different counters. The test body has returned by now, so the
        // destructors of its Graph objects have already run.
        EXPECT_EQ(cb, cbStart) << "bytes still allocated";
        EXPECT_EQ(c, cBlocksStart) << "blocks still allocated";
    }
    // A substring search over the reports since SetUp or the last explicit clear. Loops over
    // several cases clear g_reports before each one, or a text from an earlier case would satisfy
    // a later check. An empty string matches as soon as there is one report.
    bool Reported(const std::string& s) const
    {
        for (const auto& r : g_reports)
            if (r.find(s) != std::string::npos) return true;
        return false;
    }
    // Reads into the fixture's own lists, so a second call without PikFreeLists in between appends
    // to what they hold. Some tests use that on purpose. A null entry means the whole file;
    // otherwise the entry selects one event.
    ULONG ReadAll(const std::string& f, EVENTINDEX* pei = nullptr) { return PikReadPickFile(f.c_str(), &un, &st, &mo, &ev, pei); }

    // Must stay declared before the file name below, whose initialiser calls it: members are built
    // in the order of their declaration.
    ScratchDir dir;
    std::string file = dir.File("test.pik");
    LST *un = nullptr, *st = nullptr, *mo = nullptr, *ev = nullptr;  // read back, freed at the end
    ULONG cbStart = 0, cBlocksStart = 0;
};

// The graph to write, freed at the end of each test.
struct Graph {
    // The graph owns these lists and what hangs from them. Pass it by reference, since a copy
    // would hold the same pointers and free them a second time. A test that moves a list to
    // another graph must set the source pointer to null.
    LST *un = nullptr, *st = nullptr, *mo = nullptr, *ev = nullptr;
    ~Graph() { PikFreeLists(&un, &st, &mo, &ev); }
    // Returns the writer's code unchanged, so that the tests for failures can look at it. The
    // lists stay with the graph and can be compared with what is read back afterwards.
    ULONG Write(const std::string& f) { return PikWritePickFile(f.c_str(), un, st, mo, ev); }
};

// Two unassociated picks, three stations (both, one and no sub-records), two models and two
// events with picks, comments, solutions, magnitudes and associations.
void MakeFull(Graph& g)
{
    // The list starts with the number that MakePick uses to vary the contents, so different
    // numbers let a mix-up of two records show in a comparison.
    g.un = ListOf({MakePick(1, "UNA", 9.0e8 + 1, "P"), MakePick(2, "UNB", 9.0e8 + 2, "Pn")});
    // The three shapes matter on reading. The file gets 2 + 1 + 0 = 3 sub-records, but the reader
    // gives each station both, so writing the graph again yields 6. RoundTripKeepsRecordsAndLinks
    // counts on that.
    g.st = ListOf({MakeStation(10, "S000", true, true), MakeStation(11, "S001", true, false),
                   MakeStation(12, "S002", false, false)});
    g.mo = ListOf({MakeModel(20, "IASP91", 3), MakeModel(21, "LOCAL", 1)});
    // The second event covers what the default shape does not. Its fourth pick has no station
    // among the three above, so its station link must read as null. Its preferred solution is the
    // first of two, while the reader makes the last one active, so the two links must differ.
    EventShape two;
    two.cPicks = 4;
    two.iPreferred = 0;
    two.pszModel = "LOCAL";
    g.ev = ListOf({MakeEvent(30, "Quake one", 9.1e8), MakeEvent(40, "Quake two", 9.2e8, two)});
}

// ----- layouts -----------------------------------------------------------------------------------

TEST(PickLayout, RecordsMatchTheirDescriptors)
{
    // The field names stand in the order of the descriptor entries, and
    // RootDescriptorsAndEnumerations addresses some of those entries by index. Counting from zero,
    // PickPtr is entry 15 of ASSOCIATION and StationParameters entry 23 of PICKA. A field added or
    // moved shifts these indexes too.
    QEL_EXPECT_LAYOUT(sdscEVENT, EVENT, Present, EventAStruct, EventBStruct);
    QEL_EXPECT_LAYOUT(sdscEVENTA, EVENTA, Update, Time, Database, Latitude, Longitude, Depth, Magnitude, Pick,
                      PreferredSolution, ActiveSolution, Solution, Collection, Comment, NumberofAssocEvents, Region,
                      LocalRegion, Final, Felt, FocMecEntry, IntensityStudy, MomentEntry, ExplosionEntry,
                      ReferenceEntry, Name, EarthquakeType, Nation, PathName, Filler);
    QEL_EXPECT_LAYOUT(sdscEVENTB, EVENTB, Update, EndTime, MaxTriggers, Reserved);
    QEL_EXPECT_LAYOUT(sdscPICK, PICK, Reserved, PickAStruct, PickBStruct);
    QEL_EXPECT_LAYOUT(sdscPICKA, PICKA, Update, ArrivalTime, PeriodStart, CodaStart, Database, DatabaseGroup,
                      PeriodLength, CodaLength, TimeCorrection, TransmissionDelay, SiteDelay, PhaseAmplitude,
                      AmplitudeFactor, Azimuth, Slowness, LogAT, SignalToNoise, EmergentAngle, CodaCutoffAmplitude,
                      MinAmplitude, MaxAmplitude, TracePtr, AssociationPtr, StationParameters, SelfPtr, MagnitudeCode,
                      TraceFiltered, Emergence, Phase, Quality, FirstMotion, PhaseType, Unused, DetectionQuality,
                      LocationCode, Agency, Author, Source, Comment, TracePathName, DataFormat, StnLocChn, Filler);
    QEL_EXPECT_LAYOUT(sdscPICKB, PICKB, Update, TrigOnLTA, PeakSTA, Unused);
    QEL_EXPECT_LAYOUT(sdscSOLUTION, SOLUTION, Update, OriginTime, Database, Latitude, Longitude, Depth, Magnitude,
                      RMSResidual, EllipseMajor, EllipseMinor, EllipseVertical, EllipseAzimuth, ErrorTime,
                      ErrorLatitude, ErrorLongitude, ErrorDepth, ErrorMagnitude, ClosestStationDistance,
                      HypoParameters, LocParameters, CrustalModelPtr, EventPtr, SelfPtr, Association, Magnitude2,
                      Comment, ActiveMagnitude, ActiveComment, NumberofStations, NumberofPhases, NumberofDepths,
                      MaximumIntensity, MaxStationGap, NumberOfAmplitudes, Final, EqualWeighting, SolutionConverged,
                      HypoSolution, EqualWeight, Name, DepthType, Quality, MagnitudeType, Author, Agency, Source,
                      Program, IntensityScale, ClosestStation, CrustalModel, Filler, AutoStatus);
    QEL_EXPECT_LAYOUT(sdscASSOCIATION, ASSOCIATION, Update, CalculatedArrivalTime, Database, CalcWeight, Weight,
                      TimeResidual, EpicentreDistance, EpicentreDelta, EmergentAngle, Azimuth, Magnitude,
                      CodaMagnitude, MagnitudeResidual, CodaMagnitudeResidual, SolutionPtr, PickPtr, IgnoreAmplitude,
                      IgnoreCoda, WeightFlag, CalculatedPhase, Octant, MagnitudeType, CodaMagnitudeType, Filler);
    QEL_EXPECT_LAYOUT(sdscMAGNITUDE, MAGNITUDE, Update, Database, Magnitude, ErrorMagnitude, NumberOfAmplitudes,
                      Number, Primary, MagnitudeType, Quality, Agency, Filler);
    QEL_EXPECT_LAYOUT(sdscCOMMENTS, COMMENTS, Update, Database, Language, Number, Text, Filler);
    // The association views describe the same bytes.
    QEL_EXPECT_LAYOUT(sdscASSOCIATION_PICK, ASSOCIATION, Update, CalculatedArrivalTime, Database, CalcWeight, Weight,
                      TimeResidual, EpicentreDistance, EpicentreDelta, EmergentAngle, Azimuth, Magnitude,
                      CodaMagnitude, MagnitudeResidual, CodaMagnitudeResidual, SolutionPtr, PickPtr, IgnoreAmplitude,
                      IgnoreCoda, WeightFlag, CalculatedPhase, Octant, MagnitudeType, CodaMagnitudeType, Filler);
    // The same structures as above, checked through the second set of descriptors. Only names,
    // flags and sub-descriptors may differ between the sets; a different offset would make a view
    // show the wrong bytes.
    QEL_EXPECT_LAYOUT(sdscPICK_ASSOCIATION, PICK, Reserved, PickAStruct, PickBStruct);
    QEL_EXPECT_LAYOUT(sdscPICKA_ASSOCIATION, PICKA, Update, ArrivalTime, PeriodStart, CodaStart, Database,
                      DatabaseGroup, PeriodLength, CodaLength, TimeCorrection, TransmissionDelay, SiteDelay,
                      PhaseAmplitude, AmplitudeFactor, Azimuth, Slowness, LogAT, SignalToNoise, EmergentAngle,
                      CodaCutoffAmplitude, MinAmplitude, MaxAmplitude, TracePtr, AssociationPtr, StationParameters,
                      SelfPtr, MagnitudeCode, TraceFiltered, Emergence, Phase, Quality, FirstMotion, PhaseType,
                      Unused, DetectionQuality, LocationCode, Agency, Author, Source, Comment, TracePathName,
                      DataFormat, StnLocChn, Filler);
    QEL_EXPECT_LAYOUT(sdscPICKB_ASSOCIATION, PICKB, Update, TrigOnLTA, PeakSTA, Unused);
    // Parameters, stations and models.
    QEL_EXPECT_LAYOUT(sdscHYPOPARAMETERS, HYPOPARAMETERS, Update, HeaderCard, ResetCard, ControlCard, InsCard,
                      AddCard, FixCard, Station, PathName, Filler);
    QEL_EXPECT_LAYOUT(sdscHYPOCARDHDR, HYPOCARDHDR, Update, Title, Filler);
    QEL_EXPECT_LAYOUT(sdscHYPOCARDRST, HYPOCARDRST, Update, Test, Filler);
    QEL_EXPECT_LAYOUT(sdscHYPOCARDCTL, HYPOCARDCTL, Update, TrialFocalDepth, DistanceWeightOne, DistanceWeightZero,
                      RatioOfPToS, LatitudeMinutes, LongitudeMinutes, PreferredModel, EarthQuakeQuality,
                      CheckMissingData, MinimumFMReadings, PunchOutput, EarthquakeMagType, NumberOfSystemResponses,
                      PrintOutput, RMSCalculation, AzimuthalWeighting, StationSorting, NewPage, UseTrialCoordinates,
                      LatitudeDegrees, LongitudeDegrees, Selection, PathName, Filler);
    QEL_EXPECT_LAYOUT(sdscHYPOCARDINS, HYPOCARDINS, Update, TrialFocalDepth, UseSData, FixDepth, InstructionCards,
                      Filler);
    QEL_EXPECT_LAYOUT(sdscHYPOCARDADI, HYPOCARDADI, Update, TrialFocalDepth, TrialLatitudeMinutes,
                      TrialLongitudeMinutes, UseSData, FixDepth, TrialLatitudeDegrees, TrialLongitudeDegrees,
                      InstructionCards, Filler);
    QEL_EXPECT_LAYOUT(sdscHYPOCARDFIX, HYPOCARDFIX, Update, FixOriginTime, FixLatitude, FixLongitude, FixDepth, Filler);
    QEL_EXPECT_LAYOUT(sdscLOCPARAMETERS, LOCPARAMETERS, Update, FixOriginTime, MnIntercept, MnDistanceFactor,
                      MnPeriodFactor, MnMinDistance, IterationStopValue, MaxNumIterations, MaxPnDistance,
                      MaxMlDistance, MaxMnDistance, MinMnPeriod, MaxMnPeriod, MaxAzimuthGap, Weights,
                      StartingFocalDepth, FixLatitude, FixLongitude, FixDepth, PrimeMagnitude, UseStartPoint,
                      EqualWeights, MagnitudeCode, HypoSimulation, AddTimeCorrections, Fix, PathName, Filler);
    QEL_EXPECT_LAYOUT(sdscSTNLOC, STNLOC, Update, Database, Latitude, Longitude, Elevation, ResponseFactor, Hypo71, LOC,
                      Unused, Unused2, ResponseFileName, StnLocChn, Filler);
    QEL_EXPECT_LAYOUT(sdscHYPOSTNLOC, HYPOSTNLOC, Update, FMagCorrection, XMagCorrection, Delay1, Delay2A, Delay2B,
                      Unused, Spare1, Spare2, Filler);
    QEL_EXPECT_LAYOUT(sdscLOCSTNLOC, LOCSTNLOC, Update, TransmissionDelay, ClockDriftDelay, SiteDelay, Spare1, Spare2,
                      Spare3, Spare4, MagnitudeCode, Type, Filler);
    QEL_EXPECT_LAYOUT(sdscCRUSTALMODEL, CRUSTALMODEL, Update, Database, Layer, Name, Filler);
    QEL_EXPECT_LAYOUT(sdscCRUSTALLAYER, CRUSTALLAYER, Update, Depth, PVelocity, SVelocity, Filler);
}

// Checks what the layout macro is not given: the roots from which a walk over the records starts,
// the tables of enumeration names, and the few entries in which a view departs from the plain
// descriptor.
TEST(PickLayout, RootDescriptorsAndEnumerations)
{
    struct Root {
        // A reference, so the test looks at the library's own descriptor and not at a copy of it.
        const FDSC& f;
        const char* name;
        ULONG type;
        const SDSC* of;
    } roots[] = {
        {fdscEVENT, "Event", FT_STRUCTLIST, &sdscEVENT},
        {fdscEVENTA, "EventA", FT_STRUCTLIST, &sdscEVENTA},
        {fdscEVENTB, "EventB", FT_STRUCTLIST, &sdscEVENTB},
        {fdscPICK, "Pick", FT_STRUCTLIST, &sdscPICK},
        {fdscPICKA, "PickA", FT_STRUCTLIST, &sdscPICKA},
        {fdscPICKB, "PickB", FT_STRUCTLIST, &sdscPICKB},
        {fdscSOLUTION, "Solution", FT_STRUCTLIST, &sdscSOLUTION},
        {fdscASSOCIATION, "Association", FT_STRUCTLIST, &sdscASSOCIATION},
        {fdscASSOCIATION_PICK, "Picks/Association", FT_STRUCTLIST, &sdscASSOCIATION_PICK},
        {fdscMAGNITUDE, "Magnitude", FT_STRUCTLIST, &sdscMAGNITUDE},
        {fdscCOMMENTS, "Comment", FT_STRUCTLIST, &sdscCOMMENTS},
        {fdscHYPOPARAMETERS, "HypoParameters", FT_STRUCT, &sdscHYPOPARAMETERS},
        {fdscLOCPARAMETERS, "LocParameters", FT_STRUCT, &sdscLOCPARAMETERS},
        {fdscSTNLOC, "StationLocation", FT_STRUCTLIST, &sdscSTNLOC},
        {fdscCRUSTALMODEL, "CrustalModel", FT_STRUCTLIST, &sdscCRUSTALMODEL},
    };
    for (const Root& r : roots) {
        EXPECT_STREQ(r.f.pszFieldName, r.name);
        EXPECT_EQ(r.f.ulId, 1u) << r.name;
        EXPECT_EQ(r.f.flFlags, 0u) << r.name;
        EXPECT_EQ(r.f.ulTypeCode, r.type) << r.name;
        EXPECT_EQ(r.f.pszFormat, nullptr) << r.name;
        // Compares addresses, not contents. A root that pointed to an equal looking descriptor of
        // another view would fail here.
        EXPECT_EQ(r.f.pvSub, r.of) << r.name;
    }
    // The count is asserted before the arrays are indexed, so a shortened table ends the test and
    // is not read past its end.
    ASSERT_EQ(edscEMERGENCE.cNames, 3u);
    EXPECT_STREQ(edscEMERGENCE.apszEnumName[2], "Sharp");
    EXPECT_EQ(edscEMERGENCE.aulEnumValue[2], 2u);
    ASSERT_EQ(edscLANGUAGE.cNames, 4u);
    EXPECT_STREQ(edscLANGUAGE.apszEnumName[3], "Internal");
    // Fields the views rename, hide or show.
    EXPECT_STREQ(sdscASSOCIATION_PICK.afdsc[15].pszFieldName, "Pick");
    // In this view the pick reference of an association, entry 15, becomes an inline pointer to a
    // structure named Pick. The next lines check that it leads to the pick descriptors made for
    // that view.
    EXPECT_EQ(sdscASSOCIATION_PICK.afdsc[15].ulTypeCode, ULONG(FT_PSTRUCT));
    EXPECT_EQ(sdscASSOCIATION_PICK.afdsc[15].flFlags, FF_INLINE);
    EXPECT_EQ(sdscASSOCIATION_PICK.afdsc[15].pvSub, &sdscPICK_ASSOCIATION);
    EXPECT_EQ(sdscPICKA_ASSOCIATION.afdsc[23].ulId, 50u);
    EXPECT_EQ(sdscPICKA_ASSOCIATION.afdsc[23].flFlags, 0u);
    // Entry 11 of STNLOC is the station code StnLocChn. Entry 12 of EVENTA, checked next, is the
    // comment list.
    EXPECT_EQ(sdscSTNLOC.afdsc[11].flFlags, FF_LOCKED | FF_READONLY);
    EXPECT_EQ(sdscEVENTA.afdsc[12].flFlags, FF_GROWABLE);
}

// ----- writing -----------------------------------------------------------------------------------

TEST_F(PickFile, NullListsWriteOnlyTheHeader)
{
    // Four null lists are valid input and not an error. The result is a single 16 byte tag of type
    // 8, whose count of following bytes is 0.
    ASSERT_EQ(PikWritePickFile(file.c_str(), nullptr, nullptr, nullptr, nullptr), 0u);
    auto b = ReadBytes(file);
    ASSERT_EQ(b.size(), 16u);
    auto tags = TagsOf(b);
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].type, 8);
    EXPECT_EQ(tags[0].w1, 0u);
    EXPECT_EQ(tags[0].w2, 0u);
    EXPECT_EQ(tags[0].w3, 0u);
    EXPECT_EQ(tags[0].mark, qel::HostIsBigEndian() ? 'M' : 'I');
    // Reading a file without records succeeds and creates no list objects, so callers must be
    // ready for null pointers and not only for empty lists.
    ASSERT_EQ(ReadAll(file), 0u);
    EXPECT_EQ(un, nullptr);
    EXPECT_EQ(ev, nullptr);
}

// Pins the two lengths of each tag. The first counts the record's own data, the second everything
// up to the end of its block, nested tags included. A PICKA has 576 bytes of data; with its PICKB
// of 16 + 32 the block is 576 + 48 = 624.
TEST_F(PickFile, BlockSizesOfEachSection)
{
    Graph g;
    PICK* pick = MakePick(1, "ABC", 1.0e9, "P");
    g.un = ListOf({pick});
    g.st = ListOf({MakeStation(2, "S1", true, true), MakeStation(3, "S2", false, false)});
    g.mo = ListOf({MakeModel(4, "M", 2)});
    // An event with nothing attached gives the smallest event block: 464 bytes of EVENTA plus 16 +
    // 40 of EVENTB make 520.
    EVENT* empty = NewRec<EVENT>();
    EventShape sh;
    sh.cPicks = 2;
    sh.cComments = 1;
    sh.cSolutions = 1;
    sh.cMagnitudes = 1;
    sh.cSolutionComments = 0;
    sh.fHypo = false;
    EVENT* full = MakeEvent(5, "Full", 1.0e9, sh);
    // The association list of the example has three entries.
    SOLUTION* sol = Items<SOLUTION>(full->EventAStruct.Solution)[0];
    // The two picks gave the solution two associations, and this one makes three. Its PickPtr has
    // to name a pick of the same event, because the reader refuses an association whose pick it
    // cannot find.
    ASSOCIATION* extra = NewRec<ASSOCIATION>();
    extra->PickPtr = MemRefFromPtr(Items<PICK>(full->EventAStruct.Pick)[0]);
    LstInsert(sol->Association, extra, LST_AT_END);
    EventShape hypo;
    hypo.cPicks = 0;
    hypo.cComments = 0;
    hypo.cSolutions = 1;
    hypo.cMagnitudes = 0;
    hypo.cSolutionComments = 0;
    hypo.fLoc = false;
    g.ev = ListOf({empty, full, MakeEvent(6, "Hypo", 1.0e9, hypo)});
    ASSERT_EQ(g.Write(file), 0u);
    // Once written, a record's SelfPtr holds its own reference. The file carries these words, and
    // the reader uses them to find the targets of links between records.
    EXPECT_EQ(pick->PickAStruct.SelfPtr, MemRefFromPtr(pick));
    EXPECT_EQ(sol->SelfPtr, MemRefFromPtr(sol));

    // The sizes of the full event add up from its parts: 520 for the bare event, 2 x 640 for
    // picks, 16 + 176 for the comment and 1400 for the solution make 3392. The solution itself is
    // 360 + (16 + 400) + (16 + 88) + 3 x (16 + 152) = 1384 after its tag, hence 1400 - 16.
    auto b = ReadBytes(file);
    auto t = TagsOf(b);
    // Each row is type, own length, block length, in file order: unassociated picks, stations,
    // models, events. The block of an EVENTB runs to the end of its event, so it is the event's
    // length less the 464 data bytes of the EVENTA and one 16 byte tag: 3392 - 480 = 2912.
    std::vector<std::vector<uint32_t>> expect = {
        {8, 0, uint32_t(b.size() - 16)},
        {9, 576, 624}, {29, 32, 32},
        {18, 104, 248}, {19, 56, 56}, {20, 56, 56}, {18, 104, 104},
        {10, 80, 160}, {11, 24, 24}, {11, 24, 24},
        {12, 464, 520}, {28, 40, 40},
        {12, 464, 3392}, {28, 40, 3392 - 480}, {14, 576, 624}, {27, 32, 32}, {14, 576, 624}, {27, 32, 32},
        {24, 176, 176}, {15, 360, 1400 - 16}, {21, 400, 400}, {13, 88, 88}, {17, 152, 152}, {17, 152, 152},
        {17, 152, 152},
        {12, 464, 520 + 1240 + 16}, {28, 40, 520 + 1240 + 16 - 480}, {15, 360, 1240}, {16, 864, 864}};
    // Asserted, because the loop below indexes both vectors with the same counter.
    ASSERT_EQ(t.size(), expect.size());
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].type, expect[i][0]) << "tag " << i;
        EXPECT_EQ(t[i].w1, expect[i][1]) << "tag " << i;
        EXPECT_EQ(t[i].w2, expect[i][2]) << "tag " << i;
        EXPECT_EQ(t[i].w3, 0u) << "tag " << i;
    }
    // Each event's block ends where the next tag (or the file) begins.
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i].type == 12) {
            // The block length starts counting after the tag, hence the extra 16. This sum is how
            // a reader steps from one event to the next, so it has to land exactly on the next
            // event's tag, or on the end of the file for the last one.
            uint64_t end = t[i].at + 16 + t[i].w2;
            size_t j = i + 1;
            while (j < t.size() && t[j].type != 12) ++j;
            EXPECT_EQ(end, j < t.size() ? t[j].at : b.size());
        }
}

TEST_F(PickFile, SmallFilesHaveTheDocumentedSizes)
{
    {
        // 16 for the header, 16 + 576 for the PICKA and 16 + 32 for the PICKB give 656. The header
        // counts what follows it, so 640.
        Graph g;
        g.un = ListOf({MakePick(1, "ABC", 1.0e9, "P")});
        ASSERT_EQ(g.Write(file), 0u);
        auto b = ReadBytes(file);
        EXPECT_EQ(b.size(), 656u);
        EXPECT_EQ(TagsOf(b)[0].w2, 640u);
    }
    {
        // 16 for the header, then 16 + 464 and 16 + 40 for an empty event give 552, of which 536
        // follow the header.
        Graph g;
        g.ev = ListOf({NewRec<EVENT>()});
        ASSERT_EQ(g.Write(file), 0u);
        auto b = ReadBytes(file);
        EXPECT_EQ(b.size(), 552u);
        EXPECT_EQ(TagsOf(b)[0].w2, 536u);
    }
}

TEST_F(PickFile, WriteFailuresAreReported)
{
    Graph g;
    g.un = ListOf({MakePick(1, "ABC", 1.0e9, "P")});
    std::string bad = dir.File("no/such/dir.pik");
    EXPECT_EQ(g.Write(bad), ULONG(ERR_OPEN));
    // The report has to contain the path, which is what tells a user the file that could not be
    // opened.
    EXPECT_TRUE(Reported(bad));
    // A device that takes no bytes: the header or the first record fails to be written.
    if (FILE* pf = std::fopen("/dev/full", "wb")) {
        // The stream was opened only to learn whether the system has this device; where it is
        // absent, the check is left out. On Linux, writing to it fails as if the disk were full.
        // The result is only required to be nonzero, because the step that notices the failure is
        // not fixed.
        std::fclose(pf);
        EXPECT_NE(g.Write("/dev/full"), 0u);
        EXPECT_TRUE(Reported("/dev/full"));
    }
}

// ----- reading -----------------------------------------------------------------------------------

// Checks the read graph against the written one: every record's data and every link.
void ExpectSameGraph(const Graph& g, LST* un, LST* st, LST* mo, LST* ev, bool fStations = true, bool fModels = true)
{
    // The helper compares in two stages. DiffRecord compares the data of two records and cannot
    // count linked addresses, since these differ between the graphs; the links are then checked
    // one by one against the lists that were read. An ASSERT that fails in here leaves only this
    // helper, and the calling test goes on.
    auto gun = Items<PICK>(g.un), run = Items<PICK>(un);
    ASSERT_EQ(run.size(), gun.size());
    for (size_t i = 0; i < gun.size(); ++i) {
        EXPECT_EQ(DiffRecord(gun[i], run[i], sdscPICK), "") << "unassociated pick " << i;
        EXPECT_EQ(run[i]->Reserved[0], 3u);
        EXPECT_EQ(run[i]->PickAStruct.SelfPtr, MemRefFromPtr(run[i]));
        // Unassociated picks get no station link even if the file holds a station of the same
        // code. Only the picks of events are linked.
        EXPECT_EQ(run[i]->PickAStruct.StationParameters.get(), nullptr);
    }
    auto gst = Items<STNLOC>(g.st), rst = Items<STNLOC>(st);
    // With fStations false the caller did not ask for stations, so the list must be empty. The
    // loop runs over the read list and is then skipped.
    ASSERT_EQ(rst.size(), fStations ? gst.size() : 0u);
    for (size_t i = 0; i < rst.size(); ++i) {
        EXPECT_EQ(DiffRecord(gst[i], rst[i], sdscSTNLOC), "") << "station " << i;
        // The reader gives each station both sub-records. Where the written station had none, the
        // one that was read must equal a record of zeros, which the two locals below provide.
        ASSERT_TRUE(rst[i]->Hypo71 && rst[i]->LOC);
        HYPOSTNLOC zeroH{};
        LOCSTNLOC zeroL{};
        EXPECT_EQ(DiffRecord(gst[i]->Hypo71 ? gst[i]->Hypo71.get() : &zeroH, rst[i]->Hypo71.get(), sdscHYPOSTNLOC), "");
        EXPECT_EQ(DiffRecord(gst[i]->LOC ? gst[i]->LOC.get() : &zeroL, rst[i]->LOC.get(), sdscLOCSTNLOC), "");
    }
    auto gmo = Items<CRUSTALMODEL>(g.mo), rmo = Items<CRUSTALMODEL>(mo);
    // The same convention as for stations: with fModels false nothing may have been read, and the
    // model link of each solution is then expected to be null.
    ASSERT_EQ(rmo.size(), fModels ? gmo.size() : 0u);
    for (size_t i = 0; i < rmo.size(); ++i) {
        EXPECT_EQ(DiffRecord(gmo[i], rmo[i], sdscCRUSTALMODEL), "") << "model " << i;
        auto gl = Items<CRUSTALLAYER>(gmo[i]->Layer), rl = Items<CRUSTALLAYER>(rmo[i]->Layer);
        ASSERT_EQ(rl.size(), gl.size());
        for (size_t k = 0; k < gl.size(); ++k) EXPECT_EQ(DiffRecord(gl[k], rl[k], sdscCRUSTALLAYER), "");
    }
    auto gev = Items<EVENT>(g.ev), rev = Items<EVENT>(ev);
    ASSERT_EQ(rev.size(), gev.size());
    for (size_t i = 0; i < gev.size(); ++i) {
        EVENT* ge = gev[i];
        EVENT* re = rev[i];
        EXPECT_EQ(DiffRecord(ge, re, sdscEVENT), "") << "event " << i;
        EXPECT_EQ(re->Present[0], 3u);
        const EVENTA& a = re->EventAStruct;
        EXPECT_EQ(a.Collection.get(), nullptr);
        auto gp = Items<PICK>(ge->EventAStruct.Pick), rp = Items<PICK>(a.Pick);
        ASSERT_EQ(rp.size(), gp.size());
        for (size_t k = 0; k < gp.size(); ++k) {
            EXPECT_EQ(DiffRecord(gp[k], rp[k], sdscPICK), "") << "event " << i << " pick " << k;
            EXPECT_EQ(rp[k]->Reserved[0], 3u);
            EXPECT_EQ(rp[k]->PickAStruct.TracePtr.get(), nullptr);
            // The fixture's events name their picks so that pick k belongs to station k of the
            // list. With three stations, picks 0 to 2 must point to the read station at the same
            // index and pick 3 must have no link.
            STNLOC* ps = rp[k]->PickAStruct.StationParameters;
            if (fStations && k < rst.size()) {
                EXPECT_EQ(ps, rst[k]) << "station link of pick " << k;
            } else {
                EXPECT_EQ(ps, nullptr);
            }
        }
        auto gc = Items<COMMENTS>(ge->EventAStruct.Comment), rc = Items<COMMENTS>(a.Comment);
        ASSERT_EQ(rc.size(), gc.size());
        for (size_t k = 0; k < gc.size(); ++k) EXPECT_EQ(DiffRecord(gc[k], rc[k], sdscCOMMENTS), "");
        auto gs = Items<SOLUTION>(ge->EventAStruct.Solution), rs = Items<SOLUTION>(a.Solution);
        ASSERT_EQ(rs.size(), gs.size());
        // The active solution is the last one of the event, because reading a solution makes it
        // active and later records such as magnitudes attach to it. An event without solutions has
        // none.
        EXPECT_EQ(a.ActiveSolution.get(), rs.empty() ? nullptr : rs.back());
        for (size_t k = 0; k < gs.size(); ++k) {
            SOLUTION* s = rs[k];
            EXPECT_EQ(DiffRecord(gs[k], s, sdscSOLUTION), "") << "solution " << k;
            EXPECT_EQ(s->EventPtr.get(), re);
            // The written event names its preferred solution by a reference into the written
            // graph, so the match is made there and carried over to the solution at the same place
            // in the read list. Events without a preferred solution skip the check.
            if (ge->EventAStruct.PreferredSolution == MemRefFromPtr(gs[k])) {
                EXPECT_EQ(a.PreferredSolution, MemRefFromPtr(s));
            }
            // A solution is linked to a model by name, and the first model with that name wins.
            // With the models left out, null is expected although the solution still holds the
            // name.
            CRUSTALMODEL* want = nullptr;
            if (fModels)
                for (auto* m : rmo)
                    if (std::strncmp(m->Name, s->CrustalModel, 21) == 0 && !want) want = m;
            EXPECT_EQ(s->CrustalModelPtr.get(), want);
            EXPECT_EQ(bool(s->HypoParameters), bool(gs[k]->HypoParameters));
            if (s->HypoParameters) {
                EXPECT_EQ(DiffRecord(gs[k]->HypoParameters.get(), s->HypoParameters.get(), sdscHYPOPARAMETERS), "");
            }
            EXPECT_EQ(bool(s->LocParameters), bool(gs[k]->LocParameters));
            if (s->LocParameters) {
                EXPECT_EQ(DiffRecord(gs[k]->LocParameters.get(), s->LocParameters.get(), sdscLOCPARAMETERS), "");
            }
            auto gm = Items<MAGNITUDE>(gs[k]->Magnitude2), rm = Items<MAGNITUDE>(s->Magnitude2);
            ASSERT_EQ(rm.size(), gm.size());
            for (size_t j = 0; j < gm.size(); ++j) EXPECT_EQ(DiffRecord(gm[j], rm[j], sdscMAGNITUDE), "");
            auto ga = Items<ASSOCIATION>(gs[k]->Association), ra = Items<ASSOCIATION>(s->Association);
            ASSERT_EQ(ra.size(), ga.size());
            for (size_t j = 0; j < ga.size(); ++j) {
                EXPECT_EQ(DiffRecord(ga[j], ra[j], sdscASSOCIATION), "");
                EXPECT_EQ(ra[j]->SolutionPtr.get(), s);
                // The association names the read pick at the written one's place in the list.
                size_t at = 0;
                while (at < gp.size() && MemRefFromPtr(gp[at]) != ga[j]->PickPtr) ++at;
                // If no written pick matches, the search ends at the size of the list, which
                // equals the size of the read list, so this assertion catches it before the index
                // is used.
                ASSERT_LT(at, rp.size());
                EXPECT_EQ(ra[j]->PickPtr, MemRefFromPtr(rp[at]));
            }
            auto gsc = Items<COMMENTS>(gs[k]->Comment), rsc = Items<COMMENTS>(s->Comment);
            ASSERT_EQ(rsc.size(), gsc.size());
        }
        // Every pick points to the last association that names it.
        for (PICK* p : rp) {
            // The loops visit solutions and associations in file order and overwrite the result
            // each time. A pick named by both solutions of an event must therefore end up at the
            // association of the second. A pick that no association names must keep a null link.
            ASSOCIATION* last = nullptr;
            for (SOLUTION* s : rs)
                for (ASSOCIATION* as : Items<ASSOCIATION>(s->Association))
                    if (as->PickPtr == MemRefFromPtr(p)) last = as;
            EXPECT_EQ(p->PickAStruct.AssociationPtr.get(), last);
        }
    }
}

TEST_F(PickFile, RoundTripKeepsRecordsAndLinks)
{
    // The graph outlives the reading, so the read lists can be checked against the source itself
    // and not against a second set of expected values.
    Graph g;
    MakeFull(g);
    ASSERT_EQ(g.Write(file), 0u);
    ASSERT_EQ(ReadAll(file), 0u);
    ExpectSameGraph(g, un, st, mo, ev);
    // Written again from what was read, the file is the same record for record, except that
    // every station now has both sub-records.
    std::string again = dir.File("again.pik");
    ASSERT_EQ(PikWritePickFile(again.c_str(), un, st, mo, ev), 0u);
    // Lists the type and block length of each tag, leaving out what legitimately changes: the
    // header, whose count covers the added bytes, and types 18 to 20, the stations and their
    // sub-records. A station without sub-records grows from 104 to 104 + 2 x 72 = 248.
    auto strip = [](std::vector<TagInfo> v) {
        std::vector<std::pair<uint16_t, uint32_t>> r;
        for (const auto& t : v)
            if (t.type != 8 && (t.type < 18 || t.type > 20)) r.emplace_back(t.type, t.w2);
        return r;
    };
    const auto b = TagsOf(ReadBytes(again));
    EXPECT_EQ(strip(TagsOf(ReadBytes(file))), strip(b));
    // Three stations with two sub-records each, although the first file held only three
    // sub-records in all.
    EXPECT_EQ(std::count_if(b.begin(), b.end(), [](const TagInfo& t) { return t.type == 19 || t.type == 20; }), 6);
}

// The preferred solution is linked once per event, by the identity words as the file holds
// them. A writer whose freed blocks were reused may have given a later solution the identity
// that the reader then gives the preferred one: that solution must not take the link.
TEST_F(PickFile, PreferredSolutionIsLinkedOnce)
{
    // Three solutions with the first preferred leave two later ones that can be given a clashing
    // identity in the file.
    Graph g;
    EventShape sh;
    sh.cSolutions = 3;
    sh.iPreferred = 0;
    g.ev = ListOf({MakeEvent(30, "Quake", 9.1e8, sh)});
    ASSERT_EQ(g.Write(file), 0u);
    auto b = ReadBytes(file);
    std::vector<size_t> selfAt;  // the SelfPtr words of the three solutions in the file
    // The position is the tag, its 16 bytes, then the offset of the field inside the record, since
    // the file holds the structure as it lies in memory.
    for (const TagInfo& t : TagsOf(b))
        if (t.type == PIK_TAG_SOLUTION) selfAt.push_back(t.at + 16 + offsetof(SOLUTION, SelfPtr));
    ASSERT_EQ(selfAt.size(), 3u);
    // The bytes are patched in the host's order, because the tags still carry the host's mark and
    // the reader interprets the words by it.
    auto st32 = qel::HostIsBigEndian() ? qel::StoreBE32 : qel::StoreLE32;

    // Each round gives the later solutions the identities the reader gave the first solution in
    // the two rounds before; an allocator that hands the same blocks out again, in the same
    // order or the other, then gives the first solution one of them and the file holds the case.
    std::vector<ULONG> firsts;  // the identity of the first solution read, per round
    bool fShown = false;
    // Round 0 reads the file as written. After round r both patched words hold identities of first
    // solutions, from rounds r and r - 1, so round r + 1 meets the clash if the allocator returns
    // either block. Six rounds give it four chances, since only rounds 2 to 5 are counted.
    for (int round = 0; round < 6; ++round) {
        ASSERT_EQ(ReadAll(file), 0u);
        const EVENTA& a = Items<EVENT>(ev)[0]->EventAStruct;
        auto sols = Items<SOLUTION>(a.Solution);
        ASSERT_EQ(sols.size(), 3u);
        const ULONG id0 = MemRefFromPtr(sols[0]);
        EXPECT_EQ(a.PreferredSolution, id0) << "round " << round;
        if (round >= 2 && (id0 == firsts[round - 1] || id0 == firsts[round - 2])) fShown = true;
        // The lists are freed before the next read so that the same blocks can be handed out
        // again. Without this the identities would differ in each round and the clash would not
        // arise.
        PikFreeLists(&un, &st, &mo, &ev);
        firsts.push_back(id0);
        st32(&b[selfAt[1]], firsts[round]);
        // In round 0 there is no earlier identity, so both words get the same one.
        st32(&b[selfAt[2]], firsts[round > 0 ? round - 1 : 0]);
        ASSERT_TRUE(WriteBytes(file, b));
    }
    // The test depends on the allocator reusing blocks. If that does not happen it fails here, and
    // does not pass without having tried the case.
    EXPECT_TRUE(fShown) << "the reader never took the same blocks again: the case was not made";
}

TEST_F(PickFile, ReadingOnlyEventsLeavesStationAndModelLinksNull)
{
    Graph g;
    MakeFull(g);
    ASSERT_EQ(g.Write(file), 0u);
    // A null list pointer tells the reader to leave that kind of record out. Picks and solutions
    // of the events then have nothing to link to, which the two false arguments below express.
    ASSERT_EQ(PikReadPickFile(file.c_str(), nullptr, nullptr, nullptr, &ev, nullptr), 0u);
    Graph only;
    only.ev = g.ev;
    // The events now belong to the second graph. Without the null, both destructors would free
    // them.
    g.ev = nullptr;
    only.un = nullptr;
    ExpectSameGraph(only, nullptr, nullptr, nullptr, ev, false, false);
    // Reading appends after what the lists hold.
    ASSERT_EQ(PikReadPickFile(file.c_str(), nullptr, nullptr, nullptr, &ev, nullptr), 0u);
    // Two events from each reading. Unassociated picks are checked for duplicates, but events of
    // the same name are simply appended.
    EXPECT_EQ(ev->ulCount, 4u);
}

TEST_F(PickFile, OtherByteOrderReadsEveryFieldInHostOrder)
{
    Graph g;
    MakeFull(g);
    ASSERT_EQ(g.Write(file), 0u);
    // Starts from a file in the host's order and reverses it in memory, so the test covers foreign
    // files on both kinds of host.
    auto host = ReadBytes(file);
    auto other = OtherOrder(host);
    // As an old workstation wrote it: numbers reversed, texts unchanged.
    const char mark = qel::HostIsBigEndian() ? 'I' : 'M';
    auto tags = TagsOf(other);
    for (const auto& t : tags) EXPECT_EQ(t.mark, mark);
    // First makes sure that the converted bytes really are in the other order; otherwise the round
    // trip below could pass without testing any conversion. The tag at index 1 is the first
    // unassociated pick, right after the header.
    const PICK* first = Items<PICK>(g.un)[0];
    const uint8_t* pa = &other[tags[1].at + 16];
    uint64_t bits = mark == 'M' ? qel::LoadBE64(pa + offsetof(PICKA, ArrivalTime)) : qel::LoadLE64(pa + offsetof(PICKA, ArrivalTime));
    EXPECT_EQ(qel::DoubleFromBits(bits), first->PickAStruct.ArrivalTime);
    // The station code is text and must not be reversed; the first 10 bytes are compared as they
    // stand.
    EXPECT_EQ(std::memcmp(pa + offsetof(PICKA, StnLocChn), &first->PickAStruct.StnLocChn, 10), 0);
    std::string old = dir.File("old.pik");
    ASSERT_TRUE(WriteBytes(old, other));

    ASSERT_EQ(ReadAll(old), 0u);
    ExpectSameGraph(g, un, st, mo, ev);
    // Scanned and read by its entry, the second event alone.
    LST* index = nullptr;
    // Reading through an entry starts in the middle of the file, at the event itself, so the
    // conversion must not depend on having read the header in the same pass.
    ASSERT_EQ(PikScanPickFile(old.c_str(), &index), 0u);
    ASSERT_EQ(index->ulCount, 2u);
    LST* one = nullptr;
    ASSERT_EQ(PikReadPickFile(old.c_str(), nullptr, nullptr, nullptr, &one, Items<EVENTINDEX>(index)[1]), 0u);
    ASSERT_EQ(one->ulCount, 1u);
    EXPECT_EQ(DiffRecord(Items<EVENT>(one)[0], Items<EVENT>(g.ev)[1], sdscEVENT), "");
    PikFreeLists(nullptr, nullptr, nullptr, &one);
    // The index owns its entries: they are deleted first, then the emptied list object. Both calls
    // are needed for the counts in TearDown to match.
    LstDeleteAllBoth(index);
    LstFreeList_(index);
    // Rewritten here it is in the host's order and reads the same again.
    std::string again = dir.File("again.pik");
    ASSERT_EQ(PikWritePickFile(again.c_str(), un, st, mo, ev), 0u);
    for (const auto& t : TagsOf(ReadBytes(again))) EXPECT_NE(t.mark, mark);
    // A second set of lists, because the fixture's lists still hold the first reading and would be
    // appended to.
    LST *un2 = nullptr, *st2 = nullptr, *mo2 = nullptr, *ev2 = nullptr;
    ASSERT_EQ(PikReadPickFile(again.c_str(), &un2, &st2, &mo2, &ev2, nullptr), 0u);
    ExpectSameGraph(g, un2, st2, mo2, ev2);
    PikFreeLists(&un2, &st2, &mo2, &ev2);
}

TEST_F(PickFile, DuplicateUnassociatedPicksAreDropped)
{
    Graph g;
    // The fraction is chosen so that the last two picks fall on both sides of a multiple of 0.0001
    // s: 0.123456 + 0.0000441 = 0.1235001 and 0.123456 + 0.0000439 = 0.1234999. They are 0.2
    // microseconds apart and must still be recognised as one pick.
    const double t = 1.0e9 + 0.123456;
    PICK* base = MakePick(1, "ABC", t, "P");
    g.un = ListOf({base,
                   MakePick(2, "ABC", t + 0.000009, "P"),   // same pick: dropped with its B part
                   MakePick(3, "ABC", t - 0.000009, "P"),   // same
                   MakePick(4, "ABC", t + 0.00001, "P"),    // far enough apart
                   MakePick(5, "ABC", t, "S"),              // another phase
                   MakePick(6, "ABD", t, "P"),              // another station
                   MakePick(7, "ABC", t + 0.0000441, "P"),  // its own pick
                   MakePick(8, "ABC", t + 0.0000439, "P")}); // the same as the one before, across a
                                                            // boundary of the lookup's time buckets
    // Each B part is recognisable.
    int k = 0;
    // The picks are numbered 100 to 107 in their B parts. Looking at the B part after reading also
    // shows that a kept A part did not get the B part of a dropped neighbour.
    for (PICK* p : Items<PICK>(g.un)) p->PickBStruct.TrigOnLTA = 100 + k++;
    ASSERT_EQ(g.Write(file), 0u);
    ASSERT_EQ(ReadAll(file), 0u);
    auto r = Items<PICK>(un);
    ASSERT_EQ(r.size(), 5u);
    std::vector<LONG> trig;
    for (PICK* p : r) trig.push_back(p->PickBStruct.TrigOnLTA);
    // 101 and 102 lie 9 microseconds from 100 and go. 103 is 10 microseconds away, which is not
    // less than the limit, and stays. 104 and 105 differ in phase or station, 106 lies 44.1
    // microseconds from the first, and 107 falls to 106.
    EXPECT_EQ(trig, (std::vector<LONG>{100, 103, 104, 105, 106}));
    // Picks the list already holds count too: reading the file again adds nothing.
    ASSERT_EQ(ReadAll(file), 0u);
    EXPECT_EQ(un->ulCount, 5u);
}

// Which picks of a list survive reading, by the rule itself: a pick is dropped when an earlier
// kept one has the same code and phase and a time less than 0.00001 s away (times that are not
// finite never match).
std::vector<LONG> KeptByRule(const std::vector<PICK*>& picks)
{
    // A pick is compared only with those kept before it, so the order matters. At 0, 6 and 12
    // microseconds the second is dropped and the third stays, because its 12 to the first exceed
    // the limit and the dropped one no longer counts.
    std::vector<const PICK*> kept;
    std::vector<LONG> ids;
    for (const PICK* p : picks) {
        const PICKA& a = p->PickAStruct;
        bool dup = false;
        for (const PICK* q : kept) {
            const PICKA& b = q->PickAStruct;
            // The codes are compared over their full size, but the phase only up to its
            // terminator, so bytes behind a short phase name make no difference. This plain
            // quadratic search is the yardstick for the reader's faster lookup and should stay
            // free of buckets.
            dup = dup || (std::isfinite(a.ArrivalTime) && std::isfinite(b.ArrivalTime) &&
                          std::memcmp(&a.StnLocChn, &b.StnLocChn, sizeof a.StnLocChn) == 0 &&
                          std::strncmp(a.Phase, b.Phase, sizeof a.Phase) == 0 &&
                          std::fabs(a.ArrivalTime - b.ArrivalTime) < 0.00001);
        }
        if (dup) continue;
        kept.push_back(p);
        ids.push_back(p->PickBStruct.TrigOnLTA);
    }
    return ids;
}

// Times on both sides of bucket edges at every magnitude the index treats differently (small,
// negative, epoch seconds, far future, beyond bucketing): every ordered pair of offsets around an
// edge on a station of its own, so each side looks across the edge, and shuffled times near it;
// then a second file of picks close together read into the same list, so the index holds the
// list's and the file's.
TEST_F(PickFile, DuplicatesAtBucketEdgesFollowTheRule)
{
    // Doubles get coarser with size. Around 1.0e9 neighbours are about 0.12 microseconds apart,
    // around 5.0e10 about 7.6, still under the limit of 10, and around 2.0e11 about 30. There even
    // the nearest different value is too far away to match.
    const double bases[] = {1.0, -3.5, 1.0e9 + 0.5, 1.7e9 + 0.12345, 5.0e10 + 0.25, 2.0e11, -2.0e11};
    // Combined across an edge, the offsets give distances on both sides of the limit: -4 and 4 are
    // 8 microseconds apart and match, -9.5 and 1 are 10.5 apart and do not.
    const double offsets[] = {-0.0000095, -0.000007, -0.000004, -0.000001, 0.000001, 0.000004, 0.000007, 0.0000095};
    std::mt19937 rng(7);
    // A range of plus or minus 300 microseconds covers about six buckets of 100, so the shuffled
    // times also fall away from the edge in question.
    std::uniform_real_distribution<double> jitter(-0.0003, 0.0003);

    LONG id = 0;
    // The running number goes into TrigOnLTA, which survives writing and reading, so a list of
    // numbers tells exactly which picks were kept and in what order.
    auto make = [&](double t, const char* sta, const char* phase) {
        PICK* p = MakePick(uint32_t(id), sta, t, phase);
        p->PickBStruct.TrigOnLTA = id++;
        return p;
    };
    std::vector<PICK*> first, shuffled;
    for (size_t b = 0; b < std::size(bases); ++b) {
        // Rounds down to a multiple of 0.0001 s, the width of the lookup's time buckets. floor
        // also goes down for negative values, so -3.5 stays -3.5 and a negative time is not pulled
        // towards zero.
        const double edge = std::floor(bases[b] * 10000.0) / 10000.0;
        int pair = 0;
        for (double d1 : offsets)
            for (double d2 : offsets) {
                if (d1 == d2) continue;
                char sta[16];
                // The eight offsets give 8 x 7 = 56 ordered pairs per base, each under a code of
                // its own such as A000 to A055. No pair can therefore influence another, and each
                // is tried in both orders.
                std::snprintf(sta, sizeof sta, "%c%03d", char('A' + b), pair++);
                first.push_back(make(edge + d1, sta, "P"));
                first.push_back(make(edge + d2, sta, "P"));
            }
        for (int i = 0; i < 20; ++i) {
            const double t = edge + jitter(rng);
            // Both copies lie 3 microseconds apart, but station and phase follow the running
            // number, which has moved on for the second copy. Some copies thus differ only in code
            // or phase and must both stay.
            for (int copy = 0; copy < 2; ++copy) shuffled.push_back(make(t + 0.000003 * copy, id % 3 ? "ABC" : "ABD", id % 5 ? "P" : "S"));
        }
        shuffled.push_back(make(bases[b], "ABC", "P"));  // beyond bucketing only the same value matches
        shuffled.push_back(make(bases[b], "ABC", "P"));
        shuffled.push_back(make(std::nextafter(bases[b], 1e300), "ABC", "P"));
    }
    // A difference of two infinities is not a number, and a NaN does not equal itself, so all four
    // of these are kept although they look alike in pairs.
    for (double t : {std::nan(""), std::nan(""), double(INFINITY), double(INFINITY)}) shuffled.push_back(make(t, "ABC", "P"));
    // Which picks survive depends on the order of arrival, so the near times are mixed. The
    // generator has a fixed seed, which keeps a failure repeatable with the same library. The
    // pairs in the first vector stay in their deliberate order.
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    first.insert(first.end(), shuffled.begin(), shuffled.end());
    std::vector<PICK*> second;
    // The integer division makes 200 groups 40 microseconds apart, each with three times within 2
    // microseconds. One pick per group can stay; which one is decided by the shuffle that follows.
    for (int i = 0; i < 600; ++i) second.push_back(make(1.0e9 + 0.00004 * (i / 3) + 0.000001 * (i % 3), "ABC", "P"));
    std::shuffle(second.begin(), second.end(), rng);

    Graph g1, g2;
    for (PICK* p : first) {
        // The list is created with the first pick. From then on the graph owns the picks, while
        // the vectors keep plain pointers to them for KeptByRule, so the graphs must live until
        // the last comparison.
        if (!g1.un) g1.un = LstNewList(0);
        LstInsert(g1.un, p, LST_AT_END);
    }
    for (PICK* p : second) {
        if (!g2.un) g2.un = LstNewList(0);
        LstInsert(g2.un, p, LST_AT_END);
    }
    const std::string file2 = dir.File("second.pik");
    ASSERT_EQ(g1.Write(file), 0u);
    ASSERT_EQ(g2.Write(file2), 0u);

    ASSERT_EQ(ReadAll(file), 0u);
    std::vector<LONG> got;
    for (PICK* p : Items<PICK>(un)) got.push_back(p->PickBStruct.TrigOnLTA);
    EXPECT_EQ(got, KeptByRule(first));

    // The picks already in the list come first, as they do for the reader. They do not match one
    // another, so the rule keeps all of them and filters only the second file's picks. The
    // expected numbers are worked out before the second reading changes the list.
    std::vector<PICK*> both = Items<PICK>(un);
    both.insert(both.end(), second.begin(), second.end());
    const std::vector<LONG> want = KeptByRule(both);
    ASSERT_EQ(ReadAll(file2), 0u);
    got.clear();
    for (PICK* p : Items<PICK>(un)) got.push_back(p->PickBStruct.TrigOnLTA);
    EXPECT_EQ(got, want);
}

TEST_F(PickFile, SkipsUnknownRecordsWithTheirBlock)
{
    Graph g;
    g.ev = ListOf({MakeEvent(1, "E1", 1.0e9)});
    ASSERT_EQ(g.Write(file), 0u);
    auto b = ReadBytes(file);
    // A type-22 record holding a block of 40 bytes: 8 of its own and a nested record of 16.
    std::vector<uint8_t> rec(16 + 40, 0x5A);
    TAG tag{};
    rec[0] = uint8_t(qel::HostIsBigEndian() ? 'M' : 'I');
    rec[1] = 31;
    auto st16 = qel::HostIsBigEndian() ? qel::StoreBE16 : qel::StoreLE16;
    auto st32 = qel::HostIsBigEndian() ? qel::StoreBE32 : qel::StoreLE32;
    (void)tag;
    // The own length is 8 and the block length 40. A reader that stepped on by the own length
    // would land on filler bytes that form no valid tag and would fail, so success shows that the
    // whole block was skipped.
    st16(&rec[2], 22);
    st32(&rec[4], 8);
    st32(&rec[8], 40);
    st32(&rec[12], 0);
    // Goes between the header and the first event. The header's count is left as it was, now 56
    // too small, so this also shows that reading does not depend on that count.
    b.insert(b.begin() + 16, rec.begin(), rec.end());
    ASSERT_TRUE(WriteBytes(file, b));
    ASSERT_EQ(ReadAll(file), 0u);
    EXPECT_EQ(ev->ulCount, 1u);
}

// ----- damaged files -------------------------------------------------------------------------------

// Cuts a file at every kind of place and checks the reading's result; nothing leaks.
TEST_F(PickFile, TruncatedFiles)
{
    Graph g;
    g.un = ListOf({MakePick(1, "ABC", 1.0e9, "P")});
    EventShape sh;
    sh.cSolutions = 1;
    g.ev = ListOf({MakeEvent(2, "E1", 1.0e9, sh)});
    ASSERT_EQ(g.Write(file), 0u);
    const auto b = ReadBytes(file);
    const auto t = TagsOf(b);
    // Finds the first tag of a type. The returned position is that of the tag, so the table adds
    // 16 to reach the record's data. A type that is not in the file gives 0, which would turn the
    // cut into one near the start.
    auto at = [&](uint16_t type) {
        for (const auto& x : t)
            if (x.type == type) return x.at;
        return uint64_t(0);
    };
    // The table separates two outcomes. A file that ends inside a tag after the header counts as
    // ended, and the reading succeeds with what came before. One that ends inside a record's data
    // fails: with ERR_FORMAT for EVENTA and EVENTB, with ERR_READ for the others here.
    struct Cut {
        uint64_t size;
        ULONG rc;
        const char* what;
        const char* text = "cut.pik";
    } cuts[] = {
        {8, ERR_FORMAT, "inside the header"},
        {16 + 8, 0, "inside the first tag"},
        {16 + 16 + 100, ERR_READ, "inside a PICKA"},
        {at(12) + 16 + 100, ERR_FORMAT, "inside the EVENTA"},
        {at(28) + 16 + 10, ERR_FORMAT, "inside the EVENTB", "cut.pik EVENTB Tag"},
        {at(15) + 16 + 200, ERR_READ, "inside a SOLUTION"},
        {at(17) + 5, 0, "inside an ASSOCIATION's tag"},
        {b.size() - 1, ERR_READ, "inside the last record"},
    };
    for (const Cut& c : cuts) {
        std::string f = dir.File("cut.pik");
        ASSERT_TRUE(WriteBytes(f, std::vector<uint8_t>(b.begin(), b.begin() + long(c.size))));
        // Each cut uses the same file name, so a report left from the previous one would satisfy
        // the check below.
        g_reports.clear();
        EXPECT_EQ(ReadAll(f), c.rc) << c.what;
        if (c.rc) {
            EXPECT_TRUE(Reported(c.text)) << c.what;
        }
        // A failed reading can leave the records taken so far in the lists. They are freed here,
        // both for the leak check and so that the next cut starts from empty lists.
        PikFreeLists(&un, &st, &mo, &ev);
    }
}

// Records out of place and broken links end the reading with 107 and the documented texts.
TEST_F(PickFile, RecordsOutOfPlace)
{
    // Builds one record in the host's order: a 16 byte tag with type, own length and block length,
    // then zeros as data. The two lengths are separate arguments, so a test can make them disagree
    // with what follows.
    auto rec = [](uint16_t type, uint32_t len, uint32_t w2, std::vector<uint8_t> data = {}) {
        std::vector<uint8_t> r(16);
        const bool be = qel::HostIsBigEndian();
        r[0] = uint8_t(be ? 'M' : 'I');
        r[1] = 31;
        (be ? qel::StoreBE16 : qel::StoreLE16)(&r[2], type);
        (be ? qel::StoreBE32 : qel::StoreLE32)(&r[4], len);
        (be ? qel::StoreBE32 : qel::StoreLE32)(&r[8], w2);
        data.resize(len);
        r.insert(r.end(), data.begin(), data.end());
        return r;
    };
    // Puts a header in front whose count stays 0 whatever follows; the reader accepts that.
    auto file_of = [&](std::initializer_list<std::vector<uint8_t>> recs) {
        std::vector<uint8_t> b = rec(8, 0, 0);
        for (const auto& r : recs) b.insert(b.end(), r.begin(), r.end());
        return b;
    };
    // A complete empty event, 464 + 16 + 40 = 520. Cases that need an event but no solution begin
    // with it, so the failure comes from the record behind it and not from a missing event.
    const auto eventA = rec(12, 464, 520), eventB = rec(28, 40, 40);
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {file_of({eventB}), "Unexpected EVENTB Tag"},
        {file_of({rec(14, 576, 624)}), "Unexpected TagPick0 with NULL event"},
        {file_of({eventA, eventB, rec(27, 32, 32)}), "Unexpected TAG_PICKB Tag"},
        {file_of({rec(24, 176, 176)}), "Unexpected comments with NULL event"},
        {file_of({rec(16, 864, 864)}), "Unexpected HypoParams with NULL event"},
        {file_of({eventA, eventB, rec(16, 864, 864)}), "Unexpected HypoParams with NULL active sol'n"},
        {file_of({rec(21, 400, 400)}), "Unexpected LocParams with NULL event"},
        {file_of({eventA, eventB, rec(21, 400, 400)}), "Unexpected LocParams with NULL active sol'n"},
        {file_of({rec(17, 152, 152)}), "Unexpected Association with NULL event"},
        {file_of({eventA, eventB, rec(15, 360, 344), rec(17, 152, 152)}), "test.pik"},  // no such pick
        {file_of({eventA, eventB, rec(17, 152, 152)}), "NULL sol'n"},
        {file_of({eventA, eventB, rec(13, 88, 88)}), "NULL sol'n"},
        {file_of({eventA, eventB, rec(25, 176, 176)}), "NULL sol'n"},
        {file_of({rec(15, 360, 344)}), "NULL event"},
        {file_of({rec(11, 24, 24)}), "NULL crustal model"},
        {file_of({rec(19, 56, 56)}), "test.pik"},
        {file_of({rec(22, 0, 0x7FFFFFF0)}), "test.pik"},  // a block past the end of the file
        {file_of({rec(5, 0, 0)}) , ""},                    // type 5: an empty block, skipped
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteBytes(file, c.bytes));
        g_reports.clear();
        const ULONG rc = ReadAll(file);
        // An empty text marks the one case that is expected to succeed.
        if (!*c.text) {
            EXPECT_EQ(rc, 0u);
        } else {
            EXPECT_EQ(rc, ULONG(ERR_FORMAT)) << c.text;
            EXPECT_TRUE(Reported(c.text)) << c.text;
        }
        PikFreeLists(&un, &st, &mo, &ev);
    }
    // Not a pick file, a bad mark in the middle, a missing file.
    std::vector<uint8_t> notPick = rec(12, 0, 0);
    // A well-formed tag, but of type 12 and not 8. A file is recognised by the type of its first
    // tag and not only by the byte order mark.
    ASSERT_TRUE(WriteBytes(file, notPick));
    EXPECT_EQ(ReadAll(file), ULONG(ERR_FORMAT));
    auto bad = file_of({eventA});
    // Byte 16 is the mark of the first tag after the header, which shows that the mark is checked
    // on later tags as well.
    bad[16] = 'X';
    ASSERT_TRUE(WriteBytes(file, bad));
    EXPECT_EQ(ReadAll(file), ULONG(ERR_FORMAT));
    EXPECT_EQ(ReadAll(dir.File("missing.pik")), ULONG(ERR_OPEN));
    EXPECT_TRUE(Reported("missing.pik"));
}

// With the Error bit of the verbosity cleared nothing is reported, and a failure still fails.
TEST_F(PickFile, SilentFailuresStillFail)
{
    // The verbosity is global, so it is saved and put back before the test ends. Only an EXPECT
    // stands in between, which does not return, so the value is restored even when the check
    // fails. Left at 0 it would silence the reports other tests look for.
    const ULONG fl = flVerbosity;
    BaseSetVerbosity(0);
    EXPECT_EQ(ReadAll(dir.File("missing.pik")), ULONG(ERR_OPEN));
    BaseSetVerbosity(fl);
    EXPECT_TRUE(g_reports.empty());
}

// Damaged bytes anywhere: every operation ends with a result, never a crash or a leak.
TEST_F(PickFile, DamagedBytesNeverCrash)
{
    Graph g;
    MakeFull(g);
    ASSERT_EQ(g.Write(file), 0u);
    const auto good = ReadBytes(file);
    // A fixed start value makes a failing round repeatable. The unsigned product wraps around,
    // which is well defined.
    uint32_t rnd = 12345;
    auto next = [&]() { return rnd = rnd * 1103515245u + 12345u; };
    for (int round = 0; round < 150; ++round) {
        auto b = good;
        const int cHits = 1 + int(next() % 4);
        for (int k = 0; k < cHits; ++k) {
            // Tags are hit more often than data: they carry the lengths.
            size_t at = next() % b.size();
            // In even rounds the hit falls on bytes 2 to 15 of a tag, that is its type, lengths or
            // last word. The first two bytes are spared, because a damaged mark would end the
            // reading there and leave the lengths untried. Odd rounds hit any byte of the file.
            if (round % 2 == 0) {
                auto tags = TagsOf(good);
                at = tags[next() % tags.size()].at + 2 + next() % 14;
            }
            // Takes bits 8 to 15, as the lowest bits of such a generator repeat after very few
            // steps.
            b[at] = uint8_t(next() >> 8);
        }
        if (round % 5 == 0) b.resize(next() % b.size());
        ASSERT_TRUE(WriteBytes(file, b));
        // The result is ignored on purpose: some damage changes only a value and the reading
        // succeeds, other damage makes it fail. What counts is that it returns and that TearDown
        // finds no memory left over.
        ReadAll(file);
        PikFreeLists(&un, &st, &mo, &ev);
        LST* index = nullptr;
        PikScanPickFile(file.c_str(), &index);
        // A scan that fails may still have made entries, and these are tried too, since a caller
        // could hold them. The index can also be null when no event was reached.
        for (EVENTINDEX* e : Items<EVENTINDEX>(index)) {
            LST* one = nullptr;
            PikReadPickFile(file.c_str(), nullptr, nullptr, nullptr, &one, e);
            PikFreeLists(nullptr, nullptr, nullptr, &one);
        }
        if (index) {
            LstDeleteAllBoth(index);
            LstFreeList_(index);
        }
        // The append leaves its result or the damaged file under the same name. That does not
        // carry over, because the next round starts again from the good bytes.
        if (round % 3 == 0) PikAppendPickFile(file.c_str(), g.un, nullptr, nullptr, nullptr);
    }
}

// ----- scanning and single events ---------------------------------------------------------------------

void WriteThreeEvents(const std::string& f, const char* n1 = "First", const char* n2 = "Second",
                      const char* n3 = "Third")
{
    Graph g;
    MakeFull(g);
    EventShape sh;
    sh.cPicks = 2;
    // MakeFull's two events are freed before the pointer is replaced; otherwise they would be lost
    // and TearDown would report them.
    PikFreeLists(nullptr, nullptr, nullptr, &g.ev);
    g.ev = ListOf({MakeEvent(50, n1, 9.1e8), MakeEvent(60, n2, 9.2e8, sh), MakeEvent(70, n3, 9.3e8)});
    ASSERT_EQ(g.Write(f), 0u);
}

TEST_F(PickFile, ScanAndReadEachEventByItsEntry)
{
    Graph g;
    MakeFull(g);
    EventShape sh;
    sh.cPicks = 2;
    LST* evs = ListOf({MakeEvent(50, "First", 9.1e8), MakeEvent(60, "Second", 9.2e8, sh), MakeEvent(70, "Third", 9.3e8)});
    // The old events are released before the new list takes their place. The graph stays alive
    // through the whole test, because the events read back are compared with it.
    PikFreeLists(nullptr, nullptr, nullptr, &g.ev);
    g.ev = evs;
    ASSERT_EQ(g.Write(file), 0u);

    LST* index = nullptr;
    ASSERT_EQ(PikScanPickFile(file.c_str(), &index), 0u);
    auto entries = Items<EVENTINDEX>(index);
    ASSERT_EQ(entries.size(), 3u);
    const char* names[] = {"First", "Second", "Third"};
    auto tags = TagsOf(ReadBytes(file));
    size_t iEvent = 0;
    for (const auto& t : tags)
        if (t.type == 12) {
            // An entry holds the position of the EVENTA's tag counted from the start of the file,
            // so a reading can go straight to the event without passing the ones before it.
            EXPECT_EQ(entries[iEvent]->ulOffset, t.at);
            EXPECT_STREQ(entries[iEvent]->szName, names[iEvent]);
            ++iEvent;
        }
    for (size_t i = 0; i < 3; ++i) {
        LST* one = nullptr;
        ASSERT_EQ(PikReadPickFile(file.c_str(), nullptr, nullptr, nullptr, &one, entries[i]), 0u);
        auto got = Items<EVENT>(one);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_STREQ(got[0]->EventAStruct.Name, names[i]);
        EXPECT_EQ(DiffRecord(got[0], Items<EVENT>(g.ev)[i], sdscEVENT), "");
        // The counts differ between neighbours, 3, 2 and 3, so a reading that took too many or too
        // few records past the event's end would show up here.
        EXPECT_EQ(got[0]->EventAStruct.Pick->ulCount, i == 1 ? 2u : 3u);
        PikFreeLists(nullptr, nullptr, nullptr, &one);
    }
    // By name from the start: the reading steps over the events before it.
    EVENTINDEX byName{};
    // The zeroed entry has offset 0, so the search begins at the start of the file and goes by
    // name. CopyBounded keeps the name within the field's size.
    qel::CopyBounded(byName.szName, sizeof byName.szName, "Third");
    ASSERT_EQ(PikReadPickFile(file.c_str(), &un, &st, nullptr, &ev, &byName), 0u);
    ASSERT_EQ(ev->ulCount, 1u);
    EXPECT_STREQ(Items<EVENT>(ev)[0]->EventAStruct.Name, "Third");
    // The unassociated picks lie before the events and are read on the way to the third one, while
    // the first two events are passed over. The null model pointer leaves the models out.
    EXPECT_EQ(un->ulCount, 2u);
    // A star from the start: the first event with what comes before it, and no more.
    PikFreeLists(&un, &st, &mo, &ev);
    EVENTINDEX star{};
    star.szName[0] = '*';
    ASSERT_EQ(ReadAll(file, &star), 0u);
    ASSERT_EQ(ev->ulCount, 1u);
    EXPECT_STREQ(Items<EVENT>(ev)[0]->EventAStruct.Name, "First");
    EXPECT_EQ(st->ulCount, 3u);
    // Stations come before events in the file, so stopping after the first event still gives its
    // picks their station links.
    EXPECT_EQ(Items<PICK>(Items<EVENT>(ev)[0]->EventAStruct.Pick)[0]->PickAStruct.StationParameters.get(),
              Items<STNLOC>(st)[0]);
    // An event list that already holds an event: nothing from the first event on.
    ASSERT_EQ(ReadAll(file, &star), 0u);
    EXPECT_EQ(ev->ulCount, 1u);
    LstDeleteAllBoth(index);
    LstFreeList_(index);

    // A file of only the header scans to nothing.
    ASSERT_EQ(PikWritePickFile(file.c_str(), nullptr, nullptr, nullptr, nullptr), 0u);
    LST* none = nullptr;
    ASSERT_EQ(PikScanPickFile(file.c_str(), &none), 0u);
    EXPECT_EQ(none, nullptr);
}

TEST_F(PickFile, ScanRefusesBlockSizesThatGoBackOrPastTheEnd)
{
    Graph g;
    g.ev = ListOf({MakeEvent(1, "E1", 1.0e9)});
    ASSERT_EQ(g.Write(file), 0u);
    auto b = ReadBytes(file);
    auto st32 = qel::HostIsBigEndian() ? qel::StoreBE32 : qel::StoreLE32;
    // 100 is less than the 464 bytes of the record itself. The second value lies far past the end.
    // The third is chosen for wrap-around: the tag is at 16, and 16 + 16 + 0xFFFFFFF0 in 32 bits
    // gives 16 again, so a scan with such arithmetic would return to the same tag without end.
    for (uint32_t w2 : {100u, 0x7FFFFFFFu, 0xFFFFFFF0u}) {
        auto d = b;
        st32(&d[16 + 8], w2);
        ASSERT_TRUE(WriteBytes(file, d));
        LST* index = nullptr;
        EXPECT_EQ(PikScanPickFile(file.c_str(), &index), ULONG(ERR_FORMAT)) << w2;
        // With the too small block the event is refused before it gets an entry. With the two
        // large ones the entry is already made when the step to the next event fails, so the
        // caller has an index to free in spite of the error.
        EXPECT_EQ(index ? index->ulCount : 0u, w2 == 100u ? 0u : 1u);
        if (index) {
            LstDeleteAllBoth(index);
            LstFreeList_(index);
        }
    }
}

// ----- merging --------------------------------------------------------------------------------------

std::vector<std::string> EventNames(LST* ev)
{
    std::vector<std::string> v;
    for (EVENT* e : Items<EVENT>(ev)) v.emplace_back(e->EventAStruct.Name);
    return v;
}

TEST_F(PickFile, AppendReplacesRecordsOfTheSameKey)
{
    Graph old;
    old.un = ListOf({MakePick(1, "ABC", 1.0e9, "P"), MakePick(2, "ABC", 1.0e9 + 5, "P")});
    old.st = ListOf({MakeStation(3, "S000", true, true), MakeStation(4, "S001", false, false)});
    old.mo = ListOf({MakeModel(5, "IASP91", 2), MakeModel(6, "LOCAL", 1)});
    old.ev = ListOf({MakeEvent(10, "First", 9.1e8), MakeEvent(20, "Second", 9.2e8), MakeEvent(30, "Third", 9.3e8)});
    ASSERT_EQ(old.Write(file), 0u);
    const auto before = ReadBytes(file);

    Graph neu;
    // One microsecond from the old pick, so it counts as the same under the reader's limit of 10
    // and must replace it, although the two times are not equal.
    neu.un = ListOf({MakePick(7, "ABC", 1.0e9 + 5.000001, "P")});  // the same as the old second pick
    neu.st = ListOf({MakeStation(8, "S001", true, false)});
    neu.mo = ListOf({MakeModel(9, "LOCAL", 4)});
    EventShape sh;
    sh.cPicks = 5;
    // Events are matched by name alone: the time and the number of picks differ from the old
    // Second, and yet that one is replaced.
    neu.ev = ListOf({MakeEvent(40, "Second", 9.25e8, sh)});
    ASSERT_EQ(PikAppendPickFile(file.c_str(), neu.un, neu.st, neu.mo, neu.ev), 0u);
    // The backup holds the old file byte for byte, not a rewritten form of it.
    EXPECT_EQ(ReadBytes(file + ".old"), before);

    ASSERT_EQ(ReadAll(file), 0u);
    // New records come first in their section, followed by the old ones that were not replaced, in
    // their old order. Five picks in the first event, checked next, show that it is the new one.
    EXPECT_EQ(EventNames(ev), (std::vector<std::string>{"Second", "First", "Third"}));
    EXPECT_EQ(Items<EVENT>(ev)[0]->EventAStruct.Pick->ulCount, 5u);
    EXPECT_EQ(DiffRecord(Items<EVENT>(ev)[1], Items<EVENT>(old.ev)[0], sdscEVENT), "");
    auto picks = Items<PICK>(un);
    ASSERT_EQ(picks.size(), 2u);
    EXPECT_EQ(DiffRecord(picks[0], Items<PICK>(neu.un)[0], sdscPICK), "");
    EXPECT_EQ(DiffRecord(picks[1], Items<PICK>(old.un)[0], sdscPICK), "");
    auto stations = Items<STNLOC>(st);
    ASSERT_EQ(stations.size(), 2u);
    EXPECT_EQ(DiffRecord(stations[0], Items<STNLOC>(neu.st)[0], sdscSTNLOC), "");
    EXPECT_EQ(DiffRecord(stations[1], Items<STNLOC>(old.st)[0], sdscSTNLOC), "");
    // Sub-records of an old station have to travel with it when it is copied.
    EXPECT_EQ(DiffRecord(stations[1]->Hypo71.get(), Items<STNLOC>(old.st)[0]->Hypo71.get(), sdscHYPOSTNLOC), "");
    auto models = Items<CRUSTALMODEL>(mo);
    ASSERT_EQ(models.size(), 2u);
    EXPECT_STREQ(models[0]->Name, "LOCAL");
    EXPECT_EQ(models[0]->Layer->ulCount, 4u);
    EXPECT_STREQ(models[1]->Name, "IASP91");
    EXPECT_EQ(models[1]->Layer->ulCount, 2u);
    // The header counts the bytes after it.
    const auto after = ReadBytes(file);
    // The count covers new and copied records together, so it can only be right if it is settled
    // after the copying.
    EXPECT_EQ(TagsOf(after)[0].w2, after.size() - 16);
}

TEST_F(PickFile, AppendNothingRewritesTheSameRecords)
{
    WriteThreeEvents(file);
    const auto before = ReadBytes(file);
    ASSERT_EQ(PikAppendPickFile(file.c_str(), nullptr, nullptr, nullptr, nullptr), 0u);
    // With nothing to add, the copy has to be exact to the byte, which makes this the plainest
    // check that old records pass through unchanged.
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(ReadBytes(file + ".old"), before);
}

TEST_F(PickFile, AppendToAMissingFileFails)
{
    std::string f = dir.File("missing.pik");
    Graph g;
    g.ev = ListOf({MakeEvent(1, "E", 1.0e9)});
    // Appending does not create a file. The empty read below shows that a failed call leaves
    // nothing under the name either.
    EXPECT_EQ(PikAppendPickFile(f.c_str(), nullptr, nullptr, nullptr, g.ev), ULONG(ERR_OPEN));
    EXPECT_TRUE(Reported(f));
    EXPECT_TRUE(ReadBytes(f).empty());
    // A null list of picks does not excuse a missing file: the file is opened before the call can
    // decide that there is nothing to do.
    EXPECT_EQ(PikAddNewUnassociatedPicks(f.c_str(), nullptr), ULONG(ERR_OPEN));
    // Not a pick file: refused, the file left as it is.
    ASSERT_TRUE(WriteBytes(f, std::vector<uint8_t>(40, 'x')));
    EXPECT_EQ(PikAppendPickFile(f.c_str(), nullptr, nullptr, nullptr, nullptr), ULONG(ERR_FORMAT));
    EXPECT_EQ(ReadBytes(f), std::vector<uint8_t>(40, 'x'));
}

TEST_F(PickFile, AppendConvertsABackupOfTheOtherByteOrder)
{
    Graph old;
    MakeFull(old);
    ASSERT_EQ(old.Write(file), 0u);
    // The file is replaced by its reversed form, so the append has to convert each record that it
    // takes over. Copying bytes would leave a file with two byte orders.
    ASSERT_TRUE(WriteBytes(file, OtherOrder(ReadBytes(file))));
    Graph neu;
    neu.ev = ListOf({MakeEvent(99, "Quake one", 9.15e8)});
    ASSERT_EQ(PikAppendPickFile(file.c_str(), nullptr, nullptr, nullptr, neu.ev), 0u);
    const char host = qel::HostIsBigEndian() ? 'M' : 'I';
    for (const auto& t : TagsOf(ReadBytes(file))) EXPECT_EQ(t.mark, host) << "tag at " << t.at;
    ASSERT_EQ(ReadAll(file), 0u);
    // The new event replaces the one of the same name. The second comes from the old file and is
    // compared with the original graph, which is still in the host's order.
    EXPECT_EQ(EventNames(ev), (std::vector<std::string>{"Quake one", "Quake two"}));
    EXPECT_EQ(DiffRecord(Items<EVENT>(ev)[1], Items<EVENT>(old.ev)[1], sdscEVENT), "");
    EXPECT_EQ(DiffRecord(Items<PICK>(un)[1], Items<PICK>(old.un)[1], sdscPICK), "");
    EXPECT_EQ(DiffRecord(Items<STNLOC>(st)[0]->LOC.get(), Items<STNLOC>(old.st)[0]->LOC.get(), sdscLOCSTNLOC), "");
    auto sol = Items<SOLUTION>(Items<EVENT>(ev)[1]->EventAStruct.Solution);
    ASSERT_EQ(sol.size(), 2u);
    // Looks at a deeply nested record, event, solution, parameters, because a conversion that
    // stopped at the outer levels would leave it reversed.
    EXPECT_EQ(DiffRecord(sol[0]->HypoParameters.get(),
                         Items<SOLUTION>(Items<EVENT>(old.ev)[1]->EventAStruct.Solution)[0]->HypoParameters.get(),
                         sdscHYPOPARAMETERS),
              "");
}

TEST_F(PickFile, AppendRefusesBrokenBlockSizes)
{
    WriteThreeEvents(file);
    auto b = ReadBytes(file);
    auto tags = TagsOf(b);
    auto st32 = qel::HostIsBigEndian() ? qel::StoreBE32 : qel::StoreLE32;
    for (const auto& t : tags)
        if (t.type == 12) {
            // The block length stands 8 bytes into the tag. The append needs it to know how much
            // belongs to the event, so it must refuse a length that leaves the file.
            st32(&b[t.at + 8], 0x7FFFFFF0u);  // the first event's block runs past the end
            break;
        }
    ASSERT_TRUE(WriteBytes(file, b));
    EXPECT_EQ(PikAppendPickFile(file.c_str(), nullptr, nullptr, nullptr, nullptr), ULONG(ERR_FORMAT));
    // The file is as it was; nothing of the new content is left behind.
    EXPECT_EQ(ReadBytes(file), b);
    EXPECT_FALSE(Exists(file + ".new"));
}

TEST_F(PickFile, AddNewUnassociatedPicksGoesInFront)
{
    WriteThreeEvents(file);
    const auto before = ReadBytes(file);
    // A null list succeeds when the file is in order and leaves it byte for byte the same.
    ASSERT_EQ(PikAddNewUnassociatedPicks(file.c_str(), nullptr), 0u);
    EXPECT_EQ(ReadBytes(file), before);
    Graph neu;
    neu.un = ListOf({MakePick(90, "UNA", 9.0e8 + 1, "P"), MakePick(91, "NEW", 1.0, "P")});
    ASSERT_EQ(PikAddNewUnassociatedPicks(file.c_str(), neu.un), 0u);
    const auto after = ReadBytes(file);
    // Each pick adds 16 + 576 + 16 + 32 = 640 bytes.
    EXPECT_EQ(after.size(), before.size() + 2 * 640);
    EXPECT_EQ(TagsOf(after)[0].w2, after.size() - 16);
    // Everything after the old header must appear unchanged, moved back by 1280 bytes. This call
    // copies the rest as it stands and does not look for duplicates, unlike the append.
    EXPECT_TRUE(std::equal(before.begin() + 16, before.end(), after.begin() + 16 + 2 * 640));
    // Read back, the old pick equal to the new first one is dropped by the reader.
    ASSERT_EQ(ReadAll(file), 0u);
    // Two old and two new picks make four, less the old UNA pick, which is equal to the new one
    // read before it.
    EXPECT_EQ(un->ulCount, 3u);
    EXPECT_EQ(ev->ulCount, 3u);
}


// ----- rewrites that fail or are cut off -------------------------------------------------------

// The two rewriting calls, as one signature.
ULONG Rewrite(bool fAppend, const std::string& f, LST* plstPicks, LST* plstEvents)
{
    // The events matter only for the append; the other call takes picks alone, and plstEvents is
    // then ignored.
    return fAppend ? PikAppendPickFile(f.c_str(), plstPicks, nullptr, nullptr, plstEvents)
                   : PikAddNewUnassociatedPicks(f.c_str(), plstPicks);
}

// A failing rewrite, however often it is tried, leaves the content where it was: the file as it
// was, an earlier backup untouched, no new file behind.
TEST_F(PickFile, FailedRewritesKeepTheContent)
{
    WriteThreeEvents(file);
    auto broken = ReadBytes(file);
    auto st32 = qel::HostIsBigEndian() ? qel::StoreBE32 : qel::StoreLE32;
    for (const TagInfo& t : TagsOf(broken))
        if (t.type == PIK_TAG_EVENTA) {
            st32(&broken[t.at + 8], 0x7FFFFFF0u);  // an event's block runs past the end
            break;
        }
    auto wrongHeader = ReadBytes(file);
    // The type is a 16 bit number in bytes 2 and 3. Flipping the lowest bit of byte 3 turns 8 into
    // 0x0108 on a little endian host and into 9 on a big endian one, so it is wrong on both.
    wrongHeader[3] ^= 0x01;  // the first tag's type is no longer a header's
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // Adding picks copies what follows the header without reading the tags, so a broken block
        // size further on does not make it fail. That case is run with the append only.
        bool fAppendOnly;  // the other call copies the rest unread
    } cases[] = {
        {"not a pick file", std::vector<uint8_t>(40, 'x'), false},
        {"a damaged header", wrongHeader, false},
        {"a header cut short", std::vector<uint8_t>(wrongHeader.begin(), wrongHeader.begin() + 9), false},
        {"a broken block size", broken, true},
    };
    // A recognisable older backup. A rewrite may replace it only once the new content is complete,
    // so a failing one must leave it alone.
    const std::vector<uint8_t> earlier(100, 'e');
    Graph neu;
    neu.un = ListOf({MakePick(90, "UNA", 9.0e8 + 1, "P")});
    neu.ev = ListOf({MakeEvent(95, "New", 9.5e8)});
    for (const Case& c : cases)
        for (bool fAppend : {true, false}) {
            if (c.fAppendOnly && !fAppend) continue;
            ASSERT_TRUE(WriteBytes(file, c.bytes));
            ASSERT_TRUE(WriteBytes(file + ".old", earlier));
            // One try is not enough: if a failure moved the file to its backup name, a second one
            // could overwrite the only good copy. After each attempt the file, the backup and the
            // absence of a work file are checked.
            for (int attempt = 0; attempt < 3; ++attempt) {
                EXPECT_NE(Rewrite(fAppend, file, neu.un, neu.ev), 0u) << c.what << ", attempt " << attempt;
                EXPECT_EQ(ReadBytes(file), c.bytes) << c.what << (fAppend ? ", append" : ", add");
                EXPECT_EQ(ReadBytes(file + ".old"), earlier) << c.what << (fAppend ? ", append" : ", add");
                EXPECT_FALSE(Exists(file + ".new")) << c.what;
            }
        }
    // A missing file with a backup: the backup stays.
    std::remove(file.c_str());
    ASSERT_TRUE(WriteBytes(file + ".old", earlier));
    for (bool fAppend : {true, false}) {
        EXPECT_EQ(Rewrite(fAppend, file, neu.un, neu.ev), ULONG(ERR_OPEN));
        EXPECT_EQ(ReadBytes(file + ".old"), earlier);
        // A backup next to a missing file does not bring the file back, and the failed call does
        // not create an empty one.
        EXPECT_FALSE(Exists(file));
    }
}

// The graphs of the rewrites below: an old file of `cEvents` events and two unassociated picks,
// and new records that replace one event and one pick and add three events.
struct RewriteCase {
    // Holds the new records together with the two contents that are allowed to exist. A
    // constructor returns no value and GoogleTest's ASSERT macros cannot be used in one, so a
    // failure shows as empty vectors, which the tests check first.
    Graph old, neu;
    std::vector<uint8_t> before, after;  // the file before and after the append
    explicit RewriteCase(const std::string& scratch, int cEvents)
    {
        old.un = ListOf({MakePick(1, "UNA", 9.0e8 + 1, "P"), MakePick(2, "UNB", 9.0e8 + 2, "P")});
        old.ev = LstNewList(0);
        for (int i = 0; i < cEvents; ++i)
            LstInsert(old.ev, MakeEvent(100 + 13 * i, ("Old " + std::to_string(i)).c_str(), 9.0e8 + 100 * i),
                      LST_AT_END);
        // Equal to the second old pick, so it replaces that one. The first event below replaces
        // Old 1, which means that cEvents has to be at least 2 for the replacement to happen.
        neu.un = ListOf({MakePick(3, "UNB", 9.0e8 + 2, "P")});
        neu.ev = ListOf({MakeEvent(7, "Old 1", 9.5e8), MakeEvent(8, "New 1", 9.6e8), MakeEvent(9, "New 2", 9.7e8),
                         MakeEvent(10, "New 3", 9.8e8)});
        if (old.Write(scratch) != 0) return;
        // Both contents are obtained by a real append on a scratch file. Later runs start from the
        // same bytes, so their results can be compared exactly.
        before = ReadBytes(scratch);
        if (PikAppendPickFile(scratch.c_str(), neu.un, nullptr, nullptr, neu.ev) != 0) return;
        after = ReadBytes(scratch);
        // Appending the same records again gives the same file.
        if (PikAppendPickFile(scratch.c_str(), neu.un, nullptr, nullptr, neu.ev) != 0 || ReadBytes(scratch) != after)
            after.clear();
    }
    ULONG Append(const std::string& f) const { return PikAppendPickFile(f.c_str(), neu.un, nullptr, nullptr, neu.ev); }
    // The complete old or the complete new content under the file or its backup.
    bool Kept(const std::string& f) const
    {
        // One complete copy under either name is enough. In the middle of a rewrite the other name
        // may be missing or hold something else, but a mixture of old and new under both names
        // counts as lost.
        for (const std::string& name : {f, f + ".old"}) {
            const auto b = ReadBytes(name);
            if (b == before || b == after) return true;
        }
        return false;
    }
};

// The exit status of a child that ran fn: 0 for success, 77 when it could not set up.
template <class Fn>
int InChild(Fn&& fn)
{
    // Output still waiting in the buffers would be copied into the child by fork and could be
    // written twice, so the buffers are emptied first.
    std::fflush(nullptr);
    const pid_t pid = fork();
    // _exit ends the child without destructors or exit handlers. Otherwise it could remove the
    // scratch directory that the parent still uses, or carry on with the test run.
    if (pid == 0) _exit(fn());
    int status = 0;
    // A fork that fails, a child that cannot be waited for and one that ends by a signal all give
    // -1, which no function run here returns, so a crash is not taken for success.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A disk that fills up during the append: every attempt fails and leaves the old content; once
// there is room again the append succeeds. Runs on a small tmpfs in a mount namespace of its
// own, in a child process (skipped where the test may not mount one).
TEST_F(PickFile, AppendOnAFullDiskKeepsTheContent)
{
    RewriteCase rc(dir.File("scratch.pik"), 24);
    ASSERT_FALSE(rc.before.empty());
    ASSERT_FALSE(rc.after.empty());
    // Room for the old and the new file with a margin, but not with the ballast as well.
    const size_t cbOld = rc.before.size(), cbNew = rc.after.size();
    // The margin is 64 KiB, at most 68 with the rounding below. With the old file and a ballast of
    // cbNew bytes in place, less than 68 KiB stay free, so a new file of more than 96 KiB cannot
    // fit. This condition is what makes the disk too full.
    ASSERT_GT(cbNew, size_t(96 * 1024));
    // Rounds up to whole pages of 4096 bytes. With both files at 100000 bytes the sum is 265536,
    // which becomes 65 pages or 266240.
    const size_t cbDisk = (cbOld + cbNew + 64 * 1024 + 4095) / 4096 * 4096;
    const std::string mnt = dir.File("disk");
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    const int status = InChild([&]() -> int {
        // Gives the child its own view of the mounts. It needs a privilege that many test machines
        // do not grant, and the code 77 then turns into a skipped test.
        if (unshare(CLONE_NEWNS) != 0) return 77;
        // Marks the mounts private first, because a shared mount would pass the new tmpfs on to
        // the parent's namespace.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        const std::string opts = "size=" + std::to_string(cbDisk);
        if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, opts.c_str()) != 0) return 77;
        const std::string f = mnt + "/full.pik", ballast = mnt + "/ballast";
        if (!WriteBytes(f, rc.before) || !WriteBytes(ballast, std::vector<uint8_t>(cbNew, 'b'))) return 10;
        // Repeated, because the first failure might leave a state in which the second destroys the
        // content. The return codes tell which attempt went wrong and how.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (rc.Append(f) != ULONG(ERR_WRITE)) return 11 + attempt;
            if (!rc.Kept(f)) return 21 + attempt;
        }
        // Frees the space without touching the file, so the success that follows shows that the
        // failed attempts left something the append can still work from, and no large leftovers.
        std::remove(ballast.c_str());
        if (rc.Append(f) != 0) return 30;
        if (ReadBytes(f) != rc.after || ReadBytes(f + ".old") != rc.before) return 31;
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "no private tmpfs could be mounted here";
    // 11-13: an attempt did not fail with 102; 21-23: after it neither name holds the content.
    EXPECT_EQ(status, 0);
}

// A process killed at any moment of an append leaves the complete old or the complete new
// content under the file or its backup, and the next append still finds it. Each trial starts
// from what the one before left.
TEST_F(PickFile, AppendKilledAtAnyMomentKeepsTheContent)
{
    RewriteCase rc(dir.File("scratch.pik"), 60);
    ASSERT_FALSE(rc.after.empty());
    // Written once, before the loop. Each trial works on whatever the previous one left, including
    // a file cut off between two steps.
    ASSERT_TRUE(WriteBytes(file, rc.before));
    // A full append on the scratch file is timed so that the kill can be spread over the length of
    // a call on this machine. The scratch file already holds the new content, and appending the
    // same records again does not change it.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(rc.Append(dir.File("scratch.pik")), 0u);
    const auto usCall =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count() + 1;

    std::mt19937 rng(2024);
    int cKilled = 0;
    for (int trial = 0; trial < 40; ++trial) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child reports success or failure through its exit status and leaves by _exit, so the
        // parent's fixture and scratch directory stay untouched.
        if (pid == 0) _exit(rc.Append(file) == 0 ? 0 : 1);
        // From the start of the child to a little after the time a whole call takes.
        usleep(useconds_t(rng() % (usCall + usCall / 4 + 1)));
        // If the child has already ended, the signal changes nothing: it has not been waited for
        // yet, so its process number is still taken and its status stays that of a normal exit.
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child that was not cut off must have succeeded, even if it started from what a killed
        // one left behind.
        if (WIFSIGNALED(status)) ++cKilled;
        else
            EXPECT_EQ(WEXITSTATUS(status), 0) << "trial " << trial;
        // Asserted, since once the content is lost the following trials would have nothing to
        // start from.
        ASSERT_TRUE(rc.Kept(file)) << "trial " << trial << (WIFSIGNALED(status) ? ", killed" : ", finished");
    }
    // Without a single killed child the loop would have tested only ordinary appends, so the test
    // fails and does not pass for the wrong reason.
    EXPECT_GT(cKilled, 0) << "no trial was cut off";
    // Whatever was left, one more append ends with the new content.
    ASSERT_EQ(rc.Append(file), 0u);
    // The comparison is exact, so nothing left by the killed trials, such as records taken over
    // twice, may appear in the final file.
    EXPECT_EQ(ReadBytes(file), rc.after);
}

}  // namespace
