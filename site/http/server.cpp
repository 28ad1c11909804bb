#include "site/http/server.h"

#include "site/http/request_reader.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <unordered_map>

namespace site::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
// Everything runs on the one io_context: its own executor type spares every operation the cost
// of the type-erased one.
using Executor = asio::io_context::executor_type;
using Acceptor = asio::basic_socket_acceptor<tcp, Executor>;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Stream = beast::basic_stream<tcp, Executor>;
using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor>;

// Bytes read from a socket at once, and of a file sent as a body.
constexpr std::size_t kReadPiece = 16 * 1024;
constexpr std::size_t kFilePiece = 64 * 1024;
// Pieces of an answer written at once before the connection waits its turn again.
constexpr int kPiecesAtOnce = 4;
// The logged status of a request whose client went away before its answer was ready.
constexpr int kClientClosedRequest = 499;
// Connections accepted in one turn, so that accepting cannot starve the rest.
constexpr int kAcceptsPerTurn = 64;
// After the process ran out of descriptors, accepting waits this long before it tries again.
constexpr std::chrono::milliseconds kAcceptPause{100};
// Descriptors kept for the rest of the process (database, logs) when the connection bound comes
// from the descriptor limit.
constexpr rlim_t kReservedDescriptors = 64;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Open connections in all: each may hold a file it sends besides its socket, so half the
// descriptors the process may open, less a reserve.
int connectionBound()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 512;
    const rlim_t descriptors = std::min<rlim_t>(limit.rlim_cur, 1 << 20);
    return descriptors > kReservedDescriptors + 32
               ? static_cast<int>((descriptors - kReservedDescriptors) / 2)
               : 16;
}

