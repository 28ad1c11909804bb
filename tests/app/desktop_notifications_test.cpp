#include "app/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString kService = u"org.freedesktop.Notifications"_s;
const QString kPath = u"/org/freedesktop/Notifications"_s;

// A notification server on a private bus that records each Notify and answers when told to, so a
// test decides when the client learns a notification's id.
class NotificationServer final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        uint replacesId;
        QString summary;
        QDBusMessage message; // to answer later
    };

    explicit NotificationServer(QDBusConnection bus)
        : bus_(std::move(bus))
    {}

    QList<Call> calls;

    void answer(int call, uint id) { bus_.send(calls[call].message.createReply(QVariant::fromValue(id))); }

    void close(uint id)
    {
        auto signal = QDBusMessage::createSignal(kPath, kService, u"NotificationClosed"_s);
        signal << id << uint(1);
        bus_.send(signal);
    }

public Q_SLOTS:
    uint Notify(const QString& /*appName*/, uint replacesId, const QString& /*icon*/, const QString& summary,
                const QString& /*body*/, const QStringList& /*actions*/, const QVariantMap& /*hints*/,
                int /*timeout*/)
    {
        setDelayedReply(true);
        calls.append({replacesId, summary, message()});
        Q_EMIT called();
        return 0;
    }

Q_SIGNALS:
    void called();

private:
    QDBusConnection bus_;
};

} // namespace

class DesktopNotificationsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void aNewNotificationReplacesTheOneShown();
    void onlyTheNewestWaitsForTheShownOnesId();
    void aFailedCallIsForgotten();

private:
    void show(const QString& title)
    {
        notifications_->show(title, u"text"_s, QSystemTrayIcon::Information, 10s);
    }
    // Waits for the server's call number `index` (from 0).
    bool waitForCall(int index);

    QProcess daemon_;
    QString address_;
    int round_ = 0;
    std::unique_ptr<QDBusConnection> serverBus_;
    std::unique_ptr<QDBusConnection> clientBus_;
    std::unique_ptr<NotificationServer> server_;
    std::unique_ptr<DesktopNotifications> notifications_;
};

void DesktopNotificationsTest::initTestCase()
{
    daemon_.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    QVERIFY2(daemon_.waitForStarted(5000), "dbus-daemon did not start; scripts/install-deps installs it");
    QTRY_VERIFY_WITH_TIMEOUT(daemon_.canReadLine(), 5000);
    address_ = QString::fromUtf8(daemon_.readLine().trimmed());
}

void DesktopNotificationsTest::cleanupTestCase()
{
    daemon_.kill();
    daemon_.waitForFinished();
}

void DesktopNotificationsTest::init()
{
    // Each test has connections of its own: a name is connected once per process.
    ++round_;
    serverBus_ =
        std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, u"server%1"_s.arg(round_)));
    clientBus_ =
        std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, u"client%1"_s.arg(round_)));
    QVERIFY(serverBus_->isConnected() && clientBus_->isConnected());
    server_ = std::make_unique<NotificationServer>(*serverBus_);
    QVERIFY(serverBus_->registerObject(kPath, server_.get(), QDBusConnection::ExportAllSlots));
    QVERIFY(serverBus_->registerService(kService));
    notifications_ = std::make_unique<DesktopNotifications>(*clientBus_);
}

void DesktopNotificationsTest::cleanup()
{
    notifications_.reset();
    serverBus_->unregisterService(kService);
    serverBus_->unregisterObject(kPath);
    server_.reset();
    QDBusConnection::disconnectFromBus(u"server%1"_s.arg(round_));
    QDBusConnection::disconnectFromBus(u"client%1"_s.arg(round_));
}

bool DesktopNotificationsTest::waitForCall(int index)
{
    return QTest::qWaitFor([&] { return server_->calls.size() > index; }, 5000);
}

void DesktopNotificationsTest::aNewNotificationReplacesTheOneShown()
{
    show(u"greeting"_s);
    QVERIFY(waitForCall(0));
    QCOMPARE(server_->calls[0].replacesId, 0u);
    server_->answer(0, 7);

    QTest::qWait(100); // the answer arrives
    show(u"alert"_s);
    QVERIFY(waitForCall(1));
    QCOMPARE(server_->calls[1].replacesId, 7u);
    server_->answer(1, 7);

    // Once the server has closed it, the next one is a new notification.
    QTest::qWait(100);
    server_->close(7);
    QTest::qWait(100);
    show(u"later"_s);
    QVERIFY(waitForCall(2));
    QCOMPARE(server_->calls[2].replacesId, 0u);
}

void DesktopNotificationsTest::onlyTheNewestWaitsForTheShownOnesId()
{
    show(u"first"_s);
    QVERIFY(waitForCall(0));
    show(u"second"_s); // both asked for before the server has given the first its id
    show(u"third"_s);
    QTest::qWait(200);
    QCOMPARE(server_->calls.size(), 1); // none sent with an id that is not known yet

    server_->answer(0, 3);
    QVERIFY(waitForCall(1));
    QCOMPARE(server_->calls[1].summary, u"third"_s);
    QCOMPARE(server_->calls[1].replacesId, 3u);
    QTest::qWait(200);
    QCOMPARE(server_->calls.size(), 2);
}

void DesktopNotificationsTest::aFailedCallIsForgotten()
{
    show(u"first"_s);
    QVERIFY(waitForCall(0));
    server_->answer(0, 4);
    QTest::qWait(100);
    show(u"refused"_s);
    QVERIFY(waitForCall(1));
    serverBus_->send(server_->calls[1].message.createErrorReply(QDBusError::Failed, u"no"_s));
    QTest::qWait(100);
    // The server refused the replacement: what it still shows is not known, so the next is new.
    show(u"after"_s);
    QVERIFY(waitForCall(2));
    QCOMPARE(server_->calls[2].replacesId, 0u);
}

QTEST_MAIN(DesktopNotificationsTest)
#include "desktop_notifications_test.moc"
