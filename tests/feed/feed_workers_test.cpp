// The feed workers through the real main window, real threads and the real service client,
// against a scripted service host on loopback. Timer periods are shortened through FeedTiming.
#include "app/main_window.h"
#include "app/tray_icon.h"
#include "feed/alert_poller.h"
#include "feed/balloon_text.h"
#include "feed/connection_monitor.h"
#include "feed/history_loader.h"
#include "feed/report_list.h"
#include "service/libraries.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/recording_seams.h"
#include "tests/support/scripted_soap_host.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::ScriptedSoapHost;

namespace {

// Short periods, so that many polls and probes fit inside the tests' timeouts; a test that wants a
// timer kept out of its way passes 60 s in that place instead.
constexpr FeedTiming kFastTiming{20ms, 150ms, 100ms};

// The client's window on the loopback site, shown, with a tray and fast timers.
struct Client : MainWindowFixture {
    // The fixture is pointed at the site's loopback host and port and given a tray, so hiding in
    // the tray and tray balloons work here as they do in the tray tests.
    explicit Client(const ScriptedSoapHost& site, FeedTiming timing = kFastTiming)
        : MainWindowFixture(QString::fromStdString(site.hostPort()), true, timing)
    {
        // Shown from the start, so replies add rows and sounds but bring no balloon until a test
        // hides the window in the tray.
        form->show();
    }
    // Row counts of the two lists, read straight from their models.
    int alertRows() const { return form->alertList().rows().rowCount(); }
    int historyRows() const { return form->historyList().rows().rowCount(); }
    // The Connection panel, where the connection monitor writes its probing, connected or failed
    // text.
    QString panel1() const { return form->statusPanelText(TForm1::StatusPanel::Connection); }
};

} // namespace

