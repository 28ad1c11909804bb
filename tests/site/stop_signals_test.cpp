/*
 * Runs the site as a real process in a temporary folder and checks that SIGINT and SIGTERM make it
 * exit 0 within kStopMilliseconds and leave no non-empty write-ahead log beside the database. The
 * local SiteProcess builds its arguments once. It then either starts the site with a signal
 * already pending, or starts it and waits for the listening line to learn the port. Requests are
 * raw SOAP envelopes sent with httplib or over raw connections. The cases are a signal at start-up
 * or after one poll, a stop under poll and publish load with one request split around the signal,
 * and a stop while idle or half-sent connections are held open.
 */
#include "soap/xml_dom.h"
#include "soap/xml_library.h"
#include "tests/site/raw_connection.h"
#include "wire/site_paths.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <signal.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// How long the site may take from a stop signal to its exit.
constexpr int kStopMilliseconds = 2000;

// A minimal getmsg2 envelope with oldCount 0, sent unchanged by several tests.
const std::string kPoll = "<?xml version=\"1.0\"?><e:Envelope "
                          "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
                          "<n:getmsg2 xmlns:n=\"u\"><oldCount>0</oldCount></n:getmsg2></e:Body></e:Envelope>";

// Only the password varies; the rest is a valid trade, so with "pw" the publisher added by
// addPublisher is accepted.
std::string publishRequest(const char* password)
{
    return std::string("<?xml version=\"1.0\"?><e:Envelope "
                       "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><n:consolemsg "
                       "xmlns:n=\"u\"><cuser>alice</cuser><cpass>") +
           password +
           "</cpass><riqi>2026-12-09 09:31:00</riqi><daima>600000</daima><mingcheng>示例</mingcheng>"
           "<caozuo>买入</caozuo><shuliang>1000</shuliang><chigu>1000</chigu><junjia>10.50</junjia>"
           "<money>10500.00</money><shichang>SH</shichang></n:consolemsg></e:Body></e:Envelope>";
}

bool wellFormed(const std::string& reply)
{
    // A reply counts as well formed when the parser returns a document; the status is checked
    // elsewhere.
    return soap::xml::parse(QByteArray::fromStdString(reply)).document != nullptr;
}

// Whether the database left a write-ahead log with content beside it.
bool walLeft(const QString& database)
{
    // The write-ahead log is the database path with -wal appended; an empty file counts as none
    // left.
    const QFileInfo wal(database + u"-wal"_s);
    return wal.exists() && wal.size() > 0;
}

// kestrava-site over a database and data folder in `folder`, on a free loopback port.
class SiteProcess final {
public:
    // Only prepares the process: start or startWithPending launches it, and its standard error
    // goes to the test's.
    explicit SiteProcess(const QString& folder)
        : database_(folder + u"/site.db"_s)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        arguments_ = {u"--listen"_s, u"127.0.0.1:0"_s, u"--db"_s,
                      database_,     u"--data"_s,      folder + u"/data"_s};
    }
    ~SiteProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    Q_DISABLE_COPY_MOVE(SiteProcess)

    // Starts the site with `signal` already raised and held: it is pending from before main().
    void startWithPending(int signal)
    {
        // The modifier runs in the child between fork and exec. It blocks the signal and then
        // sends it to itself, so the signal stays pending. The blocked mask and the pending signal
        // both survive exec, so the site begins with it waiting.
        process_.setChildProcessModifier([signal] {
            sigset_t held;
            sigemptyset(&held);
            sigaddset(&held, signal);
            pthread_sigmask(SIG_BLOCK, &held, nullptr);
            ::kill(::getpid(), signal);
        });
        // No wait for the listening line; these rows only check the exit.
        process_.start(QStringLiteral(KESTRAVA_SITE), arguments_);
    }
    // Starts the site and waits until it listens.
    bool start()
    {
        process_.start(QStringLiteral(KESTRAVA_SITE), arguments_);
        // --listen asks for port 0, so the port comes from the listening line; output accumulates
        // because that line may arrive in pieces.
        static const QRegularExpression listening(u"listening on http://127\\.0\\.0\\.1:(\\d+)/"_s);
        QByteArray out;
        while (process_.waitForReadyRead(10000)) {
            out += process_.readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(out));
            if (match.hasMatch()) {
                port_ = match.captured(1).toInt();
                return true;
            }
        }
        // False when ten seconds pass without output or the process ends first.
        return false;
    }
    void send(int signal) const { ::kill(static_cast<pid_t>(process_.processId()), signal); }
    // Whether the site ended by itself within the stop time, with exit code 0.
    bool stoppedCleanly()
    {
        // False if it is still running after the stop time, ended by a crash, or exited with a
        // nonzero code.
        return process_.waitForFinished(kStopMilliseconds) && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }
    httplib::Client http() const { return httplib::Client("127.0.0.1", port_); }
    // A connection to the site that has sent `bytes`; nothing when it cannot connect or send.
    std::unique_ptr<sitetest::RawConnection> connectAndSend(const std::string& bytes) const
    {
        auto connection = std::make_unique<sitetest::RawConnection>(port_);
        // Callers get null when it could not connect or send, and must check for it.
        if (!connection->connected() || !connection->send(QByteArray::fromStdString(bytes)))
            return nullptr;
        return connection;
    }
    const QString& database() const { return database_; }

private:
    QProcess process_;
    QString database_;
    QStringList arguments_;
    int port_ = 0;
};

