#include "app/main_window.h"
#include "feed/alert_poller.h"
#include "feed/history_loader.h"
#include "service/libraries.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/stalled_resolver.h"

#include <QElapsedTimer>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Runs with the stall_resolver library preloaded: the window's service host is a name that never
// resolves, so each of its three workers is stuck in a lookup when the window closes.
class TestStalledWindow final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        service::initLibraries();
        if (testsupport::stalledLookups() < 0)
            QFAIL("run this suite with the stall_resolver library in LD_PRELOAD");
    }

    void closingAndDestroyingDoNotWaitForTheLookups()
    {
        const int before = testsupport::stalledLookups();
        MainWindowFixture f(QString::fromUtf8(testsupport::kStalledHost) + u":8086"_s, false,
                            FeedTiming{.firstAlertTick = 10ms, .alertPoll = 5s, .connectionProbe = 10ms});
        f.show();
        f.trigger(u"N4"_s); // the history load
        // The alert poll, the history load and the connection probe are all resolving.
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::stalledLookups() >= before + 3, 5000);
        QVERIFY(f.form->alertPoller().running());
        QVERIFY(f.form->historyLoader().running());

        f.boxes.answers = {true};
        QElapsedTimer timer;
        timer.start();
        QVERIFY(f.form->close());
        const qint64 closeMs = timer.elapsed();

        f.balloons.reset();
        timer.restart();
        f.form.reset();
        const qint64 destroyMs = timer.elapsed();

        qInfo("window closed in %lld ms, destroyed in %lld ms", closeMs, destroyMs);
        QVERIFY2(closeMs < 1000, qPrintable(QString::number(closeMs)));
        QVERIFY2(destroyMs < 1000, qPrintable(QString::number(destroyMs)));
    }
};

QTEST_MAIN(TestStalledWindow)
#include "stalled_window_test.moc"
