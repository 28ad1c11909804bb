/*
 * Runs a loopback HTTPS server on its own thread for tests, with OpenSSL for the TLS layer over
 * plain POSIX sockets. The constructor loads the certificate and key, binds a listening socket to
 * a free loopback port and starts serve(), which polls that socket together with a wake pipe.
 * serveConnection() handles each accepted connection to the end on the same thread: it does the
 * handshake, reads one request, records it under mutex_, calls the handler, writes once and shuts
 * down. The destructor writes to the wake pipe so that serve() returns, then joins the thread and
 * closes the descriptors.
 */
#include "tests/support/tls_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {
namespace {

// These deleters let unique_ptr release OpenSSL objects with OpenSSL's own free functions.
struct SslCtxDeleter final {
    void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
};
struct SslDeleter final {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};

// Closes a socket when it goes out of scope.
class Socket final {
public:
    // Owns fd from construction; a negative value is never closed.
    explicit Socket(int fd)
        : fd_(fd)
    {}
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The Content-Length a request head announces; 0 when it names none.
std::size_t contentLength(const std::string& head)
{
    // Header names are case-insensitive, so the search runs on a lowercased copy.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The leading CRLF ties the match to the start of a header line, so the request line or text
    // inside a header value cannot match.
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    // 17 is the length of the searched text, so parsing starts just after the colon. strtoul skips
    // the space and stops at the first non-digit: "Content-Length: 42" gives 42, and a value with
    // no digits gives 0.
    return static_cast<std::size_t>(std::strtoul(lower.c_str() + at + 17, nullptr, 10));
}

} // namespace

struct TlsServer::Context {
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ssl;
};

TlsServer::TlsServer(const std::string& certificateFile, const std::string& keyFile, Handler handler)
    : context_(std::make_unique<Context>())
    , handler_(std::move(handler))
{
    context_->ssl.reset(SSL_CTX_new(TLS_server_method()));
    if (!context_->ssl ||
        SSL_CTX_use_certificate_chain_file(context_->ssl.get(), certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_->ssl.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("TlsServer: cannot load " + certificateFile + " and " + keyFile);

    // The zeroed address leaves the port at 0, so bind takes a free port, and getsockname reads
    // that port back.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
        if (listenFd_ >= 0)
            ::close(listenFd_);
        throw std::runtime_error("TlsServer: cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, once port_ and every descriptor are set, because serve() reads them.
    thread_ = std::thread([this] { serve(); });
}

TlsServer::~TlsServer()
{
    const char stop = 'x';
    // Any byte will do, because serve() only checks that the pipe became readable. A connection
    // already being served finishes first, bounded by its five-second timeouts.
    [[maybe_unused]] const auto written = ::write(wakeFd_[1], &stop, 1);
    thread_.join();
    ::close(listenFd_);
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
}

std::string TlsServer::url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<TlsServer::Request> TlsServer::requests() const
{
    // The serving thread appends concurrently, so a copy is returned under the lock.
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string TlsServer::reply(int status, const std::string& reason, const std::string& contentType,
                             const std::string& body)
{
    // For example, reply(200, "OK", "text/plain", "hi") gives the status line, Content-Type:
    // text/plain, Content-Length: 2, Connection: close, a blank line and then hi.
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void TlsServer::serve()
{
    // A client that refuses the certificate closes while the handshake is still being written;
    // the write must then fail with EPIPE instead of killing the test. SIGPIPE goes to the thread
    // that wrote, so blocking it here is enough.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        // A failed or interrupted poll is retried instead of ending the thread.
        if (::poll(fds, 2, -1) < 0)
            continue;
        // The wake pipe is checked before accepting, so shutdown wins over a connection still
        // waiting in the backlog.
        if (fds[1].revents != 0)
            return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            serveConnection(fd);
    }
}

void TlsServer::serveConnection(int fd)
{
    const Socket socket(fd);
    // A client that stops halfway never holds the server up for long.
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // A failed handshake, such as a client refusing the certificate, drops only this connection.
    // The error queue is cleared so stale errors don't carry over into the next connection.
    const std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(context_->ssl.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
        ERR_clear_error();
        return;
    }
    std::string received;
    char buffer[4096];
    std::size_t headEnd = std::string::npos;
    for (;;) {
        // The end of the head is searched for only until it is found; adding 4 keeps the blank
        // line inside the head.
        if (headEnd == std::string::npos) {
            headEnd = received.find("\r\n\r\n");
            if (headEnd != std::string::npos)
                headEnd += 4;
        }
        // Stops once the head plus the announced body has arrived: a 100-byte head announcing 5
        // bytes needs 105 bytes received. Any bytes past that stay in the body.
        if (headEnd != std::string::npos &&
            received.size() >= headEnd + contentLength(received.substr(0, headEnd)))
            break;
        // A closed or failed read drops the connection without recording a request.
        const int count = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (count <= 0) {
            ERR_clear_error();
            return;
        }
        received.append(buffer, static_cast<std::size_t>(count));
    }
    // The request is recorded before the handler runs, so requests() lists it even if the reply
    // never reaches the client.
    Request request{received.substr(0, headEnd), received.substr(headEnd)};
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    // The handler runs on the serving thread, outside the lock.
    const std::string answer = handler_(request);
    // The write result is not checked; Socket closes the descriptor when the function returns.
    SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size()));
    SSL_shutdown(ssl.get());
    ERR_clear_error();
}

} // namespace testsupport
