#include "app/instance_channel.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Leaves a socket file at `path` with nobody listening on it, as a copy that crashed does.
bool leaveStaleSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto encoded = QFile::encodeName(path);
    std::strncpy(address.sun_path, encoded.constData(), sizeof(address.sun_path) - 1);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound && QFile::exists(path);
}

// Asks on another thread, as a second process would, while this thread's event loop serves.
std::future<bool> askInBackground(const QString& path, std::chrono::milliseconds timeout)
{
    return std::async(std::launch::async, [path, timeout] { return askRunningCopyToRestore(path, timeout); });
}

// Sends `bytes` as a caller and says whether the listener answered anything before hanging up.
QByteArray answerTo(const QString& path, const QByteArray& bytes)
{
    QLocalSocket caller;
    caller.connectToServer(path);
    if (!caller.waitForConnected(2000))
        return "(not connected)";
    caller.write(bytes);
    caller.flush();
    QByteArray answer;
    while (caller.state() != QLocalSocket::UnconnectedState && caller.waitForReadyRead(3000))
        answer += caller.readAll();
    return answer + caller.readAll();
}

} // namespace

class TestInstanceChannel final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void socketPathFollowsTheLock_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<QString>("socket");
        QTest::newRow("lock file") << u"/run/user/1000/kestrava.example.lock"_s
                                   << u"/run/user/1000/kestrava.example.socket"_s;
        QTest::newRow("no .lock suffix") << u"/tmp/k/name"_s << u"/tmp/k/name.socket"_s;
    }
    void socketPathFollowsTheLock()
    {
        QFETCH(QString, lock);
        QFETCH(QString, socket);
        QCOMPARE(socketBesideLock(lock), socket);
    }

    // A restore request is answered after the handlers have run, with a fresh path or one that a
    // crashed copy left behind.
    void restoreIsAnsweredAfterItIsDone_data()
    {
        QTest::addColumn<bool>("staleFile");
        QTest::newRow("fresh path") << false;
        QTest::newRow("stale socket file") << true;
    }
    void restoreIsAnsweredAfterItIsDone()
    {
        QFETCH(bool, staleFile);
        QTemporaryDir folder;
        const auto path = folder.filePath(u"kestrava.example.socket"_s);
        if (staleFile)
            QVERIFY(leaveStaleSocket(path));
        InstanceListener listener(path);
        QVERIFY(listener.listening());
        QSignalSpy restores(&listener, &InstanceListener::restoreRequested);
        for (int round = 1; round <= 2; ++round) { // the listener goes on after a call
            auto asked = askInBackground(path, 5s);
            QTRY_VERIFY(asked.wait_for(0s) == std::future_status::ready);
            QVERIFY(asked.get());
            QCOMPARE(restores.size(), round);
        }
    }

    // Anything but one restore line is dropped unanswered and restores nothing.
    void otherRequestsAreDropped_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("another word") << QByteArray("quit\n");
        QTest::newRow("restore with more") << QByteArray("restore now\n");
        QTest::newRow("endless line") << QByteArray(InstanceListener::kRequestLimit * 4, 'r');
    }
    void otherRequestsAreDropped()
    {
        QFETCH(QByteArray, request);
        QTemporaryDir folder;
        const auto path = folder.filePath(u"k.socket"_s);
        InstanceListener listener(path);
        QSignalSpy restores(&listener, &InstanceListener::restoreRequested);
        auto asked = std::async(std::launch::async, [&] { return answerTo(path, request); });
        QTRY_VERIFY(asked.wait_for(0s) == std::future_status::ready);
        QCOMPARE(asked.get(), QByteArray());
        QCOMPARE(restores.size(), 0);
    }

    // A later start that gets no answer says why and goes on, within its time.
    void noAnswer_data()
    {
        QTest::addColumn<bool>("silentListener");
        QTest::newRow("nobody listens") << false;
        QTest::newRow("listener never answers") << true;
    }
    void noAnswer()
    {
        QFETCH(bool, silentListener);
        QTemporaryDir folder;
        const auto path = folder.filePath(u"k.socket"_s);
        QLocalServer silent;
        if (silentListener)
            QVERIFY(silent.listen(path));
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(u"^Kestrava could not ask the running copy to show its window \\("_s +
                               QRegularExpression::escape(path) + u"\\): .+"_s));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!askRunningCopyToRestore(path, 500ms));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }

    // A path no socket can have (too long for a socket address) leaves the copy without a listener
    // and says why.
    void unusablePathSaysWhy()
    {
        QTemporaryDir folder;
        const auto path = folder.filePath(QString(200, u'x') + u".socket"_s);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^Kestrava cannot listen for later starts on .+: .+"_s));
        const InstanceListener listener(path);
        QVERIFY(!listener.listening());
    }
};

QTEST_GUILESS_MAIN(TestInstanceChannel)
#include "instance_channel_test.moc"
