/*
 * Drives DownloadClient against a local ScriptedServer that plays back scripted bytes. The tests
 * check the exact request it writes, how it frames and decodes replies, when it keeps or drops its
 * connection, which cookies it stores and sends back, and the limits that cut off slow or endless
 * servers. Each test builds its servers and a client with short time limits. It then queues
 * replies or installs a handler, calls fetchText, and checks the result against what the server
 * recorded: requests, heads and connection counts. Each _data method adds rows that the slot of
 * the same name reads with QFETCH.
 */
#include "fetch/download_client.h"
#include "notice/gbk_body_decoder.h"
#include "tests/support/scripted_server.h"

#include <QElapsedTimer>
#include <QTest>

#include <cstdio>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using fetch::DownloadClient;
using fetch::FetchLimits;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

// Lets QTest data columns and QFETCH carry a vector of strings, which repliesInPieces uses for its
// list of pieces.
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

// Limits small enough that a stalled fetch fails well inside the tests' own elapsed-time checks.
// For example, with a 400 ms read limit a silent server must fail between 350 and 1500 ms.
FetchLimits shortLimits()
{
    FetchLimits limits;
    limits.connectTimeout = 2000ms;
    // Limits the wait for data during the fetch; the trickling rows below show that reads arriving
    // in time do not escape the wholeFetch cap.
    limits.readTimeout = 400ms;
    limits.wholeFetch = 3000ms;
    return limits;
}

// A client that reads the site's text files, as the notice dialog has one.
DownloadClient gbkClient(FetchLimits limits)
{
    // The decoder is handed over as a unique_ptr, so each client owns its own, and every fetch in
    // these tests decodes bodies as GBK through it.
    return DownloadClient(std::make_unique<notice::GbkBodyDecoder>(), limits);
}

QString qurl(const ScriptedServer& server, const char* path)
{
    return QString::fromStdString(server.url(path));
}

// With closeAfter set, the server closes after sending the bytes. Tests use it for bodies framed
// by the close and for a kept connection that is dropped without notice.
ScriptedReply reply(const std::string& bytes, bool closeAfter = false)
{
    ScriptedReply scripted;
    scripted.bytes = bytes;
    scripted.closeAfter = closeAfter;
    return scripted;
}

// A 200 reply carrying `body`, with the extra header lines passed to ScriptedServer::response as
// given.
std::string ok(const std::string& body, const std::vector<std::string>& headers = {})
{
    return ScriptedServer::response(200, "OK", headers, body);
}

// `data` as a chunked body of chunks of at most `size` bytes, with the last chunk and an empty
// trailer.
std::string chunked(const std::string& data, std::size_t size)
{
    std::string body;
    // Empty data skips the loop and yields only the last chunk "0\r\n\r\n".
    for (std::size_t at = 0; at < data.size(); at += size) {
        const auto chunk = data.substr(at, size);
        char sizeLine[32];
        // The size line is in lowercase hex without leading zeros: 4096 gives "1000" and 200000
        // gives "30d40". For "hello" with size 2, the whole result is
        // "2\r\nhe\r\n2\r\nll\r\n1\r\no\r\n0\r\n\r\n".
        std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", chunk.size());
        body += sizeLine + chunk + "\r\n";
    }
    return body + "0\r\n\r\n";
}

} // namespace

// QTest fixture in which each private slot is one test case. A slot ending in _data fills the rows
// for the slot of the same name without that suffix.
class DownloadClientTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sendsTheRequestByteForByte();
    void repliesAndFramings_data();
    void repliesAndFramings();
    void repliesInPieces_data();
    void repliesInPieces();
    void twoFetchesOnOneKeptConnectionBothCut();
    void redirectIsNotFollowed();
    void keepsTheConnectionWhileAllowed_data();
    void keepsTheConnectionWhileAllowed();
    void aReplyAfterA204IsNeverTakenForTheNext();
    void reconnectsWhenTheServerClosedMeanwhile();
    void reconnectsForAnotherPort();
    void sendsCookiesBack();
    void setCookie2WinsOverSetCookieOfTheSameName();
    void silentServerFailsWithinTheReadTimeout();
    void hostileServerIsCutOff_data();
    void hostileServerIsCutOff();
    void cookieFloodStaysBounded();
    void failsBeforeAnyRequest_data();
    void failsBeforeAnyRequest();
};

