// qel plot wave|heli|map: the viewer's pictures drawn into PNG, SVG or PDF files through Cairo,
// without an X server.
#include "qel.h"
#include "timearg.h"

#include "tools/common/picksmap.h"
#include "tools/common/waveplot.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace qeltool;

namespace {

// QEL_TIME_FORMS is joined to the text by literal concatenation, so it has to stay a string
// literal. The defaults quoted here are coded elsewhere, in Args, PlotWave, PlotHeli and PlotMap,
// and have to be changed in both places.
const char kPlotHelp[] =
    "usage: qel plot wave [OPTIONS] FILE... -o OUT\n"
    "       qel plot heli [OPTIONS] STORE -o OUT\n"
    "       qel plot map [OPTIONS] MAPFILE... -o OUT\n"
    "\n"
    "Draws the pictures of qelview into OUT, a PNG, SVG or PDF file (told by its name).\n"
    "\n"
    "wave   the channels of packet rings, X-block rings, Y-files, miniSEED and SAC files,\n"
    "       stacked with their NET.STA.LOC.CHA over one UTC time axis.\n"
    "  --start T, --end T    the window (default: all the data; --end alone: 10 minutes)\n"
    "  --length SECONDS      the window's length from --start, or up to --end\n"
    "  --common              one amplitude for every trace (default: each its own)\n"
    "  --picks FILE.pik      draw the picks of the shown channels\n"
    "heli   one channel as a helicorder: rows of fixed length, the newest at the bottom.\n"
    "  --hours H             the hours shown (default 24)\n"
    "  --row MINUTES         the length of a row (default 15)\n"
    "  --end T               the newest time shown (default: the newest sample)\n"
    "  --gain G              multiplies the automatic amplitude (default 1)\n"
    "wave and heli:\n"
    "  --demean, --detrend   remove the mean, or the least-squares line\n"
    "  --filter F            Butterworth filter: bp:F1:F2, hp:F or lp:F (Hz), then :ORDER\n"
    "                        (1 to 10, default 4) and :zp for zero phase: bp:1:10:4:zp\n"
    "map    map files with a grid and a scale bar.\n"
    "  --stations FILE       the stations of a station file\n"
    "  --events FILE.pik     the events of a pick file at their preferred solutions, sized by\n"
    "                        magnitude\n"
    "all:\n"
    "  -o, --output OUT      the picture: OUT.png, OUT.svg or OUT.pdf\n"
    "  --width W, --height H its size in pixels (default 1200 by 150 per trace, heli 1200 by\n"
    "                        900, map 900 by 700)\n"
    "  --title TEXT          the title (default: the channel or the file)\n"
    "\n"
    "Times take the forms of every qel command:\n" QEL_TIME_FORMS;

// Zero in length, width or height means the option was not given. The times need hasStart and
// hasEnd for that, because 0 is itself a valid time. The initial values of hours, row and gain are
// the defaults used by heli.
struct Args {
    std::string kind, out, title, picks, stations, events;
    std::vector<std::string> files;
    double start = 0, end = 0, length = 0, hours = 24, row = 15, gain = 1;
    bool hasStart = false, hasEnd = false, common = false;
    int width = 0, height = 0;
    qelplot::Processing proc;
};

// Accepts a word only when strtod consumes all of it: "1e3" passes, while "", "5x", "inf" and
// "nan" are refused. *v is written even when the result is false, so callers look at it only after
// true.
bool Number(const char* s, double* v)
{
    char* e = nullptr;
    *v = std::strtod(s, &e);
    return *s && e && *e == '\0' && std::isfinite(*v);
}

// 0 when the arguments are good, else the exit code after the message.
int Parse(int argc, char** argv, Args* a)
{
    a->kind = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string o = argv[i];
        // Takes the word after the option and moves i onto it, so the loop does not see the value
        // again as an option or a file. It returns false without moving when the option is the
        // last word.
        auto value = [&](const char** pv) {
            if (i + 1 >= argc) return false;
            *pv = argv[++i];
            return true;
        };
        const char* v = nullptr;
        double d = 0;
        std::string why;
        REALTIME rt = 0;
        if (o == "-o" || o == "--output") {
            if (!value(&v)) return Usage("plot", "%s needs a file name", o.c_str());
            a->out = v;
        } else if (o == "--start" || o == "--end") {
            if (!value(&v)) return Usage("plot", "%s needs a time", o.c_str());
            if (!ParseTimeArg(v, &rt, &why)) return Usage("plot", "%s: %s", o.c_str(), why.c_str());
            (o == "--start" ? a->start : a->end) = double(rt);
            (o == "--start" ? a->hasStart : a->hasEnd) = true;
        } else if (o == "--length" || o == "--hours" || o == "--row" || o == "--gain") {
            // The order of the tests matters: Number runs only when value() has set v, and d is
            // compared only when it was parsed. Zero is refused, which lets PlotWave read length >
            // 0 as "given".
            if (!value(&v) || !Number(v, &d) || d <= 0 || d > 1e7) return Usage("plot", "%s needs a positive number", o.c_str());
            (o == "--length" ? a->length : o == "--hours" ? a->hours : o == "--row" ? a->row : a->gain) = d;
        } else if (o == "--width" || o == "--height") {
            // The floor test refuses fractions such as 900.5, so the conversion to int below is
            // exact, and the lower bound keeps a given size apart from the 0 that selects the
            // default.
            if (!value(&v) || !Number(v, &d) || d < 50 || d > 20000 || d != std::floor(d))
                return Usage("plot", "%s needs 50 to 20000 pixels", o.c_str());
            (o == "--width" ? a->width : a->height) = int(d);
        } else if (o == "--filter") {
            if (!value(&v)) return Usage("plot", "--filter needs a filter");
            if (!qelplot::ParseFilter(v, &a->proc, &why)) return Usage("plot", "%s", why.c_str());
        } else if (o == "--demean") {
            a->proc.demean = true;
        } else if (o == "--detrend") {
            a->proc.detrend = true;
        } else if (o == "--common") {
            a->common = true;
        } else if (o == "--title" || o == "--picks" || o == "--stations" || o == "--events") {
            if (!value(&v)) return Usage("plot", "%s needs a value", o.c_str());
            (o == "--title" ? a->title : o == "--picks" ? a->picks : o == "--stations" ? a->stations : a->events) = v;
        } else if (!o.empty() && o[0] == '-' && o != "-") {
            // A lone "-" is not treated as an option; it goes into the file list like any other
            // operand.
            return Usage("plot", "unknown option '%s'", o.c_str());
        } else {
            a->files.push_back(o);
        }
    }
    if (a->out.empty()) return Usage("plot", "missing -o OUT");
    if (a->files.empty()) return Usage("plot", "missing the input files");
    if (a->kind == "heli" && a->files.size() != 1) return Usage("plot", "heli draws one store");
    // Equal times are refused too, as they would leave a window of no length.
    if (a->hasStart && a->hasEnd && a->end <= a->start) return Usage("plot", "--end must be after --start");
    return 0;
}

