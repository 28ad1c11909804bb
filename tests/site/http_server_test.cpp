#include "site/http/server.h"
#include "tests/site/raw_connection.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sitetest::RawConnection;

namespace {

// A body larger than the socket buffers of both sides together.
constexpr std::size_t kLargeBody = 32 * 1024 * 1024;

// The server on a loopback port with short time bounds, answering every request with a
// large body for "/large", after a pause for "/slow", "quick" at once on its own thread for
// "/quick", and with "ok" otherwise; it counts the requests its handler ran for "/count".
class RunningLoop final {
public:
    explicit RunningLoop(int workers = site::http::ServerSettings{}.workers)
    {
        site::http::ServerSettings settings;
        settings.workers = workers;
        settings.idleTimeout = 300ms;
        settings.writeStall = 300ms;
        settings.stopGrace = 300ms;
        loop_ = std::make_unique<site::http::Server>(
            settings,
            [this](const site::http::Request& request, const site::http::Peer&) {
                if (request.path == "/slow")
                    std::this_thread::sleep_for(2s);
                if (request.path == "/count")
                    ++counted_;
                const std::string body = request.path == "/large" ? std::string(kLargeBody, 'x') : "ok";
                return site::http::Response{200, "text/plain", body, nullptr};
            },
            [](int status, const site::http::Request&) { return site::http::statusResponse(status); },
            [this](const site::http::Exchange& exchange) {
                const std::lock_guard lock(mutex_);
                logged_.push_back(exchange.status);
            },
            [](const site::http::Request& request,
               const site::http::Peer&) -> std::optional<site::http::Response> {
                if (request.path != "/quick")
                    return std::nullopt;
                return site::http::Response{200, "text/plain", "quick", nullptr};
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
    int counted() const { return counted_; }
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
    std::atomic<int> counted_ = 0;
    std::unique_ptr<site::http::Server> loop_;
    std::thread thread_;
};

} // namespace

// The time bounds of the server that the site's settings leave at their defaults: idle
// connections, stalled writes and the stop.
class HttpServerTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A kept-alive connection without a next request is closed quietly after the idle time.
    void closesIdleConnections()
    {
        RunningLoop loop;
        RawConnection client(loop.port());
        QVERIFY(client.connected());
        QVERIFY(client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
        const auto start = Clock::now();
        QVERIFY(client.closedWithin(2000ms));
        QVERIFY(client.unread() > 0);
        QVERIFY(Clock::now() - start >= 250ms);
    }

    // A client that stops reading its answer loses the connection once the writes stall; the
    // answer is not sent whole.
    void closesStalledWrites()
    {
        RunningLoop loop;
        RawConnection client(loop.port());
        QVERIFY(client.connected());
        QVERIFY(client.send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::this_thread::sleep_for(1500ms);
        QVERIFY(client.closedWithin(2000ms));
        QVERIFY(static_cast<std::size_t>(client.unread()) < kLargeBody);
    }

    // An answer made from memory needs no worker: it comes while every worker is held, and a
    // client that asked to close gets the end of the connection with it.
    void answersFromMemoryWhileWorkersAreBusy()
    {
        RunningLoop loop;
        std::vector<std::unique_ptr<RawConnection>> slow;
        for (int i = 0; i < site::http::ServerSettings{}.workers; ++i) {
            slow.push_back(std::make_unique<RawConnection>(loop.port()));
            QVERIFY(slow.back()->connected());
            QVERIFY(slow.back()->send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
        }
        std::this_thread::sleep_for(100ms);
        RawConnection quick(loop.port());
        QVERIFY(quick.connected());
        QVERIFY(quick.send("GET /quick HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        QVERIFY2(quick.closedWithin(1000ms), "the quick answer waited for a worker");
        QVERIFY(quick.unread() > 0);
    }

    // A client that resets its connection while a worker answers it still gets its log line.
    void logsAClientThatLeftBeforeItsAnswer()
    {
        RunningLoop loop;
        RawConnection client(loop.port());
        QVERIFY(client.connected());
        QVERIFY(client.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::this_thread::sleep_for(100ms);
        client.reset();
        QTRY_VERIFY_WITH_TIMEOUT(loop.logged() == std::vector<int>{499}, 1000);
    }

    // A client that reads a large answer slowly but steadily gets all of it: the time a write may
    // stall starts again with every piece written.
    void answersASlowSteadyReaderWhole()
    {
        RunningLoop loop;
        RawConnection client(loop.port());
        QVERIFY(client.connected());
        QVERIFY(client.send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n"));
        const auto start = Clock::now();
        while (static_cast<std::size_t>(client.unread()) <= kLargeBody && Clock::now() - start < 20s) {
            std::this_thread::sleep_for(50ms); // the writes wait, never as long as the stall bound
            client.readSome(1024 * 1024);
        }
        QVERIFY(Clock::now() - start > 900ms); // three times the stall bound in all
        QVERIFY2(
            static_cast<std::size_t>(client.unread()) > kLargeBody,
            qPrintable(QStringLiteral("%1 bytes in %2 ms")
                           .arg(client.unread())
                           .arg(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                                    .count())));
    }

    // A request whose turn comes after its client went away, or after the stop, is not run: a
    // publish a client gave up on must not be made behind its back.
    void dropsRequestsOfClientsGone_data()
    {
        QTest::addColumn<bool>("byStop");
        QTest::newRow("the client reset") << false;
        QTest::newRow("the server stopped") << true;
    }

    void dropsRequestsOfClientsGone()
    {
        QFETCH(bool, byStop);
        RunningLoop loop(1);
        RawConnection slow(loop.port());
        RawConnection waiting(loop.port());
        QVERIFY(slow.connected() && waiting.connected());
        QVERIFY(slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::this_thread::sleep_for(100ms); // the one worker is held
        QVERIFY(waiting.send("POST /count HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
        std::this_thread::sleep_for(100ms); // the request waits for the worker
        if (byStop)
            loop.stop();
        else
            waiting.reset();
        std::this_thread::sleep_for(2500ms); // the slow request is done, and the worker free
        QCOMPARE(loop.counted(), 0);
    }

    // A stop waits for a request in a worker for the grace time only; an idle connection does
    // not hold it up at all.
    void stopIsBounded()
    {
        RunningLoop loop;
        RawConnection slow(loop.port());
        RawConnection idle(loop.port());
        QVERIFY(slow.connected() && idle.connected());
        QVERIFY(slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::this_thread::sleep_for(100ms);
        const auto took = loop.stop();
        QVERIFY2(took < 1s, "the stop waited for the slow request");
    }
};

QTEST_GUILESS_MAIN(HttpServerTest)
#include "http_server_test.moc"
