// The balloon window shown beside an XEmbed tray icon: one window refilled per message.
#include "app/balloon_tip.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TestBalloonTip final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A message while another is shown replaces it at once, in the same window, and starts the
    // time-out afresh.
    void messageReplacesTheShownOne()
    {
        BalloonTip balloon;
        balloon.showMessage(u"Kestrava"_s, u"我在这里！"_s, QSystemTrayIcon::Information, 400ms, {});
        QVERIFY(balloon.isVisible());
        QTest::qWait(250);
        balloon.showMessage(u"系统信息"_s, u"a much longer text than the first one, that has to wrap"_s,
                            QSystemTrayIcon::Information, 400ms, {});
        QVERIFY(balloon.isVisible());
        QCOMPARE(balloon.title(), u"系统信息"_s);
        QCOMPARE(balloon.text(), u"a much longer text than the first one, that has to wrap"_s);
        QTest::qWait(250); // past the first message's time-out
        QVERIFY(balloon.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!balloon.isVisible(), 2000);
    }

    void clickHides()
    {
        BalloonTip balloon;
        balloon.showMessage(u"t"_s, u"x"_s, QSystemTrayIcon::Information, 10s, {});
        QTest::mouseClick(&balloon, Qt::LeftButton);
        QVERIFY(!balloon.isVisible());
        balloon.showMessage(u"t"_s, u"y"_s, QSystemTrayIcon::NoIcon, 10s, {});
        QVERIFY(balloon.isVisible());
    }

    // Next to the icon and inside the work area, wherever the icon sits; in the work area's corner
    // when the icon's place is not known.
    void placement_data()
    {
        const auto area = QGuiApplication::primaryScreen()->availableGeometry();
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<bool>("below");
        QTest::newRow("top right") << QRect(area.right() - 24, area.top(), 24, 24) << true;
        QTest::newRow("bottom right") << QRect(area.right() - 24, area.bottom() - 24, 24, 24) << false;
        QTest::newRow("top left, balloon wider than the room left of it")
            << QRect(area.left(), area.top(), 24, 24) << true;
        QTest::newRow("unknown") << QRect() << false;
    }
    void placement()
    {
        QFETCH(QRect, anchor);
        QFETCH(bool, below);
        BalloonTip balloon;
        balloon.showMessage(u"系统信息"_s, u"13 Dec 2026 03:58:56 UTC:收到信息,请双击查看."_s,
                            QSystemTrayIcon::Information, 10s, anchor);
        const auto area = QGuiApplication::primaryScreen()->availableGeometry();
        const auto shown = balloon.geometry();
        QVERIFY2(area.contains(shown),
                 qPrintable(
                     u"%1,%2 %3x%4"_s.arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
        if (anchor.isValid()) {
            QCOMPARE(shown.top() > anchor.bottom(), below);
            QCOMPARE(shown.bottom() < anchor.top(), !below);
        } else {
            QCOMPARE(shown.bottomRight(), area.bottomRight());
        }
    }
};

QTEST_MAIN(TestBalloonTip)
#include "balloon_tip_test.moc"
