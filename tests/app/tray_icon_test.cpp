#include "app/main_window.h"
#include "app/tray_icon.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/recording_seams.h"

#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A shown window whose tray is there or not.
struct Fixture : MainWindowFixture {
    explicit Fixture(bool withTray, bool statusNotifierItem = false)
        : MainWindowFixture(u"kestrava.example"_s, withTray, {}, statusNotifierItem)
    {
        show();
    }
};

} // namespace

class TestTrayIcon final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void iconCarriesTipAndMenu()
    {
        Fixture f(true);
        QVERIFY(f.form->trayIcon().enabled());
        QCOMPARE(f.form->trayIcon().icon().toolTip(), u"Kestrava"_s);
        QCOMPARE(f.form->trayIcon().icon().contextMenu(), &f.form->trayMenu());
        QVERIFY(!f.form->trayIcon().icon().icon().isNull());
    }

    // Each way of hiding hides the window; only the first hiding of the run shows the balloon.
    void hidingToTray_data()
    {
        QTest::addColumn<QStringList>("ways");
        QTest::newRow("隐藏 then 最小化到系统托盘") << QStringList{u"N8"_s, u"N6"_s};
        QTest::newRow("title-bar minimise then 隐藏") << QStringList{u"minimise"_s, u"N8"_s};
        QTest::newRow("最小化到系统托盘 twice") << QStringList{u"N6"_s, u"N6"_s};
    }
    void hidingToTray()
    {
        QFETCH(QStringList, ways);
        Fixture f(true);
        for (const auto& way : ways) {
            if (way == u"minimise"_s)
                f.form->showMinimized();
            else
                f.trigger(way);
            QTRY_VERIFY(!f.form->isVisible());
            QVERIFY(f.form->trayIcon().hiddenInTray());
            f.trigger(u"N7"_s);
            QVERIFY(f.form->isVisible());
            QVERIFY(!f.form->isMinimized());
            QVERIFY(!f.form->trayIcon().hiddenInTray());
        }
        QCOMPARE(f.balloons->size(), 1);
        QCOMPARE(f.balloons->at(0), (QVariantList{u"Kestrava"_s, u"我在这里！"_s}));
    }

    void doubleClickRestores()
    {
        Fixture f(true);
        f.trigger(u"N8"_s);
        QVERIFY(!f.form->isVisible());
        Q_EMIT f.form->trayIcon().icon().activated(QSystemTrayIcon::Trigger);
        QVERIFY(!f.form->isVisible());
        Q_EMIT f.form->trayIcon().icon().activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(f.form->isVisible());
    }

    // A StatusNotifierItem host reports its activation (one click) as Trigger; an XEmbed icon
    // reports a single click so too, and only its double click restores.
    void activationRestoresByTrayKind_data()
    {
        QTest::addColumn<bool>("statusNotifierItem");
        QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
        QTest::addColumn<bool>("restores");
        QTest::newRow("item activated") << true << QSystemTrayIcon::Trigger << true;
        QTest::newRow("item middle click") << true << QSystemTrayIcon::MiddleClick << false;
        QTest::newRow("item context menu") << true << QSystemTrayIcon::Context << false;
        QTest::newRow("XEmbed single click") << false << QSystemTrayIcon::Trigger << false;
        QTest::newRow("XEmbed double click") << false << QSystemTrayIcon::DoubleClick << true;
    }
    void activationRestoresByTrayKind()
    {
        QFETCH(bool, statusNotifierItem);
        QFETCH(QSystemTrayIcon::ActivationReason, reason);
        QFETCH(bool, restores);
        Fixture f(true, statusNotifierItem);
        f.trigger(u"N8"_s);
        QVERIFY(!f.form->isVisible());
        Q_EMIT f.form->trayIcon().icon().activated(reason);
        QCOMPARE(f.form->isVisible(), restores);
        QCOMPARE(f.form->trayIcon().hiddenInTray(), !restores);
    }

    // While Qt's own pop-up menu is up, a restore is refused until the menu has gone. A
    // StatusNotifierItem host shows the menu itself and may report it closed only after the click
    // on "恢复显示", which must still restore.
    void restoreWhileMenuIsOpen_data()
    {
        QTest::addColumn<bool>("statusNotifierItem");
        QTest::addColumn<bool>("restoresAtOnce");
        QTest::newRow("XEmbed pop-up") << false << false;
        QTest::newRow("StatusNotifierItem host's menu") << true << true;
    }
    void restoreWhileMenuIsOpen()
    {
        QFETCH(bool, statusNotifierItem);
        QFETCH(bool, restoresAtOnce);
        Fixture f(true, statusNotifierItem);
        f.trigger(u"N8"_s);
        QVERIFY(!f.form->isVisible());
        Q_EMIT f.form->trayMenu().aboutToShow();
        f.trigger(u"N7"_s);
        QCOMPARE(f.form->isVisible(), restoresAtOnce);
        Q_EMIT f.form->trayMenu().aboutToHide();
        f.trigger(u"N7"_s);
        QVERIFY(f.form->isVisible());
    }

    // What a later start of the program asks for: the window back and in front, however it was
    // put away; before its first showing (the notice dialog is up) the window is left unshown.
    void laterStartBringsWindowBack_data()
    {
        QTest::addColumn<bool>("withTray");
        QTest::addColumn<QString>("away");
        QTest::addColumn<bool>("shown");
        QTest::newRow("hidden in the tray") << true << u"N8"_s << true;
        QTest::newRow("minimised without a tray") << false << u"N8"_s << true;
        QTest::newRow("title-bar minimise without a tray") << false << u"minimise"_s << true;
        QTest::newRow("already shown") << true << QString() << true;
        QTest::newRow("before its first showing") << true << u"unshown"_s << false;
    }
    void laterStartBringsWindowBack()
    {
        QFETCH(bool, withTray);
        QFETCH(QString, away);
        QFETCH(bool, shown);
        MainWindowFixture f(u"kestrava.example"_s, withTray);
        if (away != u"unshown"_s)
            f.show();
        if (away == u"minimise"_s)
            f.form->showMinimized();
        else if (away == u"N8"_s)
            f.trigger(away);
        if (away == u"minimise"_s || away == u"N8"_s) // settled: the tray icon has put the window away
            QTRY_VERIFY(f.form->trayIcon().minimizedMark());
        f.form->bringToFront();
        QTRY_COMPARE(f.form->isVisible() && !f.form->isMinimized(), shown);
        QVERIFY(!f.form->trayIcon().hiddenInTray());
    }

    void balloonTextsAreCut()
    {
        Fixture f(true);
        f.form->trayIcon().ShowBalloonHint(QString(70, u'T'), QString(300, u'信'),
                                           QSystemTrayIcon::Information, 10s);
        QCOMPARE(f.balloons->size(), 1);
        QCOMPARE(f.balloons->at(0).at(0).toString(), QString(63, u'T'));
        QCOMPARE(f.balloons->at(0).at(1).toString(), QString(255, u'信'));
    }

    // Without a tray the icon is disabled: minimising only minimises, and balloons go nowhere. A
    // tray that appears later brings the icon back.
    void withoutTray()
    {
        Fixture f(false);
        QVERIFY(!f.form->trayIcon().enabled());
        f.trigger(u"N8"_s);
        QVERIFY(f.form->isVisible());
        QTRY_VERIFY(f.form->isMinimized());
        QVERIFY(!f.form->trayIcon().hiddenInTray());
        QCOMPARE(f.balloons->size(), 0);
        f.trigger(u"N7"_s);
        QTRY_VERIFY(!f.form->isMinimized());

        f.trayAvailable = true;
        QTRY_VERIFY_WITH_TIMEOUT(f.form->trayIcon().enabled(),
                                 static_cast<int>((TrayIcon::kTrayWatchInterval * 3).count()));
        f.trigger(u"N8"_s);
        QVERIFY(!f.form->isVisible());
    }
};

QTEST_MAIN(TestTrayIcon)
#include "tray_icon_test.moc"
