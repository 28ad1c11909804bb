/*
 * Tests the main window, TForm1, through MainWindowFixture: its layout before it is shown, the
 * timers and caption it sets when shown, where it is placed on screen, the exit question, the
 * home-page seam and sorting by column header. Each test builds its own Fixture, so no state
 * carries between tests. Message boxes are recorded rather than shown: a test loads
 * f.boxes.answers with the replies to the next questions, then checks f.boxes.shown for the
 * caption, text and owner of each box asked.
 */
#include "app/main_window.h"
#include "feed/report_list.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/recording_seams.h"
#include "wire/client_version.h"

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The window of these tests, on a site whose host name does not resolve.
struct Fixture : MainWindowFixture {
    Fixture()
        : MainWindowFixture(u"kestrava.example:8086"_s)
    {}
    // Menu items are looked up by object name (N3 for exit, N1 for the home page, N5 for
    // clearing), so tests trigger them without opening any menu.
    QAction* item(const QString& name) const { return child<QAction>(name); }
};

// The items of a menu as "name:caption", separators as "name:-".
QStringList itemsOf(const QMenu* menu)
{
    // Items come in the order of menu->actions(), so the comparisons below also check the order of
    // items and where the separators sit.
    QStringList items;
    for (const auto* action : menu->actions())
        items.append(action->objectName() + u':' + (action->isSeparator() ? u"-"_s : action->text()));
    return items;
}

} // namespace

