/*
 * Runs the site through RunningSite and talks to it only through service::ServiceProxy, the
 * client's library. Helpers build a fresh proxy for each call: poll sends getmsg2 with a client
 * count and returns the alert text and new count, and history sends getmsg. publish instead
 * records trades through the site's state, without going over the wire. The tests cover the count
 * rule of alert polling, the day boundary through the site's settable clock, alerts kept across a
 * restart, the history window, publisher checks and field faults, and concurrent pollers.
 */
#include "service/service_proxy.h"
#include "tests/site/running_site.h"
#include "wire/service_contract.h"
#include "wire/site_paths.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using sitetest::RunningSite;

namespace {

struct Poll {
    QString text;
    // Starts at a value no reply is expected to give, so a reply that never sets it fails the
    // comparisons.
    std::int32_t retcount = -99;
};

Poll poll(const RunningSite& site, std::int32_t oldCount)
{
    service::ServiceProxy proxy(site.descriptionUrl(), QString::fromLatin1(wire::kServiceName),
                                QString::fromLatin1(wire::kPortName));
    QString zrkey;
    Poll result;
    // zrkey is passed empty, and the site's count reaches result.retcount through the reference
    // argument.
    result.text = proxy.getmsg2(oldCount, zrkey, result.retcount);
    return result;
}

QString history(const RunningSite& site)
{
    service::ServiceProxy proxy(site.descriptionUrl(), QString::fromLatin1(wire::kServiceName),
                                QString::fromLatin1(wire::kPortName));
    QString zrkey;
    return proxy.getmsg(zrkey);
}

// A consolemsg report with fixed trade fields where only the credentials vary; the field order
// after the credentials matches the fields array in refusedTrades.
service::TradeReport report(const QString& user, const QString& password)
{
    return {user,          password,      u"2026-12-09 09:31:00"_s,
            u"600000"_s,   u"示例股份"_s, u"买入"_s,
            u"1000"_s,     u"1000"_s,     u"10.50"_s,
            u"10500.00"_s, u"上海A股"_s};
}

// The alert line the site publishes for the i-th test trade.
QString alertLine(int i)
{
    // The minute is i padded to two digits with '0', so i = 3 gives "03", the same times publish
    // uses.
    return u"2026-12-09 09:%1:00|买入 600000 示例股份 1000股 均价10.50"_s.arg(i, 2, 10, QChar(u'0'));
}

// Publishes count trades as trader, with minutes first to first + count - 1. On failure QVERIFY2
// only returns from this helper, and the calling test goes on.
void publish(RunningSite& site, int count, int first = 1)
{
    for (int i = first; i < first + count; ++i) {
        const auto outcome = site.state().publishAs(
            u"trader"_s, sitetest::trade(u"2026-12-09 09:%1:00"_s.arg(i, 2, 10, QChar(u'0'))));
        QVERIFY2(outcome.published, qPrintable(outcome.problem));
    }
}

// The expected reply text for alerts first to last, joined by line feeds with none after the last.
QString lines(int first, int last)
{
    QStringList out;
    for (int i = first; i <= last; ++i)
        out.append(alertLine(i));
    return out.join(u'\n');
}

} // namespace