// Completes the picture and reports a failure itself, so the Plot functions only turn the result
// into an exit code.
bool Finish(std::unique_ptr<qelplot::FileCanvas>& c)
{
    std::string err;
    if (!c->Finish(&err)) {
        Fail("plot", "%s", err.c_str());
        return false;
    }
    return true;
}

int PlotWave(Args& a)
{
    // The window: given, or the data's whole extent once read.
    double t0 = a.hasStart ? a.start : 0, t1 = a.hasEnd ? a.end : 4294967295.0;
    // With --start the length runs forward and replaces any --end: start 1000, end 5000 and length
    // 60 give 1000 to 1060. With --end alone it runs backward from there.
    if (a.length > 0) {
        if (a.hasStart) t1 = t0 + a.length;
        else if (a.hasEnd) t0 = t1 - a.length;
    } else if (a.hasEnd && !a.hasStart) {
        // Only --end is known here: an end of 10000 gives the window 9400 to 10000.
        t0 = t1 - 600;
    }
    std::vector<qelplot::Trace> traces;
    // The traces of all files collect in one vector, and the first file that cannot be read ends
    // the command.
    for (const std::string& f : a.files) {
        std::string err;
        if (!qelplot::ReadTraces(f, t0, t1, &traces, &err)) return Fail("plot", "%s", err.c_str());
    }
    double d0 = 0, d1 = 0;
    if (!qelplot::Extent(traces, &d0, &d1)) return Fail("plot", "no samples in the window");
    // Bounds the user did not fix shrink from the widest possible window to the extent of the data
    // found. A start worked out from --end and an end worked out from --start plus --length are
    // kept, even where the data is shorter.
    if (!a.hasStart && !(a.hasEnd || a.length > 0)) t0 = d0;
    if (!a.hasEnd && !(a.hasStart && a.length > 0)) t1 = d1;
    if (a.proc.Any())
        for (qelplot::Trace& tr : traces) {
            std::string err;
            if (!qelplot::Process(&tr, a.proc, &err)) return Fail("plot", "%s", err.c_str());
        }
    std::vector<qelplot::PickMark> picks;
    if (!a.picks.empty()) {
        std::string err;
        if (!qelplot::ReadPickMarks(a.picks, &picks, &err)) return Fail("plot", "%s", err.c_str());
    }
    std::string err;
    // Each trace gets 150 pixels up to a total of 6000, plus 60: 3 traces give 510, and 40 or more
    // give 6060.
    const int h = a.height ? a.height : int(std::min<size_t>(150 * traces.size(), 6000) + 60);
    // The output is opened only after reading, filtering and the picks have succeeded, so an error
    // in the input returns before OUT is touched.
    auto c = qelplot::OpenFileCanvas(a.out, a.width ? a.width : 1200, h, &err);
    if (!c) return Fail("plot", "%s", err.c_str());
    qelplot::WaveOptions o;
    o.t0 = t0;
    o.t1 = t1;
    o.commonScale = a.common;
    o.title = a.title.empty() ? a.files[0] + (a.files.size() > 1 ? " ..." : "") : a.title;
    o.note = a.proc.Describe();
    qelplot::DrawWave(*c, traces, picks, o);
    return Finish(c) ? kOk : kFail;
}

