// The server: the catalog of served channels and their live records, SeedLink's protocol state
// per client, and SeedLink over raw TCP. One io thread runs every connection; requests that
// read much (dataselect, station, event) run on a small pool and post their answer back.
#include "net/server.h"

#include "base/common.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelnet {

namespace {

// The pause between two runs of Poll, which reads new data and resumes waiting streams; it adds to
// the delay of live records.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr auto kScanInterval = std::chrono::seconds(3);
constexpr int kMaxBadCommands = 20;
// Applies to clients that have not started streaming; Housekeep checks it.
constexpr auto kIdleCommandTimeout = std::chrono::seconds(300);

double TimeOfSlot(int64_t piece) { return double(UsOfSlot(piece)) / 1e6; }

}  // namespace

// ----- SeedLink protocol state --------------------------------------------------------------

SlClient::SlClient(Server& srv, std::string p) : peer(std::move(p)), srv_(srv) { ++srv_.cConnections; }
// The count falls when the object dies, not at Close, so a closed session still counts until its
// last pending handler has let go of it.
SlClient::~SlClient() { --srv_.cConnections; }

// Queues a shared buffer, so one cached frame can wait in many clients' queues without being
// copied. Null or empty buffers and closed clients are ignored. The size is added before the move,
// which leaves b empty.
void SlClient::Push(std::shared_ptr<const std::string> b, bool data)
{
    if (closed || !b || b->empty()) return;
    queuedBytes += b->size();
    queue.push_back(Item{std::move(b), data});
    Kick();
}

// Takes one command line. STATION, SELECT, DATA, FETCH and TIME build up the request list; Start
// turns it into streams. Without a STATION the first DATA, FETCH or TIME starts the flow at once
// and is not answered with OK; after one, each command is acknowledged and END starts it.
void SlClient::OnCommand(std::string_view line)
{
    lastCommand = std::chrono::steady_clock::now();
    SlCommand c;
    std::string why;
    if (!ParseSlCommand(line, &c, &why)) {
        Report(SEV_WARNING, "SeedLink %s: %s", peer.c_str(), why.c_str());
        Text("ERROR\r\n");
        // Counts bad commands over the connection; a good command in between does not set the
        // count back here.
        if (++cErrors_ >= kMaxBadCommands) {
            Report(SEV_WARNING, "SeedLink %s: too many bad commands, closing", peer.c_str());
            Close();
        }
        return;
    }
    const std::string& v = c.verb;
    if (v == "BYE") {
        Close();
        return;
    }
    if (v == "INFO") {
        Push(std::make_shared<const std::string>(InfoRecords(srv_.InfoXml(c.args[0]), "INFO", "SL")), true);
        return;
    }
    if (streaming) return;  // while records flow only INFO and BYE count
    if (v == "HELLO") {
        Text(std::string("SeedLink v3.1 (qel ") + NetVersion() + ") :: SLPROTO:3.1 CAP EXTREPLY\r\n" +
             srv_.organisation + "\r\n");
        return;
    }
    if (v == "CAT") {
        std::set<std::pair<std::string, std::string>> seen;
        std::string out;
        // The set lists a station once, however many channels it has, in the order of the first
        // channel found.
        for (const auto& l : srv_.Channels())
            if (seen.insert({l->ch.net, l->ch.sta}).second) out += l->ch.net + " " + l->ch.sta + "\r\n";
        Text(out + "END");
        return;
    }
    if (v == "STATION") {
        Req r;
        r.sta = c.args[0];
        r.net = c.args.size() > 1 ? c.args[1] : "*";
        bool any = false;
        // A station that matches no served channel is refused and leaves the request list
        // unchanged.
        for (const auto& l : srv_.Channels()) any = any || (Match(r.sta, l->ch.sta) && Match(r.net, l->ch.net));
        if (!any) {
            Text("ERROR\r\n");
            return;
        }
        multi_ = true;
        reqs_.push_back(r);
        Text("OK\r\n");
        return;
    }
    if (reqs_.empty()) reqs_.push_back(Req{});  // uni-station mode: every channel
    // SELECT and the data commands apply to the latest STATION, so their order on the wire
    // matters.
    Req& r = reqs_.back();
    if (v == "SELECT") {
        // SELECT without a pattern drops those given so far, which brings back all channels of the
        // station.
        if (c.args.empty()) r.selects.clear();
        else r.selects.push_back(c.args[0]);
        if (multi_) Text("OK\r\n");
        return;
    }
    if (v == "DATA" || v == "FETCH" || v == "TIME") {
        // FETCH ends at the newest record, while DATA goes on waiting for new ones.
        r.fetch = v == "FETCH";
        if (v == "TIME") {
            r.mode = Req::Time;
            ParseSeedLinkTime(c.args[0], &r.beginUs);
            if (c.args.size() > 1) ParseSeedLinkTime(c.args[1], &r.endUs);
        } else if (!c.args.empty() && c.args[0] != "-1") {
            r.mode = Req::Seq;
            // The sequence number is hexadecimal: "00001A" is 26. The modulo keeps an oversized
            // number within the range that SlotOfSeq is given.
            r.seq = uint32_t(std::strtoul(c.args[0].c_str(), nullptr, 16)) % kSeqModulo;
            if (c.args.size() > 1) ParseSeedLinkTime(c.args[1], &r.beginUs);
        } else {
            r.mode = Req::Live;
        }
        if (multi_) Text("OK\r\n");
        else Start();
        return;
    }
    if (v == "END") {
        // END belongs to the multi-station handshake; without an accepted STATION it is an error.
        if (!multi_) {
            Text("ERROR\r\n");
            return;
        }
        Start();
    }
}

