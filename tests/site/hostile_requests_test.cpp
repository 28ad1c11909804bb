/*
 * Runs the site with a short request deadline and a small per-address connection bound, then sends
 * it malformed, oversized, slow or ambiguously framed HTTP requests over raw sockets. For each
 * data row, the test checks the status, a piece of the reply body, how long the answer took and
 * whether the connection closes. It then confirms that a normal poll still gets 200. A second test
 * writes one request several times in a single send and checks how many answers come and what each
 * one's Connection header says. Rows are built with post, contentLength, inChunks and trailers;
 * the Sending value picks how the bytes are written.
 */
#include "tests/site/http_bytes.h"
#include "tests/site/raw_connection.h"
#include "tests/site/running_site.h"
#include "wire/site_paths.h"

#include <QTest>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using sitetest::inChunks;
using sitetest::RawConnection;
using sitetest::Reply;
using sitetest::RunningSite;
using sitetest::trailers;

namespace {

// Held as a QByteArray so it can be joined with the other pieces of a request in post().
const QByteArray kEndpoint = wire::path::kEndpoint;

// A getmsg2 poll with oldCount 0; rows the site serves expect a 200 whose body holds
// "getmsg2Response".
const QByteArray kPoll = "<?xml version=\"1.0\"?><e:Envelope "
                         "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
                         "<n:getmsg2 xmlns:n=\"u\"><oldCount>0</oldCount></n:getmsg2></e:Body></e:Envelope>";

// The bounds of the site under test: short enough to run quickly.
constexpr auto kDeadline = 1000ms;
// With 8, a ninth connection from the same address is refused with 503, while an eighth is still
// served; see the last two rows.
constexpr int kPerAddress = 8;

// How a row's bytes go out.
enum class Sending {
    Whole,         // at once
    HalfClosed,    // at once, then the client's side is shut down
    Slowly,        // one byte every 50 ms until an answer arrives
    AwaitContinue, // the head, then the body once "100 Continue" came
};

// Starts from the quiet test settings and narrows only the deadline and the per-address bound, so
// the timing checks in refused() can rely on kDeadline.
site::ServerSettings hostileSettings()
{
    site::ServerSettings settings = sitetest::quietSettings();
    settings.requestDeadline = kDeadline;
    settings.connectionsPerAddress = kPerAddress;
    return settings;
}

// Adds Host and Content-Type, then `headers`, then the blank line, then `body` as it is. Each
// header in `headers` must end with CRLF, and any framing must come from the caller's headers.
QByteArray post(const QByteArray& path, const QByteArray& headers, const QByteArray& body = {})
{
    return "POST " + path + " HTTP/1.1\r\nHost: site\r\nContent-Type: text/xml\r\n" + headers + "\r\n" + body;
}

// For example, "abcd" gives "Content-Length: 4\r\n".
QByteArray contentLength(const QByteArray& body)
{
    return "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
}

// The start of a request that never ends: what a holder of a connection sends.
const QByteArray kStartedRequest = post(kEndpoint, "Content-Length: 500\r\n", "<?xml");

} // namespace

// Needed so that QTest::addColumn<Sending> and QFETCH can carry the enum.
Q_DECLARE_METATYPE(Sending)