// The whole request head is compared as one string. Any change to header order, spelling or
// spacing, or any added header, fails this test. The query stays in the target, Host carries host
// and port, and the head ends with an empty line and no body.
void DownloadClientTest::sendsTheRequestByteForByte()
{
    ScriptedServer server;
    server.enqueue(reply(ok("1.6")));
    auto client = gbkClient(shortLimits());
    QVERIFY(client.fetchText(qurl(server, "/version.txt?x=1")).ok);
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 1u);
    const auto expected = "GET /version.txt?x=1 HTTP/1.1\r\n"
                          "Host: " +
                          server.hostPort() +
                          "\r\n"
                          "Accept: text/html, */*\r\n"
                          "Accept-Encoding: identity\r\n"
                          "User-Agent: Mozilla/3.0 (compatible; Kestrava)\r\n"
                          "\r\n";
    QCOMPARE(requests[0].raw, expected);
}

// Each row gives the reply bytes, whether the server closes after them, and the expected outcome.
// For failing rows, `text` is not compared.
void DownloadClientTest::repliesAndFramings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("status"); // 0: the failure does not come from a status
    QTest::addColumn<bool>("cut");   // the reply arrives cut at random points

    // Every case twice: the reply whole, and cut into pieces that arrive one by one.
    const auto row = [](const char* name, const std::string& bytes, bool closeAfter, bool succeeds,
                        const QString& text, int status = 0) {
        // Each row is added twice, the second copy named with ", cut", so every framing is also
        // read from fragments.
        for (const bool cut : {false, true}) {
            QTest::addRow("%s%s", name, cut ? ", cut" : "")
                << QByteArray::fromStdString(bytes) << closeAfter << succeeds << text << status << cut;
        }
    };
    const auto lines = [](int count, const std::string& line) {
        return std::vector<std::string>(static_cast<std::size_t>(count), line);
    };
    // A null QString stands for the text in rows that fail; repliesAndFramings checks text only on
    // success.
    const QString none;
    row("empty body, Content-Length 0", ok(""), false, true, u""_qs);
    row("empty body read to the close", "HTTP/1.1 200 OK\r\n\r\n", true, true, u""_qs);
    // The charset in Content-Type is ignored; the bytes are decoded as GBK whatever the header
    // says.
    row("GBK digits", ok("1.7", {"Content-Type: text/plain; charset=UTF-8"}), false, true, u"1.7"_qs);
    row("GBK Chinese despite charset UTF-8",
        ok("\xb9\xc9\xca\xd0\xd3\xd0\xb7\xe7\xcf\xd5", {"Content-Type: text/plain; charset=UTF-8"}), false,
        true, u"股市有风险"_qs);
    // UTF-8 bytes are read as GBK pairs, so the expected text is the GBK reading rather than the
    // UTF-8 one.
    row("UTF-8 Chinese decodes as GBK", ok("\xe8\x82\xa1\xe5\xb8\x82"), false, true,
        u"\u9472\u2033\u7af6"_qs);
    // The mark's bytes are not stripped but decoded as GBK like the rest, and "1.7" comes through
    // after them.
    row("UTF-8 byte-order mark stays",
        ok("\xef\xbb\xbf"
           "1.7"),
        false, true, u"\u9518\uFFFD1.7"_qs);
    // Location alone does not fail a 201; paired with a 200 in the next row, it makes the fetch
    // fail with status 200.
    row("201 with Location succeeds",
        ScriptedServer::response(201, "Created", {"Location: /elsewhere"}, "made"), false, true, u"made"_qs);
    row("200 with Location is a redirect", ScriptedServer::response(200, "OK", {"Location: /elsewhere"}, "x"),
        false, false, none, 200);
    row("304 fails", ScriptedServer::response(304, "Not Modified", {}, ""), false, false, none, 304);
    row("404 fails", ScriptedServer::response(404, "Not Found", {}, "gone"), false, false, none, 404);
    row("401 fails", ScriptedServer::response(401, "Unauthorized", {"WWW-Authenticate: Basic realm=x"}, ""),
        false, false, none, 401);
    row("500 fails", ScriptedServer::response(500, "Oops", {}, ""), false, false, none, 500);
    // A status that does not parse as a number fails with status -1.
    row("status that is no number", "HTTP/1.1 2xx OK\r\nContent-Length: 0\r\n\r\n", false, false, none, -1);
    // An interim 100 reply is skipped and the following 200 supplies the text.
    row("100 then 200", "HTTP/1.1 100 Continue\r\n\r\n" + ok("final"), false, true, u"final"_qs);
    row("101 fails", ScriptedServer::response(101, "Switching", {}, ""), false, false, none, 101);
    // A 204 carries no body, so the "stray" bytes after its head are not returned as text.
    row("204 drops what comes with it", "HTTP/1.1 204 No Content\r\n\r\nstray", false, true, u""_qs);
    // The size line "7 ignored" is read as 7, and the header value "Chunked" matches despite its
    // capital letter.
    row("two chunks joined",
        ok("", {"Transfer-Encoding: Chunked"}) + "5\r\nhello\r\n7 ignored\r\n, world\r\n0\r\n\r\n", false,
        true, u"hello, world"_qs);
    row("chunk extension counts as size 0",
        ok("", {"Transfer-Encoding: chunked"}) + "5;name=v\r\nhello\r\n0\r\n\r\n", false, true, u""_qs);
    // With both headers present, chunked framing decides the length, so the announced 100 bytes
    // are not waited for.
    row("chunked wins over Content-Length",
        ok("", {"Content-Length: 100", "Transfer-Encoding: chunked"}) + "2\r\nab\r\n0\r\n\r\n", false, true,
        u"ab"_qs);
    // The server closes after 5 of the 10 announced bytes, and the fetch returns the 5 it
    // received.
    row("early close of a Content-Length body", ok("", {"Content-Length: 10"}) + "short", true, true,
        u"short"_qs);
    row("no length read to the close", "HTTP/1.1 200 OK\r\n\r\nuntil the end", true, true,
        u"until the end"_qs);
    // A close inside the headers counts as a complete reply with an empty body.
    row("close inside the headers keeps them", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", true, true,
        u""_qs);
    row("close before the status line", "", true, false, none);
    // The chunk size "10" is hex for 16 bytes; only 4 arrive before the close, so the fetch fails
    // with no status.
    row("close inside a chunked body", ok("", {"Transfer-Encoding: chunked"}) + "10\r\nhalf", true, false,
        none);
    // "X-Long: " is 8 characters, so this line is exactly 16384 characters before its line end and
    // passes. The next row's line is 16385 characters and fails.
    row("header line at the bound", ok("x", {"X-Long: " + std::string(16384 - 8, 'a')}), false, true,
        u"x"_qs);
    row("header line past the bound", ok("x", {"X-Long: " + std::string(16384 - 7, 'a')}), false, false,
        none);
    // 67108865 is 64 MiB plus one byte. No body follows and the server closes, so the announced
    // length alone fails the fetch.
    row("body past 64 MiB", ok("", {"Content-Length: 67108865"}), true, false, none);
    // The row names count 1000 and 1001 header lines for 999 and 1000 added here. The next row
    // shows that a line counts whether or not it has a colon.
    row("1000 header lines", ok("x", lines(999, "X-Many: 1")), false, true, u"x"_qs);
    row("1001 header lines", ok("x", lines(1000, "X-Many: 1")), false, false, none);
    row("lines without a colon count as header lines", ok("x", lines(1000, "no colon")), false, false, none);
    std::string interim;
    for (int i = 0; i < 10; ++i)
        interim += "HTTP/1.1 100 Continue\r\n\r\n";
    // Ten interim replies are accepted; an eleventh fails the fetch.
    row("ten 100 replies then 200", interim + ok("final"), false, true, u"final"_qs);
    row("eleven 100 replies", interim + "HTTP/1.1 100 Continue\r\n\r\n" + ok("final"), false, false, none);
    // 40 chunks of 4096 bytes give 163840 characters, each chunk announced by the size line
    // "1000".
    row("forty chunks of 4 KiB",
        ok("", {"Transfer-Encoding: chunked"}) + chunked(std::string(40 * 4096, 'g'), 4096), false, true,
        QString(40 * 4096, u'g'));
    // Bare LF line ends are accepted wherever CR LF is.
    row("line ends without CR", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", false, true, u"abc"_qs);
    // Bytes that form no GBK character become U+FFFD rather than failing the fetch.
    row("invalid GBK bytes", ok("a\x81 b\xff\x81\x7f\xa1"), false, true,
        u"a\uFFFD b\uFFFD\uFFFD\u007f\uFFFD"_qs);
}

