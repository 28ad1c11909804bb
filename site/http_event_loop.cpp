/*
 * Runs one epoll loop on the calling thread that accepts, reads, parses and writes HTTP
 * connections. Complete requests go to a WorkerPool, and answers come back through a mutex-guarded
 * queue and an eventfd wake. Each Connection moves from Reading to Working to Writing, then back
 * to Reading when kept alive, or to Lingering before it closes. A per-connection deadline, looked
 * at once per tick, bounds every stage but Working. Handlers only mark a connection dead; the loop
 * closes it after the event at hand, so no handler is left holding a freed Connection. stop() only
 * sets a flag and wakes the loop, which then stops accepting and closes what is left once its
 * requests are answered or the grace runs out.
 */
#include "site/http_event_loop.h"

#include "site/worker_pool.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace site {
namespace {

// Values carried in epoll_event data. 1 and 2 mark the listener and the wake eventfd. Connection
// ids start at 16 and only grow, so a late worker answer never reaches a newer connection that
// took a closed one's place.
constexpr std::uint64_t kListenerId = 1;
constexpr std::uint64_t kWakeId = 2;
constexpr std::uint64_t kFirstConnectionId = 16;

// Bytes read from a socket at once, and of a file sent as a body.
constexpr std::size_t kReadPiece = 16 * 1024;
// File bodies are read with pread in pieces of this size into the output buffer, so a large file
// is never held whole in memory.
constexpr std::size_t kFilePiece = 64 * 1024;
// How often the deadlines are looked at: the precision of every time bound.
constexpr std::chrono::milliseconds kTick{50};
// The logged status of a request whose client went away before its answer was ready.
constexpr int kClientClosedRequest = 499;
// Connections accepted in one turn of the loop, so that accepting cannot starve the rest.
constexpr int kAcceptsPerTurn = 64;
// After the process ran out of descriptors, accepting waits this long before it tries again.
constexpr std::chrono::milliseconds kAcceptPause{100};
// Descriptors kept for the rest of the process (database, files sent, logs) when the connection
// bound comes from the descriptor limit.
constexpr rlim_t kReservedDescriptors = 64;

// Written when the parser reports that the client waits for leave to send its body.
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A positive setting is used as is. Otherwise the bound is the soft descriptor limit, capped at
// 2^20, less the reserved 64, and never below 16. For example, 1024 gives 960, and 70 gives 16
// since 70 is not above 80. A failing or unlimited getrlimit gives 1024.
int connectionBoundFor(int configured)
{
    if (configured > 0)
        return configured;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    const rlim_t descriptors = std::min<rlim_t>(limit.rlim_cur, 1 << 20);
    return static_cast<int>(descriptors > kReservedDescriptors + 16 ? descriptors - kReservedDescriptors
                                                                    : 16);
}

// An address of any family other than IPv4 or IPv6 leaves the text empty.
std::string addressText(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
    return text;
}

// What `answer` gives for `request`, a HEAD request asked as GET; a 500 when it throws.
template <typename Answer>
auto answerAsGet(const Answer& answer, const HttpRequest& request, const std::string& client)
    -> decltype(answer(request, client))
{
    // Any exception from the answer becomes a 500. Only HEAD pays for a copy of the request. Its
    // body is dropped later, as startAnswer checks the method of the original request.
    try {
        if (request.method != "HEAD")
            return answer(request, client);
        HttpRequest asGet = request;
        asGet.method = "GET";
        return answer(asGet, client);
    } catch (...) {
        return statusResponse(500);
    }
}

} // namespace

// All state of one connection, owned through a unique_ptr in connections_. References to it stay
// valid while the map changes, until close() erases it.
struct HttpEventLoop::Connection {
    enum class Stage {
        Reading,  // a request, or the wait for one
        Working,  // a worker answers the request
        Writing,  // the answer goes out
        Lingering // refused and half-closed: what the client still sends is dropped
    };

    Connection(std::uint64_t id_, int fd_, std::string client_, bool counted_, const HttpLimits& limits)
        : id(id_)
        , fd(fd_)
        , client(std::move(client_))
        , counted(counted_)
        , parser(limits)
    {}