class TestMainWindow final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Nothing is shown here, so this checks the state the constructor leaves behind, including
    // both timers still stopped.
    void layoutBeforeShow()
    {
        Fixture f;
        QCOMPARE(f.form->size(), QSize(788, 516));
        const auto* tabs = f.child<QTabWidget>(u"sPageControl1"_s);
        QVERIFY(tabs != nullptr);
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), u"盘中提示(即时接收)"_s);
        QCOMPARE(tabs->tabText(1), u"历史战绩查询(表格中右键弹出菜单刷新)"_s);
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->widget(0)->findChild<feed::ReportList*>(), &f.form->alertList());
        QCOMPARE(tabs->widget(1)->findChild<feed::ReportList*>(), &f.form->historyList());
        QCOMPARE(f.form->alertList().objectName(), u"sListView2"_s);
        QCOMPARE(f.form->historyList().objectName(), u"sListView1"_s);
        QCOMPARE(f.form->historyList().rows().kind(), feed::RecordListModel::Kind::History);

        const auto* statusBar = f.child<QStatusBar>(u"sStatusBar1"_s);
        QCOMPARE(statusBar->height(), 19);
        // The last panel text is the site address built from the fixture's host. Texts and widths
        // pair by index and the loop runs kStatusPanelCount times, so both lists need that many
        // entries.
        const QStringList texts{u"服务器状态"_s, u""_s,         u"Version"_s,
                                u"0"_s,          u"官方网站"_s, u"http://kestrava.example:8086"_s};
        const QList<int> widths{70, 200, 60, 100, 60, 50};
        for (int i = 0; i < TForm1::kStatusPanelCount; ++i) {
            const auto* panel = f.child<QLabel>(u"StatusPanel%1"_s.arg(i));
            QCOMPARE(panel->text(), texts[i]);
            QCOMPARE(panel->minimumWidth(), widths[i]);
            QCOMPARE(panel->alignment(), Qt::AlignCenter);
        }
        // Panel 4 has both a minimum and a maximum of 60, so its width stays fixed at 60.
        QCOMPARE(f.child<QLabel>(u"StatusPanel4"_s)->maximumWidth(), 60);

        QCOMPARE(itemsOf(f.child<QMenu>(u"PopupMenu1"_s)),
                 (QStringList{u"N7:恢复显示"_s, u"N8:隐藏"_s, u"N10:-"_s, u"N11:检查新版"_s, u"N9:-"_s,
                              u"N1:进入官方论坛"_s, u"N2:-"_s, u"N3:退出程序"_s}));
        QCOMPARE(itemsOf(f.child<QMenu>(u"PopupMenu2"_s)),
                 (QStringList{u"N4:刷新最近30个交易日的记录"_s, u"N5:清除记录"_s}));
        QCOMPARE(itemsOf(f.child<QMenu>(u"PopupMenu3"_s)), (QStringList{u"N6:最小化到系统托盘"_s}));

        QVERIFY(!f.child<QTimer>(u"Timer1"_s)->isActive());
        QVERIFY(!f.child<QTimer>(u"Timer2"_s)->isActive());
    }

    // Showing the window is what starts both timers at 1000 ms.
    void showStartsTimersAndSetsCaption()
    {
        Fixture f;
        f.show();
        const auto* timer1 = f.child<QTimer>(u"Timer1"_s);
        const auto* timer2 = f.child<QTimer>(u"Timer2"_s);
        QVERIFY(timer1->isActive());
        QVERIFY(timer2->isActive());
        QCOMPARE(timer1->interval(), 1000);
        QCOMPARE(timer2->interval(), 1000);
        QCOMPARE(f.form->windowTitle(),
                 u"Kestrava "_s + wire::clientVersionText() + u" 目前软件处于免费测试阶段"_s);
        QCOMPARE(f.form->statusPanelText(TForm1::StatusPanel::Version), wire::clientVersionText());
        QCOMPARE(f.form->statusPanelText(TForm1::StatusPanel::Connection), QString());
        QCOMPARE(QApplication::focusWidget(), f.child<QStatusBar>(u"sStatusBar1"_s));
        // the first tick of the alert timer switches it to the polling period
        QTRY_COMPARE_WITH_TIMEOUT(timer1->interval(), 5000, 3000);
        QVERIFY(timer1->isActive());
    }

    void centredOnWorkAreaAtFirstShow()
    {
        Fixture f;
        f.show();
        const auto workArea = f.form->screen()->availableGeometry();
        const auto frame = f.form->frameGeometry();
        // The expected position is half of the spare width and height, clamped at zero. For
        // example, a work area 1920 wide and a frame 800 wide give a left edge of 560.
        QCOMPARE(frame.left(), std::max((workArea.width() - frame.width()) / 2, 0));
        QCOMPARE(frame.top(), std::max((workArea.height() - frame.height()) / 2, 0));

        // later showings keep the window where it is
        f.form->move(3, 4);
        f.form->hide();
        f.form->show();
        QCOMPARE(f.form->pos(), QPoint(3, 4));
    }

    void largerThanWorkAreaStaysOnScreen()
    {
        Fixture f;
        const auto workArea = f.form->screen()->availableGeometry();
        // With the window 300 by 200 larger than the work area, the centring offset would be
        // negative. The window is instead expected at the virtual desktop's top-left corner.
        f.form->resize(workArea.width() + 300, workArea.height() + 200);
        f.show();
        QCOMPARE(f.form->frameGeometry().topLeft(), f.form->screen()->virtualGeometry().topLeft());
    }

    // Every close request asks; No keeps everything, Yes ends the program.
    void exitQuestion_data()
    {
        QTest::addColumn<bool>("viaTrayMenu");
        QTest::newRow("window close") << false;
        QTest::newRow("tray menu 退出程序") << true;
    }
    void exitQuestion()
    {
        QFETCH(bool, viaTrayMenu);
        Fixture f;
        f.show();
        QSignalSpy confirmed(f.form.get(), &TForm1::closeConfirmed);
        // The window's close and the tray's 退出程序 must lead to the same question and the same
        // outcome.
        const auto requestClose = [&] {
            if (viaTrayMenu)
                f.item(u"N3"_s)->trigger();
            else
                f.form->close();
        };

        // False answers No: the window stays visible, Timer1 keeps running and closeConfirmed is
        // not emitted.
        f.boxes.answers = {false};
        requestClose();
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(f.boxes.shown[0].owner, f.form.get());
        QCOMPARE(f.boxes.shown[0].caption, u"系统信息"_s);
        QCOMPARE(f.boxes.shown[0].text, u"您要退出程序吗？"_s);
        QVERIFY(f.boxes.shown[0].question);
        QVERIFY(f.form->isVisible());
        QVERIFY(f.child<QTimer>(u"Timer1"_s)->isActive());
        QCOMPARE(confirmed.size(), 0);

        // The question is asked again, making two boxes. Yes hides the window and emits
        // closeConfirmed once.
        f.boxes.answers = {true};
        requestClose();
        QCOMPARE(f.boxes.shown.size(), 2);
        QVERIFY(!f.form->isVisible());
        QCOMPARE(confirmed.size(), 1);
    }

    // Exiting from the tray while the window is hidden still asks exactly once, and the window
    // stays hidden throughout.
    void exitFromTrayWhileHiddenDoesNotShowWindow()
    {
        Fixture f;
        f.show();
        f.form->hide();
        QSignalSpy confirmed(f.form.get(), &TForm1::closeConfirmed);
        f.boxes.answers = {true};
        f.item(u"N3"_s)->trigger();
        QCOMPARE(f.boxes.shown.size(), 1);
        QVERIFY(!f.form->isVisible());
        QCOMPARE(confirmed.size(), 1);
    }

    // The fixture's recording opener collects the URL, so the test checks the address without a
    // browser opening.
    void homePageOpensThroughSeam()
    {
        Fixture f;
        f.item(u"N1"_s)->trigger();
        QCOMPARE(f.urls.opened, QList<QString>{u"http://kestrava.example:8086"_s});
    }

    void headerClicksSortHistoryOnly()
    {
        Fixture f;
        f.show();
        // Three history rows and two alert rows are added, and the expected sound count of 5
        // matches these 3 + 2 rows.
        feed::AppendReply(f.form->historyList(), u"t1|600000|b|买入\nt2|000001|a|卖出\nt3|300750|c|买入"_s,
                          f.sound);
        feed::AppendReply(f.form->alertList(), u"d2|b\nd1|a"_s, f.sound);
        QCOMPARE(f.sound.plays, 5);
        // The click lands 5 px inside the column's section, halfway down the header.
        const auto clickHeader = [](feed::ReportList& list, int column) {
            auto* header = list.horizontalHeader();
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
        };
        // The history tab is made current before its header is clicked.
        f.form->findChild<QTabWidget*>()->setCurrentIndex(1);
        const auto codes = [&] {
            QStringList texts;
            for (int row = 0; row < f.form->historyList().rows().rowCount(); ++row)
                texts.append(f.form->historyList().rows().rowFields(row)[1]);
            return texts;
        };
        // Three clicks on the code column are expected to give ascending, then descending, then
        // ascending order again.
        for (const auto& expected : {QStringList{u"000001"_s, u"300750"_s, u"600000"_s},
                                     QStringList{u"600000"_s, u"300750"_s, u"000001"_s},
                                     QStringList{u"000001"_s, u"300750"_s, u"600000"_s}}) {
            clickHeader(f.form->historyList(), 1);
            QCOMPARE(codes(), expected);
        }

        f.form->findChild<QTabWidget*>()->setCurrentIndex(0);
        // Clicking the alert list's header must leave d2 first, the order in which the rows were
        // added, so alerts do not sort.
        clickHeader(f.form->alertList(), 0);
        QCOMPARE(f.form->alertList().rows().rowFields(0)[0], u"d2"_s);

        // After 清除记录 the history is empty and its sort flag reads 1.
        f.item(u"N5"_s)->trigger();
        QCOMPARE(f.form->historyList().rows().rowCount(), 0);
        QCOMPARE(f.form->historyList().rows().order().sortFlag, 1);
    }
};

QTEST_MAIN(TestMainWindow)
#include "main_window_test.moc"