int PlotHeli(Args& a)
{
    const double span = a.hours * 3600;
    std::vector<qelplot::Trace> traces;
    std::string err;
    double t1 = a.hasEnd ? a.end : 4294967295.0;
    // With --end the read begins one row earlier than the hours shown: the defaults read 86400 +
    // 900 seconds before the end. Without --end the newest sample is not known yet, so the whole
    // store is read and t1 is set from its extent afterwards.
    if (!qelplot::ReadTraces(a.files[0], a.hasEnd ? t1 - span - a.row * 60 : 0, t1, &traces, &err))
        return Fail("plot", "%s", err.c_str());
    double d0 = 0, d1 = 0;
    if (!qelplot::Extent(traces, &d0, &d1)) return Fail("plot", "no samples in the window");
    if (!a.hasEnd) t1 = d1;
    // Processing is limited to the first trace because that is the one DrawHeli receives.
    if (a.proc.Any() && !qelplot::Process(&traces[0], a.proc, &err)) return Fail("plot", "%s", err.c_str());
    auto c = qelplot::OpenFileCanvas(a.out, a.width ? a.width : 1200, a.height ? a.height : 900, &err);
    if (!c) return Fail("plot", "%s", err.c_str());
    qelplot::HeliOptions o;
    o.tEnd = t1;
    o.hours = a.hours;
    o.rowMinutes = a.row;
    o.gain = a.gain;
    o.title = a.title.empty() ? traces[0].Id() + "  " + qelplot::TimeText(t1, 0) : a.title;
    o.note = a.proc.Describe();
    qelplot::DrawHeli(*c, traces[0], o);
    return Finish(c) ? kOk : kFail;
}

int PlotMap(Args& a)
{
    // This replaces the limits RunPlot has just set, so it has to come before the map files are
    // read.
    MemSetLimits(0xC0000000u, 0x7FFFFFFFu, FALSE);
    qelplot::MapPicture m;
    std::string err;
    for (const std::string& f : a.files)
        if (!qelplot::ReadMapLines(f, &m.lines, &err)) return Fail("plot", "%s", err.c_str());
    // The stations and events are optional layers; an empty name skips the reader through the
    // short-circuit.
    if (!a.stations.empty() && !qelplot::ReadStations(a.stations, &m.stations, &err)) return Fail("plot", "%s", err.c_str());
    if (!a.events.empty() && !qelplot::ReadEvents(a.events, &m.events, &err)) return Fail("plot", "%s", err.c_str());
    m.title = a.title.empty() ? a.files[0] : a.title;
    auto c = qelplot::OpenFileCanvas(a.out, a.width ? a.width : 900, a.height ? a.height : 700, &err);
    if (!c) return Fail("plot", "%s", err.c_str());
    qelplot::DrawMap(*c, m);
    return Finish(c) ? kOk : kFail;
}

// argv[1] names the picture and the options follow it. The name is checked before Parse runs, so
// the last return can only mean map, and the memory limits are raised before any Plot function
// reads data.
int RunPlot(int argc, char** argv)
{
    if (argc < 2) return Usage("plot", "missing wave, heli or map");
    const std::string kind = argv[1];
    if (kind != "wave" && kind != "heli" && kind != "map") return Usage("plot", "unknown picture '%s' (wave, heli, map)", argv[1]);
    Args a;
    // Parse has already printed its message when rc is not 0, so the code is passed on as it is.
    if (int rc = Parse(argc, argv, &a)) return rc;
    // A day of 100 Hz samples is more than the allocator's default allows.
    MemSetLimits(0xF0000000u, 0xFFFFFFFFu, FALSE);
    if (kind == "wave") return PlotWave(a);
    if (kind == "heli") return PlotHeli(a);
    return PlotMap(a);
}

}  // namespace

QEL_COMMAND("plot", "draw waveforms, a helicorder or a map into a PNG, SVG or PDF file", kPlotHelp, RunPlot);