    const std::uint64_t id;
    UniqueFd fd;
    const std::string client;
    // False for a connection refused with 503 at accept. It never raised perAddress_, so close()
    // must not lower it.
    const bool counted;       // against the bound of its address
    // Cache of the epoll mask, so watch() skips epoll_ctl when nothing changes.
    std::uint32_t events = 0; // watched for now
    Stage stage = Stage::Reading;
    // Its meaning depends on the stage: the idle wait, the request deadline, the write stall or
    // the end of lingering. checkDeadlines ignores it while Working.
    Clock::time_point deadline;
    // Handlers set this instead of closing, so that the connection is not freed while code up the
    // stack still uses it.
    bool dead = false; // to be closed once the event at hand is handled

    HttpRequestParser parser;
    std::string input; // read and not yet taken by the parser: the start of a pipelined request
    bool requestStarted = false;
    Clock::time_point requestStart;
    bool peerClosed = false;
    bool closeAfterAnswer = false;
    bool clientCloses = false; // the client asked to close after this answer and sends no more
    // Every answer started, refusals included. dispatch() compares it with requestsPerConnection.
    int answered = 0;
    // Shared with the worker's task, so the request outlives a connection closed while its handler
    // runs. It is also what the logger is given.
    std::shared_ptr<const HttpRequest> request; // in a worker, or answered

    std::string output;
    // Bytes of `output` already sent. `output` is cleared only once all of it is sent.
    std::size_t outputSent = 0;
    std::shared_ptr<const FileBody> file;
    std::uint64_t fileSent = 0;
    // Bytes dropped while lingering, bounded by lingerBytes.
    std::size_t discarded = 0;
};

HttpEventLoop::HttpEventLoop(HttpServerSettings settings, Handler handler, Refusal refusal, Logger logger,
                             QuickAnswer quickAnswer)
    : settings_(settings)
    , handler_(std::move(handler))
    , quickAnswer_(std::move(quickAnswer))
    , refusal_(std::move(refusal))
    , logger_(std::move(logger))
    , connectionBound_(connectionBoundFor(settings_.connections))
    , epoll_(epoll_create1(EPOLL_CLOEXEC))
    , wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , nextId_(kFirstConnectionId)
    , workers_(std::make_unique<WorkerPool>(std::max(1, settings_.workers)))
{
    // The wake eventfd is watched from the start, so that stop() and the workers can interrupt
    // epoll_wait. A failure here is only reported, and run() then declines to serve.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeId;
    if (epoll_.get() < 0 || wakeFd_.get() < 0 ||
        epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wakeFd_.get(), &event) != 0)
        std::fprintf(stderr, "kestrava-site: cannot set up the event loop: %s\n", std::strerror(errno));
}

HttpEventLoop::~HttpEventLoop()
{
    // The workers may still hand in answers: they go before the queue and descriptors they use.
    workers_.reset();
}

// Tries each resolved address in order and keeps the first that binds and listens. AI_NUMERICSERV
// fits because the service is always the decimal port.
bool HttpEventLoop::bind(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0) {
        std::fprintf(stderr, "kestrava-site: %s: %s\n", host.c_str(), gai_strerror(error));
        return false;
    }
    // Frees the address list on every return path.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        UniqueFd socket(::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                 address->ai_protocol));
        if (socket.get() < 0)
            continue;
        // Address reuse only: a second site on the same port must fail to bind, not share it.
        const int on = 1;
        setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(socket.get(), address->ai_addr, address->ai_addrlen) != 0 ||
            ::listen(socket.get(), SOMAXCONN) != 0)
            continue;
        // Reads back the port actually bound, which is how port 0 learns the free port it got.
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                                  : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kListenerId;
        // If the listener cannot be watched, binding gives up without trying the remaining
        // addresses.
        if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, socket.get(), &event) != 0)
            return false;
        listener_.emplace(socket.release());
        return true;
    }
    return false;
}

