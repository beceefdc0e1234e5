// HTTP on Boost.Beast: the FDSN web services (dataselect, station, event) and SeedLink over
// WebSocket. A request names channels by codes and times only; the files read are those of
// the server's own catalog.
#include "net/server.h"

#include "base/common.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <pugixml.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace qelnet {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// Covers one whole request, header and body, and also the idle wait on a kept-alive connection,
// because Read arms it before each read starts.
constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr const char* kDataselectVersion = "1.1.0";
constexpr const char* kStationVersion = "1.1.0";
constexpr const char* kEventVersion = "1.2.0";
// Numbers the scratch files. It is atomic so that jobs running at the same time draw different
// numbers and never share a file name.
std::atomic<unsigned> gScratch{0};

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// A result without any HTTP transport in it: the service functions fill it in a work job and Send
// turns it into a response. The defaults mean 200 with plain text, so error and text answers need
// not set the type.
struct Answer {
    http::status status = http::status::ok;
    std::string type = "text/plain";
    std::string body;
};

std::string NowIso()
{
    return FormatIsoTime(int64_t(std::time(nullptr)) * 1000000);
}

// Builds the plain-text error page. The echoed target is cut to 2000 characters so that a long
// request line does not swell the answer.
Answer Error(http::status st, const std::string& reason, const std::string& target, const char* version)
{
    Answer a;
    a.status = st;
    std::ostringstream o;
    o << "Error " << unsigned(st) << ": " << http::obsolete_reason(st) << "\n\n"
      << reason << "\n\nUsage details are available from /fdsnws/\n\nRequest:\n"
      << target.substr(0, 2000) << "\n\nRequest Submitted:\n"
      << NowIso() << "\n\nService version:\n"
      << version << "\n";
    a.body = o.str();
    return a;
}

// An empty result is 204 unless the query asked for nodata=404, which gets the full error page.
// Send leaves out type and body for 204, so neither is set here.
Answer NoData(const Query& q, const std::string& target, const char* version)
{
    if (q.nodata == 404) return Error(http::status::not_found, "No data matched the request.", target, version);
    Answer a;
    a.status = http::status::no_content;
    return a;
}

// The service name goes into the XML unescaped. That holds because Handle passes one of its own
// three names, not text from the request.
std::string Wadl(const std::string& service)
{
    std::string params;
    auto p = [&](const char* name, const char* type) {
        params += std::string("        <param name=\"") + name + "\" style=\"query\" type=\"" + type + "\"/>\n";
    };
    if (service == "event") {
        for (auto n : {"starttime", "endtime"}) p(n, "xs:dateTime");
        for (auto n : {"minlatitude", "maxlatitude", "minlongitude", "maxlongitude", "minmagnitude", "maxmagnitude"}) p(n, "xs:double");
        p("eventid", "xs:string");
    } else {
        for (auto n : {"net", "sta", "loc", "cha"}) p(n, "xs:string");
        for (auto n : {"starttime", "endtime"}) p(n, "xs:dateTime");
        if (service == "station") {
            p("level", "xs:string");
            for (auto n : {"minlatitude", "maxlatitude", "minlongitude", "maxlongitude"}) p(n, "xs:double");
        }
    }
    p("format", "xs:string");
    p("nodata", "xs:int");
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<application xmlns=\"http://wadl.dev.java.net/2009/02\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
           "  <resources base=\"/fdsnws/" + service + "/1/\">\n    <resource path=\"query\">\n      <method name=\"GET\">\n"
           "       <request>\n" + params + "       </request>\n      </method>\n" +
           (service == "dataselect" ? "      <method name=\"POST\"/>\n" : "") +
           "    </resource>\n    <resource path=\"version\"/>\n    <resource path=\"application.wadl\"/>\n  </resources>\n</application>\n";
}

// ----- dataselect ---------------------------------------------------------------------------

struct ChannelView {
    Channel ch;
    // Microseconds. Handle replaces an unknown start by 0 and an unknown end by INT64_MAX / 2, so
    // the one-second margins in Dataselect cannot overflow.
    int64_t oldestUs, endUs;  // what the store holds, roughly
};

