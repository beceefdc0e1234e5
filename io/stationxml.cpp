// FDSN StationXML 1.1 out of station files and response files, and StationXML into channel
// records.
#include "io/xml_common.h"

#include "base/common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

namespace qelxml {

namespace {

using pugi::xml_node;

// Converts station data to FDSN StationXML and back. On export, descriptions go into a map keyed
// by ten-character channel code, station files give channels with their gains, and BuildStationXML
// groups both into networks and stations before the document is saved. On import, the bytes are
// parsed, Reader walks networks, stations and channels into a list of records, and ReadBuffer
// hands that list over only after the whole document has been read. The export functions pass
// failures up as return codes, while Reader throws and ReadBuffer turns the exception back into a
// code. Both directions use the frequency table below.
constexpr const char* kStationNamespace = "http://www.fdsn.org/xml/station/1";
// Station files hold no epochs: every one starts at the beginning of REALTIME.
constexpr const char* kEpochStart = "1970-01-01T00:00:00Z";

// The frequencies of the response tables, as the station library tabulates the gains
// (entry 34 is 32.6228, as the response files have always been written against).
const float kFrequencies[IO_RESPONSE_POINTS] = {
    0.0126f, 0.0158f, 0.02f,    0.0251f,  0.0316f,  0.0398f,  0.0501f,  0.0631f,  0.0794f,  0.1f,
    0.1259f, 0.1585f, 0.1995f,  0.2512f,  0.3162f,  0.3981f,  0.5012f,  0.631f,   0.7943f,  1.0f,
    1.2589f, 1.5849f, 1.9953f,  2.5119f,  3.1623f,  3.9811f,  5.0119f,  6.3096f,  7.9433f,  10.0f,
    12.5893f, 15.8489f, 19.9526f, 25.1189f, 32.6228f, 39.8107f, 50.1187f, 63.0957f, 79.4328f, 100.0f,
};

// ----- out ----------------------------------------------------------------------------------------

struct Channel {
    // The file name and the ten-character code are set before the lookup, because
    // StnGetStationFileInfo is asked with this same record and fills in the rest.
    STNFILEINFO info{};
    // Set only when each table gain and the sensitivity were read. Otherwise afGain may be partly
    // filled and must not be written out.
    bool fResponse = false;
    float afGain[IO_RESPONSE_POINTS] = {};
    // The gain at the sensitivity frequency of the options, which need not be one of the table
    // frequencies.
    float fSensitivity = 0.0f;
};

// Makes a directory the current one while it lives (the station library opens response files
// relative to it), and goes back.
class InDirectory {
public:
    // An empty name leaves the working directory alone and counts as success. The working
    // directory belongs to the whole process, so other threads see the change while this object
    // lives.
    explicit InDirectory(const std::string& dir)
    {
        if (dir.empty()) {
            ok_ = true;
            return;
        }
        // The old directory is held as a descriptor rather than a path, so going back does not
        // depend on its name.
        old_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // When chdir fails, old_ stays open and the destructor still closes it.
        ok_ = old_ >= 0 && chdir(dir.c_str()) == 0;
    }
    ~InDirectory()
    {
        // Still -1 when no directory was named or the current one could not be opened. There is
        // nothing to undo then.
        if (old_ >= 0) {
            if (fchdir(old_) != 0) Warn(IO_ERR_XML_OPEN, "cannot return to the working directory");
            close(old_);
        }
    }
    bool ok() const { return ok_; }

private:
    int old_ = -1;
    bool ok_ = false;
};

// The channel codes of a station file in the order of their first lines: every line the station
// library would match (127 characters or more, newline counted).
ULONG CodesOf(PCSZ pszFile, std::vector<std::string>* pCodes, REALTIME* prtModified)
{
    qel::File f(pszFile, "r");
    if (!f) return Fail(IO_ERR_XML_SOURCE, "%s: the station file cannot be opened: %s", pszFile, std::strerror(errno));
    struct stat st;
    // Keeps the newest modification time over the files read so far, which becomes the Created
    // time of the document. If fstat fails the time stays as it was.
    if (fstat(fileno(f.get()), &st) == 0 && double(st.st_mtime) > *prtModified) *prtModified = double(st.st_mtime);
    char line[256];
    // fgets cuts a line longer than 255 characters into pieces. This flag tells whether the next
    // piece begins a line, so that a later piece is not taken for a channel line of its own.
    bool fLineStart = true;
    while (std::fgets(line, sizeof line, f.get())) {
        const size_t n = std::strlen(line);
        const bool fStart = fLineStart;
        fLineStart = n > 0 && line[n - 1] == '\n';
        // The newline is part of n: 126 characters and a newline make 127 and pass, 125 and a
        // newline do not.
        if (!fStart || n < 127) continue;
        // Five characters of station, two of location, three of channel. The length test above
        // guarantees that ten are there.
        std::string code(line, 10);
        // A repeated code keeps its first place. The linear search preserves the order of the
        // file, which a sorted set would lose.
        if (std::find(pCodes->begin(), pCodes->end(), code) == pCodes->end()) pCodes->push_back(code);
    }
    // fgets returns null at the end of the file and on an error alike; only ferror tells them
    // apart.
    if (std::ferror(f.get())) return Fail(IO_ERR_XML_SOURCE, "%s: the station file cannot be read", pszFile);
    return 0;
}

// Appends one record for each distinct code of the file. A response that does not read costs the
// channel its response but not its place, and only trouble with the station file itself returns an
// error. Codes are compared within one file, not across files.
ULONG ReadChannels(PCSZ pszFile, const Options& opt, std::vector<Channel>* pChannels, REALTIME* prtModified)
{
    std::vector<std::string> codes;
    if (ULONG rc = CodesOf(pszFile, &codes, prtModified)) return rc;
    // The path must be absolute because InDirectory changes the working directory below, where a
    // relative name would no longer lead to the station file.
    char* pszAbsolute = realpath(pszFile, nullptr);
    if (!pszAbsolute) return Fail(IO_ERR_XML_SOURCE, "%s: %s", pszFile, std::strerror(errno));
    std::string path = pszAbsolute;
    std::free(pszAbsolute);
    if (path.size() >= QEL_MAXPATH) return Fail(IO_ERR_XML_SOURCE, "%s: the path is too long", pszFile);
    for (const std::string& code : codes) {
        Channel ch;
        qel::CopyBounded(ch.info.szFileName, sizeof ch.info.szFileName, path.c_str());
        // Copies exactly ten characters and no terminator, as the code is a fixed-width field.
        std::memcpy(ch.info.achStation, code.data(), 10);
        // The status may be the error sink's answer rather than the error: an empty response name
        // (the one failure a listed code can meet) shows in the record itself.
        (void)StnGetStationFileInfo(&ch.info);
        if (ch.info.szResponse[0]) {
            // Lives to the end of this block, so the old working directory is back before the next
            // channel is looked up.
            InDirectory in(opt.responseDir);
            // The library opens "<name>.rsp"; asking first tells a missing file from a table,
            // whatever the error sink answers.
            const std::string rsp = std::string(ch.info.szResponse) + ".rsp";
            bool fOk = in.ok() && access(rsp.c_str(), R_OK) == 0;
            // Stops at the first gain that fails, since fOk is part of the loop condition.
            for (int i = 0; fOk && i < IO_RESPONSE_POINTS; ++i)
                fOk = StnGetStationResponse(code.c_str(), kFrequencies[i], 0.0, path.c_str(), &ch.afGain[i]) == 0;
            // Asked of the library instead of taken from afGain, because the frequency comes from
            // the options and may lie between two table entries.
            fOk = fOk && StnGetStationResponse(code.c_str(), opt.fSensitivityFrequency, 0.0, path.c_str(),
                                               &ch.fSensitivity) == 0;
            ch.fResponse = fOk;
            if (!fOk)
                Warn(IO_ERR_XML_SOURCE, "%s: channel '%.10s': response '%s' does not read; written without", pszFile,
                     code.c_str(), ch.info.szResponse);
        }
        pChannels->push_back(ch);
    }
    return 0;
}

// What a Y-file or the Y-file part of a ring-buffer file says of its channel.
struct Description {
    // An empty network means that the default of the options applies; an empty site falls back to
    // the station code, and an empty sensor is left out of the document.
    std::string network, site, sensor;
    // True only when depth, azimuth and dip are all finite. The three values below mean nothing
    // without it.
    bool fLocation = false;
    float fDepth = 0.0f, fAzimuth = 0.0f, fDip = 0.0f;
    // Zero stands for no usable rate, and then no SampleRate element is written.
    float fSampleRate = 0.0f;
};

// A channel code as the station library compares it, NUL padding read as blanks.
std::string CodeKey(const char* p)
{
    // The map of descriptions is filled and searched with this key, so that a code padded with
    // NULs in a Y-file meets the same code padded with blanks in a station file: "ABC" and two
    // NULs become "ABC" and two blanks.
    std::string s(p, 10);
    for (char& c : s)
        if (c == '\0') c = ' ';
    return s;
}

// Adds the description of one file to the map under its channel code. A later file for the same
// channel replaces the earlier entry, and on failure the map stays as it was.
ULONG ReadDescription(PCSZ pszFile, std::map<std::string, Description>* pOut)
{
    YFILE yf{};
    // A Y-file of either kind, or a ring-buffer file of either kind (these readers report
    // nothing: their status alone tells).
    bool fRead = YflOpenReadFilePart(pszFile, &yf, YFL_INT, 0, 0) == 0 ||
                 YflOpenReadFilePart(pszFile, &yf, YFL_STEIM, 0, 0) == 0;
    // Tried only when neither Y-file form could be read. The first kind that yields a header ends
    // the search.
    for (BOOL fKind43 : {TRUE, FALSE}) {
        if (fRead) break;
        HRBF h = nullptr;
        if (RbfOpenRingBuffer(pszFile, &h, fKind43) != 0) continue;
        fRead = RbfGetYFileHeader(h, &yf) == 0;
        // The ring is closed whether or not its header could be read, before the other kind is
        // tried.
        RbfCloseRingBuffer(h);
    }
    if (!fRead) return Fail(IO_ERR_XML_SOURCE, "%s: neither a Y-file nor a ring-buffer file", pszFile);
    const STNINFO* si = yf.StnInfo;
    if (!si) {
        // From here on yf holds what the reader gave it, so each way out has to free it.
        YflFree(&yf);
        return Fail(IO_ERR_XML_SOURCE, "%s: no station record", pszFile);
    }
    Description d;
    d.network = CodeText(si->NetworkId, sizeof si->NetworkId);
    // Codes of up to eight characters without a blank are accepted: "GE" passes, "Local Net" does
    // not. Clearing the text makes BuildStationXML use the network of the options.
    if (d.network.size() > 8 || d.network.find(' ') != std::string::npos) {
        Warn(IO_ERR_XML_SOURCE, "%s: network '%.20s' is no FDSN network code; the default is used", pszFile,
             d.network.c_str());
        d.network.clear();
    }
    d.site = FieldText(si->SiteName, sizeof si->SiteName);
    d.sensor = FieldText(si->SensorType, sizeof si->SensorType);
    if (const STNLOCATION* sl = yf.StnLocation) {
        // The three values stand or fall together: one that is not finite drops the other two as
        // well.
        d.fLocation = std::isfinite(sl->Depth) && std::isfinite(sl->Azimuth) && std::isfinite(sl->Dip);
        d.fDepth = sl->Depth;
        d.fAzimuth = sl->Azimuth;
        d.fDip = sl->Dip;
    }
    if (const STNPARAMETERS* sp = yf.StnParameters)
        if (std::isfinite(sp->SampleRate) && sp->SampleRate > 0.0f) d.fSampleRate = sp->SampleRate;
    (*pOut)[CodeKey(si->StnLocChn.Station)] = d;
    // Comes last because si, sl and the parameter record point into yf, while the description
    // holds copies of its own.
    YflFree(&yf);
    return 0;
}

// Appends at the end of parent, so the order of the calls is the order of the elements. The
// StationXML schema prescribes that order, so calls must not be rearranged freely.
void Text(xml_node parent, const char* pszName, const std::string& text)
{
    parent.append_child(pszName).text().set(text.c_str());
}

void Units(xml_node parent, const char* pszName, const std::string& units)
{
    Text(parent.append_child(pszName), "Name", units);
}

// Expects a channel whose fResponse is set. The table is written as one stage holding a response
// list, with the overall sensitivity ahead of it.
void WriteResponse(xml_node ch, const Channel& c, const Options& opt)
{
    xml_node r = ch.append_child("Response");
    xml_node s = r.append_child("InstrumentSensitivity");
    Text(s, "Value", FloatText(c.fSensitivity));
    Text(s, "Frequency", FloatText(opt.fSensitivityFrequency));
    Units(s, "InputUnits", opt.inputUnits);
    Units(s, "OutputUnits", opt.outputUnits);
    // With this flag the response ends after the sensitivity and has no stage.
    if (opt.flFlags & IO_XML_SENSITIVITY_ONLY) return;
    xml_node st = r.append_child("Stage");
    st.append_attribute("number").set_value(1);
    xml_node l = st.append_child("ResponseList");
    l.append_attribute("name").set_value(c.info.szResponse);
    Units(l, "InputUnits", opt.inputUnits);
    Units(l, "OutputUnits", opt.outputUnits);
    for (int i = 0; i < IO_RESPONSE_POINTS; ++i) {
        xml_node e = l.append_child("ResponseListElement");
        Text(e, "Frequency", FloatText(kFrequencies[i]));
        // A gain that is not finite is written as 0, so that no "nan" or "inf" gets into the
        // document.
        Text(e, "Amplitude", FloatText(std::isfinite(c.afGain[i]) ? c.afGain[i] : 0.0f));
        // The station library supplies gains without phase, hence the constant.
        Text(e, "Phase", "0");
    }
    // The gain of the stage repeats the sensitivity, since a single stage carries the whole gain
    // of the channel.
    xml_node g = st.append_child("StageGain");
    Text(g, "Value", FloatText(c.fSensitivity));
    Text(g, "Frequency", FloatText(opt.fSensitivityFrequency));
}

// Works from its arguments alone, without clock or file access. The creation time passed in is
// that of the newest station file, so unchanged input gives the same Created time again.
ULONG BuildStationXML(const std::vector<Channel>& channels, const std::map<std::string, Description>& descriptions,
                      const Options& opt, REALTIME rtCreated, pugi::xml_document* pDoc)
{
    xml_node decl = pDoc->append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    xml_node root = pDoc->append_child("FDSNStationXML");
    root.append_attribute("xmlns").set_value(kStationNamespace);
    root.append_attribute("schemaVersion").set_value("1.1");
    Text(root, "Source", opt.authority);
    Text(root, "Module", std::string("libqelio ") + IoVersion());
    std::string created;
    // The fraction of a second is dropped. A time that cannot be expressed as text falls back to
    // the start of 1970.
    if (!TimeText(std::floor(rtCreated), &created)) created = "1970-01-01T00:00:00Z";
    Text(root, "Created", created);
    // Networks in the order of their first channel, stations likewise within them; a station's
    // position is its first channel's.
    auto descriptionOf = [&](const Channel& c) -> const Description* {
        auto it = descriptions.find(CodeKey(c.info.achStation));
        return it == descriptions.end() ? nullptr : &it->second;
    };
    // The map below sorts by text, so the order of first appearance has to be kept separately.
    std::vector<std::pair<std::string, std::string>> order;  // network, station
    // Holds pointers into channels, which must therefore not grow or move while the document is
    // built.
    std::map<std::pair<std::string, std::string>, std::vector<const Channel*>> byStation;
    for (const Channel& c : channels) {
        const Description* pd = descriptionOf(c);
        const std::string net = pd && !pd->network.empty() ? pd->network : opt.network;
        const auto key = std::make_pair(net, CodeText(c.info.achStation, 5));
        auto& v = byStation[key];
        // An empty list means that this station is new. Channels of stations A, B and A give the
        // order A, B, with two channels under A.
        if (v.empty()) order.push_back(key);
        v.push_back(&c);
    }
    auto finite = [](float f) { return std::isfinite(f) ? f : 0.0f; };
    std::map<std::string, xml_node> networks;
    for (const auto& key : order) {
        // A reference into the map, so the node assigned below is remembered. A new entry is a
        // null node, which makes the first station of a network create the element; later ones
        // find it even when other networks came between.
        xml_node& net = networks[key.first];
        if (!net) {
            net = root.append_child("Network");
            net.append_attribute("code").set_value(key.first.c_str());
            net.append_attribute("startDate").set_value(kEpochStart);
        }
        const std::vector<const Channel*>& v = byStation[key];
        // front() is valid because a key enters the order only together with its first channel.
        const STNFILEINFO& first = v.front()->info;
        const Description* pdFirst = descriptionOf(*v.front());
        xml_node st = net.append_child("Station");
        st.append_attribute("code").set_value(key.second.c_str());
        st.append_attribute("startDate").set_value(kEpochStart);
        Text(st, "Latitude", FloatText(finite(first.fLatitude)));
        Text(st, "Longitude", FloatText(finite(first.fLongitude)));
        Text(st, "Elevation", FloatText(finite(first.fElevation)));
        // Without a described site name the station code serves as the name.
        Text(st.append_child("Site"), "Name", pdFirst && !pdFirst->site.empty() ? pdFirst->site : key.second);
        Text(st, "TotalNumberChannels", std::to_string(v.size()));
        for (const Channel* pc : v) {
            const STNFILEINFO& i = pc->info;
            const Description* pd = descriptionOf(*pc);
            xml_node ch = st.append_child("Channel");
            // Offset 7 is the channel part and offset 5 the location part of the ten characters;
            // the station takes 0 to 4.
            ch.append_attribute("code").set_value(CodeText(i.achStation + 7, 3).c_str());
            ch.append_attribute("locationCode").set_value(CodeText(i.achStation + 5, 2).c_str());
            ch.append_attribute("startDate").set_value(kEpochStart);
            Text(ch, "Latitude", FloatText(finite(i.fLatitude)));
            Text(ch, "Longitude", FloatText(finite(i.fLongitude)));
            Text(ch, "Elevation", FloatText(finite(i.fElevation)));
            // StationXML requires a depth for each channel, so 0 is written when none is
            // described. Azimuth and dip are optional and are left out when missing or out of
            // range.
            Text(ch, "Depth", pd && pd->fLocation ? FloatText(pd->fDepth) : "0");
            if (pd && pd->fLocation && pd->fAzimuth >= 0.0f && pd->fAzimuth <= 360.0f)
                Text(ch, "Azimuth", FloatText(pd->fAzimuth));
            if (pd && pd->fLocation && pd->fDip >= -90.0f && pd->fDip <= 90.0f) Text(ch, "Dip", FloatText(pd->fDip));
            if (pd && pd->fSampleRate > 0.0f) Text(ch, "SampleRate", FloatText(pd->fSampleRate));
            if (pd && !pd->sensor.empty()) Text(ch.append_child("Sensor"), "Type", pd->sensor);
            if (pc->fResponse) WriteResponse(ch, *pc, opt);
        }
    }
    return 0;
}

// ----- in ---------------------------------------------------------------------------------------

struct Failure {
    // Carries the code of a failure that has already been reported through Fail, from deep inside
    // the document up to ReadBuffer.
    ULONG rc;
};

// Serves for one document. It keeps references to the bytes and the name, so both must outlive it.
class Reader {
public:
    Reader(const std::vector<char>& data, PCSZ pszName) : data_(data), name_(pszName) {}
    void Document(const pugi::xml_document& doc);
    // Null until the first channel. Reader has no destructor that frees it: ReadBuffer either
    // passes it on or frees it.
    LST* plst = nullptr;

private:
    // Kept so that Error can work out the line on which a node stands.
    const std::vector<char>& data_;
    PCSZ name_;