bool HttpEventLoop::run()
{
    // Declines when bind() never succeeded or the constructor's setup failed. running_ is set
    // before the loop, so waitUntilRunning() can return.
    if (!listener_ || epoll_.get() < 0 || wakeFd_.get() < 0)
        return false;
    running_ = true;
    loop();
    return true;
}

// Polls once a millisecond until run() has begun.
void HttpEventLoop::waitUntilRunning() const
{
    while (!running_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag is read by the loop at the top of its next turn, so a stop asked before run() takes
// effect at once when it starts.
void HttpEventLoop::stop()
{
    stopAsked_ = true;
    wake();
}

// The eventfd counter adds up, so several wakes before one read come as one event. takeAnswers
// then takes all the queued answers together.
void HttpEventLoop::wake()
{
    const std::uint64_t one = 1;
    // Only fails when the counter is full, and then a wake is pending anyway.
    [[maybe_unused]] const auto written = ::write(wakeFd_.get(), &one, sizeof one);
}

void HttpEventLoop::loop()
{
    std::array<epoll_event, 64> events{};
    auto lastCheck = Clock::now();
    while (true) {
        // beginStop runs only once: later turns only check whether to leave.
        if (stopAsked_ && !stopping_)
            beginStop();
        // Leaves once every connection is closed, or when the grace has run out with some still
        // open.
        if (stopping_ && (connections_.empty() || Clock::now() >= stopBy_))
            break;
        // Without connections and with accepting on, no deadline is due: the loop sleeps until a
        // connection or a stop comes.
        const bool nothingDue = connections_.empty() && !acceptPausedUntil_;
        // With connections open or accepting paused, the wait ends each tick, so deadlines are
        // seen even when no event comes.
        const int count = epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()),
                                     nothingDue ? -1 : static_cast<int>(kTick.count()));
        // On EINTR, count is negative, so the loop skips the events and just takes another turn.
        if (count < 0 && errno != EINTR) {
            std::fprintf(stderr, "kestrava-site: waiting for connections: %s\n", std::strerror(errno));
            break;
        }
        for (int i = 0; i < count; ++i) {
            const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
            const std::uint32_t happened = events[static_cast<std::size_t>(i)].events;
            if (id == kListenerId) {
                acceptConnections();
                continue;
            }
            if (id == kWakeId) {
                std::uint64_t ignored = 0;
                [[maybe_unused]] const auto read = ::read(wakeFd_.get(), &ignored, sizeof ignored);
                // The counter is read before the queue is swapped. A worker that queues after the
                // swap writes again, and its answer is taken on the next turn.
                takeAnswers();
                continue;
            }
            const auto found = connections_.find(id);
            // An event for a connection closed earlier in the same batch is skipped.
            if (found == connections_.end())
                continue;
            Connection& connection = *found->second;
            // A connection reset, or hung up both ways while its answer is made or written,
            // cannot take the answer.
            const bool answering = connection.stage == Connection::Stage::Working ||
                                   connection.stage == Connection::Stage::Writing;
            // A hang-up while Reading or Lingering goes to readFrom instead. Its recv sees the
            // end, and a request already complete can still be answered.
            if ((happened & EPOLLERR) != 0 || ((happened & EPOLLHUP) != 0 && answering)) {
                if (connection.stage == Connection::Stage::Working)
                    logClientGone(connection);
                connection.dead = true;
            } else {
                // Pending output, such as a 100 Continue, goes out before more is read.
                if ((happened & EPOLLOUT) != 0)
                    flush(connection);
                if (!connection.dead && (happened & (EPOLLIN | EPOLLHUP)) != 0)
                    readFrom(connection);
            }
            if (connection.dead)
                close(id);
        }
        const auto now = Clock::now();
        // Deadlines are looked at no more than once per tick, even when a stream of events keeps
        // epoll_wait returning early.
        if (now - lastCheck >= kTick) {
            lastCheck = now;
            checkDeadlines();
        }
    }
    // Ids are collected first, because close() erases from connections_.
    std::vector<std::uint64_t> left;
    for (const auto& [id, connection] : connections_)
        left.push_back(id);
    for (const auto id : left)
        close(id);
    listener_.reset();
}