// The site driven through the client's own service library, as the client's workers drive it.
class SiteServiceTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void testLinkAnswers()
    {
        RunningSite site;
        service::ServiceProxy proxy(site.descriptionUrl(), QString::fromLatin1(wire::kServiceName),
                                    QString::fromLatin1(wire::kPortName));
        QCOMPARE(proxy.testLink(), u"ok"_s);
    }

    void alertCount_data()
    {
        // With 3 published, oldCount 2 returns only the third; oldCount 3 returns nothing; a count
        // past the total (5) or a negative one returns all three. retcount is the day's total in
        // every row.
        QTest::addColumn<int>("published");
        QTest::addColumn<int>("oldCount");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("retcount");
        QTest::newRow("nothing yet") << 0 << 0 << QString() << 0;
        QTest::newRow("first poll gets all") << 3 << 0 << lines(1, 3) << 3;
        QTest::newRow("only the new ones") << 3 << 2 << lines(3, 3) << 3;
        QTest::newRow("up to date") << 3 << 3 << QString() << 3;
        QTest::newRow("client ahead gets all") << 3 << 5 << lines(1, 3) << 3;
        QTest::newRow("negative count gets all") << 3 << -1 << lines(1, 3) << 3;
        QTest::newRow("client ahead of an empty day") << 0 << 7 << QString() << 0;
    }

    void alertCount()
    {
        QFETCH(int, published);
        QFETCH(int, oldCount);
        QFETCH(QString, text);
        QFETCH(int, retcount);
        RunningSite site;
        publish(site, published);
        const Poll result = poll(site, oldCount);
        QCOMPARE(result.text, text);
        QCOMPARE(result.retcount, retcount);
    }

    // A new day starts without alerts; the client's count from the day before is ahead, so it
    // receives every alert of the new day once there are some, and its count starts again.
    void dailyReset()
    {
        RunningSite site;
        publish(site, 3);
        QCOMPARE(poll(site, 0).retcount, 3);
        // The site clock moves one day on; a poll with yesterday's count 3 gets no text and count
        // 0.
        site.clock().set(sitetest::defaultNow().addDays(1));
        const Poll empty = poll(site, 3);
        QCOMPARE(empty.text, QString());
        QCOMPARE(empty.retcount, 0);
        const auto outcome = site.state().publishAs(u"trader"_s, sitetest::trade(u"2026-12-10 09:45:00"_s));
        QVERIFY(outcome.published);
        // Count 3 is now ahead of the day's single alert, so the client gets that alert and its
        // count becomes 1.
        const Poll next = poll(site, 3);
        QCOMPARE(next.text, u"2026-12-10 09:45:00|买入 600000 示例股份 1000股 均价10.50"_s);
        QCOMPARE(next.retcount, 1);
        // Each day keeps its own alerts: back on the first day, its three alerts are served again.
        site.clock().set(sitetest::defaultNow());
        QCOMPARE(poll(site, 0).retcount, 3);
    }

    void alertsSurviveARestart()
    {
        RunningSite site;
        publish(site, 2);
        site.restart();
        // After the restart, oldCount 1 still returns only the second alert and count 2, so the
        // alerts outlived the restart.
        const Poll result = poll(site, 1);
        QCOMPARE(result.text, lines(2, 2));
        QCOMPARE(result.retcount, 2);
    }

    void historyWindow()
    {
        // Today is Wednesday 2026-12-09; the 30th trading day back is Thursday 2026-10-29.
        RunningSite site;
        // Four past sells, listed out of time order: one just before the window, one at its first
        // moment, one inside it and one today. The first is dropped, and the other three come back
        // sorted by time.
        const QStringList times{u"2026-10-28 14:59:59"_s, u"2026-10-29 09:30:00"_s, u"2026-12-09 09:31:00"_s,
                                u"2026-11-20 10:00:00"_s};
        for (const QString& time : times)
            site.state().recordPastTrade(u"trader"_s, sitetest::trade(time, u"卖出"_s));
        const QStringList rows = history(site).split(u'\n');
        QCOMPARE(rows.size(), 3);
        // A history row has nine pipe-separated fields: the report without its credentials.
        QCOMPARE(rows[0], u"2026-10-29 09:30:00|600000|示例股份|卖出|1000|1000|10.50|10500.00|上海A股"_s);
        QVERIFY(rows[1].startsWith(u"2026-11-20 10:00:00|"_s));
        QVERIFY(rows[2].startsWith(u"2026-12-09 09:31:00|"_s));
        for (const QString& row : rows)
            QCOMPARE(row.split(u'|').size(), 9);
    }

    void publishing_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        // The stored password holds a space and non-ASCII characters that must cross the wire
        // exactly; the name comparison is case-sensitive.
        QTest::newRow("right password") << u"alice"_s << u"s3cret 密码"_s << true;
        QTest::newRow("wrong password") << u"alice"_s << u"s3cret"_s << false;
        QTest::newRow("empty password") << u"alice"_s << QString() << false;
        QTest::newRow("unknown user") << u"mallory"_s << u"s3cret 密码"_s << false;
        QTest::newRow("name in other case") << u"Alice"_s << u"s3cret 密码"_s << false;
    }

    void publishing()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        RunningSite site;
        site.addPublisher(u"alice"_s, u"s3cret 密码"_s);
        service::ServiceProxy proxy(site.descriptionUrl(), QString::fromLatin1(wire::kServiceName),
                                    QString::fromLatin1(wire::kPortName));
        const QString line = u"2026-12-09 09:31:00|买入 600000 示例股份 1000股 均价10.50"_s;
        try {
            // An accepted report returns the alert line. A refused one throws RemoteFault, so the
            // QVERIFY after the compare fails any row that should have been refused but was
            // accepted.
            QCOMPARE(proxy.consolemsg(report(user, password)), line);
            QVERIFY(accepted);
        } catch (const soap::RemoteFault& fault) {
            // Reached only on a fault: the row must expect refusal, and the message and Client
            // fault code are fixed.
            QVERIFY2(!accepted, qPrintable(fault.message()));
            QCOMPARE(fault.message(), u"unknown publisher or wrong password"_s);
            QCOMPARE(fault.faultCode(), u"SOAP-ENV:Client"_s);
        }
        // Afterwards the alerts and the history hold one entry when accepted and nothing when
        // refused.
        const Poll after = poll(site, 0);
        QCOMPARE(after.text, accepted ? line : QString());
        QCOMPARE(after.retcount, accepted ? 1 : 0);
        QCOMPARE(history(site),
                 accepted ? u"2026-12-09 09:31:00|600000|示例股份|买入|1000|1000|10.50|10500.00|上海A股"_s
                          : QString());
    }

    void refusedTrades_data()
    {
        QTest::addColumn<int>("field"); // index in the report after cuser and cpass
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("problem");
        // Each row overwrites one field and expects the fault message that names it exactly.
        QTest::newRow("separator in a name")
            << 2 << u"示例|股份"_s << u"mingcheng holds a separator or control character"_s;
        QTest::newRow("line break in a code")
            << 1 << u"600000\n600001"_s << u"daima holds a separator or control character"_s;
        QTest::newRow("time without seconds")
            << 0 << u"2026-12-09 09:31"_s << u"riqi is not a time yyyy-MM-dd HH:mm:ss"_s;
        QTest::newRow("impossible date")
            << 0 << u"2026-02-30 09:31:00"_s << u"riqi is not a time yyyy-MM-dd HH:mm:ss"_s;
        QTest::newRow("fractional quantity")
            << 4 << u"10.5"_s << u"shuliang and chigu must be whole numbers"_s;
        QTest::newRow("price with a comma")
            << 6 << u"10,50"_s << u"junjia and money must be decimal numbers"_s;
        QTest::newRow("empty market") << 8 << QString() << u"shichang is empty"_s;
        // 65 characters is over the name's length limit.
        QTest::newRow("overlong name") << 2 << QString(65, u'股') << u"mingcheng is too long"_s;
    }

    void refusedTrades()
    {
        QFETCH(int, field);
        QFETCH(QString, value);
        QFETCH(QString, problem);
        RunningSite site;
        site.addPublisher(u"alice"_s, u"pw"_s);
        auto trade = report(u"alice"_s, u"pw"_s);
        // Pointers in the report's field order after the credentials, so the row's index picks the
        // field to overwrite.
        QString* fields[] = {&trade.riqi,  &trade.daima,  &trade.mingcheng, &trade.caozuo,  &trade.shuliang,
                             &trade.chigu, &trade.junjia, &trade.money,     &trade.shichang};
        *fields[field] = value;
        service::ServiceProxy proxy(site.descriptionUrl(), QString::fromLatin1(wire::kServiceName),
                                    QString::fromLatin1(wire::kPortName));
        try {
            proxy.consolemsg(trade);
            QFAIL("the trade was accepted");
        } catch (const soap::RemoteFault& fault) {
            QCOMPARE(fault.message(), problem);
        }
        // A refused trade leaves no alert and no history.
        QCOMPARE(poll(site, 0).retcount, 0);
        QCOMPARE(history(site), QString());
    }

    // Pollers following the count rule while trades are published each see every alert exactly
    // once and in order.
    void concurrentPollsSeeEveryAlertOnce()
    {
        RunningSite site;
        constexpr int kAlerts = 40;
        std::atomic<bool> publishingDone{false};
        std::vector<QStringList> seen(4);
        std::vector<std::thread> pollers;
        pollers.reserve(seen.size());
        for (auto& received : seen) {
            // Each poller follows the client's count rule: send its count, keep any lines and take
            // the returned count. It reads publishingDone before polling, so the poll made after
            // seeing true follows every publish and is its last.
            pollers.emplace_back([&site, &received, &publishingDone] {
                std::int32_t count = 0;
                while (true) {
                    const bool last = publishingDone.load();
                    const Poll result = poll(site, count);
                    if (!result.text.isEmpty())
                        received.append(result.text.split(u'\n'));
                    if (result.retcount > 0)
                        count = result.retcount;
                    if (last)
                        return;
                }
            });
        }
        // Publishes 40 alerts, minutes 00 to 39, while the pollers run; the outcomes are not
        // checked here.
        for (int i = 0; i < kAlerts; ++i)
            site.state().publishAs(u"trader"_s,
                                   sitetest::trade(u"2026-12-09 10:%1:00"_s.arg(i, 2, 10, QChar(u'0'))));
        publishingDone = true;
        for (auto& poller : pollers)
            poller.join();
        // Every poller must have all 40 lines, in publish order; a repeat or a gap breaks the
        // count or a startsWith check.
        for (const auto& received : seen) {
            QCOMPARE(received.size(), kAlerts);
            for (int i = 0; i < kAlerts; ++i)
                QVERIFY(received[i].startsWith(u"2026-12-09 10:%1:00|"_s.arg(i, 2, 10, QChar(u'0'))));
        }
    }
};

QTEST_GUILESS_MAIN(SiteServiceTest)
#include "site_service_test.moc"
