#include "site/http_event_loop.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A body larger than the socket buffers of both sides together.
constexpr std::size_t kLargeBody = 32 * 1024 * 1024;

// The event loop on a loopback port with short time bounds, answering every request with a
// large body for "/large", after a pause for "/slow", "quick" at once on its own thread for
// "/quick", and with "ok" otherwise.
class RunningLoop final {
public:
    RunningLoop()
    {
        site::HttpServerSettings settings;
        settings.idleTimeout = 300ms;
        settings.writeStall = 300ms;
        settings.stopGrace = 300ms;
        loop_ = std::make_unique<site::HttpEventLoop>(
            settings,
            [](const site::HttpRequest& request, const std::string&) {
                if (request.path == "/slow")
                    std::this_thread::sleep_for(2s);
                const std::string body = request.path == "/large" ? std::string(kLargeBody, 'x') : "ok";
                return site::HttpResponse{200, "text/plain", body, nullptr};
            },
            [](int status, const site::HttpRequest&) { return site::statusResponse(status); },
            [this](const site::HttpExchange& exchange) {
                const std::lock_guard lock(mutex_);
                logged_.push_back(exchange.status);
            },
            [](const site::HttpRequest& request, const std::string&) -> std::optional<site::HttpResponse> {
                if (request.path != "/quick")
                    return std::nullopt;
                return site::HttpResponse{200, "text/plain", "quick", nullptr};
            });
        if (!loop_->bind("127.0.0.1", 0))
            throw std::runtime_error("cannot bind a loopback port");
        thread_ = std::thread([this] { loop_->run(); });
        loop_->waitUntilRunning();
    }
    ~RunningLoop()
    {
        if (thread_.joinable()) {
            loop_->stop();
            thread_.join();
        }
    }
    Q_DISABLE_COPY_MOVE(RunningLoop)

    int port() const { return loop_->port(); }
    // The statuses logged so far, in order.
    std::vector<int> logged() const
    {
        const std::lock_guard lock(mutex_);
        return logged_;
    }
    // Stops the loop and returns how long run() took to return.
    Clock::duration stop()
    {
        const auto start = Clock::now();
        loop_->stop();
        thread_.join();
        return Clock::now() - start;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> logged_;
    std::unique_ptr<site::HttpEventLoop> loop_;
    std::thread thread_;
};

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes (or resets) the connection or `wait` passes; the bytes read, and
// whether it closed.
std::pair<std::size_t, bool> readUntilClosed(int fd, std::chrono::milliseconds wait)
{
    const auto until = Clock::now() + wait;
    std::size_t total = 0;
    char buffer[64 * 1024];
    while (Clock::now() < until) {
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, 50) <= 0)
            continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return {total, true};
        total += static_cast<std::size_t>(got);
    }
    return {total, false};
}

bool sendAll(int fd, const std::string& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

} // namespace

// The time bounds of the event loop that the site's settings leave at their defaults: idle
// connections, stalled writes and the stop.
class HttpEventLoopTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A kept-alive connection without a next request is closed quietly after the idle time.
    void closesIdleConnections()
    {
        RunningLoop loop;
        const int fd = connectTo(loop.port());
        QVERIFY(fd >= 0);
        QVERIFY(sendAll(fd, "GET / HTTP/1.1\r\n\r\n"));
        const auto start = Clock::now();
        const auto [bytes, closed] = readUntilClosed(fd, 2000ms);
        ::close(fd);
        QVERIFY(closed);
        QVERIFY(bytes > 0);
        QVERIFY(Clock::now() - start >= 250ms);
    }

    // A client that stops reading its answer loses the connection once the writes stall; the
    // answer is not sent whole.
    void closesStalledWrites()
    {
        RunningLoop loop;
        const int fd = connectTo(loop.port());
        QVERIFY(fd >= 0);
        QVERIFY(sendAll(fd, "GET /large HTTP/1.1\r\n\r\n"));
        std::this_thread::sleep_for(1500ms);
        const auto [bytes, closed] = readUntilClosed(fd, 2000ms);
        ::close(fd);
        QVERIFY(closed);
        QVERIFY(bytes < kLargeBody);
    }

    // An answer made from memory needs no worker: it comes while every worker is held, and a
    // client that asked to close gets the end of the connection with it.
    void answersFromMemoryWhileWorkersAreBusy()
    {
        RunningLoop loop;
        std::vector<int> slow;
        for (int i = 0; i < site::HttpServerSettings{}.workers; ++i) {
            slow.push_back(connectTo(loop.port()));
            QVERIFY(slow.back() >= 0);
            QVERIFY(sendAll(slow.back(), "GET /slow HTTP/1.1\r\n\r\n"));
        }
        std::this_thread::sleep_for(100ms);
        const int quick = connectTo(loop.port());
        QVERIFY(quick >= 0);
        QVERIFY(sendAll(quick, "GET /quick HTTP/1.1\r\nConnection: close\r\n\r\n"));
        const auto [bytes, closed] = readUntilClosed(quick, 1000ms);
        ::close(quick);
        for (const int fd : slow)
            ::close(fd);
        QVERIFY2(closed, "the quick answer waited for a worker");
        QVERIFY(bytes > 0);
    }

    // A client that resets its connection while a worker answers it still gets its log line.
    void logsAClientThatLeftBeforeItsAnswer()
    {
        RunningLoop loop;
        const int fd = connectTo(loop.port());
        QVERIFY(fd >= 0);
        QVERIFY(sendAll(fd, "GET /slow HTTP/1.1\r\n\r\n"));
        std::this_thread::sleep_for(100ms);
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        QTRY_VERIFY_WITH_TIMEOUT(loop.logged() == std::vector<int>{499}, 1000);
    }

    // A stop waits for a request in a worker for the grace time only; an idle connection does
    // not hold it up at all.
    void stopIsBounded()
    {
        RunningLoop loop;
        const int slow = connectTo(loop.port());
        const int idle = connectTo(loop.port());
        QVERIFY(slow >= 0 && idle >= 0);
        QVERIFY(sendAll(slow, "GET /slow HTTP/1.1\r\n\r\n"));
        std::this_thread::sleep_for(100ms);
        const auto took = loop.stop();
        ::close(slow);
        ::close(idle);
        QVERIFY2(took < 1s, "the stop waited for the slow request");
    }
};

QTEST_GUILESS_MAIN(HttpEventLoopTest)
#include "http_event_loop_test.moc"