void HttpEventLoop::acceptConnections()
{
    if (!listener_)
        return;
    // At most 64 per turn. The listener is level-triggered, so connections still queued bring
    // another event on the next turn.
    for (int accepted = 0; accepted < kAcceptsPerTurn; ++accepted) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listener_->get(), reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // An empty mask stops listener events until checkDeadlines restores EPOLLIN after
            // kAcceptPause. Meanwhile acceptPausedUntil_ keeps the loop ticking.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors or memory: waiting connections stay queued until some close.
                epoll_event event{};
                event.data.u64 = kListenerId;
                epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_->get(), &event);
                acceptPausedUntil_ = Clock::now() + kAcceptPause;
            }
            return; // EAGAIN, or a connection that went away before it was taken
        }
        // Past the bound, a connection is closed without an answer, and the queue keeps draining.
        if (static_cast<int>(connections_.size()) >= connectionBound_) {
            ::close(fd);
            continue;
        }
        addConnection(fd, addressText(peer));
    }
}

// perAddress_ counts open connections per client text. TCP_NODELAY lets small answers go out
// without waiting to be merged.
void HttpEventLoop::addConnection(int fd, const std::string& client)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int& fromAddress = perAddress_[client];
    // With a bound of 256 and 256 counted open, the 257th is refused and the count stays 256.
    const bool refused = fromAddress >= settings_.connectionsPerAddress;
    if (!refused)
        ++fromAddress;
    else if (fromAddress == 0)
        perAddress_.erase(client);
    const std::uint64_t id = nextId_++;
    auto owned = std::make_unique<Connection>(id, fd, client, !refused, settings_.limits);
    Connection& connection = *owned;
    connections_.emplace(id, std::move(owned));
    epoll_event event{};
    // A refused connection watches nothing: refuse() writes its 503 at once, and flush or linger
    // sets what it waits for next.
    event.events = refused ? 0U : static_cast<std::uint32_t>(EPOLLIN);
    event.data.u64 = id;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        close(id);
        return;
    }
    connection.events = event.events;
    // The idle bound runs until the first byte, after which parse() switches to the request
    // deadline.
    connection.deadline = Clock::now() + settings_.idleTimeout;
    if (refused)
        refuse(connection, 503);
    // refuse() may already have finished with the connection, for example when the send failed.
    if (connection.dead)
        close(id);
}

// On failure, the connection is marked dead, and the mask is still recorded so that nothing
// retries.
void HttpEventLoop::watch(Connection& connection, std::uint32_t events)
{
    if (connection.events == events)
        return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = connection.id;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, connection.fd.get(), &event) != 0)
        connection.dead = true;
    connection.events = events;
}