    // Reports the failure and throws, so the code after a call may rely on the tested condition.
    // The format positions are 4 and 5 because the hidden this argument counts as the first.
    [[noreturn]] void Error(const xml_node& n, ULONG ulError, const char* pszFormat, ...)
        __attribute__((format(printf, 4, 5)))
    {
        char szText[192];
        va_list ap;
        va_start(ap, pszFormat);
        std::vsnprintf(szText, sizeof szText, pszFormat, ap);
        va_end(ap);
        throw Failure{Fail(ulError, "%s: line %lu: %s", name_, n ? LineOf(data_, n) : 0ul, szText)};
    }
    // A missing element returns false and leaves the decision to the caller; one that is present
    // but malformed throws. The FLT_MAX bound keeps the later conversions to float finite.
    bool Number(const xml_node& parent, const char* pszName, double* pd, const std::string& what)
    {
        xml_node c = Child(parent, pszName);
        if (!c) return false;
        if (!ParseReal(c.child_value(), pd) || !std::isfinite(*pd) || std::fabs(*pd) > double(FLT_MAX))
            Error(c, IO_ERR_XML_VALUE, "%s: %s '%.40s' is not a number", what.c_str(), pszName, c.child_value());
        return true;
    }
    // For values a channel must have: here a missing element is an error too. Both limits belong
    // to the permitted range.
    float Position(const xml_node& n, const char* pszName, double lo, double hi, const std::string& what)
    {
        double d;
        if (!Number(n, pszName, &d, what)) Error(n, IO_ERR_XML_FORMAT, "%s has no %s", what.c_str(), pszName);
        if (!(d >= lo && d <= hi)) Error(n, IO_ERR_XML_VALUE, "%s: %s %g is not %g to %g", what.c_str(), pszName, d, lo, hi);
        return float(d);
    }
    void Code(const xml_node& n, char* p, size_t cb, const char* psz, const char* pszWhat)
    {
        std::string text = psz;
        // Two dashes are a common way of writing an empty location code, so they become blanks in
        // the record.
        if (text == "--") text.clear();
        if (FieldLength(text) > cb)
            Error(n, IO_ERR_XML_VALUE, "%s '%.40s' is longer than %u characters", pszWhat, psz, unsigned(cb));
        char sz[16];
        PutField(sz, sizeof sz, text);
        // Blanks first, then the text without its terminator, because the three codes lie side by
        // side and a NUL would run into the next. "ABC" in the five-character station field
        // becomes "ABC" and two blanks.
        std::memset(p, ' ', cb);
        std::memcpy(p, sz, std::strlen(sz));
    }
    void Response(const xml_node& r, IOCHANNEL* pc, const std::string& what);
    void Channel(const xml_node& ch, const xml_node& st, const xml_node& net);
};

// Fills the gain table from the first stage with a non-empty response list, interpolating between
// its points. Without such a list a given sensitivity serves for each frequency, and with neither
// the record gets no response.
void Reader::Response(const xml_node& r, IOCHANNEL* pc, const std::string& what)
{
    double d;
    float fSensitivity = 0.0f;
    bool fSensitivityGiven = false;
    if (xml_node s = Child(r, "InstrumentSensitivity"))
        if (Number(s, "Value", &d, what + ": sensitivity")) {
            fSensitivity = float(d);
            fSensitivityGiven = true;
        }
    std::vector<std::pair<double, double>> points;  // frequency, amplitude
    // The loop ends once a stage has supplied points, so response lists of later stages are not
    // combined with it.
    for (xml_node st = r.first_child(); st && points.empty(); st = st.next_sibling()) {
        if (st.type() != pugi::node_element || std::strcmp(LocalName(st), "Stage") != 0) continue;
        xml_node l = Child(st, "ResponseList");
        if (!l) continue;
        for (xml_node e = l.first_child(); e; e = e.next_sibling()) {
            if (e.type() != pugi::node_element || std::strcmp(LocalName(e), "ResponseListElement") != 0) continue;
            double f, a;
            if (!Number(e, "Frequency", &f, what) || !Number(e, "Amplitude", &a, what))
                Error(e, IO_ERR_XML_FORMAT, "%s: a response-list element without frequency or amplitude", what.c_str());
            if (!(f >= 0.0)) Error(e, IO_ERR_XML_VALUE, "%s: response-list frequency %g is negative", what.c_str(), f);
            points.emplace_back(f, a);
        }
    }
    if (!points.empty()) {
        // The search below needs ascending frequencies. A stable sort keeps points of equal
        // frequency in document order, so the one written first is used.
        std::stable_sort(points.begin(), points.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        for (int i = 0; i < IO_RESPONSE_POINTS; ++i) {
            const double f = kFrequencies[i];
            double g;
            // A point written at a table frequency is that frequency, in the precision of the table.
            auto at = std::find_if(points.begin(), points.end(),
                                   [&](const auto& p) { return float(p.first) == kFrequencies[i]; });
            if (at != points.end()) {
                const double a = at->second;
                pc->afGain[i] = std::isfinite(a) && std::fabs(a) <= double(FLT_MAX) ? float(a) : 0.0f;
                continue;
            }
            // Finds the first point at or above the table frequency.
            auto hi = std::lower_bound(points.begin(), points.end(), f,
                                       [](const auto& p, double v) { return p.first < v; });
            // Outside the range of the list the nearest end point is held; nothing is
            // extrapolated.
            if (hi == points.begin()) {
                g = points.front().second;
            } else if (hi == points.end()) {
                g = points.back().second;
            } else if (hi->first == f) {
                g = hi->second;
            } else {
                auto lo = hi - 1;
                // Linear in frequency. Points of 10 at 1 Hz and 20 at 2 Hz give about 12.589 at
                // 1.2589 Hz. The divisor is above zero, as lo lies below f and hi above it.
                g = lo->second + (hi->second - lo->second) * (f - lo->first) / (hi->first - lo->first);
            }
            pc->afGain[i] = std::isfinite(g) && std::fabs(g) <= double(FLT_MAX) ? float(g) : 0.0f;
        }
        pc->fResponse = TRUE;
    } else if (fSensitivityGiven) {
        // A sensitivity alone is taken as a flat response over the whole table.
        for (float& g : pc->afGain) g = fSensitivity;
        pc->fResponse = TRUE;
    }
}

// Turns one channel element into a record. The record joins the list before it is filled, so that
// when a later check throws, ReadBuffer frees it together with the list.
void Reader::Channel(const xml_node& ch, const xml_node& st, const xml_node& net)
{
    IOCHANNEL* pc = static_cast<IOCHANNEL*>(MemAllocMem_(sizeof(IOCHANNEL), __LINE__, __FILE__));
    if (!pc) Error(ch, IO_ERR_XML_MEMORY, "out of memory");
    if (!plst) plst = LstNewList(0);
    if (!plst || !LstInsert(plst, pc, LST_AT_END)) {
        // Not in the list yet, so it has to be freed here. An empty list that was already made is
        // left to ReadBuffer.
        MemFreeMem_(pc);
        Error(ch, IO_ERR_XML_MEMORY, "out of memory");
    }
    // The label used in messages, such as "channel ABC.00.BHZ". Missing attributes read as empty
    // text in pugixml.
    const std::string what = std::string("channel ") + st.attribute("code").value() + "." +
                             ch.attribute("locationCode").value() + "." + ch.attribute("code").value();
    // Station and channel need a code, while an empty location is allowed.
    if (!st.attribute("code").value()[0] || !ch.attribute("code").value()[0])
        Error(ch, IO_ERR_XML_FORMAT, "%.80s: a station or channel without a code", what.c_str());
    STNFILEINFO& i = pc->stnfi;
    qel::CopyBounded(i.szFileName, sizeof i.szFileName, name_);
    // Station, location and channel fill offsets 0, 5 and 7, the layout the export takes apart
    // again.
    Code(st, i.achStation, 5, st.attribute("code").value(), "station code");
    Code(ch, i.achStation + 5, 2, ch.attribute("locationCode").value(), "location code");
    Code(ch, i.achStation + 7, 3, ch.attribute("code").value(), "channel code");
    const std::string net_code = net.attribute("code").value();
    // A code that leaves no room for the terminator is refused rather than cut.
    if (FieldLength(net_code) >= sizeof pc->szNetwork)
        Error(net, IO_ERR_XML_VALUE, "network code '%.40s' is longer than 8 characters", net_code.c_str());
    PutField(pc->szNetwork, sizeof pc->szNetwork, net_code);
    if (xml_node site = Child(st, "Site"))
        if (const char* psz = ChildText(site, "Name")) PutField(pc->szSite, sizeof pc->szSite, psz);
    // The coordinates are those of the channel, not of its station. Longitudes up to 360 are
    // accepted, so both -180 to 180 and 0 to 360 pass.
    i.fLatitude = Position(ch, "Latitude", -90.0, 90.0, what);
    i.fLongitude = Position(ch, "Longitude", -180.0, 360.0, what);
    i.fElevation = Position(ch, "Elevation", -12000.0, 10000.0, what);
    pc->fDepth = Position(ch, "Depth", -10000.0, 12000.0, what);
    double d;
    // Optional, unlike the position; zero is accepted.
    if (Number(ch, "SampleRate", &d, what)) {
        if (!(d >= 0.0)) Error(ch, IO_ERR_XML_VALUE, "%s: sample rate %g is negative", what.c_str(), d);
        pc->fSampleRate = float(d);
    }
    i.fResponseFactor = 1.0f;
    if (xml_node r = Child(ch, "Response")) Response(r, pc, what);
    if (pc->fResponse) {
        // Up to five characters of station and three of channel, which with the terminator fit the
        // nine bytes given below: "ABC" and "BHZ" give "ABCBHZ".
        const std::string name = CodeText(i.achStation, 5) + CodeText(i.achStation + 7, 3);
        PutField(i.szResponse, 9, name);
    }
}

// Visits the channels in document order. Elements of other names are passed over, and networks or
// stations without channels leave no record.
void Reader::Document(const pugi::xml_document& doc)
{
    xml_node root = doc.document_element();
    if (!root || std::strcmp(LocalName(root), "FDSNStationXML") != 0)
        Error(root, IO_ERR_XML_FORMAT, "not a StationXML document (root element '%.40s')", root ? root.name() : "");
    for (xml_node net = root.first_child(); net; net = net.next_sibling()) {
        if (net.type() != pugi::node_element || std::strcmp(LocalName(net), "Network") != 0) continue;
        for (xml_node st = net.first_child(); st; st = st.next_sibling()) {
            if (st.type() != pugi::node_element || std::strcmp(LocalName(st), "Station") != 0) continue;
            for (xml_node ch = st.first_child(); ch; ch = ch.next_sibling())
                if (ch.type() == pugi::node_element && !std::strcmp(LocalName(ch), "Channel")) Channel(ch, st, net);
        }
    }
}

// Frees the records and then the list itself, and clears the pointer. Only for a list whose
// records nobody else holds.
void FreeChannels(LST*& plst)
{
    if (!plst) return;
    LstDeleteAllBoth(plst);
    LstFreeList_(plst);
    plst = nullptr;
}

ULONG ReadBuffer(std::vector<char>& data, PCSZ pszName, LST** pplstChannels)
{
    // Declared outside the try block so that the handlers can still reach the list.
    Reader r(data, pszName);
    try {
        pugi::xml_document doc;
        // No channel has been read at this point, so there is nothing to free.
        if (ULONG rc = ParseDocument(data, pszName, &doc)) return rc;
        r.Document(doc);
    } catch (const Failure& f) {
        FreeChannels(r.plst);
        return f.rc;
    } catch (const std::bad_alloc&) {
        FreeChannels(r.plst);
        return Fail(IO_ERR_XML_MEMORY, "%s: out of memory", pszName);
    }
    // A document without channels is no error, and the caller's list stays untouched.
    if (!r.plst) return 0;
    if (!*pplstChannels) {
        *pplstChannels = r.plst;
    } else {
        for (LSTITEM* pli = r.plst->pliFirst; pli; pli = pli->pliNext) LstInsert(*pplstChannels, pli->pData, LST_AT_END);
        // The records now belong to the caller's list, so only the emptied carrier goes, not what
        // it pointed to.
        LstFreeList_(r.plst);
    }
    return 0;
}

}  // namespace

}  // namespace qelxml

using namespace qelxml;

// Gives the frequency that belongs to entry i of a gain table: 9 gives 0.1 and 19 gives 1.0. An
// index past the table gives 0.
extern "C" QEL_API float IoResponseFrequency(ULONG i) { return i < IO_RESPONSE_POINTS ? kFrequencies[i] : 0.0f; }

// Reads the descriptions, then the station files, and saves only when the whole document has been
// built. The first file that fails ends the export before anything is written.
extern "C" QEL_API ULONG IoWriteStationXMLFiles(const PCSZ* apszFiles, ULONG cFiles, const PCSZ* apszDescriptions,
                                                ULONG cDescriptions, PCSZ pszOut, const IOXMLOPTIONS* popt)
{
    if (!apszFiles || cFiles == 0) return Fail(IO_ERR_XML_ARGUMENT, "StationXML export: no station file named");
    if (!pszOut || !*pszOut) return Fail(IO_ERR_XML_ARGUMENT, "StationXML export: no output file named");
    if (cDescriptions && !apszDescriptions) return Fail(IO_ERR_XML_ARGUMENT, "StationXML export: no description named");
    for (ULONG i = 0; i < cFiles; ++i)
        if (!apszFiles[i] || !*apszFiles[i])
            return Fail(IO_ERR_XML_ARGUMENT, "StationXML export: no station file named");
    for (ULONG i = 0; i < cDescriptions; ++i)
        if (!apszDescriptions[i] || !*apszDescriptions[i])
            return Fail(IO_ERR_XML_ARGUMENT, "StationXML export: no description named");
    // Running out of memory is turned into a code here, as no exception should cross the C
    // interface.
    try {
        const Options opt = OptionsOf(popt);
        std::map<std::string, Description> descriptions;
        for (ULONG i = 0; i < cDescriptions; ++i)
            if (ULONG rc = ReadDescription(apszDescriptions[i], &descriptions)) return rc;
        std::vector<Channel> channels;
        REALTIME rtModified = 0.0;
        for (ULONG i = 0; i < cFiles; ++i)
            if (ULONG rc = ReadChannels(apszFiles[i], opt, &channels, &rtModified)) return rc;
        if (channels.empty())
            return Fail(IO_ERR_XML_SOURCE, "%s: no channel line (127 characters or more) in the station file%s",
                        apszFiles[0], cFiles > 1 ? "s" : "");
        pugi::xml_document doc;
        if (ULONG rc = BuildStationXML(channels, descriptions, opt, rtModified, &doc)) return rc;
        return SaveDocument(doc, pszOut);
    } catch (const std::bad_alloc&) {
        return Fail(IO_ERR_XML_MEMORY, "%s: out of memory", pszOut);
    }
}

extern "C" QEL_API ULONG IoWriteStationXML(PCSZ pszStationFile, PCSZ pszOut, const IOXMLOPTIONS* popt)
{
    // The address of the parameter serves as an array of one. A null or empty name is caught by
    // the checks of the called function.
    return IoWriteStationXMLFiles(&pszStationFile, 1, nullptr, 0, pszOut, popt);
}

extern "C" QEL_API ULONG IoReadStationXMLBuffer(const void* pvData, ULONG cbData, PCSZ pszName, LST** pplstChannels)
{
    // The name appears in messages and also becomes the file name in the channel records.
    if (!pszName || !*pszName) pszName = "StationXML document";
    if (!pplstChannels) return Fail(IO_ERR_XML_ARGUMENT, "%s: no list to read into", pszName);
    // A null pointer with a length of zero passes this test and goes on to the parser as an empty
    // document.
    if (!pvData && cbData) return Fail(IO_ERR_XML_ARGUMENT, "%s: no data", pszName);
    if (cbData > IO_XML_MAX_BYTES)
        return Fail(IO_ERR_XML_READ, "%s: larger than %u bytes", pszName, unsigned(IO_XML_MAX_BYTES));
    try {
        std::vector<char> data(static_cast<const char*>(pvData), static_cast<const char*>(pvData) + cbData);
        return ReadBuffer(data, pszName, pplstChannels);
    } catch (const std::bad_alloc&) {
        return Fail(IO_ERR_XML_MEMORY, "%s: out of memory", pszName);
    }
}

extern "C" QEL_API ULONG IoReadStationXML(PCSZ pszIn, LST** pplstChannels)
{
    if (!pszIn || !*pszIn) return Fail(IO_ERR_XML_ARGUMENT, "StationXML import: no input file named");
    if (!pplstChannels) return Fail(IO_ERR_XML_ARGUMENT, "%s: no list to read into", pszIn);
    try {
        std::vector<char> data;
        if (ULONG rc = LoadInput(pszIn, &data)) return rc;
        // The input name "-" appears as "standard input" in messages and records.
        return ReadBuffer(data, std::strcmp(pszIn, "-") ? pszIn : "standard input", pplstChannels);
    } catch (const std::bad_alloc&) {
        return Fail(IO_ERR_XML_MEMORY, "%s: out of memory", pszIn);
    }
}
