/*
 * Runs the site program and the command-line client as child processes and checks their exit
 * codes, standard output and standard error byte for byte. SiteProcess starts a site in a
 * temporary folder and gives its description URL, its exit code on terminate() and, when asked to
 * keep it, its log. run() starts a binary with arguments and text for standard input and returns a
 * Run with exitCode, out and err. Polls go through a ServiceProxy built from the description URL,
 * after initTestCase has set up the service libraries once. Each slot makes its own folder, so no
 * database or publisher is shared between slots.
 */
#include "service/libraries.h"
#include "service/service_proxy.h"
#include "tests/site/site_process.h"
#include "wire/service_contract.h"
#include "wire/site_paths.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using sitetest::Database;
using sitetest::Log;
using sitetest::run;
using sitetest::Run;
using sitetest::SiteProcess;

namespace {

// Asks the site with getmsg2 for everything after count 0, so the text holds every alert the site
// serves and *retcount gets the site's total; retcount must point to a variable.
QString alerts(const QString& descriptionUrl, std::int32_t* retcount)
{
    service::ServiceProxy proxy(descriptionUrl, QString::fromLatin1(wire::kServiceName),
                                QString::fromLatin1(wire::kPortName));
    QString zrkey;
    return proxy.getmsg2(0, zrkey, *retcount);
}

// Eight trade fields appended after the options of every publish command; the expected line in
// publisherPublishesThroughTheCli shows the message the site builds from them.
const QStringList kTrade{u"买入"_s, u"600000"_s, u"示例股份"_s, u"1000"_s,
                         u"1000"_s, u"10.50"_s,  u"10500.00"_s, u"上海A股"_s};

} // namespace