std::string hostText(const tcp::endpoint& endpoint)
{
    asio::ip::address address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

std::string hostAndPort(const tcp::endpoint& endpoint)
{
    const std::string host = hostText(endpoint);
    const std::string port = std::to_string(endpoint.port());
    return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

// What `answer` gives for `request`, a HEAD request asked as GET; a 500 when it throws.
template <typename Answer>
auto answerAsGet(const Answer& answer, const Request& request, const Peer& peer)
    -> decltype(answer(request, peer))
{
    try {
        if (request.method != "HEAD")
            return answer(request, peer);
        Request asGet = request;
        asGet.method = "GET";
        return answer(asGet, peer);
    } catch (...) {
        return statusResponse(500);
    }
}

} // namespace

class Server::Impl {
public:
    class Connection;

    Impl(ServerSettings settings, Handler handler, Refusal refusal, Logger logger, QuickAnswer quickAnswer)
        : settings_(std::move(settings))
        , handler_(std::move(handler))
        , refusal_(std::move(refusal))
        , logger_(std::move(logger))
        , quickAnswer_(std::move(quickAnswer))
        , connectionBound_(connectionBound())
        , workers_(static_cast<std::size_t>(std::max(1, settings_.workers)))
    {}

    ~Impl()
    {
        // Tasks under way see their connections gone; the workers finish before the rest goes.
        workers_.join();
    }

    bool bind(const std::string& host, int port);
    bool run();
    void stop();

    std::atomic<bool> running_ = false;
    int port_ = 0;

private:
    friend class Connection;

    void accept();
    void accepted(Socket socket);
    void beginStop();
    void closed(Connection& connection);

    ServerSettings settings_;
    Handler handler_;
    Refusal refusal_;
    Logger logger_;
    QuickAnswer quickAnswer_;
    const int connectionBound_;

    asio::io_context io_{1};
    Acceptor acceptor_{io_.get_executor()};
    Timer acceptPause_{io_.get_executor()};
    Timer stopGrace_{io_.get_executor()};
    tcp::endpoint acceptedFrom_; // the peer of the connection being accepted
    std::string listening_;      // "host:port" the site listens on; empty for every address
    bool stopping_ = false;

    std::uint64_t nextId_ = 1;
    std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections_;
    int open_ = 0;    // connections in the table, refused ones apart
    int refused_ = 0; // connections being answered 503
    std::unordered_map<std::string, int> perAddress_;

    asio::thread_pool workers_; // last: joined first
};

// One client connection. Its handlers all run on the I/O thread; a worker touches only the
// request it was handed and the flag that says the connection is gone.
class Server::Impl::Connection final : public std::enable_shared_from_this<Connection> {
public:
    enum class Stage {
        Reading,   // a request, or the wait for one
        Working,   // a worker answers the request
        Writing,   // the answer goes out
        Lingering, // answered and half-closed: what the client still sends is dropped
        Closed
    };

    Connection(Impl& server, Socket socket, std::uint64_t number, std::string peerAddress,
               std::string reached, bool refusedAtOnce)
        : id(number)
        , peer(std::move(peerAddress))
        , refused(refusedAtOnce)
        , server_(server)
        , stream_(std::move(socket))
        , deadline_(server.io_.get_executor())
        , reader_(server.settings_.limits)
        , reached_(std::move(reached))
    {}

    void start()
    {
        if (refused)
            return refuse(503);
        readMore();
    }

    // Closes the socket; the handlers still pending end when they see it.
    void close()
    {
        if (stage_ == Stage::Closed)
            return;
        stage_ = Stage::Closed;
        *gone_ = true;
        disarmDeadline();
        error_code ignored;
        stream_.socket().close(ignored);
        server_.closed(*this);
    }

    // The stop began: nothing more is read after this request, and an idle connection goes now.
    void stopping()
    {
        closeAfterAnswer_ = true;
        if (stage_ == Stage::Reading && !requestStarted_ && output_.empty())
            close();
    }

    const std::uint64_t id;
    const std::string peer;
    const bool refused; // answered 503 at once, outside the table of open connections

private:
    void readMore()
    {
        if (!requestStarted_)
            stream_.expires_after(server_.settings_.idleTimeout);
        else
            stream_.expires_never(); // the request's deadline applies
        stream_.async_read_some(
            asio::buffer(buffer_.get(), kReadPiece),
            [self = shared_from_this()](error_code error, std::size_t got) { self->onRead(error, got); });
    }

    void onRead(error_code error, std::size_t got)
    {
        if (stage_ != Stage::Reading)
            return;
        if (deadlineHit_)
            return refuse(408);
        if (error == asio::error::eof) {
            peerClosed_ = true;
            reader_.finish();
            if (reader_.state() == RequestReader::State::Incomplete)
                return close(); // closed between requests
        } else if (error) {
            return close(); // idle past its time, reset, or closed by the stop
        } else {
            input_.append(buffer_.get(), got);
        }
        parse();
    }

    void parse()
    {
        if (!input_.empty() && reader_.state() == RequestReader::State::Incomplete)
            input_.erase(0, reader_.feed(input_));
        if (!requestStarted_ && reader_.started()) {
            requestStarted_ = true;
            requestStart_ = Clock::now();
        }
        switch (reader_.state()) {
        case RequestReader::State::Failed:
            return refuse(reader_.errorStatus());
        case RequestReader::State::Complete:
            return dispatch();
        case RequestReader::State::Incomplete:
            break;
        }
        if (peerClosed_) // nothing more comes, and the reader has decided by now
            return close();
        armDeadline();
        if (reader_.continueWanted()) {
            reader_.continueSent();
            stream_.expires_never();
            return asio::async_write(stream_, asio::buffer(kContinue),
                                     [self = shared_from_this()](error_code error, std::size_t) {
                                         if (self->stage_ != Stage::Reading)
                                             return;
                                         if (self->deadlineHit_)
                                             return self->refuse(408);
                                         if (error)
                                             return self->close();
                                         self->readMore();
                                     });
        }
        readMore();
    }

    // A request that did not come whole at once gets the timer of its deadline, counted from its
    // first byte; most come whole and never need it.
    void armDeadline()
    {
        if (deadlineArmed_)
            return;
        deadlineArmed_ = true;
        deadline_.expires_at(requestStart_ + server_.settings_.requestDeadline);
        deadline_.async_wait([self = shared_from_this()](error_code error) {
            if (error || self->stage_ != Stage::Reading)
                return;
            self->deadlineHit_ = true;
            error_code ignored;
            self->stream_.socket().cancel(ignored); // the read ends, and the request gets 408
        });
    }

    void disarmDeadline()
    {
        if (!deadlineArmed_)
            return;
        deadlineArmed_ = false;
        deadline_.cancel();
    }

    void dispatch()
    {
        disarmDeadline();
        stage_ = Stage::Working;
        request_ = std::make_shared<const Request>(reader_.takeRequest());
        const Request& request = *request_;
        client_ =
            server_.settings_.trustedProxies.clientAddress(peer, request.listElements("X-Forwarded-For"));
        clientCloses_ = !request.keepAlive() && input_.empty();
        if (!request.keepAlive() || peerClosed_ || server_.stopping_ ||
            answered_ + 1 >= server_.settings_.requestsPerConnection)
            closeAfterAnswer_ = true;
        const Peer who{client_, reached_};
        if (server_.quickAnswer_) {
            if (auto quick = answerAsGet(server_.quickAnswer_, request, who))
                return startAnswer(*quick);
        }
        watchForReset();
        // The task holds no part of the connection, which belongs to the I/O thread: the answer
        // goes back by the connection's number, and is dropped when the connection is gone.
        asio::post(server_.workers_, [server = &server_, id = id, request = request_, who, gone = gone_] {
            if (*gone)
                return; // the client went away, or the server stopped, before its turn came
            auto response = std::make_shared<Response>(answerAsGet(server->handler_, *request, who));
            asio::post(server->io_, [server, id, response] {
                const auto found = server->connections_.find(id);
                if (found == server->connections_.end())
                    return;
                const std::shared_ptr<Connection> connection = found->second; // may leave the table
                connection->answerReady(*response);
            });
        });
    }

    // While a worker answers, a reset from the client ends the connection: its answer is not
    // wanted, and it is logged as one the client left. A half-close only means the client sends no
    // more; bytes of a next request are left for after the answer.
    void watchForReset()
    {
        stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code error) {
            if (error || self->stage_ != Stage::Working)
                return;
            char next = 0;
            const ssize_t got =
                ::recv(self->stream_.socket().native_handle(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got == 0) {
                self->peerClosed_ = true;
                self->closeAfterAnswer_ = true;
            } else if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                self->logExchange(kClientClosedRequest, 0);
                self->close();
            } else if (got < 0) {
                self->watchForReset();
            }
        });
    }

    void answerReady(const Response& response)
    {
        if (stage_ != Stage::Working)
            return;
        error_code ignored;
        stream_.socket().cancel(ignored); // the watch for a reset
        startAnswer(response);
    }

    void refuse(int status)
    {
        disarmDeadline();
        if (!request_)
            request_ = std::make_shared<const Request>(reader_.request());
        if (!requestStarted_)
            requestStart_ = Clock::now();
        client_ = peer;
        closeAfterAnswer_ = true;
        input_.clear();
        startAnswer(server_.refusal_(status, *request_));
    }

    void logExchange(int status, std::uint64_t bodyBytes)
    {
        if (!server_.logger_)
            return;
        static const Request kNoRequest;
        server_.logger_(
            {client_, request_ ? *request_ : kNoRequest, status, bodyBytes,
             std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - requestStart_)});
    }

    void startAnswer(const Response& response)
    {
        const bool head = request_ && request_->method == "HEAD";
        logExchange(response.status, head ? 0 : response.bodySize());
        ++answered_;
        stage_ = Stage::Writing;
        output_ = responseHead(response, !closeAfterAnswer_);
        outputSent_ = 0;
        if (!head) {
            if (response.file) {
                file_ = response.file;
                fileSent_ = 0;
            } else {
                output_ += response.body;
            }
        }
        writeMore();
    }

    // Writes the answer piece by piece. What the socket takes at once is written at once, a few
    // pieces a turn: most answers go out whole, and the connection closes right after them
    // instead of after other connections' turns. The rest waits for the socket; the time a write
    // may stall starts again with each piece written, so a slow but steady reader gets the whole
    // of a large answer.
    void writeMore()
    {
        for (int piece = 0;; ++piece) {
            if (outputSent_ == output_.size() && !nextPiece())
                return;
            if (piece == kPiecesAtOnce)
                break;
            error_code failed;
            const std::size_t written = stream_.socket().write_some(
                asio::buffer(output_.data() + outputSent_, output_.size() - outputSent_), failed);
            if (failed == asio::error::would_block || failed == asio::error::try_again)
                break;
            if (failed)
                return close();
            outputSent_ += written;
        }
        stream_.expires_after(server_.settings_.writeStall);
        stream_.async_write_some(asio::buffer(output_.data() + outputSent_, output_.size() - outputSent_),
                                 [self = shared_from_this()](error_code error, std::size_t sent) {
                                     if (self->stage_ != Stage::Writing)
                                         return;
                                     if (error)
                                         return self->close(); // stalled, or the client is gone
                                     self->outputSent_ += sent;
                                     self->writeMore();
                                 });
    }

    // Fills the output with the next piece of the answer's file. False when there is none: the
    // answer was written, or the connection closed.
    bool nextPiece()
    {
        output_.clear();
        outputSent_ = 0;
        if (!file_ || fileSent_ >= file_->size) {
            file_.reset();
            answerWritten();
            return false;
        }
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kFilePiece, file_->size - fileSent_));
        output_.resize(want);
        const ssize_t got = ::pread(file_->file->get(), output_.data(), want, static_cast<off_t>(fileSent_));
        if (got <= 0) { // the file shrank or cannot be read: the length sent cannot be kept
            close();
            return false;
        }
        output_.resize(static_cast<std::size_t>(got));
        fileSent_ += static_cast<std::uint64_t>(got);
        return true;
    }

    void answerWritten()
    {
        request_.reset();
        if (closeAfterAnswer_)
            return linger();
        stage_ = Stage::Reading;
        reader_.reset();
        requestStarted_ = false;
        deadlineHit_ = false;
        if (!input_.empty())
            return parse(); // a request sent before this answer
        readMore();
    }

    // Half-closes the connection and drops what the client still sends: closing with unread bytes
    // would make the client's side reset the connection, and it could lose the answer. A client that
    // asked to close and has sent nothing since is closed at once, as it waits for no more.
    void linger()
    {
        const int fd = stream_.socket().native_handle();
        if (clientCloses_ && !peerClosed_) {
            char unread = 0;
            const ssize_t got = ::recv(fd, &unread, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got == 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
                return close();
        }
        if (peerClosed_)
            return close();
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stage_ = Stage::Lingering;
        input_.clear();
        discarded_ = 0;
        stream_.expires_after(server_.settings_.lingerTime);
        dropMore();
    }

    void dropMore()
    {
        stream_.async_read_some(asio::buffer(buffer_.get(), kReadPiece),
                                [self = shared_from_this()](error_code error, std::size_t got) {
                                    if (self->stage_ != Stage::Lingering)
                                        return;
                                    self->discarded_ += got;
                                    if (error || self->discarded_ >= self->server_.settings_.lingerBytes)
                                        return self->close();
                                    self->dropMore();
                                });
    }

    Impl& server_;
    Stream stream_;  // its time-outs bound idle waits, stalled writes and lingering
    Timer deadline_; // the whole request's: past it the read ends and it gets 408
    RequestReader reader_;
    const std::string reached_;
    const std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kReadPiece);
    Stage stage_ = Stage::Reading;
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);

    std::string input_; // read and not yet taken by the reader: the start of a pipelined request
    bool requestStarted_ = false;
    bool deadlineArmed_ = false;
    bool deadlineHit_ = false;
    Clock::time_point requestStart_ = Clock::now();
    bool peerClosed_ = false;
    bool closeAfterAnswer_ = false;
    bool clientCloses_ = false; // the client asked to close after this answer and sends no more
    int answered_ = 0;
    std::shared_ptr<const Request> request_; // in a worker, or answered
    std::string client_;

    std::string output_;
    std::size_t outputSent_ = 0;
    std::shared_ptr<const FileBody> file_;
    std::uint64_t fileSent_ = 0;
    std::size_t discarded_ = 0;
};

