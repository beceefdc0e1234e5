// Station files and response files: decoding a station's line, the reports, the gain
// interpolation and the response cache.
#include "qelacq.h"

#include "support/report_capture.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

using qeltest::ReportCapture;
using qeltest::ScratchDir;

namespace {

struct StationFields {
    const char* code = "ABC  00BHZ";
    const char* lat = "47.3686";
    const char* lon = "8.5392";
    const char* elev = "0.408";
    const char* resp = "sts2";
    const char* factor = "2.0";
    const char* values[8] = {"1.5", "-2.25", "3", "4e2", "5", "6.5", "-7", "8.125"};
    const char* us = "321";
};

// Places text left-aligned at column first; it must end by column last.
void Put(std::string& line, size_t first, size_t last, const char* text)
{
    size_t n = std::strlen(text);
    ASSERT_LE(n, last - first + 1) << text;
    line.replace(first, n, text);
}

// One station line of exactly `length` characters including the newline.
std::string StationLine(const StationFields& f, size_t length = 128)
{
    std::string line(std::max<size_t>(length, 128) - 1, ' ');
    line.replace(0, 10, f.code);
    Put(line, 11, 18, f.lat);
    Put(line, 20, 28, f.lon);
    Put(line, 30, 36, f.elev);
    Put(line, 38, 45, f.resp);
    Put(line, 47, 53, f.factor);
    static const size_t cols[8][2] = {{55, 62}, {64, 71}, {73, 79}, {81, 87}, {89, 95}, {97, 104}, {106, 113}, {115, 122}};
    for (int i = 0; i < 8; ++i) Put(line, cols[i][0], cols[i][1], f.values[i]);
    Put(line, 124, 126, f.us);
    line.resize(length - 1);
    return line + "\n";
}

// A response file of 40 gains g(i) = (i + 1)^2, or as many as asked.
std::string ResponseText(int count = 40, float scale = 1.0f)
{
    std::string text;
    char number[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(number, sizeof number, "%g%s", double((i + 1) * (i + 1) * scale), i % 5 == 4 ? "\n" : " ");
        text += number;
    }
    return text;
}

float Gain(int i, float scale = 1.0f) { return float((i + 1) * (i + 1)) * scale; }

STNFILEINFO Info(const std::string& file, const char* code)
{
    STNFILEINFO info{};
    std::snprintf(info.szFileName, sizeof info.szFileName, "%s", file.c_str());
    std::memcpy(info.achStation, code, std::strlen(code) < 12 ? std::strlen(code) : 12);
    return info;
}

}  // namespace

TEST(StationFileInfo, DecodesEveryColumnOfTheMatchingLine)
{
    ReportCapture capture;
    ScratchDir dir;
    StationFields other;
    other.code = "ABC  00BHN";
    other.lat = "-1";
    StationFields f;
    std::string file = dir.Write("stations", StationLine(other) + "short line\n" + StationLine(f));

    STNFILEINFO info = Info(file, "ABC  00BHZ");
    ASSERT_EQ(StnGetStationFileInfo(&info), 0u);
    EXPECT_FLOAT_EQ(info.fLatitude, 47.3686f);
    EXPECT_FLOAT_EQ(info.fLongitude, 8.5392f);
    EXPECT_FLOAT_EQ(info.fElevation, 408.0f);
    EXPECT_STREQ(info.szResponse, "sts2");
    EXPECT_FLOAT_EQ(info.fResponseFactor, 2.0f);
    const float expected[8] = {1.5f, -2.25f, 3.0f, 400.0f, 5.0f, 6.5f, -7.0f, 8.125f};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(info.afValue[i], expected[i]) << i;
    EXPECT_EQ(info.usValue, 321u);
    EXPECT_TRUE(capture.reports().empty());
}

TEST(StationFileInfo, EachFieldIsOnlyItsOwnColumns)
{
    // Fields that run into each other: atof must stop at the field's last column.
    ScratchDir dir;
    std::string line = StationLine(StationFields{});
    line.replace(11, 18, "123456789123456789");  // columns 11-28 without a blank at column 19
    std::string file = dir.Write("stations", line);
    STNFILEINFO info = Info(file, "ABC  00BHZ");
    ASSERT_EQ(StnGetStationFileInfo(&info), 0u);
    EXPECT_FLOAT_EQ(info.fLatitude, 12345678.0f);
    EXPECT_FLOAT_EQ(info.fLongitude, 123456789.0f);
}

