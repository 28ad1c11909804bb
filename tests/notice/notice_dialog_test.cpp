/*
 * Tests the TForm2 notice dialog against a local ScriptedServer. Message boxes and link opening go
 * through recording seams that note each call and answer with a scripted default. init gives each
 * test a fresh server and cleared recorders, makeDialog builds the dialog for a host, and cleanup
 * destroys the dialog before the server. The cases cover the fixed layout and texts and the
 * delayed start-up fetch of /maintext.txt followed by /version.txt. They also cover the manual and
 * tray version checks and the home-page link.
 */
#include "notice/notice_dialog.h"
#include "tests/support/recording_seams.h"
#include "tests/support/scripted_server.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

using namespace std::chrono_literals;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

namespace {

// The GBK bytes of noticeText, with its CRLF kept as two bytes.
const QByteArray noticeGbk = "\xd3\xc3\xbb\xa7\xb1\xd8\xb6\xc1\r\n\xb9\xc9\xca\xd0\xd3\xd0\xb7\xe7\xcf\xd5";
const QString noticeText = u"用户必读\r\n股市有风险"_qs;

// Answers "/maintext.txt" and "/version.txt" with the given status and body.
struct SiteFiles {
    // The defaults serve the notice and version 1.6, which equals the client's own version. So
    // SiteFiles{} means "no update".
    int noticeStatus = 200;
    QByteArray notice = noticeGbk;
    int versionStatus = 200;
    QByteArray version = "1.6";
};

} // namespace

// Registers SiteFiles so it can be a QTest data column.
Q_DECLARE_METATYPE(SiteFiles)

namespace {

// Replaces the server's handler. /maintext.txt gets the notice status and body, and any other
// target gets the version status and body. Any status other than 200 is sent with the reason
// Failed. files is captured by value, so the handler does not depend on the caller's object.
void serve(ScriptedServer& server, const SiteFiles& files)
{
    server.setHandler([files](const RecordedRequest& request) {
        const bool isNotice = request.target == "/maintext.txt";
        const int status = isNotice ? files.noticeStatus : files.versionStatus;
        ScriptedReply reply;
        reply.bytes = ScriptedServer::response(status, status == 200 ? "OK" : "Failed", {},
                                               (isNotice ? files.notice : files.version).toStdString());
        return reply;
    });
}

// A port on which nothing listens.
QString deadHost()
{
    // The server listens while it exists and is destroyed when the function returns. The host:port
    // handed back is left with nothing on it.
    const auto server = std::make_unique<ScriptedServer>();
    return QString::fromStdString(server->hostPort());
}

} // namespace

class NoticeDialogTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void layoutAndTexts();
    void showsModallyUntilClosed();
    void startupFetchAndCheck_data();
    void startupFetchAndCheck();
    void startupCheckWithTheHostUnreachable();
    void closingAtOnceStillChecks();
    void manualCheck_data();
    void manualCheck();
    void trayCheckAfterTheDialogClosed();
    void linkOpensTheHomePage();

private:
    // Finds a child widget by object name. qFatal ends the run if it is missing, so a renamed
    // control stops the suite instead of dereferencing null.
    template <typename T> T* control(const char* name) const
    {
        auto* found = dialog->findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    // panel1 is the status panel the start-up check writes its result to.
    QString messagePanel() const { return control<QLabel>("panel1")->text(); }
    void makeDialog(const QString& host);

    std::unique_ptr<ScriptedServer> server;
    testsupport::ScriptedMessageBoxes boxes;
    testsupport::RecordingUrlOpener opener;
    std::unique_ptr<TForm2> dialog;
};

void NoticeDialogTest::init()
{
    // A fresh server per test, so handlers and recorded requests never carry over.
    server = std::make_unique<ScriptedServer>();
    boxes.shown.clear();
    boxes.answers.clear();
    // With defaultAnswer false, any question not scripted is answered No.
    boxes.defaultAnswer = false;
    opener.opened.clear();
}

void NoticeDialogTest::cleanup()
{
    dialog.reset();
    server.reset();
}