// Works in two passes: the first matches selections to channels and estimates the size, the second
// reads and encodes. An oversized request is therefore refused before any store is opened. The
// jobs point into chans, which must stay unchanged until the end.
Answer Dataselect(const Query& q, const std::vector<ChannelView>& chans, ULONG cMaxSamples, const std::string& target)
{
    struct Job {
        const ChannelView* cv;
        int64_t t0, t1;
    };
    std::vector<Job> jobs;
    double estimate = 0;
    for (const auto& s : q.selections) {
        // INT64_MIN and INT64_MAX mark a time that was not given. Dataselect needs both ends; if
        // both are missing, the message names starttime.
        if (s.start == INT64_MIN || s.end == INT64_MAX)
            return Error(http::status::bad_request, std::string("parameter '") + (s.start == INT64_MIN ? "starttime" : "endtime") +
                                                        "' is required", target, kDataselectVersion);
        // Each matching pair of selection and channel becomes a job of its own, so a channel named
        // by two selections counts twice in the estimate and is read twice.
        for (const auto& cv : chans) {
            if (!SelectionMatches(s, cv.ch.net, cv.ch.sta, cv.ch.loc, cv.ch.cha)) continue;
            // The window is cut to what the store holds, widened by a second on each side because
            // those bounds are rough. A request for 0 to 100 s on a store holding 40 to 60 s
            // becomes 39 to 61 s. Without the cut, a long window on a short store would inflate
            // the estimate.
            const int64_t t0 = std::max(s.start, cv.oldestUs - 1000000), t1 = std::min(s.end, cv.endUs + 1000000);
            if (t1 < t0) continue;
            // Rate times seconds: 100 samples per second over an hour adds 360,000. A double keeps
            // very long windows from overflowing.
            estimate += cv.ch.rate * double(t1 - t0) / 1e6;
            jobs.push_back(Job{&cv, t0, t1});
        }
    }
    if (estimate > double(cMaxSamples)) {
        char sz[160];
        qel::FormatBounded(sz, sizeof sz, "The request asks for about %.0f samples, more than the %u this server sends at once.",
                           estimate, unsigned(cMaxSamples));
        return Error(http::status::payload_too_large, sz, target, kDataselectVersion);
    }
    Answer a;
    a.type = "application/vnd.fdsn.mseed";
    for (const auto& j : jobs) {
        IOWAVE* pw = nullptr;
        ULONG rc = IoReadStore(j.cv->ch.path.c_str(), double(j.t0) / 1e6, double(j.t1) / 1e6, j.cv->ch.net.c_str(), &pw);
        // Nothing in the window is an ordinary outcome, since the bounds are approximate, so it is
        // passed over without a log line.
        if (rc == IO_ERR_NODATA) continue;
        if (rc != 0) {
            Report(SEV_WARNING, "dataselect: %s", IoGetErrorText());
            // Running out of memory ends the whole request and discards what was gathered so far.
            // Other read errors cost just this channel, and the rest is still sent.
            if (rc == IO_ERR_MEMORY)
                return Error(http::status::payload_too_large, "The request needs more memory than the server allows.", target,
                             kDataselectVersion);
            continue;
        }
        char* buf = nullptr;
        size_t len = 0;
        // The stream allocates and grows buf itself. buf and len are dependable only after a flush
        // or fclose, which is why the stream is closed before the append, and the memory must be
        // released with free.
        FILE* f = open_memstream(&buf, &len);
        if (f) {
            // Steim-2 packs sample differences into at most 30 bits, so some data cannot be
            // written with it. On failure the partial output is thrown away and the wave is
            // written afresh as plain integers, so records of a failed attempt never reach the
            // body.
            if (IoWriteMiniSeed(pw, IO_ENC_STEIM2, 4096, f, nullptr) != 0) {
                std::fclose(f);
                std::free(buf);
                // Clearing the pointer matters if the second open fails: the append and free below
                // would otherwise use memory already released.
                buf = nullptr;
                len = 0;
                f = open_memstream(&buf, &len);
                if (f) IoWriteMiniSeed(pw, IO_ENC_INT32, 4096, f, nullptr);
            }
            if (f) std::fclose(f);
            if (buf) a.body.append(buf, len);
            std::free(buf);
        }
        IoFreeWave(pw);
    }
    if (a.body.empty()) return NoData(q, target, kDataselectVersion);
    return a;
}