namespace {
// SELECT's [!]LLCCC[.T]: true when the channel is chosen; *pneg for a negated pattern.
bool SelectMatches(std::string_view p, const Channel& ch, bool* pneg)
{
    *pneg = !p.empty() && p[0] == '!';
    // The flag is already set at this point, so the caller can rely on it whatever the result.
    if (*pneg) p.remove_prefix(1);
    size_t dot = p.find('.');
    if (dot != std::string_view::npos) {
        // A type other than D matches nothing, since only data records are served as streams.
        if (p.substr(dot + 1) != "D") return false;
        p = p.substr(0, dot);
    }
    std::string_view loc = "*", cha = p;
    // The last three characters are the channel and those before them the location: "00BHZ" splits
    // into "00" and "BHZ", while "BHZ" alone takes any location.
    if (p.size() > 3) {
        loc = p.substr(0, p.size() - 3);
        cha = p.substr(p.size() - 3);
    }
    // Locations are two characters, blank-padded; '-' in a pattern stands for a blank.
    std::string l(loc), have = ch.loc;
    // "--BHZ" thus becomes two blanks and BHZ, which matches a channel with an empty location once
    // that is padded below.
    for (auto& c : l)
        if (c == '-') c = ' ';
    while (have.size() < 2) have += ' ';
    if (l != "*" && !Match(l, have)) return false;
    return Match(cha, ch.cha);
}
}  // namespace

// Turns the requests into one stream per chosen channel and begins sending. A channel that several
// requests choose belongs to the first of them, with that request's start and end.
void SlClient::Start()
{
    // Must be set before Pump, which does nothing for a client that is not streaming.
    streaming = true;
    std::set<std::string> taken;
    for (const Req& r : reqs_) {
        for (const auto& l : srv_.Channels()) {
            const Channel& ch = l->ch;
            if (!Match(r.sta, ch.sta) || !Match(r.net, ch.net)) continue;
            bool chosen = r.selects.empty(), excluded = false;
            for (const auto& s : r.selects) {
                bool neg = false;
                if (SelectMatches(s, ch, &neg)) (neg ? excluded : chosen) = true;
                else if (neg && !chosen) chosen = chosen || false;
            }
            // Only negated patterns: everything else is chosen.
            bool onlyNeg = !r.selects.empty() && std::all_of(r.selects.begin(), r.selects.end(), [](const std::string& s) { return !s.empty() && s[0] == '!'; });
            if (onlyNeg) chosen = true;
            // An exclusion wins whatever the order of the patterns. With "BH?" and "!BHZ", BHN is
            // streamed and BHZ is not. The insert comes last, so a channel that one request
            // rejects stays free for a later one.
            if (!chosen || excluded || !taken.insert(ch.Id()).second) continue;
            // The default is live: begin at the next slot to be built, with no end.
            Stream st{l, l->nextSlot, INT64_MAX, r.fetch};
            if (r.mode == Req::Seq) {
                // Sequence numbers wrap around, so the channel's current position serves as the
                // reference for finding the slot that is meant.
                const int64_t near = l->nextSlot == INT64_MIN ? 0 : l->nextSlot;
                int64_t slot = SlotOfSeq(r.seq, near);
                const int place = int(r.seq % kChannelsPerStation);
                // The number names the last record the client has, and its remainder gives the
                // place of that channel. Channels with a higher place come later within the slot
                // and still owe it; the others go on with the next one. For place 2, channel 3
                // starts at slot and channels 0 to 2 at slot + 1.
                st.next = ch.place > place ? slot : slot + 1;
            } else if (r.mode == Req::Time) {
                st.next = SlotOf(r.beginUs);
                // The end is exclusive: the -1 keeps an end exactly on a quarter's boundary from
                // taking in the next quarter. The +2 covers both slots of the last quarter.
                if (r.endUs != INT64_MAX) st.endSlot = SlotOf(r.endUs - 1) + 2;
            }
            // INT64_MIN marks a channel without records yet. The stream then starts at slot 0 and
            // waits in PumpStream until the channel has some.
            if (st.next == INT64_MIN) st.next = 0;
            streams_.push_back(st);
        }
    }
    Report(SEV_INFO, "SeedLink %s: %zu streams", peer.c_str(), streams_.size());
    Pump();
}