void NoticeDialogTest::makeDialog(const QString& host)
{
    fetch::FetchLimits limits;
    // A 2 s read time-out, below the 3 s the tests wait for a result, so a reply that never comes
    // still ends the wait with a failure panel.
    limits.readTimeout = 2000ms;
    dialog = std::make_unique<TForm2>(wire::SiteAddresses::forHost(host), boxes, opener, nullptr, limits);
}

void NoticeDialogTest::layoutAndTexts()
{
    // No handler is set and the dialog is never shown, so the timer must stay off and no box may
    // appear.
    makeDialog(QString::fromStdString(server->hostPort()));
    QCOMPARE(dialog->windowTitle(), u"用户必读 - 股市有风险 入市需谨慎"_qs);
    QCOMPARE(dialog->size(), QSize(494, 285));
    QCOMPARE(control<QToolButton>("sSpeedButton1")->text(), u"确定"_qs);
    QCOMPARE(control<QToolButton>("sSpeedButton2")->text(), u"检查新版"_qs);
    QCOMPARE(control<QLabel>("Label1")->text(),
             u"官方网站：HTTP://"_qs + QString::fromStdString(server->hostPort()) + u"."_qs);
    QCOMPARE(control<QLabel>("Label1")->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(control<QLabel>("Label1")->font().underline());
    QCOMPARE(control<QLabel>("Label2")->text(), u"当前软件版本："_qs);
    QCOMPARE(control<QLabel>("Label3")->text(), u"1.6"_qs);
    QCOMPARE(dialog->versionText(), u"1.6"_qs);
    // currentVersion is the float 1.6f that published versions are compared with.
    QCOMPARE(dialog->currentVersion(), 1.6f);
    QCOMPARE(control<QLabel>("panel0")->text(), u"系统信息"_qs);
    QCOMPARE(messagePanel(), QString());
    auto* memo = control<QPlainTextEdit>("sMemo1");
    QVERIFY(!memo->isEnabled());
    QVERIFY(memo->toPlainText().isEmpty());
    QCOMPARE(memo->geometry(), QRect(4, 4, 385, 225));
    QVERIFY(!control<QTimer>("Timer1")->isActive());
    QVERIFY(boxes.shown.isEmpty());
}

void NoticeDialogTest::showsModallyUntilClosed()
{
    serve(*server, {});
    makeDialog(QString::fromStdString(server->hostPort()));
    // The click runs inside exec's event loop. The 1.5 s delay lets the one-second start-up check
    // finish first, which the panel check after exec relies on.
    QTimer::singleShot(1500ms, dialog.get(), [this] { control<QToolButton>("sSpeedButton1")->click(); });
    dialog->exec();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(messagePanel(), u"您使用的是最新版本！"_qs);
}

void NoticeDialogTest::startupFetchAndCheck_data()
{
    QTest::addColumn<SiteFiles>("files");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<int>("requests");

    // Columns: files served, answer to the question box, expected memo text, expected panel text,
    // links opened, and number of requests.
    QTest::newRow("newest") << SiteFiles{} << false << noticeText << u"您使用的是最新版本！"_qs
                            << QStringList() << 2;
    // A newer version leaves the panel at the checking text. The question box is the only other
    // sign, and answering No opens nothing.
    QTest::newRow("newer, declined") << SiteFiles{200, noticeGbk, 200, "1.7"} << false << noticeText
                                     << u"正在检测新版本......"_qs << QStringList() << 2;
    // Yes opens /koClient_1.7.rar on the same host.
    QTest::newRow("newer, accepted") << SiteFiles{200, noticeGbk, 200, "1.7"} << true << noticeText
                                     << u"正在检测新版本......"_qs << QStringList{u"/koClient_1.7.rar"_qs}
                                     << 2;
    // A line break after the number makes the version unreadable, which counts as a failed check.
    QTest::newRow("version unreadable") << SiteFiles{200, noticeGbk, 200, "1.7\r\n"} << false << noticeText
                                        << u"版本检测失败！"_qs << QStringList() << 2;
    QTest::newRow("version missing") << SiteFiles{200, noticeGbk, 404, ""} << false << noticeText
                                     << u"版本检测失败！"_qs << QStringList() << 2;
    // When the notice cannot be fetched, the version is never requested. That gives one request,
    // an empty memo and the failure panel.
    QTest::newRow("notice missing") << SiteFiles{404, "", 200, "1.7"} << false << QString()
                                    << u"版本检测失败！"_qs << QStringList() << 1;
}

void NoticeDialogTest::startupFetchAndCheck()
{
    QFETCH(SiteFiles, files);
    QFETCH(bool, answer);
    QFETCH(QString, memo);
    QFETCH(QString, panel);
    QFETCH(QStringList, opened);
    QFETCH(int, requests);

    serve(*server, files);
    boxes.defaultAnswer = answer;
    makeDialog(QString::fromStdString(server->hostPort()));
    dialog->show();
    // After half a second, still under the one-second delay, nothing may have been requested yet.
    QTest::qWait(500);
    QVERIFY(server->requests().empty()); // the fetch waits one second after showing
    // Waits up to 3 s for the start-up check to fill the panel.
    QTRY_COMPARE_WITH_TIMEOUT(messagePanel().isEmpty(), false, 3000);
    QCOMPARE(messagePanel(), panel);
    // The memo holds LF line ends, so CRLF in the notice is expected as \n.
    QCOMPARE(control<QPlainTextEdit>("sMemo1")->toPlainText(), QString(memo).replace(u"\r\n"_qs, u"\n"_qs));
    QCOMPARE(server->requests().size(), static_cast<std::size_t>(requests));
    QCOMPARE(server->requests()[0].target, std::string("/maintext.txt"));
    // The checking text on the panel means a newer version was found, and only then is the
    // question box expected.
    const bool newer = panel == u"正在检测新版本......"_qs;
    QCOMPARE(boxes.shown.size(), newer ? 1 : 0);
    if (newer) {
        QCOMPARE(boxes.shown[0].owner, dialog.get());
        QCOMPARE(boxes.shown[0].caption, u"系统信息"_qs);
        QCOMPARE(boxes.shown[0].text, u"发现新版本!是否现在下载?"_qs);
        QVERIFY(boxes.shown[0].question);
    }
    QStringList expectedLinks;
    for (const auto& path : opened)
        expectedLinks.append(u"http://"_qs + QString::fromStdString(server->hostPort()) + path);
    QCOMPARE(opener.opened, expectedLinks);
    // 1.2 s more is longer than the start-up delay. A timer still running would have made further
    // requests by now.
    QTest::qWait(1200);
    QCOMPARE(server->requests().size(), static_cast<std::size_t>(requests)); // once only
}

void NoticeDialogTest::startupCheckWithTheHostUnreachable()
{
    // Nothing listens on the dead host, so the fetch fails at connect. The memo stays empty and no
    // question is asked.
    makeDialog(deadHost());
    dialog->show();
    QTRY_COMPARE_WITH_TIMEOUT(messagePanel(), u"版本检测失败！"_qs, 3000);
    QVERIFY(control<QPlainTextEdit>("sMemo1")->toPlainText().isEmpty());
    QVERIFY(boxes.shown.isEmpty());
}

void NoticeDialogTest::closingAtOnceStillChecks()
{
    serve(*server, {200, noticeGbk, 200, "1.7"});
    makeDialog(QString::fromStdString(server->hostPort()));
    dialog->show();
    // Clicked right after show, before the one-second delay runs out. The check must still run
    // with the dialog hidden.
    control<QToolButton>("sSpeedButton1")->click();
    QVERIFY(!dialog->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(boxes.shown.size(), 1, 3000);
    QCOMPARE(boxes.shown[0].text, u"发现新版本!是否现在下载?"_qs);
}

void NoticeDialogTest::manualCheck_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opens");

    // Answers from the check use the 系统信息 caption. The busy message uses the application display
    // name set in manualCheck.
    const auto system = u"系统信息"_qs;
    const auto busy = u"服务器繁忙,请稍后重试！"_qs;
    const auto title = u"Kestrava test"_qs;
    QTest::newRow("newest") << true << 200 << QByteArray("1.6") << false << system
                            << u"您使用的是最新版本,无需更新！"_qs << false;
    // 1.60000001 rounds to the same float as 1.6, so it is not newer.
    QTest::newRow("same in single precision") << true << 200 << QByteArray("1.60000001") << false << system
                                              << u"您使用的是最新版本,无需更新！"_qs << false;
    // The blanks are accepted when reading the number, and they are kept in the opened link, as
    // checked below.
    QTest::newRow("newer, yes") << true << 200 << QByteArray(" 1.7 ") << true << system
                                << u"发现新版本!是否现在下载?"_qs << true;
    QTest::newRow("newer, no") << true << 200 << QByteArray("1.7") << false << system
                               << u"发现新版本!是否现在下载?"_qs << false;
    QTest::newRow("dotted") << true << 200 << QByteArray("1.6.1") << false << title << busy << false;
    QTest::newRow("empty") << true << 200 << QByteArray("") << false << title << busy << false;
    QTest::newRow("error reply") << true << 500 << QByteArray("1.7") << false << title << busy << false;
    // The dead host gives the busy message; the status and version columns are unused here.
    QTest::newRow("unreachable") << false << 0 << QByteArray() << false << title << busy << false;
}

void NoticeDialogTest::manualCheck()
{
    QFETCH(bool, reachable);
    QFETCH(int, status);
    QFETCH(QByteArray, version);
    QFETCH(bool, answer);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    QFETCH(bool, opens);

    // The display name becomes the caption of the busy message box.
    QApplication::setApplicationDisplayName(u"Kestrava test"_qs);
    serve(*server, {200, noticeGbk, status, version});
    boxes.defaultAnswer = answer;
    makeDialog(reachable ? QString::fromStdString(server->hostPort()) : deadHost());
    // The dialog is neither shown nor waited on. The manual check has recorded its box by the time
    // click returns.
    control<QToolButton>("sSpeedButton2")->click();

    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].owner, dialog.get());
    QCOMPARE(boxes.shown[0].caption, caption);
    QCOMPARE(boxes.shown[0].text, text);
    QCOMPARE(opener.opened.size(), opens ? 1 : 0);
    if (opens)
        QCOMPARE(opener.opened[0], u"http://"_qs + QString::fromStdString(server->hostPort()) +
                                       u"/koClient_"_qs + QString::fromLatin1(version) + u".rar"_qs);
    QCOMPARE(messagePanel(), QString()); // the manual check leaves the message panel alone
}