// ----- station ------------------------------------------------------------------------------

std::string ReadAll(const std::string& path)
{
    // A file that cannot be opened gives an empty string, the same as an empty file. The XML load
    // in the callers then fails and handles both cases.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

// pugixml answers a missing child with a null node whose text is empty, so an absent element
// leaves an empty column instead of shifting the row.
std::string Child(const pugi::xml_node& n, const char* name) { return n.child(name).text().as_string(); }

Answer Station(const Query& q, const std::vector<std::string>& files, const std::vector<ChannelView>& chans,
               const std::string& tmp, const std::string& target)
{
    // Also protects files[0] below, which needs at least one entry.
    if (files.empty()) return NoData(q, target, kStationVersion);
    const std::string out = tmp + "/station-" + std::to_string(gScratch++) + ".xml";
    // These arrays hold raw pointers into the strings of files and chans, so neither may change
    // before the writer call returns.
    std::vector<PCSZ> af, ad;
    for (const auto& f : files) af.push_back(f.c_str());
    // Channels with xring set are left out of the data paths. If none remain, the writer gets a
    // null list and a count of zero.
    for (const auto& c : chans)
        if (!c.ch.xring) ad.push_back(c.ch.path.c_str());
    IOXMLOPTIONS opt{};
    // The response directory is the one of the first station file: "/a/b/x.xml" gives "/a/b".
    // Files in other directories do not add theirs.
    std::string dir = files[0].substr(0, files[0].rfind('/'));
    qel::CopyBounded(opt.szResponseDir, sizeof opt.szResponseDir, dir.c_str());
    ULONG rc = IoWriteStationXMLFiles(af.data(), ULONG(af.size()), ad.empty() ? nullptr : ad.data(), ULONG(ad.size()),
                                      out.c_str(), &opt);
    // The result is read before the scratch file is removed. The removal also runs after a
    // failure, so a partly written file does not stay behind.
    std::string xml = rc == 0 ? ReadAll(out) : std::string();
    ::unlink(out.c_str());
    if (rc != 0) {
        Report(SEV_ERROR, "station: the station files do not read (%u)", unsigned(rc));
        return Error(http::status::internal_server_error, "The station files do not read (" + std::to_string(rc) + ").", target,
                     kStationVersion);
    }
    pugi::xml_document doc;
    if (!doc.load_string(xml.c_str())) return Error(http::status::internal_server_error, "Station document broken.", target, kStationVersion);
    pugi::xml_node root = doc.document_element();
    // The numbers run from coarse to fine so that the walk can compare them. A value that is none
    // of the three named levels counts as 3, full response detail.
    const int level = q.level == "network" ? 0 : q.level == "station" ? 1 : q.level == "channel" ? 2 : 3;
    std::string text;
    if (q.format == "text") {
        text = level == 0 ? "#Network|Description|StartTime|EndTime|TotalStations\n"
               : level == 1 ? "#Network|Station|Latitude|Longitude|Elevation|SiteName|StartTime|EndTime\n"
                            : "#Network|Station|Location|Channel|Latitude|Longitude|Elevation|Depth|Azimuth|Dip|"
                              "SensorDescription|Scale|ScaleFreq|ScaleUnits|SampleRate|StartTime|EndTime\n";
    }
    size_t cKept = 0;
    for (pugi::xml_node net = root.child("Network"); net;) {
        // The next sibling is fetched before the body runs, because removing a node invalidates
        // its handle and the walk could not go on from it. The station and channel loops do the
        // same.
        pugi::xml_node nextNet = net.next_sibling("Network");
        const std::string nc = net.attribute("code").as_string();
        size_t cSta = 0;
        for (pugi::xml_node sta = net.child("Station"); sta;) {
            pugi::xml_node nextSta = sta.next_sibling("Station");
            const std::string sc = sta.attribute("code").as_string();
            const double lat = sta.child("Latitude").text().as_double(), lon = sta.child("Longitude").text().as_double();
            // Counts decide the pruning from the bottom up: a station without a matching channel
            // goes, then a network without a remaining station.
            size_t cCha = 0;
            for (pugi::xml_node cha = sta.child("Channel"); cha;) {
                pugi::xml_node nextCha = cha.next_sibling("Channel");
                const std::string cc = cha.attribute("code").as_string(), lc = cha.attribute("locationCode").as_string();
                bool ok = false;
                // Selections are alternatives, so one match is enough to keep the channel.
                for (const auto& s : q.selections) ok = ok || SelectionMatches(s, nc, sc, lc, cc);
                if (!ok) {
                    sta.remove_child(cha);
                } else {
                    ++cCha;
                    if (level == 2) cha.remove_child("Response");
                    if (level >= 2 && q.format == "text") {
                        pugi::xml_node sens = cha.child("Response").child("InstrumentSensitivity");
                        text += nc + "|" + sc + "|" + lc + "|" + cc + "|" + Child(cha, "Latitude") + "|" + Child(cha, "Longitude") +
                                "|" + Child(cha, "Elevation") + "|" + Child(cha, "Depth") + "|" + Child(cha, "Azimuth") + "|" +
                                Child(cha, "Dip") + "|" + Child(cha.child("Sensor"), "Type") + "|" + Child(sens, "Value") + "|" +
                                Child(sens, "Frequency") + "|" + Child(sens.child("InputUnits"), "Name") + "|" +
                                Child(cha, "SampleRate") + "|" + cha.attribute("startDate").as_string() + "|" +
                                cha.attribute("endDate").as_string() + "\n";
                    }
                    // Above channel detail, a matching channel serves to prove that its station is
                    // wanted. It has been counted by now and can leave the document.
                    if (level < 2) sta.remove_child(cha);
                }
                cha = nextCha;
            }
            // The box is tested against the station's own coordinates, not those of its channels,
            // and its edges are included.
            const bool inBox = lat >= q.minlat && lat <= q.maxlat && lon >= q.minlon && lon <= q.maxlon;
            if (cCha == 0 || !inBox) {
                net.remove_child(sta);
            } else {
                ++cSta;
                if (level == 1 && q.format == "text")
                    text += nc + "|" + sc + "|" + Child(sta, "Latitude") + "|" + Child(sta, "Longitude") + "|" +
                            Child(sta, "Elevation") + "|" + Child(sta.child("Site"), "Name") + "|" +
                            sta.attribute("startDate").as_string() + "|" + sta.attribute("endDate").as_string() + "\n";
                // The station is counted before it is removed, so the network row can still give
                // the total: three matching stations end the row in "|3".
                if (level == 0) net.remove_child(sta);
            }
            sta = nextSta;
        }
        if (cSta == 0) {
            root.remove_child(net);
        } else {
            cKept += cSta;
            if (level == 0 && q.format == "text")
                text += nc + "|" + Child(net, "Description") + "|" + net.attribute("startDate").as_string() + "|" +
                        net.attribute("endDate").as_string() + "|" + std::to_string(cSta) + "\n";
        }
        net = nextNet;
    }
    // Decided by the station count and not by the text, which already holds its header line and so
    // is not empty.
    if (cKept == 0) return NoData(q, target, kStationVersion);
    Answer a;
    if (q.format == "text") {
        a.body = text;
        return a;
    }
    std::ostringstream o;
    doc.save(o, "  ");
    a.type = "application/xml";
    a.body = o.str();
    return a;
}

// ----- event --------------------------------------------------------------------------------

Answer Event(const Query& q, const std::vector<std::string>& picks, const std::string& tmp, const std::string& target)
{
    // Merges one QuakeML document per pick file into a single output. params points into this
    // document and stays null until a first file has loaded.
    pugi::xml_document out;
    pugi::xml_node params;
    size_t cKept = 0;
    // The time window comes from the first selection, so the query must hold at least one.
    const Selection& s = q.selections.front();
    for (const auto& pik : picks) {
        const std::string file = tmp + "/event-" + std::to_string(gScratch++) + ".xml";
        ULONG rc = IoWriteQuakeML(pik.c_str(), file.c_str(), nullptr);
        std::string xml = rc == 0 ? ReadAll(file) : std::string();
        ::unlink(file.c_str());
        if (rc != 0) {
            Report(SEV_WARNING, "event: %s does not read", pik.c_str());
            continue;
        }
        pugi::xml_document doc;
        if (!doc.load_string(xml.c_str())) continue;
        pugi::xml_node ep = doc.document_element().child("eventParameters");
        // The first document that loads serves as the frame: its root, namespaces and event
        // parameters are copied and the events stripped from the copy. Its own events are still in
        // doc and pass through the same filters below as those of later files.
        if (!out.document_element()) {
            out.reset(doc);
            params = out.document_element().child("eventParameters");
            for (pugi::xml_node e = params.child("event"); e;) {
                pugi::xml_node n = e.next_sibling("event");
                params.remove_child(e);
                e = n;
            }
        }
        for (pugi::xml_node e = ep.child("event"); e; e = e.next_sibling("event")) {
            const std::string id = e.attribute("publicID").as_string();
            const std::string po = e.child("preferredOriginID").text().as_string();
            const std::string pm = e.child("preferredMagnitudeID").text().as_string();
            // Time and place are judged by the preferred origin; other origins of the event play
            // no part.
            pugi::xml_node origin = e.find_child_by_attribute("origin", "publicID", po.c_str());
            if (!origin) continue;  // the unassociated picks' event has no origin
            // An event id matches in full or by its tail: "smi:local/event/12" is found by
            // "event/12". The length is checked first because the subtraction is unsigned and
            // would wrap for a shorter id.
            if (!q.eventid.empty() && id != q.eventid && (id.size() < q.eventid.size() ||
                                                          id.compare(id.size() - q.eventid.size(), q.eventid.size(), q.eventid) != 0))
                continue;
            int64_t t = 0;
            std::string ts = origin.child("time").child("value").text().as_string();
            if (!ParseIsoTime(ts, &t)) continue;
            if (t < s.start || t > s.end) continue;
            const double lat = origin.child("latitude").child("value").text().as_double();
            const double lon = origin.child("longitude").child("value").text().as_double();
            if (lat < q.minlat || lat > q.maxlat || lon < q.minlon || lon > q.maxlon) continue;
            pugi::xml_node mag = e.find_child_by_attribute("magnitude", "publicID", pm.c_str());
            // Limits at or beyond -100 and 100 count as no limit, and events without a preferred
            // magnitude then pass. Once either is narrowed, say to a minimum of 4, such events are
            // dropped.
            if (q.minmag > -100 || q.maxmag < 100) {
                if (!mag) continue;
                const double m = mag.child("mag").child("value").text().as_double();
                if (m < q.minmag || m > q.maxmag) continue;
            }
            // The copy is deep and belongs to the output, which it must, since doc is destroyed at
            // the end of this round.
            params.append_copy(e);
            ++cKept;
        }
    }
    if (cKept == 0) return NoData(q, target, kEventVersion);
    std::ostringstream o;
    out.save(o, "  ");
    Answer a;
    a.type = "application/xml";
    a.body = o.str();
    return a;
}

// ----- SeedLink over WebSocket --------------------------------------------------------------

class SlWs : public SlClient {
public:
    SlWs(Server& srv, beast::tcp_stream s, std::string peer) : SlClient(srv, std::move(peer)), ws_(std::move(s)) {}
    void Run(Request req)
    {
        // The HTTP session left its read timer armed on this stream. It is switched off because
        // the WebSocket layer brings its own timeouts, and the old one would cut the connection.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // Leaves two bytes beyond the longest command, enough for a line ending such as CR LF.
        ws_.read_message_max(kMaxCommandBytes + 2);
        // The subprotocol is confirmed just to clients that offered it, since a WebSocket client
        // must fail the handshake if the server picks one it did not ask for.
        const bool wantsProto = req[http::field::sec_websocket_protocol].find("SeedLink3.1") != beast::string_view::npos;
        ws_.set_option(websocket::stream_base::decorator([wantsProto](websocket::response_type& r) {
            if (wantsProto) r.set(http::field::sec_websocket_protocol, "SeedLink3.1");
            r.set(http::field::server, "qel");
        }));
        auto self = std::static_pointer_cast<SlWs>(shared_from_this());
        ws_.async_accept(req, [self](beast::error_code ec) {
            if (ec) {
                self->Close();
                return;
            }
            // Kick does nothing until this is set, so items queued during the handshake wait. The
            // call to Kick below then starts sending them.
            self->open_ = true;
            self->Read();
            self->Kick();
        });
    }
    void Kick() override
    {
        // Beast allows a single outstanding write per stream. writing_ enforces that, so Kick may
        // be called at any time and returns if there is nothing it can start.
        if (!open_ || writing_ || closed || queue.empty()) return;
        writing_ = true;
        const Item& it = queue.front();
        size_t n = it.bytes->size() - offset_;
        // Data items leave in messages of at most 520 bytes: 1300 bytes go out as 520, 520 and
        // 260. Other items go out whole, as one message.
        if (it.data && n > 520) n = 520;
        ws_.binary(true);
        auto self = shared_from_this();
        ws_.async_write(asio::buffer(it.bytes->data() + offset_, n), [this, self, n](beast::error_code ec, size_t) {
            writing_ = false;
            if (ec) {
                Close();
                return;
            }
            offset_ += n;
            // An item leaves the queue, and its full size leaves queuedBytes, once its last part
            // is written. Until then offset_ marks where the next message begins.
            if (offset_ >= queue.front().bytes->size()) {
                queuedBytes -= queue.front().bytes->size();
                queue.pop_front();
                offset_ = 0;
            }
            // Updated for each message and not for each item, so a large item that is still moving
            // counts as progress.
            lastProgress = std::chrono::steady_clock::now();
            Pump();
            Kick();
        });
    }
    void Drop() override
    {
        beast::error_code ec;
        // A linger time of zero makes the close reset the connection and discard unsent data, so a
        // stalled peer holds nothing up. It must be set before Close shuts the socket.
        beast::get_lowest_layer(ws_).socket().set_option(asio::socket_base::linger(true, 0), ec);
        Close();
    }
    void Close() override
    {
        // Makes repeated calls harmless, as the read and write handlers and Drop can each arrive
        // here. The error-code overloads keep an already broken connection from throwing.
        if (closed) return;
        closed = true;
        queue.clear();
        queuedBytes = 0;
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

private:
    void Read()
    {
        auto self = shared_from_this();
        // One message is read at a time and the next read starts after OnCommand has returned, so
        // commands are handled in the order they came.
        ws_.async_read(in_, [this, self](beast::error_code ec, size_t) {
            if (closed) return;
            if (ec) {
                if (ec == websocket::error::message_too_big)
                    Report(SEV_WARNING, "SeedLink %s: command longer than %zu bytes, closing", peer.c_str(), kMaxCommandBytes);
                Close();
                return;
            }
            std::string msg = beast::buffers_to_string(in_.data());
            // The buffer is emptied after the text has been copied out; otherwise the next message
            // would be appended to this one.
            in_.consume(in_.size());
            OnCommand(msg);
            // OnCommand may have closed the client, in which case no further read is started.
            if (!closed) Read();
        });
    }
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer in_;
    bool open_ = false, writing_ = false;
    size_t offset_ = 0;
};

// ----- HTTP sessions ------------------------------------------------------------------------

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    // cConnections follows the lifetime of the session object, which lasts as long as a pending
    // handler or job holds its shared pointer. After a WebSocket upgrade the session ends and
    // takes its count with it.
    HttpSession(Server& srv, tcp::socket s, std::string peer) : srv_(srv), stream_(std::move(s)), peer_(std::move(peer))
    {
        ++srv_.cConnections;
    }
    ~HttpSession() { --srv_.cConnections; }
    void Run() { Read(); }

private:
    void Read()
    {
        // A Beast parser handles one message, so each request gets a new one; the optional allows
        // that. buf_ is kept, because it may already hold the start of the next request.
        parser_.emplace();
        parser_->body_limit(kMaxQueryBytes);
        parser_->header_limit(16 * 1024);
        stream_.expires_after(kReadTimeout);
        auto self = shared_from_this();
        http::async_read(stream_, buf_, *parser_, [self](beast::error_code ec, size_t) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec)
    {
        // These are ordinary ends of a connection, such as a client leaving or idling too long, so
        // the socket is closed without a log entry or an answer.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::connection_reset ||
            ec == asio::error::eof) {
            Shutdown();
            return;
        }
        if (ec) {
            // Exceeded limits answer 413, other parse failures 400. The connection is then closed,
            // since the start of a next request can no longer be found, and version 11 stands for
            // HTTP/1.1 as the request gave no usable one.
            const bool big = ec == http::error::body_limit || ec == http::error::header_limit || ec == http::error::buffer_overflow;
            Report(SEV_WARNING, "HTTP %s: %s", peer_.c_str(), ec.message().c_str());
            Answer a = Error(big ? http::status::payload_too_large : http::status::bad_request,
                             big ? "The request is larger than this server takes." : "The request is not HTTP: " + ec.message(),
                             "", kDataselectVersion);
            Send(std::move(a), false, 11);
            return;
        }
        Request req = parser_->release();
        if (websocket::is_upgrade(req)) {
            Report(SEV_INFO, "SeedLink over WebSocket from %s", peer_.c_str());
            // The socket moves to the new client, so this session must not use stream_ again. It
            // returns without another read and is released.
            auto c = std::make_shared<SlWs>(srv_, std::move(stream_), peer_);
            srv_.Register(c);
            c->Run(std::move(req));
            return;
        }
        Handle(std::move(req));
    }

    // Routes a request. Version, WADL and errors are answered at once, while queries go through
    // the server's work queue because they read files.
    void Handle(Request req)
    {
        const std::string target(req.target());
        const unsigned version = req.version();
        const bool keep = req.keep_alive();
        Report(SEV_INFO, "HTTP %s: %s %s", peer_.c_str(), std::string(req.method_string()).c_str(), target.substr(0, 300).c_str());
        const size_t qm = target.find('?');
        const std::string path = target.substr(0, qm);
        const std::string query = qm == std::string::npos ? std::string() : target.substr(qm + 1);
        std::string service;
        // Searching backwards from position 0 succeeds only for a prefix, so the name must open
        // the path and be followed by version 1.
        for (const char* s : {"dataselect", "station", "event"})
            if (path.rfind(std::string("/fdsnws/") + s + "/1/", 0) == 0) service = s;
        const char* ver = service == "station" ? kStationVersion : service == "event" ? kEventVersion : kDataselectVersion;
        if (service.empty()) {
            Send(Error(http::status::not_found, "No such service; this server offers /fdsnws/dataselect/1/, "
                                                "/fdsnws/station/1/ and /fdsnws/event/1/.", target, ver),
                 keep, version);
            return;
        }
        // The 3 stands for "/1/". For "/fdsnws/station/1/query" the cut is at 8 + 7 + 3 = 18,
        // which leaves "query".
        const std::string leaf = path.substr(std::string("/fdsnws/").size() + service.size() + 3);
        if (leaf == "version") {
            Send(Answer{http::status::ok, "text/plain", ver}, keep, version);
            return;
        }
        if (leaf == "application.wadl") {
            Send(Answer{http::status::ok, "application/xml", Wadl(service)}, keep, version);
            return;
        }
        if (leaf != "query") {
            Send(Error(http::status::not_found, "No such resource: " + leaf.substr(0, 100), target, ver), keep, version);
            return;
        }
        const bool post = req.method() == http::verb::post;
        if (!post && req.method() != http::verb::get) {
            Send(Error(http::status::bad_request, "Only GET and POST are served.", target, ver), keep, version);
            return;
        }
        if (post && service != "dataselect" && service != "station") {
            Send(Error(http::status::bad_request, "POST is served by dataselect and station only.", target, ver), keep, version);
            return;
        }
        auto q = std::make_shared<Query>();
        std::string why;
        // A POST takes its parameters from the body; a query string in its URL is not looked at.
        if (!ParseQuery(service, post ? std::string_view(req.body()) : std::string_view(query), post, q.get(), &why)) {
            Report(SEV_WARNING, "HTTP %s: %s", peer_.c_str(), why.c_str());
            Send(Error(http::status::bad_request, why, target, ver), keep, version);
            return;
        }
        // Everything the job needs is gathered here into its own copies, so that the job does not
        // reach into the server's live channel list.
        auto chans = std::make_shared<std::vector<ChannelView>>();
        for (const auto& l : srv_.Channels())
            chans->push_back(ChannelView{l->ch, l->oldestUs == INT64_MIN ? 0 : l->oldestUs,
                                         l->nextSlot == INT64_MIN ? INT64_MAX / 2 : UsOfSlot(l->nextSlot)});
        auto answer = std::make_shared<Answer>();
        auto self = shared_from_this();
        const std::string tmp = srv_.tmpDir;
        auto picks = srv_.pickFiles, stations = srv_.stationFiles;
        const ULONG cMax = srv_.opt.cMaxSamples;
        // The first function computes the answer, the second sends it. The captured shared
        // pointers keep query, channels and answer alive in between, and ver points to a constant
        // string. No new request is read meanwhile, so answers keep the order of requests.
        srv_.Work(
            [=] {
                try {
                    if (service == "dataselect") *answer = Dataselect(*q, *chans, cMax, target);
                    else if (service == "station") *answer = Station(*q, stations, *chans, tmp, target);
                    else *answer = Event(*q, picks, tmp, target);
                } catch (const std::exception& e) {
                    *answer = Error(http::status::internal_server_error, e.what(), target, ver);
                }
            },
            [self, answer, keep, version] { self->Send(std::move(*answer), keep, version); });
    }

    void Send(Answer a, bool keep, unsigned version)
    {
        // The write uses the response by reference, so the handler holds it until the write is
        // complete.
        auto res = std::make_shared<Response>(a.status, version);
        res->set(http::field::server, "qel");
        res->set(http::field::access_control_allow_origin, "*");
        if (a.status != http::status::no_content) {
            res->set(http::field::content_type, a.type);
            res->body() = std::move(a.body);
        }
        res->keep_alive(keep);
        // Derives the Content-Length from the body, so it has to follow the body assignment.
        res->prepare_payload();
        stream_.expires_after(std::chrono::seconds(60));
        auto self = shared_from_this();
        http::async_write(stream_, *res, [self, res, keep](beast::error_code ec, size_t) {
            // The next request is read only after this answer has gone out in full. An error or a
            // connection not kept alive ends the session.
            if (ec || !keep) {
                self->Shutdown();
                return;
            }
            self->Read();
        });
    }

    void Shutdown()
    {
        beast::error_code ec;
        // Shutting down the sending side first tells the client that the answer is complete.
        // Errors are ignored, as the peer may be gone already.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.socket().close(ec);
    }

    Server& srv_;
    beast::tcp_stream stream_;
    beast::flat_buffer buf_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string peer_;
};

}  // namespace

void StartHttpSession(Server& srv, tcp::socket sock)
{
    boost::system::error_code ec;
    // The peer can vanish before this call, and then the name is "?". The session still starts,
    // and its first read meets the broken connection.
    auto ep = sock.remote_endpoint(ec);
    std::string peer = ec ? "?" : ep.address().to_string() + ":" + std::to_string(ep.port());
    // The session must be created as a shared object because Run calls shared_from_this. From here
    // on its pending handlers keep it alive.
    std::make_shared<HttpSession>(srv, std::move(sock), peer)->Run();
}

}  // namespace qelnet