// Queues records of one stream until the client's byte limit, the stream's end or the newest
// record is reached. Recent slots come from the cache, older ones from the store. It returns true
// when the stream is finished; otherwise a later Pump continues at s.next.
bool SlClient::PumpStream(Stream& s)
{
    Live& l = *s.live;
    const size_t limit = srv_.opt.cbClientQueue;
    while (queuedBytes < limit) {
        if (s.next >= s.endSlot) return s.done = true;
        // No more records exist yet. FETCH and stores that do not grow are finished here; a live
        // stream stays open for the next Poll.
        if (l.nextSlot == INT64_MIN || s.next >= l.nextSlot) {
            if (s.fetch || !l.ch.live) return s.done = true;
            return false;
        }
        if (!l.cache.empty() && s.next >= l.cache.front().slot) {
            // Slots without data have no frame, so the search takes the first frame at or after
            // s.next.
            auto it = std::lower_bound(l.cache.begin(), l.cache.end(), s.next,
                                       [](const Frame& f, int64_t v) { return f.slot < v; });
            for (; it != l.cache.end() && queuedBytes < limit; ++it) {
                if (it->slot >= s.endSlot) return s.done = true;
                Push(it->bytes, true);
                ++cRecords;
                s.next = it->slot + 1;
            }
            // Skips empty slots after the last cached frame, which would otherwise look like
            // records still to send.
            if (it == l.cache.end()) s.next = l.nextSlot;
            continue;
        }
        // Older than the cache: read the store.
        int64_t upto = l.cache.empty() ? l.nextSlot : l.cache.front().slot;
        // Done once per stream: a start before the oldest data is moved up to it. The checks then
        // run again, as the new position may lie in the cache or past the end.
        if (s.oldestChecked == false) {
            s.oldestChecked = true;
            if (l.oldestUs != INT64_MIN && s.next < SlotOf(l.oldestUs)) s.next = SlotOf(l.oldestUs);
            continue;
        }
        // Limits one read to a window of slots, so that a long request does not load the whole
        // store at once.
        upto = std::min(upto, s.next + s.emptyWindow);
        upto = std::min(upto, s.endSlot);
        IOWAVE* pw = nullptr;
        SlotBatch b;
        // Through the end of upto's quarter, so that a first piece before upto is whole.
        ULONG rc = IoReadStore(l.ch.path.c_str(), TimeOfSlot(s.next), TimeOfSlot(upto + 2) - 1e-7, l.ch.net.c_str(), &pw);
        bool any = false;
        if (rc == 0 && BuildFrames(pw, s.next, l.ch.place, UnitEnds(l.ch.path, TimeOfSlot(s.next)), &b)) {
            for (const Frame& f : b.frames) {
                // A frame from upto on is dropped here, because the next window or the cache
                // delivers it; sending it now would duplicate it.
                if (f.slot >= upto) break;
                Push(f.bytes, true);
                ++cRecords;
                any = true;
            }
        }
        IoFreeWave(pw);
        // Gaps are crossed in growing steps: after 480 slots without data the window is 1920, then
        // 7680, up to 2^40. Data brings it back to 480 slots, which are 240 quarters or one
        // minute.
        s.emptyWindow = any ? 480 : std::min<int64_t>(s.emptyWindow * 4, int64_t(1) << 40);
        // Moves on even if the read failed or found nothing; otherwise the loop would try the same
        // window forever.
        s.next = upto;
    }
    return false;
}

// Called by Start, by Poll when new data may have come, and after each write that made room in the
// queue. The streams share one byte limit, so the first may fill it and the rest wait for a later
// call.
void SlClient::Pump()
{
    if (!streaming || closed) return;
    bool allDone = !streams_.empty();
    for (auto& s : streams_) {
        if (!s.done) PumpStream(s);
        allDone = allDone && s.done;
    }
    // If no channel matched, there is nothing to wait for and END goes out at once.
    if (streams_.empty()) allDone = true;
    if (allDone && !endSent_) {
        // Every stream of FETCH or TIME with an end is through.
        bool finite = true;
        for (auto& s : streams_) finite = finite && (s.fetch || s.endSlot != INT64_MAX || !s.live->ch.live);
        if (finite) {
            // Pump runs again after the write of END itself, so this flag keeps END from being
            // sent twice.
            endSent_ = true;
            Text("END");
        }
    }
}

// ----- SeedLink over TCP --------------------------------------------------------------------