void NoticeDialogTest::trayCheckAfterTheDialogClosed()
{
    serve(*server, {200, noticeGbk, 200, "1.7"});
    boxes.defaultAnswer = true;
    makeDialog(QString::fromStdString(server->hostPort()));
    // A separate owner, to tell the tray check's box apart from the dialog's.
    QWidget mainWindow;
    dialog->show();
    // The start-up check finds 1.7, the answer is Yes, and one link is opened before the dialog is
    // closed.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.shown.size(), 1, 3000);
    control<QToolButton>("sSpeedButton1")->click();
    QVERIFY(!dialog->isVisible());

    // Asked with another owner after the dialog was closed, the check puts its box on that owner.
    dialog->checkForUpdate(&mainWindow);
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(boxes.shown[1].owner, &mainWindow);
    QCOMPARE(boxes.shown[1].text, u"发现新版本!是否现在下载?"_qs);
    QCOMPARE(opener.opened.size(), 2);
    // Through the dialog's client: its connection was kept from the start-up fetch.
    QCOMPARE(server->requests().size(), 3u);
    // One connection for all three requests confirms the kept connection was reused.
    QCOMPARE(server->connectionCount(), 1);
}

void NoticeDialogTest::linkOpensTheHomePage()
{
    makeDialog(QString::fromStdString(server->hostPort()));
    dialog->show();
    QTest::mouseClick(control<QLabel>("Label1"), Qt::LeftButton);
    QCOMPARE(opener.opened, QStringList{u"http://"_qs + QString::fromStdString(server->hostPort())});
}

QTEST_MAIN(NoticeDialogTest)
#include "notice_dialog_test.moc"
