/*
 * Feeds HttpRequestParser bytes a client might send, once as a single feed and once one byte at a
 * time, and requires the same outcome from both. Each outcome covers the parser state or error
 * status, the method, path and body parsed so far, and the count of bytes left after the request.
 * parseWhole and parseByteByByte do the feeding and call finish() when a row marks a half-close.
 * outcomeOf turns the parser into an Outcome that the test compares field by field. Other tests
 * check keepAlive(), the continueWanted/continueSent pair, and that reset() leaves nothing of the
 * previous request.
 */
#include "site/http_request_parser.h"

#include <QTest>

using site::HttpRequestParser;

namespace {

// What the parser made of some bytes: "complete", "incomplete" or the error status, then the
// request's method, path, body and how many bytes were left over.
struct Outcome {
    QByteArray result;
    QByteArray method;
    QByteArray path;
    QByteArray body;
    // Input bytes the parser did not take, such as a pipelined next request; always 0 after a
    // failure.
    qsizetype leftOver = 0;
};

// `taken` is the number of bytes feed() consumed and `total` is the size of the input; their
// difference is the leftover count.
Outcome outcomeOf(HttpRequestParser& parser, qsizetype taken, qsizetype total)
{
    Outcome outcome;
    switch (parser.state()) {
    case HttpRequestParser::State::Complete:
        outcome.result = "complete";
        break;
    case HttpRequestParser::State::Incomplete:
        outcome.result = "incomplete";
        break;
    case HttpRequestParser::State::Failed:
        // The status becomes text, so a 431 refusal compares equal to the row's "431".
        outcome.result = QByteArray::number(parser.errorStatus());
        break;
    }
    // The request fields are read even for incomplete or failed parses, so rows can state what had
    // been read before the parser stopped, such as "GET" ahead of a bad version.
    const auto& request = parser.request();
    outcome.method = QByteArray::fromStdString(request.method);
    outcome.path = QByteArray::fromStdString(request.path);
    outcome.body = QByteArray::fromStdString(request.body);
    // After an error the bytes left are of no use: nothing reads them.
    outcome.leftOver = parser.state() == HttpRequestParser::State::Failed ? 0 : total - taken;
    return outcome;
}

// feed() returns how many bytes it consumed. It stops at the end of a complete request, so any
// pipelined bytes stay untaken.
Outcome parseWhole(const QByteArray& bytes, bool halfClosed, site::HttpLimits limits)
{
    HttpRequestParser parser(limits);
    const auto taken =
        static_cast<qsizetype>(parser.feed({bytes.constData(), static_cast<std::size_t>(bytes.size())}));
    // finish() signals the client's half-close. It is called only if every byte was taken;
    // otherwise the bytes left over belong to a later request, not to this one.
    if (halfClosed && taken == bytes.size())
        parser.finish();
    return outcomeOf(parser, taken, bytes.size());
}

// Each step feeds one byte and stops as soon as the state leaves Incomplete, so a completed
// request leaves the rest untaken, as in parseWhole.
Outcome parseByteByByte(const QByteArray& bytes, bool halfClosed, site::HttpLimits limits)
{
    HttpRequestParser parser(limits);
    qsizetype taken = 0;
    while (taken < bytes.size() && parser.state() == HttpRequestParser::State::Incomplete) {
        const auto took = parser.feed({bytes.constData() + taken, 1});
        // If the parser accepts nothing more, `taken` would never grow, so the loop ends here
        // instead.
        if (took == 0)
            break;
        taken += static_cast<qsizetype>(took);
    }
    if (halfClosed && taken == bytes.size())
        parser.finish();
    return outcomeOf(parser, taken, bytes.size());
}

// For example, 2 gives "X-0: v\r\nX-1: v\r\n". Rows use 64 lines to show the line count at its
// bound and 65 to show it just past.
QByteArray headerLines(int count)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += "X-" + QByteArray::number(i) + ": v\r\n";
    return lines;
}

} // namespace

