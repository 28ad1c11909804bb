#pragma once

#include "fetch/byte_source.h"

#include <QByteArray>
#include <QByteArrayView>
#include <chrono>
#include <memory>

namespace fetch {

// An IPv4 TCP connection to one host and port, with bounded waits. Every wait ends at the earlier of
// its own time-out and the deadline of the exchange in progress.
class TcpConnection final : public ByteSource {
public:
    using Clock = std::chrono::steady_clock;

    // Resolves `host` (IPv4 only) and connects to the first address that answers. Resolving and
    // each attempt are bounded by `connectTimeout`, all of it by `deadline`. Throws FetchFailure.
    static std::unique_ptr<TcpConnection> open(const QByteArray& host, quint16 port,
                                               std::chrono::milliseconds connectTimeout,
                                               Clock::time_point deadline);
    ~TcpConnection() override;

    const QByteArray& host() const { return host_; }
    quint16 port() const { return port_; }

    // Bounds the waits of the next exchange: each read by `readTimeout`, all by `deadline`.
    void setExchangeBounds(std::chrono::milliseconds readTimeout, Clock::time_point deadline);
    // Sends every byte; throws FetchFailure.
    void sendAll(QByteArrayView bytes);
    std::size_t receive(char* buffer, std::size_t capacity) override;

    // True when the peer has closed the connection (or failed it), or has sent bytes that nobody
    // asked for: either way the connection cannot carry another request.
    bool unusable() const;

private:
    TcpConnection(int fd, QByteArray host, quint16 port);
    // Waits for `events` on the socket; throws FetchFailure on time-out.
    void wait(short events, std::chrono::milliseconds timeout) const;
    // Throws FetchFailure once the deadline of the exchange has passed.
    void checkDeadline() const;

    int fd_;
    QByteArray host_;
    quint16 port_;
    std::chrono::milliseconds readTimeout_{10000};
    Clock::time_point deadline_ = Clock::time_point::max();
};

} // namespace fetch
