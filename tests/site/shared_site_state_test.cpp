// Two instances of the site's state on one PostgreSQL database, as two kestrava-site processes
// behind a balancer hold it: a follower whose polls land on either never misses an alert, never
// gets one twice, and is never told a count below its own.
#include "site/postgres_storage.h"
#include "site/site_state.h"
#include "tests/site/running_site.h"
#include "tests/support/postgres_connection.h"
#include "tests/support/postgres_test_database.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// One instance: its own storage (connections, listener) and state over the shared database.
struct Instance {
    explicit Instance(const QString& uri)
        : storage(uri.toStdString(), {})
        , state(
              storage, [] { return sitetest::defaultNow(); }, sitetest::quickChecks())
    {}
    site::PostgresStorage storage;
    site::SiteState state;
};

site::TradeRecord tradeNumbered(int n)
{
    auto trade = sitetest::trade(u"2026-12-09 09:31:00"_s);
    trade.quantity = QString::number(100 * n);
    return trade;
}

QString alertOf(const site::TradeRecord& trade) { return trade.time + u'|' + site::alertMessage(trade); }

} // namespace

class SharedSiteStateTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A publish on one instance reaches the other's polls through the change notice, within a
    // second, and in the order of the numbers.
    void publishReachesTheOtherInstance()
    {
        testsupport::PostgresTestDatabase database;
        Instance a(database.uri());
        Instance b(database.uri());
        QElapsedTimer timer;
        for (int n = 1; n <= 3; ++n) {
            auto& publisher = n % 2 == 1 ? a : b;
            auto& other = n % 2 == 1 ? b : a;
            QVERIFY(publisher.state.publishAs(u"alice"_s, tradeNumbered(n)).published);
            timer.start();
            // A poll at the count before the publish; the instance catches up by itself.
            while (other.state.alertsAfter(n - 1).total < n && timer.elapsed() < 1000)
                QThread::msleep(5);
            const auto slice = other.state.alertsAfter(n - 1);
            QCOMPARE(slice.total, n);
            QCOMPARE(QString::fromStdString(slice.text), alertOf(tradeNumbered(n)));
        }
    }

    // An instance that has not heard of alerts yet (here: written without a notice) is not fooled
    // by a follower who saw them on another instance: it reads them before answering.
    void countAboveWhatTheInstanceHolds_data()
    {
        QTest::addColumn<int>("oldCount");
        QTest::addColumn<int>("total");
        QTest::addColumn<QStringList>("lines");
        const QStringList all{u"l1"_s, u"l2"_s, u"l3"_s};
        // From memory: nothing new yet; the notice (or the periodic check) brings the rest later.
        QTest::newRow("follower at the instance's count") << 1 << 1 << QStringList{};
        QTest::newRow("follower saw more elsewhere") << 2 << 3 << all.mid(2);
        QTest::newRow("follower saw all elsewhere") << 3 << 3 << QStringList{};
        QTest::newRow("follower counted on an earlier day") << 9 << 3 << all;
    }
    void countAboveWhatTheInstanceHolds()
    {
        QFETCH(int, oldCount);
        QFETCH(int, total);
        QFETCH(QStringList, lines);
        testsupport::PostgresTestDatabase database;
        Instance b(database.uri());
        QVERIFY(b.state.publishAs(u"alice"_s, tradeNumbered(1)).published);
        const QString first = alertOf(tradeNumbered(1));
        // Two alerts committed by "another instance" whose notice never came.
        const auto raw = testsupport::connectPostgres(database.uri());
        testsupport::queryPostgres(raw.get(), u"UPDATE alert_days SET count = 3;"
                                              "INSERT INTO alerts (day, number, line) VALUES"
                                              " ('2026-12-09', 2, 'l2'), ('2026-12-09', 3, 'l3')"_s);
        QStringList expected = lines;
        if (!expected.isEmpty() && expected.first() == u"l1"_s)
            expected.first() = first;
        const auto slice = b.state.alertsAfter(oldCount);
        QCOMPARE(slice.total, total);
        QCOMPARE(QString::fromStdString(slice.text), expected.join(u'\n'));
    }

    // Publishes racing on two instances: every instance ends up with the same alerts in the same
    // order, each once, as a follower polling both at random would see them.
    void racingPublishesAgree()
    {
        testsupport::PostgresTestDatabase database;
        Instance a(database.uri());
        Instance b(database.uri());
        constexpr int kEach = 20;
        std::atomic<int> failures = 0;
        std::vector<std::thread> publishers;
        for (int t = 0; t < 4; ++t) {
            publishers.emplace_back([&, t] {
                auto& instance = t % 2 == 0 ? a : b;
                for (int i = 0; i < kEach; ++i) {
                    if (!instance.state.publishAs(u"alice"_s, tradeNumbered(1000 * t + i)).published)
                        ++failures;
                }
            });
        }
        // A follower meanwhile, alternating instances, keeping the count it is told.
        QStringList seen;
        int count = 0;
        for (int poll = 0; poll < 2000 && count < 4 * kEach; ++poll) {
            const auto slice = (poll % 2 == 0 ? a : b).state.alertsAfter(count);
            QVERIFY2(slice.total >= count, "told a count below its own");
            if (slice.total > count)
                seen += QString::fromStdString(slice.text).split(u'\n');
            count = slice.total;
            QThread::msleep(1);
        }
        for (auto& thread : publishers)
            thread.join();
        QCOMPARE(failures.load(), 0);
        QElapsedTimer timer;
        timer.start();
        while ((a.state.alertsAfter(0).total < 4 * kEach || b.state.alertsAfter(0).total < 4 * kEach) &&
               timer.elapsed() < 2000)
            QThread::msleep(10);
        const auto onA = QString::fromStdString(a.state.alertsAfter(0).text).split(u'\n');
        const auto onB = QString::fromStdString(b.state.alertsAfter(0).text).split(u'\n');
        QCOMPARE(onA.size(), 4 * kEach);
        QCOMPARE(onB, onA);
        QCOMPARE(onA, a.storage.alertsAfter(u"2026-12-09"_s, 0));
        QCOMPARE(seen, onA.mid(0, seen.size()));
    }

    // The texts: a change on one instance is served by the other within a second.
    void textsFollow()
    {
        testsupport::PostgresTestDatabase database;
        Instance a(database.uri());
        Instance b(database.uri());
        a.state.setText(u"version.txt"_s, u" 1.9\n"_s);
        QElapsedTimer timer;
        timer.start();
        while (b.state.servedText(u"version.txt"_s) != QByteArray("1.9") && timer.elapsed() < 1000)
            QThread::msleep(5);
        QCOMPARE(b.state.servedText(u"version.txt"_s), QByteArray("1.9"));
    }
};

QTEST_GUILESS_MAIN(SharedSiteStateTest)
#include "shared_site_state_test.moc"