// The request parser on bytes as a client may send them, fed whole and one byte at a time: both
// give the same outcome.
class HttpRequestParserTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parses_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("halfClosed");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        // Stored as an int column, while Outcome::leftOver is a qsizetype; QCOMPARE compares them
        // across the two types.
        QTest::addColumn<int>("leftOver");

        // 65536 bytes, exactly the largest body the default limits accept.
        const QByteArray big(64 * 1024, 'b');
        // Well-formed requests.
        QTest::newRow("GET") << QByteArray("GET /a?b=1 HTTP/1.1\r\nHost: x\r\n\r\n") << false
                             << QByteArray("complete") << QByteArray("GET") << QByteArray("/a")
                             << QByteArray() << 0;
        QTest::newRow("bare LF line ends")
            << QByteArray("GET / HTTP/1.0\nHost: x\n\n") << false << QByteArray("complete")
            << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        QTest::newRow("blank lines before the request")
            << QByteArray("\r\n\r\nGET / HTTP/1.1\r\n\r\n") << false << QByteArray("complete")
            << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        // %2F is decoded to "/", while the invalid escape %zz is kept as it is.
        QTest::newRow("escapes in the path")
            << QByteArray("GET /a%2Fb%zz HTTP/1.1\r\n\r\n") << false << QByteArray("complete")
            << QByteArray("GET") << QByteArray("/a/b%zz") << QByteArray() << 0;
        // In absolute form, the scheme, host, port and query are dropped, leaving "/p".
        QTest::newRow("absolute form")
            << QByteArray("GET http://h:1/p?q HTTP/1.1\r\n\r\n") << false << QByteArray("complete")
            << QByteArray("GET") << QByteArray("/p") << QByteArray() << 0;
        // Content-Length 5 takes "hello"; the 18 bytes of "GET / HTTP/1.1\r\n\r\n" are left for
        // the next request.
        QTest::newRow("Content-Length, pipelined rest")
            << QByteArray("POST /s HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET / HTTP/1.1\r\n\r\n") << false
            << QByteArray("complete") << QByteArray("POST") << QByteArray("/s") << QByteArray("hello") << 18;
        // "2, 2" and a second, lowercase header all give the same length, so the request is
        // accepted; a mismatch gives 400 (see "Content-Lengths differ").
        QTest::newRow("same Content-Length twice")
            << QByteArray("POST /s HTTP/1.1\r\nContent-Length: 2, 2\r\ncontent-length: 2\r\n\r\nhi") << false
            << QByteArray("complete") << QByteArray("POST") << QByteArray("/s") << QByteArray("hi") << 0;
        QTest::newRow("Content-Length at the bound")
            << "POST /s HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + big << false << QByteArray("complete")
            << QByteArray("POST") << QByteArray("/s") << big << 0;
        // Shows that the coding name is matched in any case, a chunk extension is skipped, "0002 "
        // with leading zeros and a trailing blank reads as 2, and the trailer is consumed; "rest"
        // is 4 bytes left over.
        QTest::newRow("chunked with extensions and trailers")
            << QByteArray("POST /s HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n"
                          "3;name=value\r\nabc\r\n0002 \r\nde\r\n0\r\nX-T: 1\r\n\r\nrest")
            << false << QByteArray("complete") << QByteArray("POST") << QByteArray("/s")
            << QByteArray("abcde") << 4;
        // Two chunks of 0x8000 bytes each total exactly 65536, which is still accepted.
        QTest::newRow("chunks up to the bound")
            << "POST /s HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n8000\r\n" + big.left(0x8000) +
                   "\r\n8000\r\n" + big.left(0x8000) + "\r\n0\r\n\r\n"
            << false << QByteArray("complete") << QByteArray("POST") << QByteArray("/s") << big << 0;
        // With no framing, the parser on its own takes a POST's body as everything up to the
        // half-close.
        QTest::newRow("unframed POST runs to the half-close")
            << QByteArray("POST /s HTTP/1.1\r\n\r\nto the end") << true << QByteArray("complete")
            << QByteArray("POST") << QByteArray("/s") << QByteArray("to the end") << 0;
        QTest::newRow("unframed POST waits for the half-close")
            << QByteArray("POST /s HTTP/1.1\r\n\r\nso far") << false << QByteArray("incomplete")
            << QByteArray("POST") << QByteArray("/s") << QByteArray("so far") << 0;
        // Unlike POST and PUT, an unframed GET has no body, so the trailing "GET" is 3 bytes left
        // over.
        QTest::newRow("unframed GET has no body")
            << QByteArray("GET / HTTP/1.1\r\n\r\nGET") << false << QByteArray("complete") << QByteArray("GET")
            << QByteArray("/") << QByteArray() << 3;
        QTest::newRow("64 header lines")
            << "GET / HTTP/1.1\r\n" + headerLines(64) + "\r\n"
            << false << QByteArray("complete") << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        // A half-close in the middle of the head gives 400. Method and path were already read from
        // the complete request line.
        QTest::newRow("head half-closed") << QByteArray("GET / HTTP/1.1\r\nHo") << true << QByteArray("400")
                                          << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        QTest::newRow("nothing yet") << QByteArray("GET / HT") << false << QByteArray("incomplete")
                                     << QByteArray() << QByteArray() << QByteArray() << 0;

        // Refusals.
        QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << false << QByteArray("400")
                                    << QByteArray() << QByteArray() << QByteArray() << 0;
        QTest::newRow("two blanks") << QByteArray("GET  / HTTP/1.1\r\n\r\n") << false << QByteArray("400")
                                    << QByteArray("GET") << QByteArray() << QByteArray() << 0;
        QTest::newRow("bad version") << QByteArray("GET / HTTP/1.x\r\n\r\n") << false << QByteArray("400")
                                     << QByteArray("GET") << QByteArray() << QByteArray() << 0;
        // A well-formed version with major number 2 gives 505, not 400.
        QTest::newRow("major version 2") << QByteArray("GET / HTTP/2.0\r\n\r\n") << false << QByteArray("505")
                                         << QByteArray("GET") << QByteArray() << QByteArray() << 0;
        QTest::newRow("target not a path")
            << QByteArray("GET a/b HTTP/1.1\r\n\r\n") << false << QByteArray("400") << QByteArray("GET")
            << QByteArray() << QByteArray() << 0;
        // %00 decodes to NUL, which the path may not hold.
        QTest::newRow("NUL in the path")
            << QByteArray("GET /a%00 HTTP/1.1\r\n\r\n") << false << QByteArray("400") << QByteArray("GET")
            << QByteArray() << QByteArray() << 0;
        QTest::newRow("bare CR") << QByteArray("GET / HTTP/1.1\r\nA: b\rc\r\n\r\n") << false
                                 << QByteArray("400") << QByteArray("GET") << QByteArray("/") << QByteArray()
                                 << 0;
        // A line that starts with a blank (an old-style continuation of the previous header) is
        // refused.
        QTest::newRow("folded header")
            << QByteArray("GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n") << false << QByteArray("400")
            << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        QTest::newRow("blank before the colon")
            << QByteArray("GET / HTTP/1.1\r\nA : b\r\n\r\n") << false << QByteArray("400")
            << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        QTest::newRow("DEL in a value")
            << QByteArray("GET / HTTP/1.1\r\nA: \x7f\r\n\r\n") << false << QByteArray("400")
            << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        // The target alone is 8192 bytes, so the request line is past its bound and gets 414.
        QTest::newRow("request line too long")
            << "GET /" + QByteArray(8192, 'a') + " HTTP/1.1\r\n\r\n"
            << false << QByteArray("414") << QByteArray() << QByteArray() << QByteArray() << 0;
        // "A: " plus 8190 bytes is 8193 bytes before the line end, one past the bound. The LF-only
        // row below gives the same 431, so the line end is not what counts.
        QTest::newRow("header line too long")
            << "GET / HTTP/1.1\r\nA: " + QByteArray(8190, 'a') + "\r\n\r\n"
            << false << QByteArray("431") << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        QTest::newRow("header line one past the bound, LF only")
            << "GET / HTTP/1.1\nA: " + QByteArray(8190, 'a') + "\n\n"
            << false << QByteArray("431") << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        // "A: " plus 8189 bytes is 8192 bytes, exactly at the bound, and is accepted.
        QTest::newRow("header line at the bound")
            << "GET / HTTP/1.1\r\nA: " + QByteArray(8189, 'a') + "\r\n\r\n"
            << false << QByteArray("complete") << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        QTest::newRow("65 header lines")
            << "GET / HTTP/1.1\r\n" + headerLines(65) + "\r\n"
            << false << QByteArray("431") << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        QTest::newRow("head too long")
            << "GET / HTTP/1.1\r\nA: " + QByteArray(6000, 'a') + "\r\nB: " + QByteArray(6000, 'a') +
                   "\r\nC: " + QByteArray(6000, 'a') + "\r\n\r\n"
            << false << QByteArray("431") << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        // Leading blank lines are skipped but still count toward the head bound, so 17000 of them
        // give 431.
        QTest::newRow("blank lines past the head bound")
            << QByteArray(17000, '\n') << false << QByteArray("431") << QByteArray() << QByteArray()
            << QByteArray() << 0;
        // The refusal comes straight after the head; no body is read.
        QTest::newRow("Content-Length past the bound")
            << QByteArray("POST /s HTTP/1.1\r\nContent-Length: 65537\r\n\r\n") << false << QByteArray("413")
            << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        QTest::newRow("Content-Length not a number")
            << QByteArray("POST /s HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n") << false << QByteArray("400")
            << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        QTest::newRow("Content-Length empty")
            << QByteArray("POST /s HTTP/1.1\r\nContent-Length:\r\n\r\n") << false << QByteArray("400")
            << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        QTest::newRow("Content-Length signed")
            << QByteArray("POST /s HTTP/1.1\r\nContent-Length: +1\r\n\r\nx") << false << QByteArray("400")
            << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        QTest::newRow("Content-Lengths differ")
            << QByteArray("POST /s HTTP/1.1\r\nContent-Length: 1, 2\r\n\r\nxy") << false << QByteArray("400")
            << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        // Twenty digits do not fit in 64 bits, which gives 400; an overflowing chunk size gives
        // 413 instead.
        QTest::newRow("Content-Length overflows")
            << QByteArray("POST /s HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n") << false
            << QByteArray("400") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        // Both framings together give 400 in either header order (compare the Content-Length-first
        // row in the site test).
        QTest::newRow("Content-Length with Transfer-Encoding")
            << QByteArray("POST /s HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n")
            << false << QByteArray("400") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        QTest::newRow("coding other than chunked")
            << QByteArray("POST /s HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n") << false << QByteArray("501")
            << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        // Naming chunked twice is refused like any coding other than a single chunked.
        QTest::newRow("chunked twice")
            << QByteArray("POST /s HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n") << false
            << QByteArray("501") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        QTest::newRow("chunk size not hex")
            << QByteArray("POST /s HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nx1\r\n") << false
            << QByteArray("400") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        // Seventeen hex digits exceed 64 bits; this counts as a body too large (413), not a
        // malformed size.
        QTest::newRow("chunk size overflows")
            << QByteArray("POST /s HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000001\r\n")
            << false << QByteArray("413") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        // After one 0x8000-byte chunk, a size of 0x8001 would bring the total to 65537. The size
        // line alone triggers the 413, and the body keeps only the first chunk.
        QTest::newRow("chunks past the bound")
            << "POST /s HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n8000\r\n" + big.left(0x8000) +
                   "\r\n8001\r\n"
            << false << QByteArray("413") << QByteArray("POST") << QByteArray("/s") << big.left(0x8000) << 0;
        // An overlong chunk size line gives 400, not the 431 that an overlong header line gets.
        QTest::newRow("chunk size line too long")
            << "POST /s HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;" + QByteArray(2000, 'e') + "\r\n"
            << false << QByteArray("400") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        // After the 2 bytes "ab", a line end must follow; 'c' gives 400, with the two bytes
        // already in the body.
        QTest::newRow("chunk without its line end")
            << QByteArray("POST /s HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n") << false
            << QByteArray("400") << QByteArray("POST") << QByteArray("/s") << QByteArray("ab") << 0;
        // Trailer lines use the same 64-line bound as header lines.
        QTest::newRow("65 trailer lines")
            << "POST /s HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + headerLines(65) + "\r\n"
            << false << QByteArray("431") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        // An unframed PUT, like an unframed POST, reads a body until the bound; its 65537th byte
        // gives 413 with the first 65536 kept.
        QTest::newRow("unframed body past the bound")
            << "PUT /s HTTP/1.1\r\n\r\n" + big + "x" << false << QByteArray("413") << QByteArray("PUT")
            << QByteArray("/s") << big << 0;
    }

    void parses()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, halfClosed);
        QFETCH(QByteArray, result);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(int, leftOver);
        // Default limits, the same ones whose bounds the rows above test at and one past.
        const site::HttpLimits limits;
        for (const auto& outcome :
             {parseWhole(bytes, halfClosed, limits), parseByteByByte(bytes, halfClosed, limits)}) {
            QCOMPARE(outcome.result, result);
            QCOMPARE(outcome.method, method);
            // The path is checked only for complete requests or rows that name one, so a failure
            // row with an empty path does not constrain what the parser kept.
            if (result == "complete" || !path.isEmpty())
                QCOMPARE(outcome.path, path);
            QCOMPARE(outcome.body, body);
            QCOMPARE(outcome.leftOver, leftOver);
        }
    }

    void keepAlive_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("keepAlive");
        QTest::newRow("HTTP/1.1") << QByteArray("GET / HTTP/1.1\r\n\r\n") << true;
        // "Close" is matched in any case.
        QTest::newRow("HTTP/1.1 close") << QByteArray("GET / HTTP/1.1\r\nConnection: Close\r\n\r\n") << false;
        QTest::newRow("HTTP/1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << false;
        QTest::newRow("HTTP/1.0 keep-alive")
            << QByteArray("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << true;
        // A close anywhere among the Connection options, even in a later header, overrides
        // keep-alive.
        QTest::newRow("close among options")
            << QByteArray("GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: te, close\r\n\r\n")
            << false;
    }

    void keepAlive()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, keepAlive);
        // A default-constructed parser; these heads are small enough for any of its bounds.
        HttpRequestParser parser;
        parser.feed({head.constData(), static_cast<std::size_t>(head.size())});
        QCOMPARE(parser.state(), HttpRequestParser::State::Complete);
        QCOMPARE(parser.request().keepAlive(), keepAlive);
    }

    // "100 Continue" is wanted once the head is read, only for a body that fits.
    void continueWanted_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("wanted");
        QTest::newRow("body that fits")
            << QByteArray("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n") << true;
        // "100-Continue" is matched in any case, and a chunked body counts as a body that may fit.
        QTest::newRow("chunked") << QByteArray(
                                        "POST / HTTP/1.1\r\nExpect: 100-Continue\r\nTransfer-Encoding: "
                                        "chunked\r\n\r\n")
                                 << true;
        QTest::newRow("no body") << QByteArray("GET / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n") << false;
        // The expectation is ignored for HTTP/1.0.
        QTest::newRow("HTTP/1.0")
            << QByteArray("POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n") << false;
        QTest::newRow("not asked") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n") << false;
    }

    // After continueSent(), the want is cleared, so the interim reply is sent at most once per
    // request.
    void continueWanted()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, wanted);
        HttpRequestParser parser;
        parser.feed({head.constData(), static_cast<std::size_t>(head.size())});
        QCOMPARE(parser.continueWanted(), wanted);
        parser.continueSent();
        QVERIFY(!parser.continueWanted());
    }

    // A parser made ready again reads the next request with nothing left of the last one.
    void resetsForTheNextRequest()
    {
        HttpRequestParser parser;
        const std::string first = "POST /a HTTP/1.1\r\nContent-Length: 2\r\nX: 1\r\n\r\nhi";
        // The first request is taken whole because nothing follows it.
        QCOMPARE(parser.feed(first), first.size());
        QCOMPARE(parser.state(), HttpRequestParser::State::Complete);
        parser.reset();
        // After reset(), the parser reports that no new request has begun.
        QVERIFY(!parser.started());
        const std::string second = "GET /b HTTP/1.1\r\n\r\n";
        QCOMPARE(parser.feed(second), second.size());
        QCOMPARE(parser.state(), HttpRequestParser::State::Complete);
        QCOMPARE(parser.request().path, std::string("/b"));
        // The second request has no body and no headers, so any value found here would have to be
        // left over from the first.
        QVERIFY(parser.request().body.empty());
        QVERIFY(parser.request().headers.empty());
    }
};

// Runs without a GUI application; the parser needs no event loop.
QTEST_GUILESS_MAIN(HttpRequestParserTest)
#include "http_request_parser_test.moc"