TEST(StationFileInfo, LineLengthAndCodeDecideTheMatch)
{
    ReportCapture capture;
    ScratchDir dir;
    StationFields f;
    // 126 characters with the newline: never matched, even with the right code.
    std::string file = dir.Write("short", StationLine(f, 126));
    STNFILEINFO info = Info(file, "ABC  00BHZ");
    EXPECT_EQ(StnGetStationFileInfo(&info), ERR_READ);
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].ulSeverity, SEV_WARNING);
    EXPECT_EQ(capture.reports()[0].ulError, ERR_READ);
    EXPECT_EQ(capture.reports()[0].text, "ABC  00BHZ");
    EXPECT_EQ(capture.reports()[0].file, "station.cpp");

    file = dir.Write("exact", StationLine(f, 127));
    info = Info(file, "ABC  00BHZ");
    EXPECT_EQ(StnGetStationFileInfo(&info), 0u);
    EXPECT_EQ(info.usValue, 32u);  // the newline takes column 126

    // The code is compared over 10 characters only; the text of the report is cut there too.
    info = Info(file, "ABC  00BHZXY");
    EXPECT_EQ(StnGetStationFileInfo(&info), 0u);
    capture.clear();
    info = Info(file, "ABC  00BHEXY");
    EXPECT_EQ(StnGetStationFileInfo(&info), ERR_READ);
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].text, "ABC  00BHE");
}

TEST(StationFileInfo, LongLinesAreReadInPieces)
{
    ScratchDir dir;
    StationFields f;
    // A 2000-character line ahead of the station's line, and the code again at the start of a
    // 255-character piece of another long line: the piece is a line of its own.
    std::string longLine(2000, 'x');
    StationFields g;
    g.code = "PIECE00HHZ";
    std::string carrier = std::string(255, 'y') + StationLine(g);
    std::string file = dir.Write("stations", longLine + "\n" + carrier + StationLine(f));
    STNFILEINFO info = Info(file, "ABC  00BHZ");
    ASSERT_EQ(StnGetStationFileInfo(&info), 0u);
    EXPECT_FLOAT_EQ(info.fLatitude, 47.3686f);
    info = Info(file, "PIECE00HHZ");
    EXPECT_EQ(StnGetStationFileInfo(&info), 0u);
}

TEST(StationFileInfo, ResponseNameIsTheFirstWordOfItsColumns)
{
    struct Case {
        const char* columns;  // columns 38 to 46
        const char* name;
    } cases[] = {
        {"  ab cd  ", "ab"},
        {"abcdefghX", "abcdefgh"},  // column 46 is never taken
        {"   x     ", "x"},
        {"\tq      ", "\tq"},  // only the blank is blank
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        std::string line = StationLine(StationFields{});
        line.replace(38, std::strlen(c.columns), c.columns);
        std::string file = dir.Write("stations", line);
        STNFILEINFO info = Info(file, "ABC  00BHZ");
        ASSERT_EQ(StnGetStationFileInfo(&info), 0u) << c.columns;
        EXPECT_STREQ(info.szResponse, c.name) << c.columns;
    }
}