// One recv per event. Level-triggered epoll reports the rest on later turns.
void HttpEventLoop::readFrom(Connection& connection)
{
    std::array<char, kReadPiece> buffer{};
    // While lingering, bytes are only counted. End of stream, a hard error or lingerBytes ends it.
    if (connection.stage == Connection::Stage::Lingering) {
        const ssize_t got = ::recv(connection.fd.get(), buffer.data(), buffer.size(), 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        connection.discarded += got > 0 ? static_cast<std::size_t>(got) : 0;
        if (got <= 0 || connection.discarded >= settings_.lingerBytes)
            connection.dead = true;
        return;
    }
    // While Working or Writing, bytes stay in the socket, so a pipelined request waits until the
    // answer is written.
    if (connection.stage != Connection::Stage::Reading)
        return;
    const ssize_t got = ::recv(connection.fd.get(), buffer.data(), buffer.size(), 0);
    if (got < 0) {
        if (errno != EAGAIN && errno != EINTR)
            connection.dead = true;
        return;
    }
    // finish() lets the parser decide on what it holds. A parser still Incomplete afterwards has
    // nothing to answer.
    if (got == 0) {
        connection.peerClosed = true;
        connection.parser.finish();
        if (connection.parser.state() == HttpRequestParser::State::Incomplete) {
            connection.dead = true; // closed between requests
            return;
        }
    } else {
        connection.input.append(buffer.data(), static_cast<std::size_t>(got));
    }
    parse(connection);
}

void HttpEventLoop::parse(Connection& connection)
{
    auto& parser = connection.parser;
    // A parser that is Complete or Failed is not fed. Bytes past its request stay in `input` as
    // the next pipelined request until reset().
    if (!connection.input.empty() && parser.state() == HttpRequestParser::State::Incomplete) {
        const std::size_t taken = parser.feed(connection.input);
        connection.input.erase(0, taken);
    }
    // The first byte switches the deadline from idleTimeout to requestDeadline, measured from that
    // byte.
    if (!connection.requestStarted && parser.started()) {
        connection.requestStarted = true;
        connection.requestStart = Clock::now();
        connection.deadline = connection.requestStart + settings_.requestDeadline;
    }
    switch (parser.state()) {
    case HttpRequestParser::State::Failed:
        return refuse(connection, parser.errorStatus());
    case HttpRequestParser::State::Complete:
        return dispatch(connection);
    case HttpRequestParser::State::Incomplete:
        // continueSent() keeps the interim answer to one. If its send blocks, flush watches
        // EPOLLOUT together with EPOLLIN, so the body can still be read.
        if (parser.continueWanted()) {
            parser.continueSent();
            connection.output.append(kContinue);
            flush(connection);
        }
        if (connection.peerClosed) // nothing more comes: the parser has decided by now
            connection.dead = true;
        return;
    }
}

void HttpEventLoop::dispatch(Connection& connection)
{
    auto& parser = connection.parser;
    connection.stage = Connection::Stage::Working;
    // A body that runs to the end of the connection ends with the close, so no request can follow
    // it.
    const bool runsToEnd = parser.bodyRunsToEnd();
    connection.request = std::make_shared<const HttpRequest>(parser.takeRequest());
    const auto& request = *connection.request;
    // Only when no bytes of a further request wait in `input` can the client be closed without
    // lingering.
    connection.clientCloses = !request.keepAlive() && !runsToEnd && connection.input.empty();
    // With requestsPerConnection 100, the 100th request has answered 99, and 99 + 1 >= 100, so its
    // answer closes the connection.
    if (!request.keepAlive() || runsToEnd || connection.peerClosed || stopping_ ||
        connection.answered + 1 >= settings_.requestsPerConnection)
        connection.closeAfterAnswer = true;
    // A quick answer skips the worker and is written at once. An empty result falls through to the
    // handler.
    if (quickAnswer_) {
        auto quick = answerAsGet(quickAnswer_, *connection.request, connection.client);
        if (quick) {
            startAnswer(connection, *quick);
            return;
        }
    }
    // An empty mask stops the still-readable socket from waking the loop. epoll reports EPOLLERR
    // and EPOLLHUP regardless, which is how logClientGone is reached.
    watch(connection, 0);

    // The task captures the id and copies, never the Connection, because the connection may close
    // first. takeAnswers drops an answer whose id is gone.
    workers_->post([this, id = connection.id, request = connection.request, client = connection.client] {
        HttpResponse response = answerAsGet(handler_, *request, client);
        {
            const std::lock_guard lock(answersMutex_);
            answers_.push_back({id, std::move(response)});
        }
        // The wake comes after the lock is released.
        wake();
    });
}

void HttpEventLoop::takeAnswers()
{
    std::deque<Answer> answers;
    {
        const std::lock_guard lock(answersMutex_);
        // The lock covers only the swap, so workers never wait on the writing done below.
        answers.swap(answers_);
    }
    for (auto& answer : answers) {
        const auto found = connections_.find(answer.connection);
        if (found == connections_.end())
            continue;
        Connection& connection = *found->second;
        // A client that half-closed while its handler ran gets this answer, and then the
        // connection closes.
        if (connection.peerClosed)
            connection.closeAfterAnswer = true;
        startAnswer(connection, answer.response);
        if (connection.dead)
            close(answer.connection);
    }
}

// Answers with the part of the request read so far. When nothing was started, the duration is
// measured from now. Dropping `input` means no bytes after a refused request are parsed.
void HttpEventLoop::refuse(Connection& connection, int status)
{
    if (!connection.request)
        connection.request = std::make_shared<const HttpRequest>(connection.parser.request());
    if (!connection.requestStarted)
        connection.requestStart = Clock::now();
    connection.closeAfterAnswer = true;
    connection.input.clear();
    startAnswer(connection, refusal_(status, *connection.request));
}

void HttpEventLoop::startAnswer(Connection& connection, const HttpResponse& response)
{
    const auto now = Clock::now();
    // A HEAD request is logged with zero body bytes, and its body is never appended.
    const bool head = connection.request && connection.request->method == "HEAD";
    const std::uint64_t bodyBytes = head ? 0 : response.bodySize();
    if (logger_) {
        static const HttpRequest kNoRequest;
        logger_({connection.client, connection.request ? *connection.request : kNoRequest, response.status,
                 bodyBytes,
                 std::chrono::duration_cast<std::chrono::microseconds>(now - connection.requestStart)});
    }
    // Also counts refusals and quick answers.
    ++connection.answered;
    connection.stage = Connection::Stage::Writing;
    connection.deadline = now + settings_.writeStall;
    // The head is told whether the connection stays open after this answer.
    connection.output.append(responseHead(response, !connection.closeAfterAnswer));
    if (!head) {
        if (response.file) {
            connection.file = response.file;
            connection.fileSent = 0;
        } else {
            connection.output.append(response.body);
        }
    }
    // The mask is cleared first. flush then sets EPOLLOUT if the send blocks, or answerWritten
    // sets EPOLLIN.
    watch(connection, 0);
    flush(connection);
}

// A client that went away while a worker answered its request gets a log line all the same, with
// the status nginx uses for it, as nothing was sent.
void HttpEventLoop::logClientGone(const Connection& connection)
{
    if (logger_ && connection.request)
        logger_(
            {connection.client, *connection.request, kClientClosedRequest, 0,
             std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - connection.requestStart)});
}