namespace {

// One raw TCP session. Its pending handlers hold a shared pointer to it, and the server's list
// does not keep it alive, so it ends with its last handler. Handlers run on the single io thread,
// hence no locks.
class SlTcp : public SlClient {
public:
    SlTcp(Server& srv, tcp::socket s, std::string peer) : SlClient(srv, std::move(peer)), sock_(std::move(s)) {}
    // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
    // object.
    void Run() { Read(); }
    // Sends up to 64 queued items in one write. Only one write may be under way, since overlapping
    // ones could mix their bytes; a Push during a write just queues, and the completion handler
    // picks it up.
    void Kick() override
    {
        if (writing_ || closed || queue.empty()) return;
        writing_ = true;
        bufs_.clear();
        size_t n = 0;
        for (auto& it : queue) {
            if (n >= 64) break;
            bufs_.emplace_back(it.bytes->data(), it.bytes->size());
            ++n;
        }
        // The items stay queued until the write ends because bufs_ points into their bytes. This
        // count tells the handler how many to remove, as more may have been added meanwhile.
        inFlight_ = n;
        auto self = shared_from_this();
        asio::async_write(sock_, bufs_, [this, self](boost::system::error_code ec, size_t) {
            writing_ = false;
            if (ec) {
                Close();
                return;
            }
            for (size_t i = 0; i < inFlight_ && !queue.empty(); ++i) {
                queuedBytes -= queue.front().bytes->size();
                queue.pop_front();
            }
            // Housekeep measures a stalled client from this time.
            lastProgress = std::chrono::steady_clock::now();
            Pump();
            // Needed even when Pump adds nothing, for items that were queued during the write and
            // are not sent yet.
            Kick();
        });
    }
    void Drop() override
    {
        // A reset: the kernel keeps nothing more for a client that does not read.
        boost::system::error_code ec;
        // Must precede Close, because the linger setting takes effect when the socket is closed.
        sock_.set_option(asio::socket_base::linger(true, 0), ec);
        Close();
    }
    void Close() override
    {
        // Makes repeated calls harmless. Pending operations still complete with an error and
        // release their hold on the session.
        if (closed) return;
        closed = true;
        boost::system::error_code ec;
        sock_.shutdown(tcp::socket::shutdown_both, ec);
        sock_.close(ec);
        queue.clear();
        queuedBytes = 0;
    }

private:
    void Read()
    {
        auto self = shared_from_this();
        // The 2 extra bytes leave room for the line ending. If the buffer fills up without a
        // newline, asio reports not_found.
        asio::async_read_until(sock_, asio::dynamic_buffer(in_, kMaxCommandBytes + 2), '\n',
                               [this, self](boost::system::error_code ec, size_t n) {
                                   if (closed) return;
                                   if (ec == asio::error::not_found) {
                                       Report(SEV_WARNING, "SeedLink %s: command longer than %zu bytes, closing",
                                              peer.c_str(), kMaxCommandBytes);
                                       Text("ERROR\r\n");
                                       closeAfterWrite_ = true;
                                       Close();
                                       return;
                                   }
                                   if (ec) {
                                       Close();
                                       return;
                                   }
                                   // n reaches through the newline. Bytes after it remain in in_,
                                   // so several commands that arrive together are handled one
                                   // after another.
                                   std::string line = in_.substr(0, n);
                                   in_.erase(0, n);
                                   OnCommand(line);
                                   if (!closed) Read();
                               });
    }
    tcp::socket sock_;
    // The pending read refers to this string, so it has to live as long as the session.
    std::string in_;
    bool writing_ = false;
    bool closeAfterWrite_ = false;
    size_t inFlight_ = 0;
    std::vector<asio::const_buffer> bufs_;
};

}  // namespace

void StartSlSession(Server& srv, tcp::socket sock)
{
    boost::system::error_code ec;
    // The peer may already be gone; the session then runs under the name "?" and ends at its first
    // read.
    auto ep = sock.remote_endpoint(ec);
    std::string peer = ec ? "?" : ep.address().to_string() + ":" + std::to_string(ep.port());
    // Short replies such as OK go out at once instead of waiting to be combined with later data.
    sock.set_option(tcp::no_delay(true), ec);
    // The kernel's share of a client's backlog stays small too, so that a client that stops
    // reading shows as a full queue soon.
    sock.set_option(asio::socket_base::send_buffer_size(128 * 1024), ec);
    auto c = std::make_shared<SlTcp>(srv, std::move(sock), peer);
    Report(SEV_INFO, "SeedLink connection from %s", peer.c_str());
    srv.Register(c);
    // The pending read now keeps the session alive; c goes out of scope here.
    c->Run();
}

// ----- the server ---------------------------------------------------------------------------

Server::Server(const NETSERVEROPTIONS& o, std::vector<std::string> dirs) : opt(o), dirs_(std::move(dirs))
{
    // Zero in an option means the default, so a zeroed structure is a valid configuration.
    if (!opt.cMaxClients) opt.cMaxClients = 1000;
    if (!opt.cbClientQueue) opt.cbClientQueue = 256 * 1024;
    if (!opt.ulStallSeconds) opt.ulStallSeconds = 10;
    if (!opt.cMaxSamples) opt.cMaxSamples = 50000000;
    if (opt.pszOrganisation && *opt.pszOrganisation) organisation = opt.pszOrganisation;
}

// Covers a failed Start as well. After an explicit Stop it finds no thread and no scratch
// directory left to deal with.
Server::~Server() { Stop(); }

// The list holds weak pointers; Poll removes those whose session is closed or gone.
void Server::Register(const std::shared_ptr<SlClient>& c) { clients.push_back(c); }