TEST(StationFileInfo, FailuresAreWarningsWithTheirTexts)
{
    ReportCapture capture;
    ScratchDir dir;
    std::string missing = dir.File("missing");
    STNFILEINFO info = Info(missing, "ABC  00BHZ");
    EXPECT_EQ(StnGetStationFileInfo(&info), ERR_OPEN);
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].ulSeverity, SEV_WARNING);
    EXPECT_EQ(capture.reports()[0].text, missing);

    // An empty response name: the fields before it stay filled, the ones after are untouched.
    capture.clear();
    StationFields f;
    f.resp = "";
    std::string file = dir.Write("stations", StationLine(f));
    info = Info(file, "ABC  00BHZ");
    EXPECT_EQ(StnGetStationFileInfo(&info), ERR_FORMAT);
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].ulError, ERR_FORMAT);
    EXPECT_EQ(capture.reports()[0].text, file);
    EXPECT_FLOAT_EQ(info.fLatitude, 47.3686f);
    EXPECT_FLOAT_EQ(info.fElevation, 408.0f);
    EXPECT_EQ(info.fResponseFactor, 0.0f);
    EXPECT_EQ(info.usValue, 0u);

    // Without the Warning bit nothing is reported, and the call still fails.
    capture.clear();
    flVerbosity = SEV_ERROR;
    info = Info(missing, "ABC  00BHZ");
    EXPECT_EQ(StnGetStationFileInfo(&info), ERR_OPEN);
    EXPECT_TRUE(capture.reports().empty());
}

TEST(StationResponse, InterpolatesInTheFrequencyTable)
{
    ScratchDir dir;
    dir.Enter();
    StationFields f;
    f.resp = "interp";
    f.factor = "2.0";
    dir.Write("stations", StationLine(f));
    dir.Write("interp.rsp", ResponseText());

    struct Case {
        float frequency;
        float gain;  // before the factor
    } cases[] = {
        {0.01f, Gain(0)},
        {0.0126f, Gain(0)},
        {100.0f, Gain(39)},
        {150.0f, Gain(39)},
        {1.0f, Gain(19)},
        {1.12945f, (Gain(19) + Gain(20)) / 2},
        {32.6228f, Gain(34)},
        // half way between 25.1189 and the table's 32.6228 (not 31.6228)
        {28.87085f, (Gain(33) + Gain(34)) / 2},
        {99.99f, Gain(38) + (Gain(39) - Gain(38)) * (99.99f - 79.4328f) / (100.0f - 79.4328f)},
    };
    for (const Case& c : cases) {
        float result = -1;
        ASSERT_EQ(StnGetStationResponse("ABC  00BHZ", c.frequency, 0.0, "stations", &result), 0u);
        EXPECT_NEAR(result, 2.0f * c.gain, 2.0f * c.gain * 1e-5f) << c.frequency;
    }
    float result = -1;
    ASSERT_EQ(StnGetStationResponse("ABC  00BHZ", 1.0f, 123.0, "stations", &result), 0u);
    EXPECT_EQ(result, 2.0f * Gain(19));  // exactly, and the double argument has no effect
}

TEST(StationResponse, ResponseFileIsReadOncePerPath)
{
    ReportCapture capture;
    ScratchDir dir;
    dir.Enter();
    StationFields z, n;
    z.resp = n.resp = "shared";
    n.code = "ABC  00BHN";
    n.factor = "3.0";
    dir.Write("stations", StationLine(z) + StationLine(n));
    dir.Write("shared.rsp", ResponseText());

    float result = 0;
    ASSERT_EQ(StnGetStationResponse("ABC  00BHZ", 1.0f, 0.0, "stations", &result), 0u);
    EXPECT_EQ(result, 2.0f * Gain(19));
    // Changed on disk under the same path: the second channel still gets the gains read first.
    dir.Write("shared.rsp", ResponseText(40, 10.0f));
    ASSERT_EQ(StnGetStationResponse("ABC  00BHN", 1.0f, 0.0, "stations", &result), 0u);
    EXPECT_EQ(result, 3.0f * Gain(19));
    EXPECT_TRUE(capture.reports().empty());
}

