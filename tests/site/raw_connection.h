#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace sitetest {

// One HTTP response as a raw client read it.
struct Reply {
    int status = 0;
    QByteArray head; // the status line and headers
    QByteArray body;
};

// A blocking loopback client that writes and reads raw bytes.
class RawConnection final {
public:
    // Connects from `source` (an IPv4 loopback address such as "127.0.0.2") when one is given.
    explicit RawConnection(int port, const char* source = nullptr)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (source != nullptr) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Q_DISABLE_COPY_MOVE(RawConnection)

    bool connected() const { return connected_; }
    // False once the site has closed its side; a refused request may be cut short that way.
    bool send(const QByteArray& bytes)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t sent = ::send(fd_, bytes.constData() + at,
                                        static_cast<std::size_t>(bytes.size() - at), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            at += sent;
        }
        return true;
    }
    void halfClose() { ::shutdown(fd_, SHUT_WR); }
    // Closes the connection with a reset instead of the orderly end.
    void reset()
    {
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd_);
        fd_ = -1;
    }
    bool readable(std::chrono::milliseconds wait)
    {
        pollfd watched{fd_, POLLIN, 0};
        return ::poll(&watched, 1, static_cast<int>(wait.count())) > 0;
    }
    // The next response (status line, headers with Content-Length, body), or nothing when none
    // arrives within `wait`.
    std::optional<Reply> readReply(std::chrono::milliseconds wait)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        qsizetype headEnd = -1;
        while ((headEnd = input_.indexOf("\r\n\r\n")) < 0) {
            if (!readMore(until))
                return std::nullopt;
        }
        const QByteArray head = input_.left(headEnd);
        Reply reply;
        reply.status = head.mid(9, 3).toInt();
        reply.head = head;
        qsizetype length = 0;
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        while (input_.size() < headEnd + 4 + length) {
            if (!readMore(until))
                return std::nullopt;
        }
        reply.body = input_.mid(headEnd + 4, length);
        input_.remove(0, headEnd + 4 + length);
        return reply;
    }
    // Reads what has come, up to `most` bytes, without waiting; keeps it as unread.
    void readSome(std::size_t most)
    {
        while (most > 0 && readable(std::chrono::milliseconds(0))) {
            char buffer[64 * 1024];
            const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, most), 0);
            if (got <= 0) {
                eof_ = true;
                return;
            }
            input_.append(buffer, got);
            most -= static_cast<std::size_t>(got);
        }
    }
    // The status and headers of the next response, leaving its body unread; nothing when no head
    // arrives within `wait`.
    std::optional<Reply> readHead(std::chrono::milliseconds wait)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        qsizetype headEnd = -1;
        while ((headEnd = input_.indexOf("\r\n\r\n")) < 0) {
            if (!readMore(until))
                return std::nullopt;
        }
        Reply reply;
        reply.head = input_.left(headEnd);
        reply.status = reply.head.mid(9, 3).toInt();
        return reply;
    }
    // Bytes received and not yet taken by readReply().
    qsizetype unread() const { return input_.size(); }
    // Whether the site closes the connection (after what it sent) within `wait`.
    bool closedWithin(std::chrono::milliseconds wait)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (readMore(until)) {
        }
        return eof_;
    }

private:
    bool readMore(std::chrono::steady_clock::time_point until)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (eof_ || left <= std::chrono::milliseconds::zero() || !readable(left))
            return false;
        char buffer[16 * 1024];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            eof_ = true;
            return false;
        }
        input_.append(buffer, got);
        return true;
    }

    int fd_;
    bool connected_ = false;
    bool eof_ = false;
    QByteArray input_;
};

} // namespace sitetest
