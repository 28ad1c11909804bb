#include "service/http_transport.h"
#include "service/libraries.h"
#include "service/service_proxy.h"
#include "tests/support/scripted_soap_host.h"
#include "tests/support/stalled_resolver.h"
#include "tests/support/test_data.h"

#include <QElapsedTimer>
#include <QTest>

#include <functional>
#include <memory>
#include <thread>

using namespace service;
using namespace soap;
using namespace Qt::StringLiterals;

// Runs with the stall_resolver library preloaded: a lookup of testsupport::kStalledHost never
// answers. Whatever is waiting for it, a cancelled call and the objects that made it must go at
// once, since the window waits for its workers when it closes.
namespace {

const QString kService = u"ZedovArodivaservice"_s;
const QString kPort = u"ZedovArodivaPort"_s;
constexpr qint64 kPromptMs = 1000;

QString stalledUrl(const QString& path)
{
    return u"http://"_s + QString::fromUtf8(testsupport::kStalledHost) + u":8086"_s + path;
}

// Waits until more than `before` lookups of the stalled host are asleep.
bool waitForStalledLookup(int before)
{
    QElapsedTimer timer;
    timer.start();
    while (testsupport::stalledLookups() <= before) {
        if (timer.elapsed() > 5000)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What ending a call under a stalled lookup cost.
struct Timing {
    ErrorKind kind = ErrorKind::Abort;
    qint64 returnMs = -1;  // from the cancel (or the end of the connect bound) to the call's return
    qint64 destroyMs = -1; // destroying the object that made the call
    bool sawStall = false;
};

} // namespace

class StalledResolverTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        initLibraries();
        if (testsupport::stalledLookups() < 0)
            QFAIL("run this suite with the stall_resolver library in LD_PRELOAD");
    }

    void cancelledCallEndsAtOnce_data()
    {
        QTest::addColumn<bool>("stallTheDescription");
        QTest::newRow("description GET") << true;
        QTest::newRow("POST to the endpoint") << false;
    }

    // A proxy call cancelled while its host name is being resolved.
    void cancelledCallEndsAtOnce()
    {
        QFETCH(bool, stallTheDescription);
        testsupport::ScriptedSoapHost site;
        site.setDescription(testsupport::serviceDescription(stalledUrl(u"/soap"_s)));
        const QString descriptionUrl = stallTheDescription
                                           ? stalledUrl(QString::fromUtf8(wire::path::kDescription))
                                           : site.descriptionUrl();

        Timing timing;
        const int before = testsupport::stalledLookups();
        auto cancel = makeCancelFlag();
        QElapsedTimer sinceCancel;
        std::thread canceller([&] {
            timing.sawStall = waitForStalledLookup(before);
            sinceCancel.start();
            cancel->store(true);
        });
        auto proxy = std::make_unique<ServiceProxy>(descriptionUrl, kService, kPort, cancel);
        try {
            QString zrkey;
            std::int32_t retcount = 0;
            proxy->getmsg2(0, zrkey, retcount);
        } catch (const ServiceError& error) {
            timing.kind = error.kind();
        }
        canceller.join();
        timing.returnMs = sinceCancel.elapsed();
        QElapsedTimer destroying;
        destroying.start();
        proxy.reset();
        timing.destroyMs = destroying.elapsed();

        qInfo("cancel to return %lld ms, proxy destroyed in %lld ms", timing.returnMs, timing.destroyMs);
        QVERIFY(timing.sawStall);
        QCOMPARE(timing.kind, ErrorKind::Abort);
        QVERIFY2(timing.returnMs < kPromptMs, qPrintable(QString::number(timing.returnMs)));
        QVERIFY2(timing.destroyMs < kPromptMs, qPrintable(QString::number(timing.destroyMs)));
    }

    // A lookup that outlasts the connect bound fails the call at that bound, not when the lookup ends.
    void connectBoundEndsAStalledLookup()
    {
        constexpr long kBoundMs = 300;
        auto transport = std::make_unique<HttpTransport>();
        HttpTransport::Limits limits;
        limits.connectTimeout = std::chrono::milliseconds(kBoundMs);
        transport->setLimits(limits);
        QElapsedTimer timer;
        timer.start();
        QVERIFY_THROWS_EXCEPTION(ServiceTransportError, transport->get(stalledUrl(u"/wsdl"_s)));
        const qint64 callMs = timer.elapsed();
        timer.restart();
        transport.reset();
        const qint64 destroyMs = timer.elapsed();
        qInfo("call failed after %lld ms, transport destroyed in %lld ms", callMs, destroyMs);
        QVERIFY2(callMs < kBoundMs + kPromptMs, qPrintable(QString::number(callMs)));
        QVERIFY2(destroyMs < kPromptMs, qPrintable(QString::number(destroyMs)));
    }
};

QTEST_GUILESS_MAIN(StalledResolverTest)
#include "stalled_resolver_test.moc"
