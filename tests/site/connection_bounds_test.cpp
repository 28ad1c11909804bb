#include "tests/site/raw_connection.h"
#include "wire/site_paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using sitetest::RawConnection;

namespace {

// The descriptors the site may open: its connection bound comes from this.
constexpr rlim_t kDescriptors = 256;

const QByteArray kPoll = "<?xml version=\"1.0\"?><e:Envelope "
                         "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
                         "<n:getmsg2 xmlns:n=\"u\"><oldCount>0</oldCount></n:getmsg2></e:Body></e:Envelope>";

QByteArray pollRequest()
{
    return QByteArray("POST ") + wire::path::kEndpoint +
           " HTTP/1.1\r\nHost: site\r\nContent-Length: " + QByteArray::number(kPoll.size()) + "\r\n\r\n" +
           kPoll;
}

// kestrava-site as a process that may open few descriptors, over a folder of its own.
class SiteProcess final {
public:
    SiteProcess(const QString& folder, const QStringList& options)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setChildProcessModifier([] {
            const rlimit limit{kDescriptors, kDescriptors};
            setrlimit(RLIMIT_NOFILE, &limit);
        });
        process_.start(QStringLiteral(KESTRAVA_SITE),
                       QStringList{u"--quiet"_s, u"--listen"_s, u"127.0.0.1:0"_s, u"--db"_s,
                                   folder + u"/site.db"_s, u"--data"_s, folder + u"/data"_s} +
                           options);
        static const QRegularExpression listening(u"listening on http://127\\.0\\.0\\.1:(\\d+)/"_s);
        QByteArray out;
        while (port_ == 0 && process_.waitForReadyRead(10000)) {
            out += process_.readAllStandardOutput();
            if (const auto match = listening.match(QString::fromUtf8(out)); match.hasMatch())
                port_ = match.captured(1).toInt();
        }
    }
    ~SiteProcess()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    Q_DISABLE_COPY_MOVE(SiteProcess)

    int port() const { return port_; }

private:
    QProcess process_;
    int port_ = 0;
};

} // namespace

// The bounds on connections, met by a site whose descriptors are few: what it refuses or sends
// never takes the place of another client's connection or of a file it serves.
class ConnectionBoundsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every download holds its archive open while it is written to a client that reads slowly:
    // with as many downloads as connections, each still finds a descriptor for its file.
    void archivesWhileEveryConnectionDownloads()
    {
        QTemporaryDir folder;
        QVERIFY(QDir().mkpath(folder.filePath(u"data"_s)));
        const QString archiveName = QString::fromLatin1(wire::path::kClientArchivePrefix).mid(1) + u"9.9"_s +
                                    QString::fromLatin1(wire::path::kClientArchiveSuffix);
        QFile archive(folder.filePath(u"data/"_s + archiveName));
        QVERIFY(archive.open(QIODevice::WriteOnly));
        archive.write(QByteArray(8 * 1024 * 1024, 'r'));
        archive.close();
        SiteProcess site(folder.path(), {});
        QVERIFY(site.port() != 0);

        const QByteArray download = "GET /" + archiveName.toLatin1() + " HTTP/1.1\r\nHost: site\r\n\r\n";
        std::vector<std::unique_ptr<RawConnection>> downloads;
        for (rlim_t i = 0; i < kDescriptors; ++i) {
            downloads.push_back(std::make_unique<RawConnection>(site.port()));
            QVERIFY(downloads.back()->connected());
            downloads.back()->send(download);
        }
        int found = 0;
        int notFound = 0;
        for (const auto& connection : downloads) {
            connection->readSome(4096); // the head, and no more: the file stays open
            if (connection->unread() == 0 && connection->readable(500ms))
                connection->readSome(4096);
        }
        for (const auto& connection : downloads) {
            const auto reply = connection->readHead(100ms);
            found += reply && reply->status == 200 ? 1 : 0;
            notFound += reply && reply->status == 404 ? 1 : 0;
        }
        QVERIFY2(found > 0, "no download started");
        QCOMPARE(notFound, 0);
    }

    // Connections refused for their address (past its bound) are answered 503 apart from the
    // table of open connections: however many one address opens, a follower at another address
    // is still served.
    void refusedConnectionsLeaveRoom()
    {
        QTemporaryDir folder;
        SiteProcess site(folder.path(), {u"--connections-per-address"_s, u"4"_s});
        QVERIFY(site.port() != 0);
        std::vector<std::unique_ptr<RawConnection>> attacker;
        for (rlim_t i = 0; i < kDescriptors; ++i) {
            attacker.push_back(std::make_unique<RawConnection>(site.port()));
            attacker.back()->send(pollRequest().left(40)); // held open, the rest never sent
        }
        std::this_thread::sleep_for(200ms);
        int answered = 0;
        for (int i = 0; i < 32; ++i) {
            RawConnection follower(site.port(), "127.0.0.2");
            QVERIFY(follower.connected());
            follower.send(pollRequest());
            const auto reply = follower.readReply(2000ms);
            answered += reply && reply->status == 200 ? 1 : 0;
        }
        QCOMPARE(answered, 32);
    }
};

QTEST_GUILESS_MAIN(ConnectionBoundsTest)
#include "connection_bounds_test.moc"