// Runs fn on a pool thread and then done on the io thread. The channel and client lists have no
// lock, so fn must leave them alone and hand its result to done.
void Server::Work(std::function<void()> fn, std::function<void()> done)
{
    asio::post(pool, [this, fn = std::move(fn), done = std::move(done)]() mutable {
        fn();
        asio::post(ioc, std::move(done));
    });
}

// Prepares everything on the caller's thread and starts the io thread last, so no lock is needed
// here. An early return leaves the cleanup to the destructor.
ULONG Server::Start()
{
    char tmpl[] = "/tmp/qelnet.XXXXXX";
    if (!mkdtemp(tmpl)) return Failure(NET_ERR_DIRECTORY, "cannot make a scratch directory");
    tmpDir = tmpl;
    for (const auto& d : dirs_)
        if (::access(d.c_str(), R_OK | X_OK) != 0) return Failure(NET_ERR_DIRECTORY, "%s: cannot read the directory", d.c_str());
    // Scans before listening, so the first client already finds the channels.
    Rescan();
    boost::system::error_code ec;
    const std::string addr = opt.pszListen && *opt.pszListen ? opt.pszListen : "127.0.0.1";
    auto ip = asio::ip::make_address(addr, ec);
    if (ec) return Failure(NET_ERR_ARGUMENT, "'%s' is not an IP address", addr.c_str());
    // Each step runs only if the one before it succeeded, so ec holds the first error when it is
    // reported.
    for (auto [acc, port, name] : {std::tuple{&slAcc_, opt.usSeedLinkPort, "SeedLink"}, std::tuple{&httpAcc_, opt.usHttpPort, "HTTP"}}) {
        tcp::endpoint ep(ip, port);
        acc->open(ep.protocol(), ec);
        if (!ec) acc->set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acc->bind(ep, ec);
        if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return Failure(NET_ERR_LISTEN, "%s port %s:%u: %s", name, addr.c_str(), unsigned(port), ec.message().c_str());
    }
    // With port 0 the system chooses one, so the real number is read back from the socket.
    slPort = slAcc_.local_endpoint().port();
    httpPort = httpAcc_.local_endpoint().port();
    Report(SEV_INFO, "serving %zu channels: SeedLink on %s:%u, HTTP on %s:%u", live_.size(), addr.c_str(), unsigned(slPort),
           addr.c_str(), unsigned(httpPort));
    AcceptSl();
    AcceptHttp();
    Poll();
    houseTimer_.expires_after(std::chrono::seconds(1));
    houseTimer_.async_wait([this](boost::system::error_code ec) {
        if (!ec) Housekeep();
    });
    // The first Rescan does not set this timer itself; later ones do.
    scanTimer_.expires_after(kScanInterval);
    scanTimer_.async_wait([this](boost::system::error_code ec) {
        if (!ec) Rescan();
    });
    thread_ = std::thread([this] {
        for (;;) {
            try {
                ioc.run();
                // A normal return means that Stop ended the loop. An exception from a handler is
                // reported and run is entered again, so one failing request does not end the
                // service.
                break;
            } catch (const std::exception& e) {
                Report(SEV_ERROR, "server loop: %s", e.what());
            }
        }
    });
    return 0;
}

// Must not be called from the io thread, which would then wait for itself in join. It may be
// called more than once.
void Server::Stop()
{
    if (thread_.joinable()) {
        // Sockets and timers belong to the io thread, so they are closed there and not from the
        // calling thread.
        asio::post(ioc, [this] {
            boost::system::error_code ec;
            slAcc_.close(ec);
            httpAcc_.close(ec);
            pollTimer_.cancel();
            scanTimer_.cancel();
            houseTimer_.cancel();
            for (auto& w : clients)
                if (auto c = w.lock()) c->Close();
            ioc.stop();
        });
        thread_.join();
    }
    // Waits for running requests before their scratch files are deleted. Their done functions no
    // longer run, since the io loop has stopped.
    pool.join();
    if (!tmpDir.empty()) {
        std::string cmdDir = tmpDir;
        tmpDir.clear();
        // Only what the services wrote there: the scratch files of one request each.
        if (DIR* d = ::opendir(cmdDir.c_str())) {
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') ::unlink((cmdDir + "/" + e->d_name).c_str());
            ::closedir(d);
        }
        ::rmdir(cmdDir.c_str());
    }
}

// Accepts one connection and then calls itself for the next. Closing the acceptor ends the chain;
// after other errors it goes on.
void Server::AcceptSl()
{
    slAcc_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
        if (ec == asio::error::operation_aborted || !slAcc_.is_open()) return;
        if (!ec) {
            if (cConnections >= opt.cMaxClients) {
                Report(SEV_WARNING, "SeedLink: %zu connections held, one more refused", cConnections);
                boost::system::error_code e2;
                s.close(e2);
            } else {
                StartSlSession(*this, std::move(s));
            }
        }
        AcceptSl();
    });
}