// Sends one row's reply to a fresh server and client. It checks the outcome and, for failures,
// where the error came from.
void DownloadClientTest::repliesAndFramings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closeAfter);
    QFETCH(bool, succeeds);
    QFETCH(QString, text);
    QFETCH(int, status);
    QFETCH(bool, cut);

    // Cut replies are tried with several seeds, each cutting at other points.
    for (std::uint32_t seed = 1; seed <= (cut ? 4 : 1); ++seed) {
        ScriptedServer server;
        // The seed picks the points at which the server splits each reply into separately sent
        // pieces.
        if (cut)
            server.cutEveryReply(seed);
        server.enqueue(reply(bytes.toStdString(), closeAfter));
        auto client = gbkClient(shortLimits());
        const auto result = client.fetchText(qurl(server, "/maintext.txt"));
        QCOMPARE(result.ok, succeeds);
        if (succeeds) {
            QCOMPARE(result.text, text);
            QVERIFY(!result.text.isNull());
        } else if (status != 0) {
            QCOMPARE(result.error.status, std::optional<int>(status));
            // The status line in the error is the reply bytes up to the first CR, such as
            // "HTTP/1.1 404 Not Found".
            QCOMPARE(result.error.statusLine, bytes.left(bytes.indexOf('\r')));
        } else {
            QCOMPARE(result.error.status, std::nullopt);
        }
        // Exactly one request per fetch, including failed ones, so no failure leads to a retry.
        QCOMPARE(server.requests().size(), 1u);
    }
}

