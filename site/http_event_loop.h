#pragma once

#include "site/http_request_parser.h"
#include "site/http_response.h"
#include "site/unique_fd.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace site {

class WorkerPool;

// The bounds in time and number the server keeps to.
struct HttpServerSettings {
    int workers = 4;   // threads that answer complete requests
    HttpLimits limits; // of each request's head and body
    // From a request's first byte to its last: past it the request gets 408 and the connection closes.
    std::chrono::milliseconds requestDeadline{10'000};
    // A kept-alive connection without a byte of a next request is closed after this.
    std::chrono::milliseconds idleTimeout{5'000};
    // A response that cannot be written further for this long closes its connection.
    std::chrono::milliseconds writeStall{5'000};
    // Open connections from one client address; more are answered 503 and closed.
    int connectionsPerAddress = 256;
    // Open connections in all; 0: the descriptor limit of the process less a reserve. More are
    // closed at once.
    int connections = 0;
    int requestsPerConnection = 100;
    // Before it closes a connection (unless the client asked to close and sent nothing more) the
    // server stops sending and reads what the client still sends, and drops it, for at most this
    // long and this many bytes, so that the client can read the answer before the connection closes.
    std::chrono::milliseconds lingerTime{1'000};
    std::size_t lingerBytes = 64 * 1024;
    // How long stop() lets requests under way finish and their answers be written.
    std::chrono::milliseconds stopGrace{1'000};
};

// One answered (or refused) request, for the log.
struct HttpExchange {
    const std::string& client;
    const HttpRequest& request; // as far as it was read: may lack the request line
    int status;                 // 499: the client went away before its answer was ready
    std::uint64_t bodyBytes;
    std::chrono::microseconds duration; // from the request's first byte to its answer
};

// An HTTP/1.1 server: one thread (the one in run()) does all reading and writing on non-blocking
// sockets with epoll, and hands only complete requests to a fixed pool of workers, which hand
// their answers back through an eventfd; answers made from memory (QuickAnswer) it gives itself.
// A client that sends slowly holds a connection and a few bytes, never a worker.
class HttpEventLoop final {
public:
    // Answers a complete request from `client`; runs on a worker. A HEAD request comes as GET,
    // and its body is dropped.
    using Handler = std::function<HttpResponse(const HttpRequest& request, const std::string& client)>;
    // The answer to a request refused with `status` (400, 408, 413, 414, 431, 501, 503, 505),
    // given what was read of it. Runs on the I/O thread.
    using Refusal = std::function<HttpResponse(int status, const HttpRequest& partial)>;
    // Told of every answer as it starts to be written; runs on the I/O thread.
    using Logger = std::function<void(const HttpExchange& exchange)>;
    // Answers a complete request at once on the I/O thread, sparing it the trip to a worker, or
    // gives nothing and leaves it to the handler. Only for answers made from memory in a few
    // microseconds: while it runs, no other connection is served. A HEAD request comes as GET.
    using QuickAnswer =
        std::function<std::optional<HttpResponse>(const HttpRequest& request, const std::string& client)>;

    HttpEventLoop(HttpServerSettings settings, Handler handler, Refusal refusal, Logger logger,
                  QuickAnswer quickAnswer = {});
    ~HttpEventLoop();
    Q_DISABLE_COPY_MOVE(HttpEventLoop)

    // Binds and listens on `host`:`port` (port 0: a free port). False when it cannot; a host
    // name that does not resolve is told on standard error.
    bool bind(const std::string& host, int port);
    int port() const { return port_; }
    // Serves until stop(); false when it could not serve.
    bool run();
    void waitUntilRunning() const;
    // Stops accepting connections, lets the requests under way be answered for a short while,
    // then makes run() return. Callable from any thread, also before run().
    void stop();

private:
    struct Connection;
    struct Answer {
        std::uint64_t connection;
        HttpResponse response;
    };
    using Clock = std::chrono::steady_clock;

    void loop();
    void acceptConnections();
    void addConnection(int fd, const std::string& client);
    void readFrom(Connection& connection);
    void parse(Connection& connection);
    void dispatch(Connection& connection);
    void refuse(Connection& connection, int status);
    void startAnswer(Connection& connection, const HttpResponse& response);
    void logClientGone(const Connection& connection);
    void flush(Connection& connection);
    void answerWritten(Connection& connection);
    void linger(Connection& connection);
    void takeAnswers();
    void checkDeadlines();
    void beginStop();
    void watch(Connection& connection, std::uint32_t events);
    void close(std::uint64_t id);
    void wake();

    HttpServerSettings settings_;
    Handler handler_;
    QuickAnswer quickAnswer_;
    Refusal refusal_;
    Logger logger_;
    int connectionBound_;

    std::optional<UniqueFd> listener_;
    UniqueFd epoll_;
    UniqueFd wakeFd_; // written by stop() and by workers with an answer
    int port_ = 0;
    std::atomic<bool> running_ = false;
    std::atomic<bool> stopAsked_ = false;
    bool stopping_ = false;
    Clock::time_point stopBy_;
    std::optional<Clock::time_point> acceptPausedUntil_;

    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    std::unordered_map<std::string, int> perAddress_;
    std::uint64_t nextId_;

    std::mutex answersMutex_;
    std::deque<Answer> answers_; // from the workers, not yet taken by the I/O thread

    std::unique_ptr<WorkerPool> workers_; // last: joined before the rest goes
};

} // namespace site