void Server::AcceptHttp()
{
    httpAcc_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
        if (ec == asio::error::operation_aborted || !httpAcc_.is_open()) return;
        if (!ec) {
            // Tests the same counter and limit as AcceptSl, so open SeedLink clients also reduce
            // the room for HTTP.
            if (cConnections >= opt.cMaxClients) {
                Report(SEV_WARNING, "HTTP: %zu connections held, one more refused", cConnections);
                boost::system::error_code e2;
                s.close(e2);
            } else {
                StartHttpSession(*this, std::move(s));
            }
        }
        AcceptHttp();
    });
}

// Looks for new files in the directories and adds their channels. Channels already served keep
// their entry and place, so running streams are not disturbed.
void Server::Rescan()
{
    std::vector<Found> found;
    std::map<std::string, std::shared_ptr<Live>> byPath;
    for (auto& l : live_) byPath[l->ch.path] = l;
    // Served stores and files seen to be no store (unchanged since) are not looked into again.
    auto known = [&](const std::string& path, int64_t mtime, int64_t size) {
        if (byPath.count(path)) return true;
        auto it = others_.find(path);
        // A file is looked into again once its modification time or size differs from what was
        // noted.
        return it != others_.end() && it->second == std::pair{mtime, size};
    };
    for (const auto& d : dirs_) ScanDirectory(d, known, &found);
    std::vector<std::string> picks, stations;
    bool added = false;
    for (const auto& f : found) {
        if (f.what == Found::Picks) {
            picks.push_back(f.path);
            continue;
        }
        if (f.what == Found::Stations) {
            stations.push_back(f.path);
            continue;
        }
        if (f.what == Found::Known || byPath.count(f.path)) continue;
        if (f.what == Found::Other) {
            struct stat st{};
            if (::stat(f.path.c_str(), &st) == 0) others_[f.path] = {int64_t(st.st_mtime), int64_t(st.st_size)};
            continue;
        }
        auto l = std::make_shared<Live>();
        double near = 0;
        if (f.what == Found::Ring) {
            // A ring that is still empty is not remembered, so the next scan tries it again.
            if (!ProbeStore(f.path, &l->probe) || l->probe.empty) continue;
            near = l->probe.newest;
        }
        if (!ChannelOf(f.path, near, &l->ch)) continue;
        l->ch.live = f.what == Found::Ring;
        l->ch.xring = l->probe.kind == StoreKind::XRing;
        bool dup = false;
        for (auto& o : live_) dup = dup || o->ch.Id() == l->ch.Id();
        // The file found first keeps the channel. The warning is limited to the first scan, or it
        // would return every few seconds.
        if (dup) {
            if (cScans_ == 0) Report(SEV_WARNING, "%s: channel %s is served from another file already", f.path.c_str(), l->ch.Id().c_str());
            continue;
        }
        // The place among the station's channels: in code order at the first scan, then in
        // order of appearance.
        live_.push_back(l);
        added = true;
    }
    // Sorting is limited to the first scan, before any place is given out. Later channels are
    // appended.
    if (added && cScans_ == 0) {
        std::stable_sort(live_.begin(), live_.end(), [](const auto& a, const auto& b) {
            return std::tie(a->ch.net, a->ch.sta, a->ch.loc, a->ch.cha) < std::tie(b->ch.net, b->ch.sta, b->ch.loc, b->ch.cha);
        });
    }
    std::map<std::string, int> places;
    for (auto& l : live_) {
        int& n = places[l->ch.net + "." + l->ch.sta];
        // An initialised channel keeps its place, because the place is part of its sequence
        // numbers and clients resume by them. The first pass finds the next free place per
        // station, the second gives it to new channels: with 0 to 2 taken, a newcomer gets 3.
        if (l->init) {
            n = std::max(n, l->ch.place + 1);
            continue;
        }
    }
    for (auto& l : live_) {
        if (l->init) continue;
        int& n = places[l->ch.net + "." + l->ch.sta];
        l->ch.place = n++;
        if (l->ch.place >= kChannelsPerStation)
            Report(SEV_WARNING, "%s: station %s.%s has more than %d channels; SeedLink leaves this one out",
                   l->ch.path.c_str(), l->ch.net.c_str(), l->ch.sta.c_str(), kChannelsPerStation);
        Refresh(*l);
    }
    live_.erase(std::remove_if(live_.begin(), live_.end(), [](const auto& l) { return l->ch.place >= kChannelsPerStation; }),
                live_.end());
    pickFiles = picks;
    stationFiles = stations;
    ++cScans_;
    if (thread_.joinable() || cScans_ > 1) {
        scanTimer_.expires_after(kScanInterval);
        scanTimer_.async_wait([this](boost::system::error_code ec) {
            if (!ec) Rescan();
        });
    }
}