// Each row lists pieces the server sends one after another, with the split placed at a framing
// boundary the client must carry across reads.
void DownloadClientTest::repliesInPieces_data()
{
    QTest::addColumn<std::vector<std::string>>("pieces");
    QTest::addColumn<QString>("text");

    const auto head = std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n");
    const auto chunkedHead = std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    QTest::newRow("status line alone")
        << std::vector<std::string>{"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n\r\nhello"} << u"hello"_qs;
    QTest::newRow("status line cut between CR and LF")
        << std::vector<std::string>{"HTTP/1.1 200 OK\r", "\nContent-Length: 5\r\n\r\nhello"} << u"hello"_qs;
    QTest::newRow("empty line split before its CR")
        << std::vector<std::string>{head, "\r\nhello"} << u"hello"_qs;
    QTest::newRow("empty line split between CR and LF")
        << std::vector<std::string>{head + "\r", "\nhello"} << u"hello"_qs;
    // Content-Length 5 limits the text to "hello"; the trailing "!!" is not taken into the body.
    QTest::newRow("header name cut") << std::vector<std::string>{"HTTP/1.1 200 OK\r\nConte",
                                                                 "nt-Length: 5\r\n\r\nhello!!"}
                                     << u"hello"_qs;
    // The pieces "1" and "0" join into the size 0x10, which is 16, matching the 16 characters of
    // data.
    QTest::newRow("chunk size line cut")
        << std::vector<std::string>{chunkedHead + "1", "0\r\n0123456789abcdef\r\n0\r\n\r\n"}
        << u"0123456789abcdef"_qs;
    QTest::newRow("CR LF after the chunk data cut")
        << std::vector<std::string>{chunkedHead + "3\r\nabc\r", "\n2\r\nde\r\n0\r\n\r\n"} << u"abcde"_qs;
    // The trailer's final CR and LF arrive as separate pieces, so the end of the reply is found
    // only after the last one.
    QTest::newRow("trailer cut") << std::vector<std::string>{chunkedHead + "3\r\nabc\r\n0\r\n", "\r", "\n"}
                                 << u"abc"_qs;

    // In pieces of one Ethernet frame: a chunk larger than one read of the client, and forty
    // chunks of 4 KiB.
    const auto inFrames = [](const std::string& bytes) {
        std::vector<std::string> frames;
        // 1500-byte pieces, so chunk data and size lines straddle piece boundaries at many points.
        for (std::size_t at = 0; at < bytes.size(); at += 1500)
            frames.push_back(bytes.substr(at, 1500));
        return frames;
    };
    // A single chunk of 200000 bytes, announced as "30d40", spans about 134 pieces.
    QTest::newRow("chunk larger than one read")
        << inFrames(chunkedHead + chunked(std::string(200'000, 'b'), 200'000)) << QString(200'000, u'b');
    QTest::newRow("forty chunks of 4 KiB in frames")
        << inFrames(chunkedHead + chunked(std::string(40 * 4096, 'f'), 4096)) << QString(40 * 4096, u'f');

    // Many chunks, each cut in two in the middle of its data.
    std::vector<std::string> halves{chunkedHead};
    QString joined;
    for (int i = 0; i < 40; ++i) {
        const std::string data(4096, static_cast<char>('a' + i % 26));
        // "1000" is hex for 4096. Each piece ends after 2048 bytes of data, and the next piece
        // starts with the other 2048 bytes and the CR LF; the following size line is appended to
        // that piece. The data letters cycle a to z.
        halves.back() += "1000\r\n" + data.substr(0, 2048);
        halves.push_back(data.substr(2048) + "\r\n");
        joined += QString::fromStdString(data);
    }
    // The last piece ends with the final chunk and the empty trailer.
    halves.back() += "0\r\n\r\n";
    QTest::newRow("many chunks, each cut in two") << halves << joined;
}

// The server sends the listed pieces 5 ms apart. The sizes are compared first, so a length
// mismatch shows before a long string comparison.
void DownloadClientTest::repliesInPieces()
{
    QFETCH(std::vector<std::string>, pieces);
    QFETCH(QString, text);
    ScriptedServer server;
    ScriptedReply scripted;
    scripted.pieces = pieces;
    scripted.pause = 5ms;
    server.enqueue(scripted);
    auto client = gbkClient(shortLimits());
    const auto result = client.fetchText(qurl(server, "/maintext.txt"));
    QVERIFY2(result.ok, qPrintable(result.error.message));
    QCOMPARE(result.text.size(), text.size());
    QCOMPARE(result.text, text);
}

// Both replies are chunked in 1000-byte chunks, the 5000-byte one in five, and cut at seed 7's
// points. A count of one connection shows the second fetch reused it, so the first reply was read
// to its exact end.
void DownloadClientTest::twoFetchesOnOneKeptConnectionBothCut()
{
    ScriptedServer server;
    server.cutEveryReply(7);
    // The handler answers by target instead of from a queue, so it serves every request made on
    // the connection.
    server.setHandler([](const testsupport::RecordedRequest& request) {
        const std::string body = request.target == "/maintext.txt" ? std::string(5000, 'n') : "1.6";
        return reply(ok("", {"Transfer-Encoding: chunked"}) + chunked(body, 1000));
    });
    auto client = gbkClient(shortLimits());
    const auto first = client.fetchText(qurl(server, "/maintext.txt"));
    const auto second = client.fetchText(qurl(server, "/version.txt"));
    QVERIFY2(first.ok && second.ok, qPrintable(first.error.message + second.error.message));
    QCOMPARE(first.text, QString(5000, u'n'));
    QCOMPARE(second.text, u"1.6"_qs);
    QCOMPARE(server.connectionCount(), 1);
}

// The 302 fails the fetch with its status and body. Waiting 100 ms lets any follow-up request
// arrive before the server's requests are counted.
void DownloadClientTest::redirectIsNotFollowed()
{
    ScriptedServer server;
    server.enqueue(
        reply(ScriptedServer::response(302, "Found", {"Location: " + server.url("/moved.txt")}, "see")));
    auto client = gbkClient(shortLimits());
    const auto result = client.fetchText(qurl(server, "/version.txt"));
    QVERIFY(!result.ok);
    QCOMPARE(result.error.status, std::optional<int>(302));
    QCOMPARE(result.error.body, QByteArray("see"));
    QTest::qWait(100);
    QCOMPARE(server.requests().size(), 1u);
}

void DownloadClientTest::keepsTheConnectionWhileAllowed_data()
{
    QTest::addColumn<QByteArray>("connectionHeader");
    QTest::addColumn<int>("connections");
    QTest::newRow("no header") << QByteArray() << 1;
    QTest::newRow("keep-alive") << QByteArray("Connection: keep-alive") << 1;
    QTest::newRow("close") << QByteArray("Connection: close") << 2;
    // The value matches regardless of case and surrounding spaces.
    QTest::newRow("close in capitals, padded") << QByteArray("Connection:   CLOSE  ") << 2;
    // Proxy-Connection: close also makes the client open a new connection for the next fetch.
    QTest::newRow("proxy close") << QByteArray("Proxy-Connection: close") << 2;
}

// Both replies carry the same header. The second request must arrive on connection number
// `connections`, matching the total count.
void DownloadClientTest::keepsTheConnectionWhileAllowed()
{
    QFETCH(QByteArray, connectionHeader);
    QFETCH(int, connections);
    ScriptedServer server;
    std::vector<std::string> headers;
    if (!connectionHeader.isEmpty())
        headers.push_back(connectionHeader.toStdString());
    server.setHandler([&](const testsupport::RecordedRequest& request) {
        return reply(ok(request.target == "/maintext.txt" ? "notice" : "1.6", headers));
    });
    auto client = gbkClient(shortLimits());
    const auto first = client.fetchText(qurl(server, "/maintext.txt"));
    const auto second = client.fetchText(qurl(server, "/version.txt"));
    QVERIFY(first.ok && second.ok);
    QCOMPARE(first.text, u"notice"_qs);
    QCOMPARE(second.text, u"1.6"_qs);
    QCOMPARE(server.connectionCount(), connections);
    const auto requests = server.requests();
    QCOMPARE(requests.back().connection, connections);
}

void DownloadClientTest::aReplyAfterA204IsNeverTakenForTheNext()
{
    // What a server sends after a 204 arrives late, when the next request is already out.
    ScriptedServer server;
    ScriptedReply noContent;
    // The 204 and then a full 200 reply are sent 100 ms apart on the same connection.
    noContent.pieces = {"HTTP/1.1 204 No Content\r\n\r\n", ok("stray")};
    noContent.pause = 100ms;
    server.enqueue(noContent);
    server.enqueue(reply(ok("1.6")));
    auto client = gbkClient(shortLimits());
    QCOMPARE(client.fetchText(qurl(server, "/a")).text, u""_qs);
    QCOMPARE(client.fetchText(qurl(server, "/version.txt")).text, u"1.6"_qs);
    // Two connections show the client left the connection after the 204, so the late "stray" reply
    // could not be read as the answer to /version.txt.
    QCOMPARE(server.connectionCount(), 2);
}

void DownloadClientTest::reconnectsWhenTheServerClosedMeanwhile()
{
    ScriptedServer server;
    server.enqueue(reply(ok("one"), true)); // closes without saying so
    server.enqueue(reply(ok("two")));
    auto client = gbkClient(shortLimits());
    QCOMPARE(client.fetchText(qurl(server, "/a")).text, u"one"_qs);
    QTest::qWait(200); // let the close arrive
    QCOMPARE(client.fetchText(qurl(server, "/b")).text, u"two"_qs);
    // The dropped connection is noticed and a new one is opened for the second fetch.
    QCOMPARE(server.connectionCount(), 2);
}

// The same client alternates between two servers on different ports.
void DownloadClientTest::reconnectsForAnotherPort()
{
    ScriptedServer first;
    ScriptedServer second;
    for (auto* server : {&first, &second})
        server->setHandler([](const testsupport::RecordedRequest&) { return reply(ok("x")); });
    auto client = gbkClient(shortLimits());
    QVERIFY(client.fetchText(qurl(first, "/a")).ok);
    QVERIFY(client.fetchText(qurl(second, "/a")).ok);
    QVERIFY(client.fetchText(qurl(first, "/a")).ok);
    // Returning to the first server needs a new connection, because switching to the second port
    // left the first connection.
    QCOMPARE(first.connectionCount(), 2);
    QCOMPARE(second.connectionCount(), 1);
}

// Of the three cookies set, only session=abc is sent back. The one with an empty value and the
// secure one are left out over plain http. The first request carries no Cookie header at all.
void DownloadClientTest::sendsCookiesBack()
{
    ScriptedServer server;
    server.enqueue(reply(ok("", {"Set-Cookie: session=abc; path=/", "Set-Cookie: empty=; path=/",
                                 "Set-Cookie: safe=1; path=/; secure"})));
    server.enqueue(reply(ok("")));
    auto client = gbkClient(shortLimits());
    QVERIFY(client.fetchText(qurl(server, "/maintext.txt")).ok);
    QVERIFY(client.fetchText(qurl(server, "/version.txt")).ok);
    const auto requests = server.requests();
    QVERIFY(requests[0].head.find("Cookie") == std::string::npos);
    const auto expectedTail = "User-Agent: Mozilla/3.0 (compatible; Kestrava)\r\n"
                              "Cookie: session=abc\r\n"
                              "Cookie2: $Version=\"1\"\r\n"
                              "\r\n";
    // The Cookie and Cookie2 lines must come right after User-Agent and end the head.
    QVERIFY2(requests[1].head.ends_with(expectedTail), requests[1].head.c_str());
}

// The Set-Cookie2 value for id replaces the Set-Cookie one and is sent with its quotes, after
// other=1.
void DownloadClientTest::setCookie2WinsOverSetCookieOfTheSameName()
{
    ScriptedServer server;
    server.enqueue(
        reply(ok("", {"Set-Cookie: id=old; path=/", "Set-Cookie2: id=\"new\"; Version=\"1\"; Path=\"/\"",
                      "Set-Cookie: other=1; path=/"})));
    server.enqueue(reply(ok("")));
    auto client = gbkClient(shortLimits());
    QVERIFY(client.fetchText(qurl(server, "/a")).ok);
    QVERIFY(client.fetchText(qurl(server, "/a")).ok);
    const auto head = server.requests()[1].head;
    QVERIFY2(head.find("Cookie: other=1; id=\"new\"\r\n") != std::string::npos, head.c_str());
}

// No answer comes, so the 400 ms read limit must end the fetch. 350 ms allows for timer slack, and
// staying under 1500 ms shows the 3000 ms whole-fetch limit did not end it.
void DownloadClientTest::silentServerFailsWithinTheReadTimeout()
{
    ScriptedServer server;
    ScriptedReply silent;
    silent.neverAnswer = true;
    server.enqueue(silent);
    // Served only to the new connection the client must open for the next fetch.
    server.enqueue(reply(ok("later")));
    auto client = gbkClient(shortLimits());
    QElapsedTimer timer;
    timer.start();
    const auto result = client.fetchText(qurl(server, "/version.txt"));
    QVERIFY(!result.ok);
    QVERIFY2(timer.elapsed() >= 350 && timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
    // The next fetch does not reuse the connection left in an unknown state.
    QCOMPARE(client.fetchText(qurl(server, "/version.txt")).text, u"later"_qs);
    QCOMPARE(server.connectionCount(), 2);
}

// Each row sends `start`, then repeats `flood` with `pauseMs` between copies, and expects the
// fetch to fail with the message in `why`.
void DownloadClientTest::hostileServerIsCutOff_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("flood"); // sent again and again after `start`
    QTest::addColumn<int>("pauseMs");      // between two floods
    QTest::addColumn<QString>("why");

    const QByteArray status = "HTTP/1.1 200 OK\r\n";
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const QByteArray body(16 * 1024, 'x');
    const auto tooLong = u"the fetch took too long"_qs;
    // Without pauses, the header-line limit ends these floods before any time limit does.
    QTest::newRow("endless header lines")
        << status << QByteArray("X-Flood: 1\r\n") << 0 << u"too many header lines"_qs;
    QTest::newRow("endless lines without a colon")
        << status << QByteArray("flood\r\n") << 0 << u"too many header lines"_qs;
    QTest::newRow("endless 100 replies") << QByteArray() << interim << 0 << u"too many interim replies"_qs;
    // At one line per 5 ms, the 800 ms limit comes at about 160 lines, well under the line limit,
    // so time ends the fetch.
    QTest::newRow("header lines trickling") << status << QByteArray("X-Slow: 1\r\n") << 5 << tooLong;
    // At one interim reply per 100 ms, about 8 fit in 800 ms, under the limit of ten.
    QTest::newRow("100 replies trickling") << QByteArray() << interim << 100 << tooLong;
    // Every read is quick, the whole is not.
    QTest::newRow("body trickling byte by byte") << status + "Content-Length: 200\r\n\r\n"
                                                 << QByteArray("x") << 50 << tooLong;
    QTest::newRow("endless body") << status + "\r\n" << body << 1 << tooLong;
    // "4000" is hex for 16384, the size of `body`, so every flooded chunk is well-formed and only
    // the total time stops it.
    QTest::newRow("endless chunked body") << status + "Transfer-Encoding: chunked\r\n\r\n"
                                          << "4000\r\n" + body + "\r\n"
                                          << 1 << tooLong;
}

void DownloadClientTest::hostileServerIsCutOff()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, flood);
    QFETCH(int, pauseMs);
    QFETCH(QString, why);
    ScriptedServer server;
    auto hostile = reply(start.toStdString());
    hostile.flood = flood.toStdString();
    hostile.floodPause = std::chrono::milliseconds(pauseMs);
    server.enqueue(hostile);
    auto limits = shortLimits();
    // Cut to 800 ms so the time-bound rows fail quickly and the 1500 ms check has room.
    limits.wholeFetch = 800ms;
    auto client = gbkClient(limits);
    QElapsedTimer timer;
    timer.start();
    const auto result = client.fetchText(qurl(server, "/maintext.txt"));
    QVERIFY(!result.ok);
    QCOMPARE(result.error.message, why);
    QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
    // After being cut off, the client must not keep the connection.
    QVERIFY(!client.hasOpenConnection());
}