bool Server::Impl::bind(const std::string& host, int port)
{
    error_code error;
    tcp::resolver resolver(io_);
    const auto found = resolver.resolve(host, std::to_string(port),
                                        tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (error) {
        std::fprintf(stderr, "kestrava-site: %s: %s\n", host.c_str(), error.message().c_str());
        return false;
    }
    for (const auto& entry : found) {
        Acceptor acceptor(io_.get_executor());
        const tcp::endpoint endpoint = entry.endpoint();
        // Address reuse only: a second site on the same port must fail to bind, not share it.
        acceptor.open(endpoint.protocol(), error);
        if (!error)
            acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error)
            acceptor.bind(endpoint, error);
        if (!error)
            acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (error)
            continue;
        const tcp::endpoint bound = acceptor.local_endpoint(error);
        acceptor.non_blocking(true, error);
        port_ = bound.port();
        if (!bound.address().is_unspecified())
            listening_ = hostAndPort(bound);
        acceptor_ = std::move(acceptor);
        return true;
    }
    return false;
}

bool Server::Impl::run()
{
    if (!acceptor_.is_open())
        return false;
    accept();
    running_ = true;
    io_.run();
    return true;
}

void Server::Impl::stop()
{
    asio::post(io_, [this] { beginStop(); });
}