// Brings one channel up to date: a live ring gets new frames in its cache, a file that does not
// grow is read once for its time range. Its cache stays empty, so PumpStream reads such a file
// from the store.
void Server::Refresh(Live& l)
{
    if (!l.ch.live) {
        if (l.init) return;
        IOWAVE* pw = nullptr;
        SlotBatch b;
        if (IoReadStore(l.ch.path.c_str(), 0.0, 4294967295.0, l.ch.net.c_str(), &pw) == 0 && pw && pw->cSegments) {
            l.oldestUs = MicrosFromTime(double(pw->aseg[0].rtStart));
            // Serves here just to find the newest sample; the frames are thrown away. INT64_MIN /
            // 2 lies before all real slots and leaves room for arithmetic without overflow.
            BuildFrames(pw, INT64_MIN / 2, l.ch.place, {}, &b);
            l.nextSlot = SlotOf(b.newestUs) + 2;
        }
        IoFreeWave(pw);
        l.init = true;
        return;
    }
    Probe p;
    // A ring that cannot be probed now keeps its state, and the next Poll tries again.
    if (!ProbeStore(l.ch.path, &p) || p.empty) return;
    // The usual way out: same stamp and same file mean that nothing was written since the last
    // look.
    if (l.init && p.stamp == l.probe.stamp && p.inode == l.probe.inode) return;
    const bool replaced = l.init && p.inode != l.probe.inode;
    l.probe = p;
    l.oldestUs = MicrosFromTime(p.oldest);
    int64_t from = l.nextSlot;
    if (!l.init || replaced) {
        if (replaced) Report(SEV_INFO, "%s: the ring was replaced; reading it anew", l.ch.path.c_str());
        // A minute before the newest index time (an X-block spans up to ten seconds of 100 Hz).
        const int64_t start = SlotOf(MicrosFromTime(p.newest - 60.0));
        // A replaced ring may move the position forward but not back, so slots already sent do not
        // return. With nextSlot 1000, a start of 880 leaves 1000, and a start of 1400 is taken.
        if (!l.init || start > from) from = start;
    }
    IOWAVE* pw = nullptr;
    SlotBatch b;
    ULONG rc = IoReadStore(l.ch.path.c_str(), TimeOfSlot(from), 4294967295.0, l.ch.net.c_str(), &pw);
    if (rc == 0 && BuildFrames(pw, from, l.ch.place, UnitEnds(l.ch.path, TimeOfSlot(from)), &b)) {
            // Frames begin at from, which is not below the old nextSlot, so the cache stays sorted
            // as PumpStream's binary search needs.
            for (auto& f : b.frames) l.cache.push_back(std::move(f));
        // The position only rises. Frames more than kCacheSlots behind it are then dropped, and
        // slow clients get them from the store.
        if (b.nextSlot > l.nextSlot) l.nextSlot = b.nextSlot;
        while (!l.cache.empty() && l.cache.front().slot < l.nextSlot - Live::kCacheSlots) l.cache.pop_front();
    } else if (!l.init) {
        // If the first read fails, the position is still set, so that streams have a defined place
        // to wait at.
        l.nextSlot = from;
    }
    IoFreeWave(pw);
    l.init = true;
}

// Refreshes the rings before pumping the clients, so new records go out in the same round. The
// timer is set after the work, so rounds do not overlap.
void Server::Poll()
{
    for (auto& l : live_)
        if (l->ch.live) Refresh(*l);
    for (auto it = clients.begin(); it != clients.end();) {
        auto c = it->lock();
        if (!c || c->closed) {
            it = clients.erase(it);
            continue;
        }
        c->Pump();
        ++it;
    }
    pollTimer_.expires_after(kPollInterval);
    pollTimer_.async_wait([this](boost::system::error_code ec) {
        if (!ec) Poll();
    });
}

// Runs once a second to end stalled and idle sessions. It just closes them and leaves the list as
// it is, so the loop stays valid; Poll removes the entries.
void Server::Housekeep()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto& w : clients) {
        auto c = w.lock();
        if (!c || c->closed) continue;
        // Stalled means that no write has completed for the set time while the queue is at least
        // half full, 128 KiB by default. The size test spares a quiet client with little to send.
        if (!c->queue.empty() && c->queuedBytes >= opt.cbClientQueue / 2 &&
            now - c->lastProgress > std::chrono::seconds(opt.ulStallSeconds)) {
            Report(SEV_WARNING, "SeedLink %s: reads nothing for %u s with %zu bytes queued; dropped", c->peer.c_str(),
                   unsigned(opt.ulStallSeconds), c->queuedBytes);
            c->Drop();
        } else if (!c->streaming && now - c->lastCommand > kIdleCommandTimeout) {
            Report(SEV_INFO, "SeedLink %s: no command for %lld s; closed", c->peer.c_str(),
                   (long long)std::chrono::duration_cast<std::chrono::seconds>(kIdleCommandTimeout).count());
            c->Close();
        }
    }
    houseTimer_.expires_after(std::chrono::seconds(1));
    houseTimer_.async_wait([this](boost::system::error_code ec) {
        if (!ec) Housekeep();
    });
}