void DownloadClientTest::cookieFloodStaysBounded()
{
    // Ten interim replies and the final one, each with as many cookies as a head may carry.
    std::string flood;
    int next = 0;
    // 11 heads with 998 cookies each make 10978 cookies, named c0 to c10977. The final head, with
    // its Content-Length line, has 999 header lines, which stays within the line limit tested
    // above.
    for (int reply = 0; reply <= 10; ++reply) {
        flood += reply < 10 ? "HTTP/1.1 100 Continue\r\n" : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
        for (int i = 0; i < 998; ++i)
            flood += "Set-Cookie: c" + std::to_string(next++) + "=" + std::string(64, 'v') + "; path=/\r\n";
        flood += reply < 10 ? "\r\n" : "\r\nok";
    }
    ScriptedServer server;
    server.enqueue(reply(flood));
    server.enqueue(reply(ok("")));
    auto client = gbkClient(shortLimits());
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(client.fetchText(qurl(server, "/maintext.txt")).text, u"ok"_qs);
    // Storing and trimming this many cookies must finish in under a second.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    // One domain keeps its newest cookies only, and they all go back with the next request.
    const auto kept = client.cookieJar().cookies();
    // The jar keeps exactly the cap, and its last entry is the newest cookie, c10977.
    QCOMPARE(kept.size(), fetch::maxCookiesPerDomain);
    QCOMPARE(kept.back().name, "c" + QByteArray::number(next - 1));
    QVERIFY(client.fetchText(qurl(server, "/version.txt")).ok);
    const auto head = server.requests().back().head;
    // The Cookie line starts with c(10978 minus the cap), the oldest kept, so the kept cookies are
    // sent oldest first.
    QVERIFY2(head.find("Cookie: c" + std::to_string(next - fetch::maxCookiesPerDomain) + "=") !=
                 std::string::npos,
             head.c_str());
}

void DownloadClientTest::failsBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("url");
    // "%1" is replaced by the test server's port, so a request would reach a listening server if
    // one were sent.
    QTest::newRow("https") << u"https://127.0.0.1:%1/version.txt"_qs;
    QTest::newRow("ftp") << u"ftp://127.0.0.1:%1/version.txt"_qs;
    QTest::newRow("no host") << u"http:///version.txt"_qs;
    // 99999 is above the largest TCP port, 65535.
    QTest::newRow("bad port") << u"http://127.0.0.1:99999/version.txt"_qs;
    // Names under .invalid are reserved and never resolve.
    QTest::newRow("unresolvable host") << u"http://no-such-host.invalid/version.txt"_qs;
}

void DownloadClientTest::failsBeforeAnyRequest()
{
    QFETCH(QString, url);
    ScriptedServer server;
    auto client = gbkClient(shortLimits());
    // Zero connections show each URL is refused before anything reaches the server.
    const auto result = client.fetchText(url.contains(u"%1") ? url.arg(server.port()) : url);
    QVERIFY(!result.ok);
    QVERIFY(!result.error.message.isEmpty());
    QCOMPARE(server.connectionCount(), 0);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The moc file is included because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(DownloadClientTest)
#include "download_client_test.moc"
