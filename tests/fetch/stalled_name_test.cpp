// Runs with the stall_resolver library preloaded: a lookup of testsupport::kStalledHost never
// answers. The download client fetches on the UI thread, so such a lookup must hold it no longer
// than the connect time-out, and the client must go on working afterwards.
#include "fetch/download_client.h"
#include "notice/gbk_body_decoder.h"
#include "tests/support/scripted_server.h"
#include "tests/support/stalled_resolver.h"

#include <QElapsedTimer>
#include <QTest>

using namespace std::chrono_literals;

class StalledNameTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (testsupport::stalledLookups() < 0)
            QFAIL("run this suite with the stall_resolver library in LD_PRELOAD");
    }

    void resolvingIsBoundedByTheConnectTimeout()
    {
        fetch::FetchLimits limits;
        limits.connectTimeout = 500ms;
        fetch::DownloadClient client(std::make_unique<notice::GbkBodyDecoder>(), limits);
        const auto stalled =
            u"http://%1:8086/version.txt"_qs.arg(QString::fromLatin1(testsupport::kStalledHost));
        for (int attempt = 0; attempt < 2; ++attempt) { // a second lookup while the first still hangs
            QElapsedTimer timer;
            timer.start();
            const auto result = client.fetchText(stalled);
            QVERIFY(!result.ok);
            QVERIFY2(result.error.message.contains(u"cannot resolve"), qPrintable(result.error.message));
            QVERIFY2(timer.elapsed() >= 450 && timer.elapsed() < 1000,
                     qPrintable(QString::number(timer.elapsed())));
        }
        QVERIFY(testsupport::stalledLookups() >= 1);

        testsupport::ScriptedServer server;
        testsupport::ScriptedReply reply;
        reply.bytes = testsupport::ScriptedServer::response(200, "OK", {}, "1.6");
        server.enqueue(reply);
        const auto result = client.fetchText(QString::fromStdString(server.url("/version.txt")));
        QVERIFY2(result.ok, qPrintable(result.error.message));
        QCOMPARE(result.text, u"1.6"_qs);
    }
};

QTEST_GUILESS_MAIN(StalledNameTest)
#include "stalled_name_test.moc"
