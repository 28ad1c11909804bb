/*
 * Runs the fetch command of the CLI as a separate process against a ScriptedServer. It checks the
 * JSON line printed for each URL, the exit code and what the server received. Replies are queued
 * on the server in the order the URLs are fetched, and the same server serves both runs of the
 * first test.
 */
#include "tests/support/scripted_server.h"

#include <QProcess>
#include <QTest>

using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

// Runs kestrava-cli fetch against the scripted server.
class FetchCommandTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void printsOneJsonLinePerUrl();
    void wrongUsage();
    void help();

private:
    static int run(const QStringList& arguments, QByteArray* output);
};

// Returns -1 and leaves output untouched when the process runs longer than 20 seconds. Otherwise
// it returns the exit code and puts standard output in output.
int FetchCommandTest::run(const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    process.start(QString::fromUtf8(KESTRAVA_CLI), QStringList{u"fetch"_qs} + arguments);
    if (!process.waitForFinished(20000))
        return -1;
    *output = process.readAllStandardOutput();
    return process.exitCode();
}

void FetchCommandTest::printsOneJsonLinePerUrl()
{
    ScriptedServer server;
    ScriptedReply first;
    first.bytes =
        ScriptedServer::response(200, "OK", {"Set-Cookie: s=1; path=/"}, "\xb9\xc9\xca\xd0 \"1.7\"\r\n\x01");
    ScriptedReply second;
    second.bytes = ScriptedServer::response(404, "Not Found", {}, "no");
    server.enqueue(first);
    server.enqueue(second);

    QByteArray output;
    const auto url = [&](const char* path) { return QString::fromStdString(server.url(path)); };
    // The https URL is outside the fetch policy, so it fails without a request and its line has no
    // status. One failed URL is enough to make the exit code 1.
    QCOMPARE(run({url("/maintext.txt"), url("/version.txt"), u"https://127.0.0.1/x"_qs}, &output), 1);
    const auto lines = output.split('\n');
    // Three lines plus the empty piece after the final newline.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QByteArray("{\"ok\":true,\"text\":\"股市 \\\"1.7\\\"\\r\\n\\u0001\"}"));
    QVERIFY2(lines[1].startsWith("{\"ok\":false,\"message\":\"") && lines[1].endsWith(",\"status\":404}"),
             lines[1].constData());
    QVERIFY2(lines[2].startsWith("{\"ok\":false,\"message\":\"") && !lines[2].contains("status"),
             lines[2].constData());
    QCOMPARE(lines[3], QByteArray());
    // One client for all: one connection, the cookie of the first reply sent with the second request.
    QCOMPARE(server.connectionCount(), 1);
    QVERIFY(server.requests()[1].head.find("\r\nCookie: s=1\r\n") != std::string::npos);

    ScriptedReply fine;
    fine.bytes = ScriptedServer::response(200, "OK", {}, "1.6");
    server.enqueue(fine);
    // When every URL is fetched the exit code is 0.
    QCOMPARE(run({url("/version.txt")}, &output), 0);
    QCOMPARE(output, QByteArray("{\"ok\":true,\"text\":\"1.6\"}\n"));
}

void FetchCommandTest::wrongUsage()
{
    QByteArray output;
    QCOMPARE(run({}, &output), 2);
    QVERIFY(output.isEmpty());
}

void FetchCommandTest::help()
{
    QByteArray output;
    QCOMPARE(run({u"--help"_qs}, &output), 0);
    QVERIFY2(output.startsWith("usage: kestrava-cli fetch URL [URL...]\n"), output.constData());
}

QTEST_GUILESS_MAIN(FetchCommandTest)
#include "fetch_command_test.moc"