// kestrava-site and kestrava-cli publish as a trader runs them.
class SiteCommandsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { service::initLibraries(); }

    // The whole path a trader takes: add a publisher with the site program, publish through the
    // client with the password on standard input, then read the alert back through a poll.
    void publisherPublishesThroughTheCli()
    {
        QTemporaryDir folder;
        SiteProcess site(folder.path());
        QVERIFY(site.started());
        // The publisher goes into site.db in the same folder the SiteProcess was started in; the
        // publish below succeeds only if the running site reads that same database.
        const Run added =
            run(QStringLiteral(KESTRAVA_SITE),
                {u"--add-publisher"_s, u"alice"_s, u"--db"_s, folder.path() + u"/site.db"_s}, "pw 1\n");
        QCOMPARE(added.exitCode, 0);
        QCOMPARE(added.out, QByteArray("added publisher alice\n"));

        const QStringList publish =
            QStringList{
                u"publish"_s, u"--wsdl"_s, site.descriptionUrl(), u"--time"_s, u"2026-12-09 09:31:00"_s,
                u"--user"_s,  u"alice"_s} +
            kTrade;
        // A wrong password gives exit code 1 and one JSON line of kind fault with a Client
        // faultcode and empty faultactor and detail.
        const Run refused = run(QStringLiteral(KESTRAVA_CLI), publish, "pw 2\n");
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.out,
                 QByteArray("{\"ok\":false,\"kind\":\"fault\",\"message\":\"unknown publisher or "
                            "wrong password\",\"faultcode\":\"SOAP-ENV:Client\",\"faultactor\":\"\","
                            "\"detail\":\"\"}\n"));
        // The same command with the right password gives exit code 0 and echoes the published line
        // under "return".
        const Run published = run(QStringLiteral(KESTRAVA_CLI), publish, "pw 1\n");
        QCOMPARE(published.exitCode, 0);
        // The time, a bar, then the message the site builds from kTrade's fields; the poll below
        // must return exactly this text.
        const QString line = u"2026-12-09 09:31:00|买入 600000 示例股份 1000股 均价10.50"_s;
        QCOMPARE(QString::fromUtf8(published.out), u"{\"ok\":true,\"return\":\""_s + line + u"\"}\n"_s);

        // A total of 1 shows the refused attempt added no alert.
        std::int32_t retcount = 0;
        QCOMPARE(alerts(site.descriptionUrl(), &retcount), line);
        QCOMPARE(retcount, 1);
        QCOMPARE(site.terminate(), 0);
    }

    // Removal reports the sessions it ended; a second removal of the same name fails with code 1
    // and names the SQLite database on standard error.
    void removePublisherCommand()
    {
        QTemporaryDir folder;
        const QStringList database{u"--db"_s, folder.filePath(u"site.db"_s)};
        QCOMPARE(run(QStringLiteral(KESTRAVA_SITE), QStringList{u"--add-publisher"_s, u"alice"_s} + database,
                     "pw\n")
                     .exitCode,
                 0);
        const Run removed =
            run(QStringLiteral(KESTRAVA_SITE), QStringList{u"--remove-publisher"_s, u"alice"_s} + database);
        QCOMPARE(removed.exitCode, 0);
        QCOMPARE(removed.out, QByteArray("removed publisher alice and ended their console sessions\n"));
        const Run again =
            run(QStringLiteral(KESTRAVA_SITE), QStringList{u"--remove-publisher"_s, u"alice"_s} + database);
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.err.contains("no publisher alice in SQLite database"), again.err.constData());
    }

    // With a one-second demo interval the feed publishes by itself; no publisher is added in this
    // slot.
    void demoFeedPublishes()
    {
        QTemporaryDir folder;
        SiteProcess site(folder.path(), {u"--demo"_s, u"--demo-interval"_s, u"1"_s});
        QVERIFY(site.started());
        std::int32_t retcount = 0;
        // The comma expression calls alerts() for its effect on retcount and then tests retcount,
        // so QTRY polls the site repeatedly until at least two alerts exist or ten seconds pass.
        QTRY_VERIFY_WITH_TIMEOUT((alerts(site.descriptionUrl(), &retcount), retcount >= 2), 10000);
        service::ServiceProxy proxy(site.descriptionUrl(), QString::fromLatin1(wire::kServiceName),
                                    QString::fromLatin1(wire::kPortName));
        QString zrkey;
        // getmsg returns the history; each of its rows must have nine fields, that is eight bars.
        const QStringList history = proxy.getmsg(zrkey).split(u'\n');
        QVERIFY(history.size() >= 10);
        for (const QString& row : history)
            QCOMPARE(row.split(u'|').size(), 9);
        // The demo publisher exists with its documented password.
        const Run published = run(
            QStringLiteral(KESTRAVA_CLI),
            QStringList{u"publish"_s, u"--wsdl"_s, site.descriptionUrl(), u"--user"_s, u"demo"_s} + kTrade,
            "demo\n");
        QCOMPARE(published.exitCode, 0);
    }

    // A failed publish tells what failed as a failed call does: kind and message, the fault's
    // faultcode, faultactor and detail, the HTTP status of a failed exchange (0 when not a status).
    void publishFailures_data()
    {
        QTest::addColumn<QStringList>("siteArguments");
        QTest::addColumn<QStringList>("options"); // besides --wsdl and --user demo
        QTest::addColumn<QString>("wsdl");        // instead of the site's description when not empty
        QTest::addColumn<QByteArray>("lineStart");
        QTest::addColumn<QByteArray>("lineEnd");

        // "9:31" is not the full date-time format, so the site refuses the trade. lineEnd is empty
        // and endsWith of an empty array is always true, so the whole output must equal lineStart.
        QTest::newRow("trade refused")
            << QStringList{} << QStringList{u"--time"_s, u"9:31"_s} << QString()
            << QByteArray(
                   "{\"ok\":false,\"kind\":\"fault\",\"message\":\"riqi is not a time yyyy-MM-dd HH:mm:ss\","
                   "\"faultcode\":\"SOAP-ENV:Client\",\"faultactor\":\"\",\"detail\":\"\"}\n")
            << QByteArray();
        // The site advertises an endpoint on port 1 while listening elsewhere, so the client loads
        // the description but its call cannot connect; the message varies by system, so only the
        // start and the trailing status 0 are checked.
        QTest::newRow("endpoint unreachable")
            << QStringList{u"--public-url"_s, u"http://127.0.0.1:1/"_s} << QStringList{} << QString()
            << QByteArray("{\"ok\":false,\"kind\":\"transport\",\"message\":\"")
            << QByteArray(",\"status\":0}\n");
        // A description path that does not exist; the error text between the brackets varies, so
        // only both ends are fixed.
        QTest::newRow("no description")
            << QStringList{} << QStringList{} << u"/nonexistent.wsdl"_s
            << QByteArray("{\"ok\":false,\"kind\":\"description\",\"message\":\"Unable to load WSDL "
                          "File/Location: /nonexistent.wsdl.  Error [")
            << QByteArray("]\"}\n");
    }

    // Each row runs a demo site with an hour between demo publishes and uses the demo publisher's
    // password, so a failure comes only from the row's arguments.
    void publishFailures()
    {
        QFETCH(QStringList, siteArguments);
        QFETCH(QStringList, options);
        QFETCH(QString, wsdl);
        QFETCH(QByteArray, lineStart);
        QFETCH(QByteArray, lineEnd);
        QTemporaryDir folder;
        SiteProcess site(folder.path(),
                         QStringList{u"--demo"_s, u"--demo-interval"_s, u"3600"_s} + siteArguments);
        QVERIFY(site.started());
        const Run published =
            run(QStringLiteral(KESTRAVA_CLI),
                QStringList{u"publish"_s, u"--wsdl"_s, wsdl.isEmpty() ? site.descriptionUrl() : wsdl,
                            u"--user"_s, u"demo"_s} +
                    options + kTrade,
                "demo\n");
        QCOMPARE(published.exitCode, 1);
        QVERIFY2(published.out.startsWith(lineStart) && published.out.endsWith(lineEnd),
                 published.out.constData());
        // The failure report is exactly one line, whatever the message contains.
        QCOMPARE(published.out.count('\n'), 1);
    }

    void publishHelp()
    {
        // The publish subcommand's help exits 0 and must list the three options every publish in
        // this file uses.
        const Run help = run(QStringLiteral(KESTRAVA_CLI), {u"publish"_s, u"--help"_s});
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.out.startsWith("usage: kestrava-cli publish [--wsdl URL]"), help.out.constData());
        for (const char* option : {"--wsdl <URL>", "--time <TIME>", "--user <NAME>"})
            QVERIFY2(help.out.contains(option), option);
    }

    // The demo runs in memory unless --db names a database, and a database it made is refused
    // by a live site, which would otherwise accept the demo's public password.
    void demoKeepsToItsOwnDatabase()
    {
        QTemporaryDir folder;
        {
            // With Database::Default and no --db, a demo leaves no kestrava-site.db file in the
            // folder.
            SiteProcess demo(folder.path(), {u"--demo"_s}, Database::Default);
            QVERIFY(demo.started());
            QCOMPARE(demo.terminate(), 0);
            QVERIFY(!QFileInfo::exists(folder.filePath(u"kestrava-site.db"_s)));
        }
        {
            // With the helper's usual database argument the demo writes site.db in the folder; the
            // commands below find that file marked as a demo database.
            SiteProcess demo(folder.path(), {u"--demo"_s});
            QVERIFY(demo.started());
            QCOMPARE(demo.terminate(), 0);
        }
        const QStringList database{u"--db"_s, folder.filePath(u"site.db"_s)};
        // Both a live start and --add-publisher on that file exit with code 1 and say it is a demo
        // database.
        const Run live = run(
            QStringLiteral(KESTRAVA_SITE),
            QStringList{u"--listen"_s, u"127.0.0.1:0"_s, u"--data"_s, folder.filePath(u"data"_s)} + database);
        QCOMPARE(live.exitCode, 1);
        QVERIFY2(live.err.contains("is a demo database"), live.err.constData());
        const Run added = run(QStringLiteral(KESTRAVA_SITE),
                              QStringList{u"--add-publisher"_s, u"alice"_s} + database, "pw\n");
        QCOMPARE(added.exitCode, 1);
        QVERIFY2(added.err.contains("is a demo database"), added.err.constData());
    }

    // The log on standard error: a line per request unless --quiet, and always the publishes and
    // refused logins, never a password, one event per line whatever the peer sends.
    void logLines_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("every request") << false;
        QTest::newRow("--quiet") << true;
    }

    // Runs once with and once without --quiet; Log::Kept keeps the site's standard error so
    // site.log() can be read after terminate().
    void logLines()
    {
        QFETCH(bool, quiet);
        QTemporaryDir folder;
        const QString database = folder.filePath(u"site.db"_s);
        QCOMPARE(run(QStringLiteral(KESTRAVA_SITE), {u"--add-publisher"_s, u"alice"_s, u"--db"_s, database},
                     "secret alice\n")
                     .exitCode,
                 0);
        SiteProcess site(folder.path(), quiet ? QStringList{u"--quiet"_s} : QStringList{}, Database::InFolder,
                         Log::Kept);
        QVERIFY(site.started());
        std::int32_t retcount = 0;
        // The poll and the two publishes make three SOAP requests, which is the count of request
        // lines expected when not quiet.
        alerts(site.descriptionUrl(), &retcount);
        const auto publish = [&](const QString& user, const QByteArray& password) {
            return run(QStringLiteral(KESTRAVA_CLI),
                       QStringList{u"publish"_s, u"--wsdl"_s, site.descriptionUrl(), u"--user"_s, user} +
                           kTrade,
                       password + "\n")
                .exitCode;
        };
        QCOMPARE(publish(u"alice"_s, "secret alice"), 0);
        // This user name holds a newline followed by text shaped like the start of a log line for
        // alice; the refused-login line must show it escaped so it stays one line and is not
        // mistaken for alice.
        QCOMPARE(publish(u"eve\n127.0.0.1 - alice"_s, "secret eve"), 1);
        QCOMPARE(site.terminate(), 0);
        const QString log = QString::fromUtf8(site.log());

        // The prefix every log line must have: the peer address, a dash, the user with no spaces,
        // then the bracketed time with month abbreviation and zone offset.
        const QString start =
            u"^127\\.0\\.0\\.1 - (\\S+) \\[\\d\\d/[A-Z][a-z]{2}/\\d{4}:\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\\] "_s;
        const QString endpoint = QRegularExpression::escape(QString::fromLatin1(wire::path::kEndpoint));
        const QRegularExpression lineStart(start);
        // A request line: POST to the endpoint over HTTP/1.1 with status 200 or 500, the size, a
        // dash, the quoted agent and the duration in milliseconds.
        const QRegularExpression soapRequest(start + u"\"POST "_s + endpoint +
                                             u" HTTP/1\\.1\" (200|500) \\d+ \"-\" \"[^\"]+\" \\d+ms$"_s);
        const QStringList lines = log.split(u'\n', Qt::SkipEmptyParts);
        for (const QString& line : lines)
            QVERIFY2(lineStart.match(line).hasMatch(), qPrintable(line));
        // Both passwords contain "secret", so this catches either one leaking into the log.
        QVERIFY2(!log.contains(u"secret"_s), qPrintable(log));
        QCOMPARE(lines.filter(soapRequest).size(), quiet ? 0 : 3);
        QCOMPARE(lines.filter(QRegularExpression(start + u"publish 买入 600000: published$"_s)).size(), 1);
        QVERIFY2(lines.filter(QRegularExpression(start + u"publish"_s))
                     .constFirst()
                     .startsWith(u"127.0.0.1 - alice ["_s),
                 qPrintable(log));
        const QStringList refused = lines.filter(
            QRegularExpression(start + u"login refused: unknown publisher or wrong password$"_s));
        QCOMPARE(refused.size(), 1);
        // The newline shows as \x0A and each space inside the name as \x20, so the escaped name
        // has no whitespace and still matches \S+.
        QVERIFY2(refused.constFirst().startsWith(u"127.0.0.1 - eve\\x0A127.0.0.1\\x20-\\x20alice ["_s),
                 qPrintable(log));
    }

    // Behind a TLS proxy the description names the https address followers reach.
    void publicHttpsUrl()
    {
        QTemporaryDir folder;
        // The public URL ends with a slash, yet the expected endpoint joins it without one, so the
        // site drops that slash before appending the endpoint path.
        SiteProcess site(folder.path(), {u"--public-url"_s, u"https://trader.example.com/kestrava/"_s});
        QVERIFY(site.started());
        const Run fetched = run(QStringLiteral(KESTRAVA_CLI), {u"fetch"_s, site.descriptionUrl()});
        QCOMPARE(fetched.exitCode, 0);
        const QByteArray endpoint = QByteArray("https://trader.example.com/kestrava") + wire::path::kEndpoint;
        QVERIFY2(fetched.out.contains(endpoint), fetched.out.constData());
    }

    void secondSiteOnTheSamePortFails()
    {
        QTemporaryDir folder;
        SiteProcess first(folder.path());
        QVERIFY(first.started());
        const QString port = first.descriptionUrl().section(u':', 2).section(u'/', 0, 0);
        // The second site gets its own database and data folder, so only the taken port can make
        // it exit with code 1.
        const Run second = run(QStringLiteral(KESTRAVA_SITE),
                               {u"--listen"_s, u"127.0.0.1:"_s + port, u"--db"_s,
                                folder.path() + u"/other.db"_s, u"--data"_s, folder.path() + u"/other"_s});
        QCOMPARE(second.exitCode, 1);
    }

    // A site behind proxies names them, each an address or a network.
    void trustedProxies()
    {
        QTemporaryDir folder;
        // An IPv4 address, an IPv4 network and an IPv6 network are all accepted; the site starts
        // and serves its description.
        SiteProcess site(folder.path(), {u"--trusted-proxy"_s, u"127.0.0.1"_s, u"--trusted-proxy"_s,
                                         u"10.0.0.0/8"_s, u"--trusted-proxy"_s, u"fd00::/8"_s});
        QVERIFY(site.started());
        QCOMPARE(run(QStringLiteral(KESTRAVA_CLI), {u"fetch"_s, site.descriptionUrl()}).exitCode, 0);
    }

    // Wrong arguments end the site with code 2 and a line that says what is wrong.
    void badArguments_data()
    {
        // Several complaints are only the start of the message, since refused.err is checked with
        // startsWith after the program's prefix.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("complaint");
        QTest::newRow("listen without port")
            << QStringList{u"--listen"_s, u"127.0.0.1"_s} << QByteArray("--listen needs HOST:PORT");
        QTest::newRow("unknown option")
            << QStringList{u"--fast"_s, u"1"_s} << QByteArray("--fast: unknown option");
        QTest::newRow("public url neither http nor https")
            << QStringList{u"--public-url"_s, u"ftp://x/"_s} << QByteArray("--public-url needs");
        // No standard input is given; the missing password is what gets reported, though the
        // database's folder does not exist.
        QTest::newRow("publisher without password")
            << QStringList{u"--add-publisher"_s, u"bob"_s, u"--db"_s, u"/nonexistent/x.db"_s}
            << QByteArray("no password on standard input");
        QTest::newRow("trusted proxy by name")
            << QStringList{u"--trusted-proxy"_s, u"proxy.example.com"_s}
            << QByteArray("--trusted-proxy proxy.example.com: not ADDRESS[/PREFIX]");
        // The first proxy is valid; the complaint names only the second, whose prefix 33 exceeds
        // an IPv4 address's 32 bits.
        QTest::newRow("trusted proxy's IPv4 prefix past 32")
            << QStringList{u"--trusted-proxy"_s, u"127.0.0.1"_s, u"--trusted-proxy"_s, u"10.0.0.0/33"_s}
            << QByteArray("--trusted-proxy 10.0.0.0/33: not ADDRESS[/PREFIX]");
        QTest::newRow("trusted proxy's IPv6 prefix past 128")
            << QStringList{u"--trusted-proxy"_s, u"::1/129"_s} << QByteArray("--trusted-proxy ::1/129: not");
        QTest::newRow("trusted proxy with a port") << QStringList{u"--trusted-proxy"_s, u"127.0.0.1:8080"_s}
                                                   << QByteArray("--trusted-proxy 127.0.0.1:8080: not");
        QTest::newRow("trusted proxy missing")
            << QStringList{u"--trusted-proxy"_s}
            << QByteArray("--trusted-proxy: unknown option or missing value");
        QTest::newRow("import into a file")
            << QStringList{u"--import-sqlite"_s, u"old.db"_s, u"--db"_s, u"new.db"_s}
            << QByteArray("--import-sqlite needs --db with a PostgreSQL URI");
        QTest::newRow("import without a database")
            << QStringList{u"--import-sqlite"_s, u"old.db"_s}
            << QByteArray("--import-sqlite needs --db with a PostgreSQL URI");
        QTest::newRow("backup of PostgreSQL")
            << QStringList{u"--db"_s, u"postgres://site@db/site"_s, u"--backup"_s, u"copy.db"_s}
            << QByteArray("--backup copies a SQLite database; back up PostgreSQL with pg_dump");
    }

    void badArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, complaint);
        const Run refused = run(QStringLiteral(KESTRAVA_SITE), arguments);
        QCOMPARE(refused.exitCode, 2);
        // Argument errors use exit code 2, unlike the runtime failures above, which use 1.
        QVERIFY2(refused.err.startsWith("kestrava-site: " + complaint), refused.err.constData());
    }
};

QTEST_GUILESS_MAIN(SiteCommandsTest)
#include "site_commands_test.moc"
