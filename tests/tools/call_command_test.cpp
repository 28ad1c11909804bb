/*
 * Runs the call command of the CLI binary as a separate process against a ScriptedSoapHost, and
 * checks its exit code and the JSON line it prints. runCli() puts call before the given arguments
 * and collects both output streams. Each test builds its own host, queues the replies the CLI
 * should get and passes the host's description URL with --wsdl. The data-driven rows cover
 * success, fault, transport and reply failures, usage errors and help, and the endpoint
 * placeholder is filled in from the host at run time.
 */
#include "tests/support/scripted_soap_host.h"
#include "tests/support/soap_fixtures.h"

#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::ScriptedSoapHost;

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runCli(const QStringList& arguments)
{
    QProcess process;
    // KESTRAVA_CLI is the binary under test; call is always its first argument.
    process.start(QStringLiteral(KESTRAVA_CLI), QStringList{u"call"_s} + arguments);
    process.waitForFinished(60000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace

// kestrava-cli call as a black box against a loopback service host.
class CallCommandTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outcomes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("json");

        // The return text mixes non-ASCII UTF-8 bytes with a newline, double quotes and a
        // backslash. The expected JSON keeps the UTF-8 bytes as they are and escapes only the
        // others, and retcount 4 comes back as a number.
        const QByteArray reply = fixtures::soapReply(fixtures::getmsg2Response(
            "<return>d|\xe4\xb9\xb0\xe5\x85\xa5\n\"q\"\\</return><zrkey>k</zrkey><retcount>4</retcount>"));
        QTest::newRow("getmsg2")
            << QStringList{u"getmsg2"_s, u"3"_s} << 200 << reply << 0
            << QByteArray("{\"ok\":true,\"return\":\"d|\xe4\xb9\xb0\xe5\x85\xa5\\n\\\"q\\\"\\\\\","
                          "\"zrkey\":\"k\",\"retcount\":4}\n");
        // --zrkey and --retcount supply values that the output repeats when the reply carries
        // neither element; a negative count is still accepted.
        QTest::newRow("variables kept when the reply lacks them")
            << QStringList{u"--zrkey"_s, u"old"_s, u"--retcount"_s, u"9"_s, u"getmsg2"_s, u"-1"_s} << 200
            << fixtures::soapReply(fixtures::getmsg2Response("<return>r</return>")) << 0
            << QByteArray("{\"ok\":true,\"return\":\"r\",\"zrkey\":\"old\",\"retcount\":9}\n");
        QTest::newRow("testLink") << QStringList{u"testLink"_s} << 200
                                  << fixtures::soapReply("<r><return>pong</return></r>") << 0
                                  << QByteArray("{\"ok\":true,\"return\":\"pong\"}\n");
        // A fault gives exit code 1 with every fault field present, and the empty ones appear as
        // empty strings.
        QTest::newRow("fault")
            << QStringList{u"getmsg"_s} << 500
            << fixtures::soapReply(
                   "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>bad</faultstring>"
                   "</SOAP-ENV:Fault>")
            << 1
            << QByteArray(
                   "{\"ok\":false,\"kind\":\"fault\",\"message\":\"bad\",\"faultcode\":\"SOAP-ENV:Server\","
                   "\"faultactor\":\"\",\"detail\":\"\",\"return\":\"\",\"zrkey\":\"\"}\n");
        // @ENDPOINT@ stands for the host's endpoint URL, which is known only once the host exists;
        // outcomes() substitutes it.
        QTest::newRow("transport")
            << QStringList{u"testLink"_s} << 404 << QByteArray("x") << 1
            << QByteArray("{\"ok\":false,\"kind\":\"transport\",\"message\":\"Not Found (404) - "
                          "'@ENDPOINT@'\",\"status\":404,\"return\":\"\"}\n");
        // The retcount element is not an integer, so the call fails as a reply error. The return
        // text already stored is still printed, and retcount shows 0.
        QTest::newRow("reply after storing")
            << QStringList{u"getmsg2"_s, u"0"_s} << 200
            << fixtures::soapReply(fixtures::getmsg2Response("<return>r</return><retcount>no</retcount>"))
            << 1
            << QByteArray(
                   "{\"ok\":false,\"kind\":\"reply\",\"message\":\"''no'' is not a valid integer value\","
                   "\"return\":\"r\",\"zrkey\":\"\",\"retcount\":0}\n");
    }

    void outcomes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, json);
        ScriptedSoapHost site;
        // Only 404 gets its own reason phrase; every other status, 500 included, is sent with OK.
        site.post(status, status == 404 ? "Not Found" : "OK", "text/xml", reply);
        const auto run = runCli(QStringList{u"--wsdl"_s, site.descriptionUrl()} + arguments);
        QCOMPARE(run.out, json.replace("@ENDPOINT@", site.endpoint().toUtf8()));
        QCOMPARE(run.exitCode, exitCode);
    }

    void repeatMakesFreshCalls()
    {
        ScriptedSoapHost site;
        // Three distinct replies are queued, so the printed return shows which call's reply came
        // out.
        for (int i = 0; i < 3; ++i)
            site.post(200, "OK", "text/xml",
                      fixtures::soapReply("<r><return>" + QByteArray::number(i) + "</return></r>"));
        const auto run = runCli({u"--wsdl"_s, site.descriptionUrl(), u"--repeat"_s, u"3"_s, u"testLink"_s});
        // Only the last call's result is printed, and the host expects two requests for each of
        // the three calls.
        QCOMPARE(run.out, QByteArray("{\"ok\":true,\"return\":\"2\"}\n"));
        QCOMPARE(site.server.requests().size(), 6u);
    }

    void descriptionFailure()
    {
        const auto run = runCli({u"--wsdl"_s, u"/nonexistent.wsdl"_s, u"testLink"_s});
        QCOMPARE(run.exitCode, 1);
        // Only the prefix is fixed, because the error detail after it comes from the description
        // loader.
        QVERIFY(run.out.startsWith(
            "{\"ok\":false,\"kind\":\"description\",\"message\":\"Unable to load WSDL File/Location: "
            "/nonexistent.wsdl.  Error ["));
    }

    // Each row is a command line the CLI must reject before calling. The rows cover no operation,
    // an unknown operation, missing or malformed operation arguments, an option without its value
    // and a repeat count of 0.
    void wrongUsage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("unknown operation") << QStringList{u"ping"_s};
        QTest::newRow("getmsg2 without count") << QStringList{u"getmsg2"_s};
        QTest::newRow("getmsg2 not a number") << QStringList{u"getmsg2"_s, u"x"_s};
        QTest::newRow("consolemsg short") << QStringList{u"consolemsg"_s, u"a"_s};
        QTest::newRow("option without value") << QStringList{u"--wsdl"_s};
        QTest::newRow("bad repeat") << QStringList{u"--repeat"_s, u"0"_s, u"testLink"_s};
    }

    void wrongUsage()
    {
        QFETCH(QStringList, arguments);
        const auto run = runCli(arguments);
        // A usage error gives exit code 2, prints nothing on standard output and puts the usage on
        // standard error.
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.out.isEmpty());
        QVERIFY(run.err.contains("usage: kestrava-cli call"));
    }

    void help_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("--help") << QStringList{u"--help"_s};
        QTest::newRow("-h") << QStringList{u"-h"_s};
        // --help wins even after an option and before an unknown operation.
        QTest::newRow("after an option") << QStringList{u"--zrkey"_s, u"k"_s, u"--help"_s, u"ping"_s};
    }

    // The usage and the options on standard output, without calling.
    void help()
    {
        QFETCH(QStringList, arguments);
        const auto run = runCli(arguments);
        // Help is not an error: the exit code is 0 and nothing goes to standard error.
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.err.isEmpty());
        QVERIFY2(run.out.startsWith("usage: kestrava-cli call [--wsdl URL]"), run.out.constData());
        for (const char* option : {"--wsdl <URL>", "--service <NAME>", "--port <NAME>", "--zrkey <TEXT>",
                                   "--retcount <N>", "--repeat <N>"})
            QVERIFY2(run.out.contains(option), option);
    }
};

QTEST_GUILESS_MAIN(CallCommandTest)
#include "call_command_test.moc"
