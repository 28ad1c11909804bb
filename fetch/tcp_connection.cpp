/*
 * Opens IPv4 TCP connections on non-blocking sockets and moves bytes over them under two limits: a
 * time-out for each wait and a deadline for the whole exchange. open() resolves the host, then
 * tries each address through connectOne(), which keeps the new socket in a SocketHolder until the
 * connect succeeds. After setExchangeBounds(), sendAll() and receive() retry on EINTR and wait
 * with poll when the socket would block, checking the deadline before each try. Failures surface
 * as FetchFailure.
 */
#include "fetch/tcp_connection.h"

#include "fetch/fetch_failure.h"
#include "fetch/host_resolver.h"

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace fetch {
namespace {

// Owns a socket until it is handed over.
class SocketHolder final {
public:
    explicit SocketHolder(int fd)
        : fd_(fd)
    {}
    ~SocketHolder()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SocketHolder(const SocketHolder&) = delete;
    SocketHolder& operator=(const SocketHolder&) = delete;
    int get() const { return fd_; }
    // release() hands the descriptor over and leaves -1 behind, so the destructor does not close
    // it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

QString tooLong() { return QStringLiteral("the fetch took too long"); }

QString systemError(const char* what, int error)
{
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(what),
                                        QString::fromLocal8Bit(std::strerror(error)));
}

std::chrono::milliseconds until(TcpConnection::Clock::time_point deadline)
{
    const auto now = TcpConnection::Clock::now();
    if (deadline <= now)
        return std::chrono::milliseconds(0);
    // Rounded up, so 0.3 ms remaining becomes 1 ms rather than 0, which poll would treat as no
    // wait at all.
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

// Waits for `events` on `fd` for at most `timeout`; true when they came.
bool pollFor(int fd, short events, std::chrono::milliseconds timeout)
{
    const auto end = TcpConnection::Clock::now() + timeout;
    for (;;) {
        pollfd entry{fd, events, 0};
        const auto left = until(end);
        // Clamped to 2^30 ms so the count fits poll's int timeout. After EINTR the loop recomputes
        // what remains until the same end time instead of starting the full timeout again.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<qint64>(left.count(), 1 << 30)));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            throw FetchFailure(systemError("poll", errno));
    }
}

int connectOne(const addrinfo& address, std::chrono::milliseconds timeout)
{
    SocketHolder socket(
        ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol));
    if (socket.get() < 0)
        throw FetchFailure(systemError("socket", errno));
    // A non-blocking connect normally returns EINPROGRESS. The socket turning writable marks
    // completion, and SO_ERROR then tells success from refusal.
    if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS)
            throw FetchFailure(systemError("connect", errno));
        if (!pollFor(socket.get(), POLLOUT, timeout))
            throw FetchFailure(QStringLiteral("connect: timed out"));
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0)
            throw FetchFailure(systemError("connect", error));
    }
    // Nagle's algorithm is turned off so small requests go out at once.
    int one = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return socket.release();
}

} // namespace

std::unique_ptr<TcpConnection> TcpConnection::open(const QByteArray& host, quint16 port,
                                                   std::chrono::milliseconds connectTimeout,
                                                   Clock::time_point deadline)
{
    const auto addresses = resolveIPv4(host, port, std::min(connectTimeout, until(deadline)));
    QString lastError = QStringLiteral("no address");
    for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
        const auto left = until(deadline);
        // Once the deadline has passed, no further address is tried. The error reported is the
        // last attempt's, or "no address" when no attempt was made.
        if (left.count() == 0)
            break;
        try {
            const int fd = connectOne(*address, std::min(connectTimeout, left));
            return std::unique_ptr<TcpConnection>(new TcpConnection(fd, host, port));
        } catch (const FetchFailure& failure) {
            lastError = failure.error().message;
        }
    }
    throw FetchFailure(QStringLiteral("cannot connect to %1:%2: %3")
                           .arg(QString::fromLatin1(host))
                           .arg(port)
                           .arg(lastError));
}

TcpConnection::TcpConnection(int fd, QByteArray host, quint16 port)
    : fd_(fd)
    , host_(std::move(host))
    , port_(port)
{}

// The descriptor comes from connectOne's release(), so this object alone closes it.
TcpConnection::~TcpConnection() { ::close(fd_); }

void TcpConnection::setExchangeBounds(std::chrono::milliseconds readTimeout, Clock::time_point deadline)
{
    readTimeout_ = readTimeout;
    deadline_ = deadline;
}

void TcpConnection::wait(short events, std::chrono::milliseconds timeout) const
{
    const auto left = until(deadline_);
    if (!pollFor(fd_, events, std::min(timeout, left)))
        throw FetchFailure(timeout <= left ? QStringLiteral("timed out waiting for the server") : tooLong());
}

void TcpConnection::checkDeadline() const
{
    if (Clock::now() >= deadline_)
        throw FetchFailure(tooLong());
}

void TcpConnection::sendAll(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        checkDeadline();
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        const auto sent = ::send(fd_, bytes.data(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL);
        if (sent > 0) {
            // After a partial send, the view moves past the bytes already taken and the loop sends
            // the rest.
            bytes = bytes.sliced(sent);
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait(POLLOUT, readTimeout_);
        } else if (sent < 0 && errno != EINTR) {
            throw FetchFailure(systemError("send", errno));
        }
    }
}

std::size_t TcpConnection::receive(char* buffer, std::size_t capacity)
{
    // Checked before every read, not only before a wait: a server that always has the next bytes
    // ready must not keep the fetch going past its deadline.
    for (;;) {
        checkDeadline();
        const auto got = ::recv(fd_, buffer, capacity, 0);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        // A return of 0 means the peer closed the connection. A reset is reported the same way, as
        // end of data, rather than as a failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            wait(POLLIN, readTimeout_);
        else if (errno == ECONNRESET)
            return 0;
        else if (errno != EINTR)
            throw FetchFailure(systemError("recv", errno));
    }
}

bool TcpConnection::unusable() const
{
    pollfd entry{fd_, POLLIN, 0};
    // A zero timeout makes this a check, not a wait: on an idle kept connection, no event means it
    // can carry another request.
    if (::poll(&entry, 1, 0) == 0)
        return false;
    // Readable with nothing asked: the peer closed (recv would give 0), failed, or sent stray bytes.
    return true;
}

} // namespace fetch