void HttpEventLoop::flush(Connection& connection)
{
    // Sends `output` until it is empty, then refills it from the file piece by piece, reusing the
    // buffer, until the file is sent.
    while (!connection.dead) {
        if (connection.outputSent == connection.output.size()) {
            connection.output.clear();
            connection.outputSent = 0;
            if (connection.file && connection.fileSent < connection.file->size) {
                const auto want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(kFilePiece, connection.file->size - connection.fileSent));
                connection.output.resize(want);
                const ssize_t got = ::pread(connection.file->file->get(), connection.output.data(), want,
                                            static_cast<off_t>(connection.fileSent));
                if (got <= 0) { // the file shrank or cannot be read: the length sent cannot be kept
                    connection.dead = true;
                    return;
                }
                connection.output.resize(static_cast<std::size_t>(got));
                connection.fileSent += static_cast<std::uint64_t>(got);
                continue;
            }
            connection.file.reset();
            // When Reading, the output was a 100 Continue, and only reading resumes.
            if (connection.stage == Connection::Stage::Writing)
                answerWritten(connection);
            else if (connection.stage == Connection::Stage::Reading)
                watch(connection, EPOLLIN);
            return;
        }
        const ssize_t sent = ::send(connection.fd.get(), connection.output.data() + connection.outputSent,
                                    connection.output.size() - connection.outputSent, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                // While Reading, the body keeps being read as the 100 Continue waits; a Writing
                // connection waits only to write.
                watch(connection,
                      connection.stage == Connection::Stage::Reading ? EPOLLIN | EPOLLOUT : EPOLLOUT);
                return;
            }
            // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a signal,
            // and the connection is dropped.
            connection.dead = true;
            return;
        }
        connection.outputSent += static_cast<std::size_t>(sent);
        // Each send that makes progress pushes the deadline on, so writeStall bounds time without
        // progress, not the length of a whole answer.
        if (connection.stage == Connection::Stage::Writing)
            connection.deadline = Clock::now() + settings_.writeStall;
    }
}