// Reads the channel and client lists without a lock, so it must run on the io thread. A level it
// does not know yields just the outer element.
std::string Server::InfoXml(const std::string& level) const
{
    // Values stand in double quotes, so a single quote needs no escape.
    auto esc = [](const std::string& s) {
        std::string o;
        for (char c : s) {
            if (c == '<') o += "&lt;";
            else if (c == '>') o += "&gt;";
            else if (c == '&') o += "&amp;";
            else if (c == '"') o += "&quot;";
            else o += c;
        }
        return o;
    };
    std::string x = "<?xml version=\"1.0\"?>\n<seedlink software=\"SeedLink v3.1 (qel " + std::string(NetVersion()) +
                    ")\" organization=\"" + esc(organisation) + "\" started=\"\">\n";
    if (level == "STATIONS" || level == "STREAMS" || level == "ALL") {
        std::map<std::string, std::vector<const Live*>> bySta;
        for (const auto& l : live_) bySta[l->ch.net + " " + l->ch.sta].push_back(l.get());
        for (const auto& [key, ls] : bySta) {
            const Channel& c0 = ls.front()->ch;
            int64_t newest = INT64_MIN;
            // The station's end is that of its most advanced channel; if none has records yet,
            // slot 0 is used.
            for (auto* l : ls) newest = std::max(newest, l->nextSlot);
            x += "  <station name=\"" + esc(c0.sta) + "\" network=\"" + esc(c0.net) + "\" description=\"\" begin_seq=\"" +
                 "000000" + "\" end_seq=\"";
            char sz[16];
            qel::FormatBounded(sz, sizeof sz, "%06X", unsigned(SeqOf(newest == INT64_MIN ? 0 : newest, 0)));
            x += std::string(sz) + "\" stream_check=\"enabled\"";
            if (level == "STATIONS") {
                x += "/>\n";
                continue;
            }
            x += ">\n";
            for (auto* l : ls) {
                // An unknown time is written as an empty attribute.
                std::string b = l->oldestUs == INT64_MIN ? "" : FormatIsoTime(l->oldestUs);
                std::string e = l->nextSlot == INT64_MIN ? "" : FormatIsoTime(UsOfSlot(l->nextSlot));
                x += "    <stream location=\"" + esc(l->ch.loc) + "\" seedname=\"" + esc(l->ch.cha) +
                     "\" type=\"D\" begin_time=\"" + b + "\" end_time=\"" + e + "\"/>\n";
            }
            x += "  </station>\n";
        }
    }
    if (level == "CONNECTIONS" || level == "ALL") {
        for (const auto& w : clients) {
            auto c = w.lock();
            if (!c || c->closed) continue;
            x += "  <connection host=\"" + esc(c->peer) + "\" records=\"" + std::to_string(c->cRecords) + "\" queued=\"" +
                 std::to_string(c->queuedBytes) + "\"/>\n";
        }
    }
    return x + "</seedlink>\n";
}

}  // namespace qelnet

// ----- C interface -----------------------------------------------------------------------------

struct NETSERVER {
    std::unique_ptr<qelnet::Server> srv;
};

// Starts a server and returns 0, or an error code with *phsrv left null. Exceptions are turned
// into codes, since they must not pass into C callers.
extern "C" ULONG NetServerStart(const NETSERVEROPTIONS* popt, const PCSZ* apszDirs, ULONG cDirs, HNETSERVER* phsrv)
{
    qelnet::ClearFailure();
    if (phsrv) *phsrv = nullptr;
    if (!phsrv || !apszDirs || cDirs == 0) return qelnet::Failure(NET_ERR_ARGUMENT, "no directory to serve");
    try {
        // Without options, all fields are zero and the constructor fills in the defaults.
        NETSERVEROPTIONS o{};
        if (popt) o = *popt;
        std::vector<std::string> dirs;
        for (ULONG i = 0; i < cDirs; ++i) {
            if (!apszDirs[i]) return qelnet::Failure(NET_ERR_ARGUMENT, "a null directory name");
            dirs.emplace_back(apszDirs[i]);
        }
        auto h = std::make_unique<NETSERVER>();
        h->srv = std::make_unique<qelnet::Server>(o, dirs);
        // On failure h goes out of scope, and the destructor closes and removes what Start had set
        // up.
        if (ULONG rc = h->srv->Start()) return rc;
        *phsrv = h.release();
        return 0;
    } catch (const std::bad_alloc&) {
        return qelnet::Failure(NET_ERR_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return qelnet::Failure(NET_ERR_LISTEN, "%s", e.what());
    }
}

// Gives the ports really in use, also when 0 was asked for. Either pointer may be null.
extern "C" ULONG NetServerPorts(HNETSERVER h, USHORT* pusSeedLink, USHORT* pusHttp)
{
    if (!h) return qelnet::Failure(NET_ERR_ARGUMENT, "null server");
    if (pusSeedLink) *pusSeedLink = h->srv->slPort;
    if (pusHttp) *pusHttp = h->srv->httpPort;
    return 0;
}

// Stops the server and frees the handle, which must not be used afterwards. Null is ignored.
extern "C" void NetServerStop(HNETSERVER h)
{
    if (!h) return;
    try {
        h->srv->Stop();
    } catch (...) {
    }
    // Runs even if Stop threw, so the handle is freed either way.
    delete h;
}