bool addPublisher(const QString& database)
{
    QProcess process;
    // Adds the publisher to the database, giving the password "pw" on standard input; true on exit
    // code 0 within a minute.
    process.start(QStringLiteral(KESTRAVA_SITE), {u"--add-publisher"_s, u"alice"_s, u"--db"_s, database});
    process.write("pw\n");
    process.closeWriteChannel();
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

} // namespace

// SIGINT and SIGTERM stop the site whenever they come: it exits 0 within two seconds, answers the
// requests under way, and closes its database without a write-ahead log left.
class StopSignalsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Initializes the XML library once, before wellFormed parses any reply.
    void initTestCase() { soap::xml::initLibrary(); }

    void stops_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("beforeMain");
        QTest::newRow("SIGTERM pending from exec") << int(SIGTERM) << true;
        QTest::newRow("SIGINT pending from exec") << int(SIGINT) << true;
        QTest::newRow("SIGTERM once listening") << int(SIGTERM) << false;
        QTest::newRow("SIGINT once listening") << int(SIGINT) << false;
    }

    void stops()
    {
        QFETCH(int, signal);
        QFETCH(bool, beforeMain);
        QTemporaryDir folder;
        SiteProcess site(folder.path());
        // The pending rows never wait for the listening line; the others poll once so the site is
        // serving before the signal.
        if (beforeMain) {
            site.startWithPending(signal);
        } else {
            QVERIFY(site.start());
            QVERIFY(site.http().Post(wire::path::kEndpoint, kPoll, "text/xml"));
            site.send(signal);
        }
        QVERIFY(site.stoppedCleanly());
        QVERIFY(!walLeft(site.database()));
    }

    // Polls and publishes keep coming while the signal arrives; one request is half sent.
    void stopsUnderLoad()
    {
        QTemporaryDir folder;
        SiteProcess site(folder.path());
        QVERIFY(addPublisher(site.database()));
        QVERIFY(site.start());

        std::atomic<bool> done = false;
        std::atomic<int> answered = 0;
        std::atomic<int> broken = 0;
        constexpr int kClients = 4;
        std::vector<std::future<void>> load;
        load.reserve(kClients);
        for (int i = 0; i < kClients; ++i) {
            // Client 0 publishes and the others poll, each in a loop. A failed connection ends
            // that client's loop, but any reply other than a 200 with well-formed XML counts as
            // broken, and broken must stay zero.
            load.push_back(std::async(std::launch::async, [&, i] {
                auto http = site.http();
                const std::string body = i == 0 ? publishRequest("pw") : kPoll;
                while (!done) {
                    const auto result = http.Post(wire::path::kEndpoint, body, "text/xml");
                    if (!result)
                        return; // the site no longer accepts connections
                    if (result->status == 200 && wellFormed(result->body))
                        ++answered;
                    else
                        ++broken;
                }
            }));
        }
        // A request under way: half its body sent before the signal, the rest after.
        std::promise<void> halfSent;
        std::promise<void> goOn;
        auto sendRest = goOn.get_future().share();
        auto underWay = std::async(std::launch::async, [&] {
            auto http = site.http();
            // The content provider knows the length. Its first call sends half the envelope and
            // sets halfSent; the next waits for goOn and then sends from offset to the end.
            return http.Post(
                wire::path::kEndpoint, kPoll.size(),
                [&, sentHalf = false](std::size_t offset, std::size_t, httplib::DataSink& sink) mutable {
                    if (!sentHalf) {
                        sentHalf = true;
                        sink.write(kPoll.data(), kPoll.size() / 2);
                        halfSent.set_value();
                        return true;
                    }
                    sendRest.wait();
                    sink.write(kPoll.data() + offset, kPoll.size() - offset);
                    return true;
                },
                "text/xml");
        });
        // Order: half sent, 300 ms, SIGTERM, 100 ms, rest sent; the site must still answer this
        // request after the signal.
        halfSent.get_future().wait();
        std::this_thread::sleep_for(300ms);
        site.send(SIGTERM);
        std::this_thread::sleep_for(100ms);
        goOn.set_value();

        QVERIFY(site.stoppedCleanly());
        // done is set only after the site has exited, so the load keeps coming through the stop,
        // and each loop ends once its connection fails.
        done = true;
        for (auto& client : load)
            client.wait();
        const auto result = underWay.get();
        // The split request must get a 200 with well-formed XML.
        QVERIFY(result);
        QCOMPARE(result->status, 200);
        QVERIFY(wellFormed(result->body));
        QVERIFY(answered > 0);
        QCOMPARE(broken.load(), 0);
        QVERIFY(!walLeft(site.database()));
    }

    // Connections that never finish their request, or never start one, do not hold the stop up.
    void stopsWhileSlowSendersHoldConnections()
    {
        QTemporaryDir folder;
        SiteProcess site(folder.path());
        QVERIFY(site.start());
        std::vector<std::unique_ptr<sitetest::RawConnection>> held;
        // Forty connections alternate between a request cut off inside a header name and no bytes
        // at all; all are held open across the signal.
        for (int i = 0; i < 40; ++i) {
            const std::string started =
                std::string("POST ") + wire::path::kEndpoint + " HTTP/1.1\r\nContent-Le";
            held.push_back(site.connectAndSend(i % 2 == 0 ? started : std::string()));
            QVERIFY(held.back() != nullptr);
        }
        // A pause before SIGTERM, so the connections are in place when it comes.
        std::this_thread::sleep_for(200ms);
        site.send(SIGTERM);
        QVERIFY(site.stoppedCleanly());
    }
};

QTEST_GUILESS_MAIN(StopSignalsTest)
#include "stop_signals_test.moc"