void HttpEventLoop::answerWritten(Connection& connection)
{
    connection.request.reset();
    if (connection.closeAfterAnswer)
        return linger(connection);
    connection.stage = Connection::Stage::Reading;
    // The parser is reset before any pipelined bytes are parsed, so the next request starts fresh.
    connection.parser.reset();
    connection.requestStarted = false;
    connection.deadline = Clock::now() + settings_.idleTimeout;
    watch(connection, EPOLLIN);
    if (!connection.input.empty())
        parse(connection); // a request sent before this answer
}

// Half-closes the connection and drops what the client still sends: closing with unread bytes
// would make the client's side reset the connection, and it could lose the answer. A client that
// asked to close and has sent nothing since is closed at once, as it waits for no more.
void HttpEventLoop::linger(Connection& connection)
{
    if (connection.clientCloses && !connection.peerClosed) {
        char unread = 0;
        // Peeks one byte without blocking. End of stream, or nothing waiting, closes at once; a
        // waiting byte means the client sent more, so the connection lingers.
        const ssize_t got = ::recv(connection.fd.get(), &unread, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
            connection.dead = true;
            return;
        }
    }
    ::shutdown(connection.fd.get(), SHUT_WR);
    connection.stage = Connection::Stage::Lingering;
    connection.input.clear();
    connection.discarded = 0;
    connection.deadline = Clock::now() + settings_.lingerTime;
    // A client that already ended its side sends nothing more to drain.
    if (connection.peerClosed) {
        connection.dead = true;
        return;
    }
    watch(connection, EPOLLIN);
}

void HttpEventLoop::checkDeadlines()
{
    const auto now = Clock::now();
    // Accepting resumes after the pause, unless stopping has already dropped the listener.
    if (acceptPausedUntil_ && now >= *acceptPausedUntil_ && listener_) {
        acceptPausedUntil_.reset();
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kListenerId;
        epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_->get(), &event);
    }
    std::vector<std::uint64_t> due;
    for (const auto& [id, connection] : connections_) {
        // Working is exempt: a handler's time is not bounded here.
        if (connection->stage != Connection::Stage::Working && now >= connection->deadline)
            due.push_back(id);
    }
    for (const auto id : due) {
        Connection& connection = *connections_.at(id);
        // A request begun but not complete by its deadline gets 408. A connection idle before its
        // first byte closes without an answer.
        if (connection.stage == Connection::Stage::Reading && connection.requestStarted)
            refuse(connection, 408);
        else
            connection.dead = true; // idle, a stalled write, or the end of lingering
        if (connection.dead)
            close(id);
    }
}

void HttpEventLoop::beginStop()
{
    // The listener goes first, so no connection arrives during the grace. Every connection closes
    // after its next answer, and dispatch() also checks stopping_.
    stopping_ = true;
    stopBy_ = Clock::now() + settings_.stopGrace;
    if (listener_) {
        epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listener_->get(), nullptr);
        listener_.reset();
    }
    std::vector<std::uint64_t> idle;
    for (const auto& [id, connection] : connections_) {
        connection->closeAfterAnswer = true;
        // Only connections with no request begun and nothing to write close now. The rest run
        // until they finish or stopBy_ passes.
        if (connection->stage == Connection::Stage::Reading && !connection->requestStarted &&
            connection->output.empty())
            idle.push_back(id);
    }
    for (const auto id : idle)
        close(id);
}

void HttpEventLoop::close(std::uint64_t id)
{
    const auto found = connections_.find(id);
    if (found == connections_.end())
        return;
    const Connection& connection = *found->second;
    // The descriptor leaves epoll before erase destroys the Connection and its UniqueFd.
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, connection.fd.get(), nullptr);
    if (connection.counted) {
        const auto address = perAddress_.find(connection.client);
        // A counted connection lowers its address's count, and the entry goes at zero, so
        // perAddress_ holds only addresses with counted connections open.
        if (address != perAddress_.end() && --address->second <= 0)
            perAddress_.erase(address);
    }
    connections_.erase(found);
}

} // namespace site