// Requests meant to exhaust or confuse the site, over raw sockets. Each is answered at once with
// its status (a slow one when its time is up) and, when refused, its connection closes; the site
// then still answers a poll.
class HostileRequestsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows that the site refuses or serves in a way worth checking; `closes` says whether the
    // connection must end after the reply.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<Sending>("sending");
        QTest::addColumn<int>("holders"); // connections from the same address holding a started request
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("closes");
        // A substring that the reply body must contain, which tells the endpoint's own message
        // apart from a plain status page.
        QTest::addColumn<QByteArray>("bodyHolds");

        const QByteArray tooLarge = "request body too large";
        // 65537 bytes, one past the 65536-byte body that the parser test accepts.
        const QByteArray overBound(64 * 1024 + 1, 'x');
        // Only the head is written, so the 413 has to come from the announced length alone, before
        // any body arrives.
        QTest::newRow("Content-Length past the bound, body not sent")
            << post(kEndpoint, "Content-Length: 10000000\r\n") << Sending::Whole << 0 << 413 << true
            << tooLarge;
        // A path other than the endpoint is also refused, but with a body that holds only the
        // status, not the endpoint's message.
        QTest::newRow("Content-Length past the bound elsewhere")
            << post("/", "Content-Length: 65537\r\n") << Sending::Whole << 0 << 413 << true
            << QByteArray("413");
        // Five 16 KiB chunks (80 KiB) with no last chunk; the refusal must come once the running
        // total passes 64 KiB.
        QTest::newRow("chunks past the bound") << post(kEndpoint, "Transfer-Encoding: chunked\r\n",
                                                       inChunks(QByteArray(5 * 16 * 1024, 'x'), 16 * 1024))
                                               << Sending::Whole << 0 << 413 << true << tooLarge;
        // Twenty-one hex digits are too large for 64 bits. As in the parser test's "chunk size
        // overflows", the result is 413 and not 400.
        QTest::newRow("chunk size past the bound, data not sent")
            << post(kEndpoint, "Transfer-Encoding: chunked\r\n", "fffffffffffffffffffff\r\n")
            << Sending::Whole << 0 << 413 << true << tooLarge;
        // A request without framing has an empty body: it is answered at once (the endpoint's fault
        // for an empty request), and what follows it is read as the next request.
        const QByteArray emptyRequest = "Fault";
        // With no framing, the POST's body is empty, so the 65537 x's are read as the start of a
        // next request; the row expects the connection to close after the 500.
        QTest::newRow("unframed body past the bound, not half-closed")
            << post(kEndpoint, {}, overBound) << Sending::Whole << 0 << 500 << true << emptyRequest;
        // Shutting the client's side down right after the poll does not make the poll the POST's
        // body: the reply is still the empty request's fault.
        QTest::newRow("unframed body ended by a half-close")
            << post(kEndpoint, {}, kPoll) << Sending::HalfClosed << 0 << 500 << true << emptyRequest;
        // Only the first reply is checked. The connection must stay open because the poll behind
        // it is properly framed.
        QTest::newRow("POST without framing, a poll pipelined behind it")
            << post(kEndpoint, {}) + post(kEndpoint, contentLength(kPoll), kPoll) << Sending::Whole << 0
            << 500 << false << emptyRequest;
        // 70000 is past the bound, so the site answers 413 at once instead of "100 Continue"; no
        // body is ever sent.
        QTest::newRow("100-continue past the bound")
            << post(kEndpoint, "Content-Length: 70000\r\nExpect: 100-continue\r\n") << Sending::Whole << 0
            << 413 << true << tooLarge;
        // The only AwaitContinue row: refused() sends the head, checks for a 100 interim reply,
        // and only then sends the poll.
        QTest::newRow("100-continue within the bound")
            << post(kEndpoint,
                    "Content-Length: " + QByteArray::number(kPoll.size()) + "\r\nExpect: 100-continue\r\n",
                    kPoll)
            << Sending::AwaitContinue << 0 << 200 << false << QByteArray("getmsg2Response");
        // A 9000-byte target is past the request-line bound and gets 414; the header bound's 431
        // does not apply here.
        QTest::newRow("request line too long")
            << "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\nHost: site\r\n\r\n"
            << Sending::Whole << 0 << 414 << true << QByteArray("414");
        QTest::newRow("header line too long")
            << "GET / HTTP/1.1\r\nHost: site\r\nX-Long: " + QByteArray(9000, 'a') + "\r\n\r\n"
            << Sending::Whole << 0 << 431 << true << QByteArray("431");
        // With Host, this head has 66 header lines; the parser test accepts 64 and refuses 65.
        QByteArray manyHeaders = "GET / HTTP/1.1\r\nHost: site\r\n";
        for (int i = 0; i < 65; ++i)
            manyHeaders += "X-" + QByteArray::number(i) + ": 1\r\n";
        QTest::newRow("too many header lines") << manyHeaders + "\r\n"
                                               << Sending::Whole << 0 << 431 << true << QByteArray("431");
        // Each line is about 6 KB, within the line bound, but the three together are past the
        // bound on the whole head.
        QByteArray longHead = "GET / HTTP/1.1\r\nHost: site\r\n";
        for (int i = 0; i < 3; ++i)
            longHead += "X-" + QByteArray::number(i) + ": " + QByteArray(6000, 'a') + "\r\n";
        QTest::newRow("head too long") << longHead + "\r\n"
                                       << Sending::Whole << 0 << 431 << true << QByteArray("431");
        // A few hundred bytes sent one every 50 ms take far longer than the 1000 ms deadline, so
        // the 408 comes while the request is still arriving.
        QTest::newRow("slow sender past the deadline")
            << post(kEndpoint, "Content-Length: " + QByteArray::number(kPoll.size()) + "\r\n", kPoll)
            << Sending::Slowly << 0 << 408 << true << QByteArray("408");
        QTest::newRow("bad chunk size") << post(kEndpoint, "Transfer-Encoding: chunked\r\n", "zz\r\n")
                                        << Sending::Whole << 0 << 400 << true << QByteArray("400");
        QTest::newRow("Content-Length and Transfer-Encoding")
            << post(kEndpoint, "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n")
            << Sending::Whole << 0 << 400 << true << QByteArray("400");
        QTest::newRow("negative Content-Length") << post(kEndpoint, "Content-Length: -1\r\n")
                                                 << Sending::Whole << 0 << 400 << true << QByteArray("400");
        QTest::newRow("two different Content-Lengths")
            << post(kEndpoint, "Content-Length: 3\r\nContent-Length: 4\r\n", "abcd") << Sending::Whole << 0
            << 400 << true << QByteArray("400");
        // 18446744073709551617 is 2^64 + 1, which no 64-bit count can hold; the site answers 400
        // rather than 413.
        QTest::newRow("Content-Length past 64 bits")
            << post(kEndpoint, "Content-Length: 18446744073709551617\r\n") << Sending::Whole << 0 << 400
            << true << QByteArray("400");
        // Any coding other than chunked gets 501, even when chunked comes last in the list.
        QTest::newRow("unknown transfer coding") << post(kEndpoint, "Transfer-Encoding: gzip, chunked\r\n")
                                                 << Sending::Whole << 0 << 501 << true << QByteArray("501");
        QTest::newRow("a coding but chunked") << post(kEndpoint, "Transfer-Encoding: gzip\r\n", kPoll)
                                              << Sending::Whole << 0 << 501 << true << QByteArray("501");
        // Written by hand because post() always adds a Host header.
        QTest::newRow("no Host") << "POST " + kEndpoint + " HTTP/1.1\r\n" + contentLength(kPoll) + "\r\n" +
                                        kPoll
                                 << Sending::Whole << 0 << 400 << true << QByteArray("400");
        // post() already supplies Host, so this adds a second one.
        QTest::newRow("two Hosts") << post(kEndpoint, "Host: other\r\n" + contentLength(kPoll), kPoll)
                                   << Sending::Whole << 0 << 400 << true << QByteArray("400");
        // The chunk framing is not counted against the trailers' bound, and the trailers are
        // bounded apart from it: a poll in 3,276 one-byte chunks has 16 KB of framing.
        const QByteArray longPoll = kPoll + QByteArray(3276 - kPoll.size(), ' ');
        // 3400 bytes, so 17000 bytes of framing, more than longPoll's, before the trailers are
        // counted.
        const QByteArray longerPoll = kPoll + QByteArray(3400 - kPoll.size(), ' ');
        QTest::newRow("a poll in one-byte chunks")
            << post(kEndpoint, "Transfer-Encoding: chunked\r\n", inChunks(longPoll, 1) + "0\r\n\r\n")
            << Sending::Whole << 0 << 200 << false << QByteArray("getmsg2Response");
        // Sixty lines is under the 65 that the parser test refuses by count, so this 431 comes
        // from the trailers' total size of about 29 KB.
        QTest::newRow("a poll in one-byte chunks, then trailers past the bound")
            << post(kEndpoint, "Transfer-Encoding: chunked\r\n",
                    inChunks(longerPoll, 1) + "0\r\n" + trailers(60, 480) + "\r\n")
            << Sending::Whole << 0 << 431 << true << QByteArray("431");
        // Only the major version decides this: 505, not 400.
        QTest::newRow("HTTP/2 request line") << QByteArray("GET / HTTP/2.0\r\n\r\n") << Sending::Whole << 0
                                             << 505 << true << QByteArray("505");
        // \x01 is a control character inside a header value.
        QTest::newRow("control character in a header")
            << QByteArray("GET / HTTP/1.1\r\nHost: site\r\nX-A: a\x01z\r\n\r\n") << Sending::Whole << 0 << 400
            << true << QByteArray("400");
        // Eight holders plus this client make nine connections from the loopback address, one past
        // kPerAddress.
        QTest::newRow("connections past the per-address bound")
            << post(kEndpoint, "Content-Length: " + QByteArray::number(kPoll.size()) + "\r\n", kPoll)
            << Sending::Whole << kPerAddress << 503 << true << QByteArray("503");
        // Seven holders plus this client make eight connections, which is within the bound, so the
        // poll is served while the others stay stalled.
        QTest::newRow("a poll while slow senders hold connections")
            << post(kEndpoint, "Content-Length: " + QByteArray::number(kPoll.size()) + "\r\n", kPoll)
            << Sending::Whole << kPerAddress - 1 << 200 << false << QByteArray("getmsg2Response");
    }

    // For each row, this test opens the holders, sends the row's request in the chosen way, checks
    // the reply and the close, then frees the holders and polls again.
    void refused()
    {
        QFETCH(QByteArray, request);
        QFETCH(Sending, sending);
        QFETCH(int, holders);
        QFETCH(int, status);
        QFETCH(bool, closes);
        QFETCH(QByteArray, bodyHolds);
        // Each row gets a fresh site, so no connection or deadline is carried over from another
        // row.
        RunningSite site(sitetest::defaultNow(), sitetest::quickChecks(), hostileSettings());

        // More holders than the site has workers: none of them may keep a worker waiting.
        std::vector<std::unique_ptr<RawConnection>> held;
        // Each holder sends a head that promises 500 body bytes but sends only five, so the
        // request stays incomplete until the deadline.
        for (int i = 0; i < holders; ++i) {
            held.push_back(std::make_unique<RawConnection>(site.port()));
            QVERIFY(held.back()->connected());
            QVERIFY(held.back()->send(kStartedRequest));
        }

        RawConnection client(site.port());
        QVERIFY(client.connected());
        // Timing starts after the holders are set up, so their connects are not counted against
        // the answer.
        const auto start = std::chrono::steady_clock::now();
        switch (sending) {
        case Sending::Whole:
            client.send(request);
            break;
        case Sending::HalfClosed:
            QVERIFY(client.send(request));
            client.halfClose();
            break;
        case Sending::Slowly:
            // The loop stops as soon as any reply is readable within 50 ms, so no bytes are sent
            // after the 408 arrives.
            for (qsizetype at = 0; at < request.size() && !client.readable(50ms); ++at)
                QVERIFY(client.send(request.mid(at, 1)));
            break;
        case Sending::AwaitContinue: {
            // The offset just past the blank line that ends the head; the request is split there.
            const qsizetype headEnd = request.indexOf("\r\n\r\n") + 4;
            QVERIFY(client.send(request.left(headEnd)));
            // The interim reply is read as a reply of its own. It must come within half the
            // deadline, with status 100.
            const auto interim = client.readReply(kDeadline / 2);
            QVERIFY(interim);
            QCOMPARE(interim->status, 100);
            QVERIFY(client.send(request.mid(headEnd)));
            break;
        }
        }
        // Allows three deadlines so that the Slowly row's 408, due after one deadline, is still
        // caught.
        const auto reply = client.readReply(3 * kDeadline);
        const auto waited = std::chrono::steady_clock::now() - start;
        QVERIFY(reply);
        QCOMPARE(reply->status, status);
        QVERIFY2(reply->body.contains(bodyHolds), reply->body.constData());
        // A slow sender must have been kept for the whole deadline, with 100 ms of slack. Every
        // other row must be answered within 80% of the deadline, which shows it was refused
        // without waiting for the deadline.
        if (sending == Sending::Slowly)
            QVERIFY(waited >= kDeadline - 100ms);
        else
            QVERIFY2(waited < kDeadline * 8 / 10, "answered only after the request's deadline");
        // A refused connection must close within a deadline. A served one must still be open 100
        // ms after its reply.
        if (closes)
            QVERIFY(client.closedWithin(kDeadline));
        else
            QVERIFY(!client.closedWithin(100ms));

        // Closing the holders frees their per-address slots. The pause gives the site time to
        // notice before the poll that checks it still serves.
        held.clear();
        std::this_thread::sleep_for(100ms); // the site sees the holders go
        auto http = site.http();
        const auto poll = http.Post(wire::path::kEndpoint, kPoll.toStdString(), "text/xml");
        QVERIFY(poll);
        QCOMPARE(poll->status, 200);
    }

    // Requests sent back to back on one connection are answered in order until the client or the
    // bound of requests per connection ends it; the last answer says so.
    void connectionReuse_data()
    {
        // All copies of the request go out in one write, so the site sees them pipelined.
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("times");   // the request, sent this many times in one write
        QTest::addColumn<int>("answers"); // answered before the site closes, or all of them
        QTest::addColumn<bool>("closes");
        const QByteArray poll =
            post(kEndpoint, "Content-Length: " + QByteArray::number(kPoll.size()) + "\r\n", kPoll);
        // All three polls are answered, and each reply says keep-alive.
        QTest::newRow("HTTP/1.1 pipelined") << poll << 3 << 3 << false;
        // Only the first of the two requests is answered, and that reply says close.
        QTest::newRow("HTTP/1.1 Connection: close")
            << QByteArray("GET /version.txt HTTP/1.1\r\nHost: site\r\nConnection: close\r\n\r\n") << 2 << 1
            << true;
        // HTTP/1.0 without keep-alive ends after one answer.
        QTest::newRow("HTTP/1.0") << QByteArray("GET /version.txt HTTP/1.0\r\n\r\n") << 2 << 1 << true;
        QTest::newRow("HTTP/1.0 keep-alive")
            << QByteArray("GET /version.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << 2 << 2 << false;
        // The per-connection bound is 100 requests: the hundredth answer says close and the 101st
        // is never answered.
        QTest::newRow("past 100 requests")
            << QByteArray("GET /version.txt HTTP/1.1\r\nHost: site\r\n\r\n") << 101 << 100 << true;
        // Even with keep-alive asked for, an HTTP/1.0 request that uses chunked framing gets one
        // answer and then the close.
        QTest::newRow("HTTP/1.0 keep-alive, chunked")
            << QByteArray("GET /version.txt HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n0\r\n\r\n")
            << 2 << 1 << true;
    }

    void connectionReuse()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, times);
        QFETCH(int, answers);
        QFETCH(bool, closes);
        RunningSite site(sitetest::defaultNow(), sitetest::quickChecks(), hostileSettings());
        RawConnection client(site.port());
        QVERIFY(client.connected());
        // repeated() joins `times` copies end to end, so one send carries the whole pipeline.
        QVERIFY(client.send(request.repeated(times)));
        for (int i = 0; i < answers; ++i) {
            const auto reply = client.readReply(kDeadline);
            QVERIFY(reply);
            QCOMPARE(reply->status, 200);
            // When the site closes, only the last expected answer says "Connection: close"; every
            // answer before it, or every answer when the site keeps the connection, says
            // keep-alive.
            const bool last = closes && i == answers - 1;
            QVERIFY2(reply->head.contains(last ? "Connection: close" : "Connection: keep-alive"),
                     reply->head.constData());
        }
        if (closes)
            QVERIFY(client.closedWithin(kDeadline));
        else
            QVERIFY(!client.closedWithin(100ms));
    }
};

// Runs without a GUI application; only the event loop and sockets are needed.
QTEST_GUILESS_MAIN(HostileRequestsTest)
#include "hostile_requests_test.moc"