// Waits until connections are waiting, then takes as many as are there (up to a bound, so that
// accepting cannot starve the rest), one readiness for a burst of them.
void Server::Impl::accept()
{
    if (stopping_)
        return;
    acceptor_.async_wait(Acceptor::wait_read, [this](error_code error) {
        if (error || stopping_)
            return;
        for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
            Socket socket(io_.get_executor());
            acceptor_.accept(socket, acceptedFrom_, error);
            if (error == asio::error::would_block || error == asio::error::try_again)
                break;
            if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
                error == asio::error::no_memory || error.value() == ENFILE) {
                // Out of descriptors or memory: waiting connections stay queued until some close.
                acceptPause_.expires_after(kAcceptPause);
                return acceptPause_.async_wait([this](error_code waited) {
                    if (!waited)
                        accept();
                });
            }
            if (!error)
                accepted(std::move(socket));
        }
        accept();
    });
}

void Server::Impl::accepted(Socket socket)
{
    if (open_ >= connectionBound_)
        return; // the socket closes with its scope
    error_code error;
    // A site that listens on every address learns which one the connection came in on.
    std::string reached = listening_;
    if (reached.empty()) {
        const auto local = socket.local_endpoint(error);
        if (error)
            return;
        reached = hostAndPort(local);
    }
    socket.set_option(tcp::no_delay(true), error);
    socket.non_blocking(true, error); // a write the socket cannot take at once says so
    std::string peer = hostText(acceptedFrom_);
    const bool fromProxy = settings_.trustedProxies.trusts(peer);
    int& fromAddress = perAddress_[peer];
    const bool refuse = !fromProxy && fromAddress >= settings_.connectionsPerAddress;
    if (refuse && refused_ >= settings_.refusedConnections)
        return;
    if (refuse) {
        ++refused_;
    } else {
        ++open_;
        ++fromAddress;
    }
    const std::uint64_t id = nextId_++;
    auto connection = std::make_shared<Connection>(*this, std::move(socket), id, std::move(peer),
                                                   std::move(reached), refuse);
    connections_.emplace(id, connection);
    connection->start();
}