TEST(StationResponse, FailedReadsAreErrorsAndAreRetried)
{
    ReportCapture capture;
    ScratchDir dir;
    dir.Enter();
    StationFields good, cut, none;
    good.resp = "good";
    cut.resp = "cut";
    cut.code = "CUT  00BHZ";
    none.resp = "nofile";
    none.code = "NONE 00BHZ";
    dir.Write("stations", StationLine(good) + StationLine(cut) + StationLine(none));
    dir.Write("good.rsp", ResponseText());
    dir.Write("cut.rsp", ResponseText(39, 7.0f));

    float result = 0;
    ASSERT_EQ(StnGetStationResponse("ABC  00BHZ", 100.0f, 0.0, "stations", &result), 0u);
    EXPECT_EQ(result, 2.0f * Gain(39));

    EXPECT_EQ(StnGetStationResponse("CUT  00BHZ", 1.0f, 0.0, "stations", &result), ERR_READ);
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].ulSeverity, SEV_ERROR);
    EXPECT_EQ(capture.reports()[0].text, "cut.rsp");

    // The failed read must not have disturbed the gains kept for good.rsp.
    ASSERT_EQ(StnGetStationResponse("ABC  00BHZ", 1.0f, 0.0, "stations", &result), 0u);
    EXPECT_EQ(result, 2.0f * Gain(19));

    // The same path again is read again: now it is complete.
    dir.Write("cut.rsp", ResponseText(40, 7.0f));
    ASSERT_EQ(StnGetStationResponse("CUT  00BHZ", 1.0f, 0.0, "stations", &result), 0u);
    EXPECT_EQ(result, 2.0f * Gain(19, 7.0f));

    capture.clear();
    EXPECT_EQ(StnGetStationResponse("NONE 00BHZ", 1.0f, 0.0, "stations", &result), ERR_OPEN);
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].ulSeverity, SEV_ERROR);
    EXPECT_EQ(capture.reports()[0].text, "nofile.rsp");

    // A station failure comes back unchanged, as the warning it was.
    capture.clear();
    EXPECT_EQ(StnGetStationResponse("XXXXX00BHZ", 1.0f, 0.0, "stations", &result), ERR_READ);
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].ulSeverity, SEV_WARNING);

    // Errors are reported only with the Error bit set; the call fails all the same.
    capture.clear();
    flVerbosity = SEV_WARNING;
    EXPECT_EQ(StnGetStationResponse("NONE 00BHZ", 1.0f, 0.0, "stations", &result), ERR_OPEN);
    EXPECT_TRUE(capture.reports().empty());
}

namespace {
void AnswerNothing(ULONG, PCSZ) {}
}  // namespace

// A failure fails whatever the sink answers: under a sink that answers 0, and with the report
// suppressed, each call returns its error, stores no result and does not go on with fields it
// did not read (an empty response name must not lead to a response file named ".rsp").
TEST(StationResponse, FailuresFailWhateverTheSinkAnswers)
{
    ScratchDir dir;
    dir.Enter();
    StationFields noname, norsp, cut;
    noname.code = "NONAM00BHZ";
    noname.resp = "";
    norsp.code = "NORSP00BHZ";
    norsp.resp = "absent";
    cut.code = "CUT  00BHZ";
    cut.resp = "cut39";
    dir.Write("stations", StationLine(noname) + StationLine(norsp) + StationLine(cut));
    dir.Write(".rsp", ResponseText());
    dir.Write("cut39.rsp", ResponseText(39));
    struct Case {
        const char* code;
        const char* file;
        ULONG error;
        bool fStation;  // a failure of the station file itself
    } cases[] = {
        {"ABC  00BHZ", "missing", ERR_OPEN, true},
        {"XXXXX00BHZ", "stations", ERR_READ, true},
        {"NONAM00BHZ", "stations", ERR_FORMAT, true},
        {"NORSP00BHZ", "stations", ERR_OPEN, false},
        {"CUT  00BHZ", "stations", ERR_READ, false},
    };
    const ULONG flSaved = flVerbosity;
    ErrInitialize(ERRTYPE_REPORT, "TEST", &AnswerNothing);
    for (ULONG fl : {0xFFFFu, 0u}) {
        flVerbosity = fl;
        for (const Case& c : cases) {
            float result = -1.0f;
            EXPECT_EQ(StnGetStationResponse(c.code, 1.0f, 0.0, c.file, &result), c.error) << c.code << " " << fl;
            EXPECT_EQ(result, -1.0f) << c.code << " " << fl;
            if (c.fStation) {
                STNFILEINFO info = Info(c.file, c.code);
                EXPECT_EQ(StnGetStationFileInfo(&info), c.error) << c.code << " " << fl;
            }
        }
    }
    flVerbosity = flSaved;
}
