// The server's parts shared by its files: the served channels with their live record caches,
// the SeedLink protocol state of one client (whatever carries it), and the server itself.
#pragma once

#include "net/catalog.h"

#include <utility>
#include <boost/asio.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>

namespace qelnet {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Live {
    Channel ch;
    Probe probe;
    bool init = false;
    int64_t nextSlot = INT64_MIN;  // the first piece not complete yet
    int64_t oldestUs = INT64_MIN;
    std::deque<Frame> cache;       // the complete pieces of the last minute, in order
    static constexpr int64_t kCacheSlots = 480;
};

class Server;

// One SeedLink client: commands in, replies and records out through a bounded queue that the
// transport (raw TCP or WebSocket) drains.
class SlClient : public std::enable_shared_from_this<SlClient> {
public:
    SlClient(Server& srv, std::string peer);
    virtual ~SlClient();

    void OnCommand(std::string_view line);
    // Moves records from the streams into the queue while it has room.
    void Pump();

    virtual void Kick() = 0;   // start writing if idle
    virtual void Close() = 0;  // close the connection
    virtual void Drop() { Close(); }  // close at once, discarding what is not sent yet

    struct Item {
        std::shared_ptr<const std::string> bytes;
        bool data;  // records: one WebSocket message per 520 bytes
    };
    std::deque<Item> queue;
    size_t queuedBytes = 0;
    std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastCommand = std::chrono::steady_clock::now();
    bool streaming = false;
    bool closed = false;
    std::string peer;
    uint64_t cRecords = 0;

protected:
    void Push(std::shared_ptr<const std::string> b, bool data);
    void Text(const std::string& s) { Push(std::make_shared<const std::string>(s), false); }
    Server& srv_;

private:
    struct Req {
        std::string sta = "*", net = "*";
        std::vector<std::string> selects;
        enum { Live, Seq, Time } mode = Live;
        bool fetch = false;
        uint32_t seq = 0;
        int64_t beginUs = INT64_MIN, endUs = INT64_MAX;
    };
    struct Stream {
        std::shared_ptr<Live> live;
        int64_t next;
        int64_t endSlot;  // exclusive
        bool fetch;
        bool done = false;
        int64_t emptyWindow = 480;  // slots a backfill read spans; grows after an empty one
        bool oldestChecked = false;
    };
    void Start();
    bool PumpStream(Stream& s);
    std::vector<Req> reqs_;
    bool multi_ = false;
    int cErrors_ = 0;
    std::vector<Stream> streams_;
    bool endSent_ = false;
};

class Server {
public:
    Server(const NETSERVEROPTIONS& o, std::vector<std::string> dirs);
    ~Server();
    ULONG Start();
    void Stop();
    USHORT slPort = 0, httpPort = 0;

    // io thread only
    const std::vector<std::shared_ptr<Live>>& Channels() const { return live_; }
    std::vector<std::string> pickFiles, stationFiles;
    std::list<std::weak_ptr<SlClient>> clients;
    size_t cConnections = 0;
    NETSERVEROPTIONS opt{};
    std::string organisation = "qel";
    asio::io_context ioc;
    asio::thread_pool pool{2};
    std::string tmpDir;
    // Runs fn on the pool, then done on the io thread.
    void Work(std::function<void()> fn, std::function<void()> done);
    void Register(const std::shared_ptr<SlClient>& c);
    std::string InfoXml(const std::string& level) const;

private:
    void Rescan();
    void Poll();
    void Refresh(Live& l);
    void AcceptSl();
    void AcceptHttp();
    void Housekeep();
    std::vector<std::string> dirs_;
    std::vector<std::shared_ptr<Live>> live_;
    std::map<std::string, std::pair<int64_t, int64_t>> others_;  // files that are no store: time, size
    tcp::acceptor slAcc_{ioc}, httpAcc_{ioc};
    asio::steady_timer pollTimer_{ioc}, scanTimer_{ioc}, houseTimer_{ioc};
    std::thread thread_;
    int64_t cScans_ = 0;
};

// HTTP and WebSocket sessions (net/http.cpp).
void StartHttpSession(Server& srv, tcp::socket sock);
// Raw TCP SeedLink sessions (net/server.cpp).
void StartSlSession(Server& srv, tcp::socket sock);

}  // namespace qelnet