void Server::Impl::closed(Connection& connection)
{
    if (connection.refused) {
        --refused_;
    } else {
        --open_;
        const auto address = perAddress_.find(connection.peer);
        if (address != perAddress_.end() && --address->second <= 0)
            perAddress_.erase(address);
    }
    connections_.erase(connection.id); // the connection lives on in the handlers that hold it
    if (stopping_ && connections_.empty())
        stopGrace_.cancel();
}

void Server::Impl::beginStop()
{
    if (stopping_)
        return;
    stopping_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    acceptPause_.cancel();
    std::vector<std::shared_ptr<Connection>> all;
    for (const auto& [id, connection] : connections_)
        all.push_back(connection);
    for (const auto& connection : all)
        connection->stopping();
    if (connections_.empty())
        return;
    stopGrace_.expires_after(settings_.stopGrace);
    stopGrace_.async_wait([this](error_code error) {
        if (error)
            return;
        std::vector<std::shared_ptr<Connection>> left;
        for (const auto& [id, connection] : connections_)
            left.push_back(connection);
        for (const auto& connection : left)
            connection->close();
    });
}

Server::Server(ServerSettings settings, Handler handler, Refusal refusal, Logger logger,
               QuickAnswer quickAnswer)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(handler), std::move(refusal),
                                   std::move(logger), std::move(quickAnswer)))
{}

Server::~Server() = default;

bool Server::bind(const std::string& host, int port) { return impl_->bind(host, port); }

int Server::port() const { return impl_->port_; }

bool Server::run() { return impl_->run(); }

void Server::waitUntilRunning() const
{
    while (!impl_->running_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Server::stop() { impl_->stop(); }

} // namespace site::http
