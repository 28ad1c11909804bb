#include "site/postgres_storage.h"
#include "site/site_state.h"
#include "tests/support/postgres_connection.h"
#include "tests/support/postgres_test_database.h"

#include <QTest>

#include <chrono>
#include <future>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::connectPostgres;
using testsupport::PostgresTestDatabase;
using testsupport::queryPostgres;

// The polls of an instance that shares a PostgreSQL database with others, on a real database.
class SharedBoardTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A poll with a count above what the instance holds reads the database before it answers. While
    // that read waits on the database, the polls of the followers who have seen everything are
    // still answered at once from memory: a slow or lost database never holds them.
    void usualPollsDoNotWaitForACatchUp()
    {
        const PostgresTestDatabase database;
        site::PostgresStorage storage(database.uri().toStdString(), {});
        site::SiteState state(storage, site::systemClock());
        const site::TradeRecord trade{QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s),
                                      u"600000"_s,
                                      u"示例股份"_s,
                                      u"买入"_s,
                                      u"1000"_s,
                                      u"1000"_s,
                                      u"10.50"_s,
                                      u"10500.00"_s,
                                      u"上海A股"_s};
        QVERIFY(state.publishAs(u"alice"_s, trade).published);
        QCOMPARE(state.alertsAfter(1).total, 1);

        // Another session holds the alerts so that every read of them waits.
        const auto blocker = connectPostgres(database.uri());
        queryPostgres(blocker.get(), u"BEGIN; LOCK TABLE alerts IN ACCESS EXCLUSIVE MODE"_s);
        auto catchingUp = std::async(std::launch::async, [&state] { return state.alertsAfter(50).total; });
        const auto observer = connectPostgres(database.uri());
        const auto readsWaiting = [&observer] {
            return queryPostgres(observer.get(), u"SELECT count(*) FROM pg_stat_activity WHERE datname ="
                                                 " current_database() AND wait_event_type = 'Lock'"_s)
                .value(0)
                .value(0)
                .toInt();
        };
        QTRY_VERIFY_WITH_TIMEOUT(readsWaiting() >= 1, 3000);

        auto usual = std::async(std::launch::async, [&state] { return state.alertsAfter(1).total; });
        const bool answeredAtOnce = usual.wait_for(1s) == std::future_status::ready;
        queryPostgres(blocker.get(), u"ROLLBACK"_s);
        QVERIFY2(answeredAtOnce, "a poll with the instance's own count waited for a catch-up's read");
        QCOMPARE(usual.get(), 1);
        QCOMPARE(catchingUp.get(), 1);
    }
};

QTEST_GUILESS_MAIN(SharedBoardTest)
#include "shared_board_test.moc"
