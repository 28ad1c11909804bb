#pragma once

#include "site/http/request.h"
#include "site/http/response.h"
#include "site/http/trusted_proxies.h"

#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace site::http {

// The bounds in time and number the server keeps to.
struct ServerSettings {
    int workers = 4; // threads that answer complete requests
    Limits limits;   // of each request's head and body
    // From a request's first byte to its last: past it the request gets 408 and the connection closes.
    std::chrono::milliseconds requestDeadline{10'000};
    // A kept-alive connection without a byte of a next request is closed after this.
    std::chrono::milliseconds idleTimeout{5'000};
    // A response of which nothing more could be written for this long closes its connection.
    std::chrono::milliseconds writeStall{5'000};
    // Open connections from one client address; more are answered 503 and closed. Connections
    // from a trusted proxy carry many clients and are not bound by it.
    int connectionsPerAddress = 256;
    // Connections answered 503 at one time, apart from the open ones; more are closed at once.
    int refusedConnections = 64;
    int requestsPerConnection = 100;
    // Before it closes a connection (unless the client asked to close and sent nothing more) the
    // server stops sending and reads what the client still sends, and drops it, for at most this
    // long and this many bytes, so that the client can read the answer before the connection closes.
    std::chrono::milliseconds lingerTime{1'000};
    std::size_t lingerBytes = 64 * 1024;
    // How long stop() lets requests under way finish and their answers be written.
    std::chrono::milliseconds stopGrace{1'000};
    // Peers whose X-Forwarded-For names the client.
    TrustedProxies trustedProxies;
};

// Who sent a request, and where to.
struct Peer {
    std::string address; // the client's: the connection's peer, or the one a trusted proxy names
    std::string reached; // the site's address and port the connection came in on, "[::1]:8086"
};

// One answered (or refused) request, for the log.
struct Exchange {
    const std::string& client;
    const Request& request; // as far as it was read: may lack the request line
    int status;             // 499: the client went away before its answer was ready
    std::uint64_t bodyBytes;
    std::chrono::microseconds duration; // from the request's first byte to its answer
};

// An HTTP/1.1 server on Boost.Asio: one thread (the one in run()) does all reading and writing,
// and hands only complete requests to a fixed pool of workers, which hand their answers back;
// answers made from memory (QuickAnswer) it gives itself. A client that sends slowly holds a
// connection and a few bytes, never a worker.
class Server final {
public:
    // Answers a complete request; runs on a worker, and only while its client is still connected.
    // A HEAD request comes as GET, and its body is dropped.
    using Handler = std::function<Response(const Request& request, const Peer& peer)>;
    // The answer to a request refused with `status` (400, 408, 413, 414, 431, 501, 503, 505),
    // given what was read of it. Runs on the I/O thread.
    using Refusal = std::function<Response(int status, const Request& partial)>;
    // Told of every answer as it starts to be written; runs on the I/O thread.
    using Logger = std::function<void(const Exchange& exchange)>;
    // Answers a complete request at once on the I/O thread, sparing it the trip to a worker, or
    // gives nothing and leaves it to the handler. Only for answers made from memory in a few
    // microseconds: while it runs, no other connection is served. A HEAD request comes as GET.
    using QuickAnswer = std::function<std::optional<Response>(const Request& request, const Peer& peer)>;

    Server(ServerSettings settings, Handler handler, Refusal refusal, Logger logger,
           QuickAnswer quickAnswer = {});
    ~Server();
    Q_DISABLE_COPY_MOVE(Server)

    // Binds and listens on `host`:`port` (port 0: a free port). False when it cannot; a host
    // name that does not resolve is told on standard error.
    bool bind(const std::string& host, int port);
    int port() const;
    // Serves until stop(); false when it could not serve.
    bool run();
    void waitUntilRunning() const;
    // Stops accepting connections, lets the requests under way be answered for a short while,
    // then makes run() return. Callable from any thread, also before run().
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace site::http