// Each test builds its own site and window, so scripts, call counts and rows never carry over from
// one test to the next.
class TestFeedWorkers final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Called once, before any test builds a window or a host, so the service client is ready in
    // every test.
    void initTestCase() { service::initLibraries(); }

    // The count sent with each poll: 0 first, then the last positive count returned; an empty
    // reply still moves it, a count of 0 or less and a failure keep it.
    void alertCountsAcrossPolls()
    {
        ScriptedSoapHost site;
        // The last script, an empty reply with count 0, then answers every poll after the sixth,
        // so the seventh poll shows whether the count held.
        site.setKeepLast(true);
        // CRLF splits lines as LF does: two rows, and the count 2 goes out with the next poll.
        site.script(u"getmsg2"_s, ScriptedSoapHost::alerts(u"d1|买入 600000\r\nd2|卖出 000001"_s, 2));
        site.script(u"getmsg2"_s, ScriptedSoapHost::alerts(QString(), 12));
        // A trailing line break adds no row, so this reply adds three; its count of 0 does not
        // replace 12.
        site.script(u"getmsg2"_s, ScriptedSoapHost::alerts(u"d3|x\nd4|y\nd5|z\n"_s, 0));
        site.script(u"getmsg2"_s, ScriptedSoapHost::fault());
        // The row is added, but the negative count is not taken.
        site.script(u"getmsg2"_s, ScriptedSoapHost::alerts(u"d6|w"_s, -3));
        site.script(u"getmsg2"_s, ScriptedSoapHost::alerts(QString(), 0));
        Client client(site);
        // Six scripted replies plus one repeat of the last make seven polls.
        QTRY_VERIFY_WITH_TIMEOUT(site.calls(u"getmsg2"_s) >= 7, 10000);
        // Traced: 0 first; 2 from the first reply; 12 from the empty second; then the count 0, the
        // fault, the count -3 and the repeated count 0 each leave 12 in place.
        QCOMPARE(site.oldCounts().mid(0, 7), (QList<int>{0, 2, 12, 12, 12, 12, 12}));
        QCOMPARE(client.alertRows(), 6);
        // One sound for each row added: 2 + 3 + 1.
        QCOMPARE(client.sound.plays, 6);
        QCOMPARE(client.form->alertList().rows().rowFields(5), (QStringList{u"d6"_s, u"w"_s}));
        QCOMPARE(client.form->alertPoller().msgCount(), 12);
        QCOMPARE(client.balloons->size(), 0); // the window is shown
    }

    // A poll that fails after its reply brought a count adds nothing and leaves the count sent
    // alone, but hands that count over: the next reply without a count of its own moves to it.
    void failedPollHandsOverItsCount()
    {
        ScriptedSoapHost site;
        site.setKeepLast(true);
        site.script(u"getmsg2"_s, ScriptedSoapHost::alerts(u"d1|a"_s, 2));
        // Its count 6 is read before the second Body makes the reply fail, so its row never
        // reaches the list.
        site.script(u"getmsg2"_s, ScriptedSoapHost::alertsThenInvalid(u"d2|lost"_s, 6));
        // Rows but no retcount element: this reply takes up the handed-over count of 6.
        site.script(u"getmsg2"_s, ScriptedSoapHost::response(u"getmsg2"_s, "<return>d3|b</return>"));
        site.script(u"getmsg2"_s, ScriptedSoapHost::alerts(QString(), 0));
        Client client(site);
        QTRY_VERIFY_WITH_TIMEOUT(site.calls(u"getmsg2"_s) >= 5, 10000);
        // Traced: 0; 2 from the first reply; 2 again, as the failed poll leaves the count sent
        // alone; 6 once the reply without a count moves to the handed-over one; 6 kept by the last
        // script's count 0.
        QCOMPARE(site.oldCounts().mid(0, 5), (QList<int>{0, 2, 2, 6, 6}));
        // Only the rows of the first and third replies, a and b.
        QCOMPARE(client.alertRows(), 2);
        QCOMPARE(client.form->alertList().rows().rowFields(1), (QStringList{u"d3"_s, u"b"_s}));
        QCOMPARE(client.form->alertPoller().msgCount(), 6);
    }

    // While a poll is running, timer ticks start no second poll.
    void noSecondPollWhileOneRuns()
    {
        ScriptedSoapHost site;
        // The one reply is held back 700 ms, several poll periods long.
        site.script(u"getmsg2"_s, ScriptedSoapHost::alerts(u"d|slow"_s, 1, 700ms));
        Client client(site);
        QTRY_COMPARE_WITH_TIMEOUT(site.calls(u"getmsg2"_s), 1, 10000);
        QTest::qWait(450); // three ticks while the first poll runs
        QCOMPARE(site.calls(u"getmsg2"_s), 1);
        // Once the slow reply has arrived, polling goes on.
        QTRY_VERIFY_WITH_TIMEOUT(site.calls(u"getmsg2"_s) >= 2, 10000);
        QVERIFY(client.alertRows() >= 1);
    }

    // While hidden in the tray, each non-empty reply brings one balloon, however many rows.
    void balloonsOnlyWhileHidden_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::newRow("morning") << QTime(9, 30, 15);
        QTest::newRow("midnight") << QTime(0, 0, 0, 500);
    }
    void balloonsOnlyWhileHidden()
    {
        QFETCH(QTime, time);
        ScriptedSoapHost site;
        // Each script answers one poll only, so every row after the first comes from the two
        // scripts queued once the window is hidden.
        site.setKeepLast(false);
        site.script(u"getmsg2"_s, ScriptedSoapHost::alerts(u"d1|a"_s, 1));
        Client client(site);
        // A fixed clock for the balloon text, so its date and time are known.
        client.now = QDateTime(QDate(2026, 12, 12), time);
        QTRY_COMPARE_WITH_TIMEOUT(client.alertRows(), 1, 10000);
        QCOMPARE(client.balloons->size(), 0);

        client.trigger(u"N8"_s); // first hiding: "我在这里！"
        // The greeting is counted among the balloons, so the alert balloon below is the second.
        QCOMPARE(client.balloons->size(), 1);
        QCOMPARE(client.balloons->at(0).at(1).toString(), u"我在这里！"_s);
        const auto polled = site.calls(u"getmsg2"_s);
        site.script(u"getmsg2"_s, ScriptedSoapHost::alerts(QString(), 4)); // empty: no balloon
        site.script(u"getmsg2"_s, ScriptedSoapHost::alerts(u"d2|b\nd3|c\nd4|d"_s, 5));
        // One row from before plus the three of the last reply.
        QTRY_COMPARE_WITH_TIMEOUT(client.alertRows(), 4, 10000);
        QVERIFY(site.calls(u"getmsg2"_s) >= polled + 2);
        // The empty reply brought no balloon, and the three-row reply brought just one.
        QCOMPARE(client.balloons->size(), 2);
        QCOMPARE(client.balloons->at(1).at(0).toString(), u"系统信息"_s);
        const auto text = client.balloons->at(1).at(1).toString();
        const auto date = QLocale::system().toString(client.now.date(), QLocale::ShortFormat);
        // Of the two rows only midnight has 0 seconds, and there the text holds the date alone;
        // 09:30:15 adds the locale's long time.
        if (time.second() == 0)
            QCOMPARE(text, date + u":收到信息,请双击查看."_s);
        else
            QCOMPARE(text, date + u' ' + QLocale::system().toString(time, QLocale::LongFormat) +
                               u":收到信息,请双击查看."_s);
    }

    void balloonText_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<bool>("withTime");
        QTest::newRow("midnight") << QTime(0, 0) << false;
        // Milliseconds are not counted: 00:00:00.999 still gives the date alone.
        QTest::newRow("midnight, milliseconds not counted") << QTime(0, 0, 0, 999) << false;
        QTest::newRow("one second past") << QTime(0, 0, 1) << true;
        QTest::newRow("noon") << QTime(12, 0) << true;
    }
    void balloonText()
    {
        QFETCH(QTime, time);
        QFETCH(bool, withTime);
        // A fixed locale, so the expected texts do not depend on the machine's settings.
        const QLocale locale(QLocale::Chinese, QLocale::China);
        const QDateTime now(QDate(2026, 1, 5), time);
        const auto text = feed::alertBalloonText(now, locale);
        const auto date = locale.toString(now.date(), QLocale::ShortFormat);
        QVERIFY(text.startsWith(date));
        QVERIFY(text.endsWith(u":收到信息,请双击查看."_s));
        QCOMPARE(text.contains(locale.toString(time, QLocale::LongFormat)), withTime);
        // With the date alone, the text is the date plus the 12 characters of ":收到信息,请双击查看.".
        QCOMPARE(text.size() == date.size() + 12, !withTime);
    }

    void historyReloadDuringLoadChangesNothing()
    {
        ScriptedSoapHost site;
        site.script(u"getmsg"_s,
                    ScriptedSoapHost::response(u"getmsg"_s,
                                               "<return>t2|000001|b|卖出\nt1|600000|a|买入</return>", 600ms));
        // Periods of 60 s, far longer than this test runs.
        Client client(site, {60s, 60s, 60s});
        // A row already in the list, which the load must clear.
        feed::AppendReply(client.form->historyList(), u"old|row"_s, client.sound);
        client.trigger(u"N4"_s);
        QCOMPARE(client.historyRows(), 0); // cleared at the start of a load
        QVERIFY(client.form->historyLoader().running());
        // Added while the load runs, this row must outlast the second N4 and be sorted in with the
        // loaded rows.
        feed::AppendReply(client.form->historyList(), u"t0|x"_s, client.sound);
        client.trigger(u"N4"_s); // a load runs: nothing changes
        QCOMPARE(client.historyRows(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!client.form->historyLoader().running(), 10000);
        // The second N4 made no call of its own.
        QCOMPARE(site.calls(u"getmsg"_s), 1);
        // t0 plus the two loaded rows, which arrived as t2 then t1 and were put in ascending
        // first-column order.
        QCOMPARE(client.historyRows(), 3);
        QCOMPARE(client.form->historyList().rows().rowFields(0)[0], u"t0"_s); // ascending first column
        QCOMPARE(client.form->historyList().rows().rowFields(2)[0], u"t2"_s);
    }

    void historyClearDuringLoad()
    {
        ScriptedSoapHost site;
        site.script(u"getmsg"_s,
                    ScriptedSoapHost::response(u"getmsg"_s, "<return>t1|1\nt2|2</return>", 500ms));
        Client client(site, {60s, 60s, 60s});
        client.trigger(u"N4"_s);
        feed::AppendReply(client.form->historyList(), u"stray|row"_s, client.sound);
        // N5 empties the list while the load runs; the load is not stopped, and its two rows
        // arrive afterwards.
        client.trigger(u"N5"_s);
        QCOMPARE(client.historyRows(), 0);
        QVERIFY(client.form->historyLoader().running());
        QTRY_COMPARE_WITH_TIMEOUT(client.historyRows(), 2, 10000);
    }

    void historyFailureLeavesListEmpty()
    {
        ScriptedSoapHost site;
        site.script(u"getmsg"_s, ScriptedSoapHost::fault());
        Client client(site, {60s, 60s, 60s});
        // Two rows before the load; the load clears them at its start.
        feed::AppendReply(client.form->historyList(), u"a|1\nb|2"_s, client.sound);
        client.trigger(u"N4"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!client.form->historyLoader().running(), 10000);
        QCOMPARE(client.historyRows(), 0);
        // The failure shows no message box.
        QCOMPARE(client.boxes.shown.size(), 0);
    }

    void monitorServiceUpIsFinal()
    {
        ScriptedSoapHost site;
        site.setKeepLast(false);
        site.script(u"testLink"_s, ScriptedSoapHost::response(u"testLink"_s, "<return></return>", 200ms));
        Client client(site);
        // Empty until the first probe starts.
        QCOMPARE(client.panel1(), QString());
        // The 200 ms reply keeps the probing text up long enough to be seen.
        QTRY_COMPARE_WITH_TIMEOUT(client.panel1(), feed::ConnectionMonitor::probingText(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(client.panel1(), feed::ConnectionMonitor::connectedText(), 10000);
        QTest::qWait(400); // later probes would get faults; there are none
        // After a success no further probe is made.
        QCOMPARE(site.calls(u"testLink"_s), 1);
        QCOMPARE(client.panel1(), feed::ConnectionMonitor::connectedText());
    }

    void monitorServiceDownKeepsProbing()
    {
        ScriptedSoapHost site;
        // Each failing probe takes a while, so that every state lasts long enough to be seen.
        auto slowFault = ScriptedSoapHost::fault();
        slowFault.delay = 300ms;
        site.script(u"testLink"_s, slowFault);
        Client client(site);
        // Failed once the first probe's fault arrives, then back to probing for the next one.
        QTRY_COMPARE_WITH_TIMEOUT(client.panel1(), feed::ConnectionMonitor::failedText(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(client.panel1(), feed::ConnectionMonitor::probingText(), 10000);
        // Probing goes on after each failure.
        QTRY_VERIFY_WITH_TIMEOUT(site.calls(u"testLink"_s) >= 3, 10000);
    }

    void monitorSlowProbeIsNotRepeated()
    {
        ScriptedSoapHost site;
        // A probe that takes 900 ms, longer than the probe period.
        site.script(u"testLink"_s, ScriptedSoapHost::response(u"testLink"_s, "<return>ok</return>", 900ms));
        Client client(site);
        QTRY_COMPARE_WITH_TIMEOUT(site.calls(u"testLink"_s), 1, 10000);
        // Half way through the probe: no second probe has started, and the panel still shows
        // probing.
        QTest::qWait(500);
        QCOMPARE(site.calls(u"testLink"_s), 1);
        QCOMPARE(client.panel1(), feed::ConnectionMonitor::probingText());
        QTRY_COMPARE_WITH_TIMEOUT(client.panel1(), feed::ConnectionMonitor::connectedText(), 10000);
    }

    // After Yes the alert and history workers stop at once: their transfers abort, nothing of
    // theirs reaches the window, and the window goes away promptly even with a probe hanging.
    void closingDuringLoads()
    {
        ScriptedSoapHost site;
        site.script(u"getmsg"_s, ScriptedSoapHost::response(u"getmsg"_s, "<return>t|1</return>", 20s));
        site.script(u"getmsg2"_s, ScriptedSoapHost::alerts(u"d|late"_s, 1, 20s));
        site.script(u"testLink"_s, ScriptedSoapHost::response(u"testLink"_s, "<return/>", 20s));
        Client client(site, {20ms, 60s, 100ms});
        client.trigger(u"N4"_s);
        // All three requests are in flight, each held back 20 s, when the window is closed.
        QTRY_VERIFY_WITH_TIMEOUT(site.calls(u"getmsg"_s) == 1 && site.calls(u"getmsg2"_s) == 1 &&
                                     site.calls(u"testLink"_s) == 1,
                                 5000);
        // Answers Yes to the confirmation that closing asks for.
        client.boxes.answers = {true};
        QVERIFY(client.form->close());
        // Both workers are already stopped when close returns.
        QVERIFY(!client.form->historyLoader().running());
        QVERIFY(!client.form->alertPoller().running());
        // Long enough for many 20 ms ticks, and none of them starts a poll.
        QTest::qWait(300);
        QCOMPARE(site.calls(u"getmsg2"_s), 1); // no timer starts a worker any more
        QCOMPARE(client.historyRows(), 0);
        QCOMPARE(client.alertRows(), 0);
        QElapsedTimer clock;
        clock.start();
        // Destroying the window must not wait out the 20 s probe that is still hanging.
        client.form.reset();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(u"took %1 ms"_s.arg(clock.elapsed())));
    }
};

QTEST_MAIN(TestFeedWorkers)
#include "feed_workers_test.moc"
