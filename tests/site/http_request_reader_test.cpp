/*
 * Checks the HTTP request reader against a table of byte strings, each fed in two ways: all at
 * once and one byte per call. Both ways go through outcomeOf, so each row's expected status,
 * method, path, body and left-over count must hold for both. Rows marked half-closed call finish()
 * once every byte is taken, which turns an unfinished request into a 400. Separate slots cover
 * keep-alive, the "100 Continue" flag, trailers kept out of the head, and reset() between
 * requests.
 */
#include "site/http/request_reader.h"
#include "tests/site/http_bytes.h"

#include <QTest>

using site::http::RequestReader;
using sitetest::inChunks;
using sitetest::trailers;

namespace {

// What the reader made of some bytes: "complete", "incomplete" or the error status, then the
// request's method, path, body and how many bytes were left over.
struct Outcome {
    QByteArray result;
    QByteArray method;
    QByteArray path;
    QByteArray body;
    qsizetype leftOver = 0;
};

// Builds the comparable outcome after feeding: taken is how many bytes the reader accepted and
// total is how many were offered, so the left-over count is their difference unless the reader
// failed.
Outcome outcomeOf(RequestReader& reader, qsizetype taken, qsizetype total)
{
    Outcome outcome;
    switch (reader.state()) {
    case RequestReader::State::Complete:
        outcome.result = "complete";
        break;
    case RequestReader::State::Incomplete:
        outcome.result = "incomplete";
        break;
    case RequestReader::State::Failed:
        // A failed reader is described only by its status number, so a refusal row expects strings
        // such as "400" or "431" in place of "complete".
        outcome.result = QByteArray::number(reader.errorStatus());
        break;
    }
    // The request is read in every state, so a failed row still shows whatever method, path or
    // body the reader had set before it stopped.
    const auto& request = reader.request();
    outcome.method = QByteArray::fromStdString(request.method);
    outcome.path = QByteArray::fromStdString(request.path);
    outcome.body = QByteArray::fromStdString(request.body);
    // After an error the bytes left are of no use: nothing reads them.
    outcome.leftOver = reader.state() == RequestReader::State::Failed ? 0 : total - taken;
    return outcome;
}

// Feeds the whole input in one call. The reader may take fewer bytes than offered when a complete
// request is followed by pipelined bytes.
Outcome parseWhole(const QByteArray& bytes, bool halfClosed, site::http::Limits limits)
{
    RequestReader reader(limits);
    const auto taken =
        static_cast<qsizetype>(reader.feed({bytes.constData(), static_cast<std::size_t>(bytes.size())}));
    // finish() stands for the peer half-closing the connection. It is only called when nothing is
    // left over, because a complete request that stopped short has not reached the close.
    if (halfClosed && taken == bytes.size())
        reader.finish();
    return outcomeOf(reader, taken, bytes.size());
}

// Feeds one byte per call to check that the reader keeps its place across splits at every
// position, with the same outcome as parseWhole.
Outcome parseByteByByte(const QByteArray& bytes, bool halfClosed, site::http::Limits limits)
{
    RequestReader reader(limits);
    qsizetype taken = 0;
    // Stops as soon as the reader leaves Incomplete, so bytes after a complete or failed request
    // are never offered and count as left over.
    while (taken < bytes.size() && reader.state() == RequestReader::State::Incomplete) {
        const auto took = reader.feed({bytes.constData() + taken, 1});
        // A call that takes nothing means the reader will take no more of this input, and looping
        // again would never end.
        if (took == 0)
            break;
        taken += static_cast<qsizetype>(took);
    }
    if (halfClosed && taken == bytes.size())
        reader.finish();
    return outcomeOf(reader, taken, bytes.size());
}

// Makes count distinct header lines "X-0: v" to "X-(count-1): v", each ended by CRLF, used to
// probe the header-line count bound.
QByteArray headerLines(int count)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += "X-" + QByteArray::number(i) + ": v\r\n";
    return lines;
}

} // namespace

// The request reader on bytes as a client may send them, fed whole and one byte at a time: both
// give the same outcome.
class RequestReaderTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the bytes, whether the peer half-closes, and the expected status, method,
    // path, body and left-over count.
    void parses_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("halfClosed");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("leftOver");

        // 64 KiB of 'b' is exactly the body size the default limits accept: the rows at the bound
        // expect it complete, and one byte more is refused with 413.
        const QByteArray big(64 * 1024, 'b');
        const QByteArray post = "POST /s HTTP/1.1\r\nHost: x\r\n";
        const QByteArray chunkedPost = post + "Transfer-Encoding: chunked\r\n\r\n";
        // Well-formed requests.
        QTest::newRow("GET") << QByteArray("GET /a?b=1 HTTP/1.1\r\nHost: x\r\n\r\n") << false
                             << QByteArray("complete") << QByteArray("GET") << QByteArray("/a")
                             << QByteArray() << 0;
        // HTTP/1.0 needs no Host header, whereas the "no Host" row below shows HTTP/1.1 does.
        QTest::newRow("HTTP/1.0 without Host")
            << QByteArray("GET / HTTP/1.0\r\n\r\n") << false << QByteArray("complete") << QByteArray("GET")
            << QByteArray("/") << QByteArray() << 0;
        // Empty lines before the request line are skipped and do not count as a request.
        QTest::newRow("blank lines before the request")
            << QByteArray("\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n") << false << QByteArray("complete")
            << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        // "%2F" is decoded to "/", while "%zz" is not a valid escape and is kept as written. The
        // query in the first row is likewise dropped from the path.
        QTest::newRow("escapes in the path")
            << QByteArray("GET /a%2Fb%zz HTTP/1.1\r\nHost: x\r\n\r\n") << false << QByteArray("complete")
            << QByteArray("GET") << QByteArray("/a/b%zz") << QByteArray() << 0;
        // For an absolute-form target only the path is kept: the scheme, host, port and query are
        // all dropped.
        QTest::newRow("absolute form")
            << QByteArray("GET http://h:1/p?q HTTP/1.1\r\nHost: h:1\r\n\r\n") << false
            << QByteArray("complete") << QByteArray("GET") << QByteArray("/p") << QByteArray() << 0;
        // The reader stops after the 5 body bytes. The 18 left over are the pipelined "GET /
        // HTTP/1.1\r\n\r\n": 3 + 1 + 1 + 1 + 8 + 2 + 2.
        QTest::newRow("Content-Length, pipelined rest")
            << post + "Content-Length: 5\r\n\r\nhelloGET / HTTP/1.1\r\n\r\n"
            << false << QByteArray("complete") << QByteArray("POST") << QByteArray("/s")
            << QByteArray("hello") << 18;
        // Repeated Content-Length values, in one list or in a second header with different case,
        // are accepted when they all agree.
        QTest::newRow("same Content-Length twice")
            << post + "Content-Length: 2, 2\r\ncontent-length: 2\r\n\r\nhi" << false << QByteArray("complete")
            << QByteArray("POST") << QByteArray("/s") << QByteArray("hi") << 0;
        QTest::newRow("Content-Length at the bound")
            << post + "Content-Length: 65536\r\n\r\n" + big << false << QByteArray("complete")
            << QByteArray("POST") << QByteArray("/s") << big << 0;
        // The chunked coding name is matched without regard to case. The extension after ';', the
        // leading zeros in "0002" and the trailer are all accepted, and the 4 bytes of "rest" are
        // left over.
        QTest::newRow("chunked with extensions and trailers")
            << post + "Transfer-Encoding: Chunked\r\n\r\n3;name=value\r\nabc\r\n0002\r\nde\r\n0\r\nX-T: "
                      "1\r\n\r\nrest"
            << false << QByteArray("complete") << QByteArray("POST") << QByteArray("/s")
            << QByteArray("abcde") << 4;
        // Two chunks of 0x8000 bytes add up to 65536, the body bound, so the request still
        // completes.
        QTest::newRow("chunks up to the bound")
            << chunkedPost + "8000\r\n" + big.left(0x8000) + "\r\n8000\r\n" + big.left(0x8000) +
                   "\r\n0\r\n\r\n"
            << false << QByteArray("complete") << QByteArray("POST") << QByteArray("/s") << big << 0;
        // The chunk framing does not count against the trailers' bound.
        QTest::newRow("a body in 4000 one-byte chunks")
            << chunkedPost + inChunks(QByteArray(4000, 'c'), 1) + "0\r\n\r\n"
            << false << QByteArray("complete") << QByteArray("POST") << QByteArray("/s")
            << QByteArray(4000, 'c') << 0;
        // A request without framing has no body, whatever its method; what follows is the next request.
        QTest::newRow("POST without framing") << post + "\r\nGET / HTTP/1.1\r\n\r\n"
                                              << false << QByteArray("complete") << QByteArray("POST")
                                              << QByteArray("/s") << QByteArray() << 18;
        // Everything after the head is left over: 65536 bytes of big plus the "x", which is why
        // leftOver is big.size() + 1.
        QTest::newRow("PUT without framing, more sent")
            << "PUT /s HTTP/1.1\r\nHost: x\r\n\r\n" + big + "x" << false << QByteArray("complete")
            << QByteArray("PUT") << QByteArray("/s") << QByteArray() << int(big.size() + 1);
        // 63 generated lines plus Host make 64 header lines, which is accepted; the "65 header
        // lines" row shows one more is refused.
        QTest::newRow("64 header lines")
            << "GET / HTTP/1.1\r\n" + headerLines(63) + "Host: x\r\n\r\n"
            << false << QByteArray("complete") << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        // The peer closes mid-header. The method was already read, so it shows in the outcome
        // while the path is not checked.
        QTest::newRow("head half-closed") << QByteArray("GET / HTTP/1.1\r\nHo") << true << QByteArray("400")
                                          << QByteArray("GET") << QByteArray() << QByteArray() << 0;
        // The peer closes after 3 of the 5 promised body bytes. The partial body stays in the
        // request even though the status is 400.
        QTest::newRow("body half-closed")
            << post + "Content-Length: 5\r\n\r\nhel" << true << QByteArray("400") << QByteArray("POST")
            << QByteArray("/s") << QByteArray("hel") << 0;
        // Without a complete request line the reader stays incomplete and reports no method or
        // path yet.
        QTest::newRow("nothing yet") << QByteArray("GET / HT") << false << QByteArray("incomplete")
                                     << QByteArray() << QByteArray() << QByteArray() << 0;

        // Refusals.
        QTest::newRow("no Host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << false << QByteArray("400")
                                 << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        // A second Host header is refused even when the headers would otherwise be well formed.
        QTest::newRow("two Hosts") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n") << false
                                   << QByteArray("400") << QByteArray("GET") << QByteArray("/")
                                   << QByteArray() << 0;
        // Duplicate Host is refused in HTTP/1.0 too, and the name is matched without regard to
        // case.
        QTest::newRow("two Hosts in HTTP/1.0")
            << QByteArray("GET / HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n") << false << QByteArray("400")
            << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        // Lines must end in CRLF: a bare LF fails the request line itself, so no method is set.
        QTest::newRow("bare LF line ends")
            << QByteArray("GET / HTTP/1.1\nHost: x\n\n") << false << QByteArray("400") << QByteArray()
            << QByteArray() << QByteArray() << 0;
        // The next three rows each break the request line's shape: a missing version, a doubled
        // space, and a version that is not digits.
        QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << false << QByteArray("400")
                                    << QByteArray() << QByteArray() << QByteArray() << 0;
        QTest::newRow("two blanks") << QByteArray("GET  / HTTP/1.1\r\n\r\n") << false << QByteArray("400")
                                    << QByteArray() << QByteArray() << QByteArray() << 0;
        QTest::newRow("bad version") << QByteArray("GET / HTTP/1.x\r\n\r\n") << false << QByteArray("400")
                                     << QByteArray() << QByteArray() << QByteArray() << 0;
        // A well-formed version with a major number other than 1 gets 505, not 400.
        QTest::newRow("major version 2") << QByteArray("GET / HTTP/2.0\r\n\r\n") << false << QByteArray("505")
                                         << QByteArray() << QByteArray() << QByteArray() << 0;
        // An origin-form target must start with "/"; one that does not fails after the method was
        // set.
        QTest::newRow("target not a path")
            << QByteArray("GET a/b HTTP/1.1\r\nHost: x\r\n\r\n") << false << QByteArray("400")
            << QByteArray("GET") << QByteArray() << QByteArray() << 0;
        // An escape that decodes to NUL is refused, unlike the "%zz" row, where the bad escape is
        // kept.
        QTest::newRow("NUL in the path")
            << QByteArray("GET /a%00 HTTP/1.1\r\nHost: x\r\n\r\n") << false << QByteArray("400")
            << QByteArray("GET") << QByteArray() << QByteArray() << 0;
        // A CR that is not followed by LF inside a header value fails the request.
        QTest::newRow("bare CR") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nA: b\rc\r\n\r\n") << false
                                 << QByteArray("400") << QByteArray("GET") << QByteArray("/") << QByteArray()
                                 << 0;
        // A continuation line that starts with whitespace (obsolete line folding) is refused, not
        // joined to the previous header.
        QTest::newRow("folded header")
            << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nA: b\r\n c\r\n\r\n") << false << QByteArray("400")
            << QByteArray("GET") << QByteArray() << QByteArray() << 0;
        // Whitespace between a header name and its colon is refused.
        QTest::newRow("blank before the colon")
            << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nA : b\r\n\r\n") << false << QByteArray("400")
            << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        // A DEL byte is not allowed in a header value.
        QTest::newRow("DEL in a value")
            << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nA: \x7f\r\n\r\n") << false << QByteArray("400")
            << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        // A request line longer than its bound gets 414 rather than 400, and no method is
        // reported.
        QTest::newRow("request line too long")
            << "GET /" + QByteArray(8192, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"
            << false << QByteArray("414") << QByteArray() << QByteArray() << QByteArray() << 0;
        // The 414 comes without waiting for the line end, so an endless request line cannot grow
        // the buffer without limit.
        QTest::newRow("request line too long, never ended")
            << "GET /" + QByteArray(20000, 'a') << false << QByteArray("414") << QByteArray() << QByteArray()
            << QByteArray() << 0;
        // "A: " plus 8190 bytes is a header line of 8193 bytes before its CRLF, one past the line
        // bound, so it gets 431.
        QTest::newRow("header line too long")
            << "GET / HTTP/1.1\r\nHost: x\r\nA: " + QByteArray(8190, 'a') + "\r\n\r\n"
            << false << QByteArray("431") << QByteArray("GET") << QByteArray() << QByteArray() << 0;
        // "A: " plus 8189 bytes is 8192 bytes before the CRLF, which is exactly at the bound and
        // accepted.
        QTest::newRow("header line at the bound")
            << "GET / HTTP/1.1\r\nHost: x\r\nA: " + QByteArray(8189, 'a') + "\r\n\r\n"
            << false << QByteArray("complete") << QByteArray("GET") << QByteArray("/") << QByteArray() << 0;
        // Host plus 64 generated lines is 65 header lines, one more than the count bound.
        QTest::newRow("65 header lines")
            << "GET / HTTP/1.1\r\nHost: x\r\n" + headerLines(64) + "\r\n"
            << false << QByteArray("431") << QByteArray("GET") << QByteArray() << QByteArray() << 0;
        // Each of the three lines is within the line bound, but together they pass the bound on
        // the whole head, so the status is 431.
        QTest::newRow("head too long")
            << "GET / HTTP/1.1\r\nHost: x\r\nA: " + QByteArray(6000, 'a') +
                   "\r\nB: " + QByteArray(6000, 'a') + "\r\nC: " + QByteArray(6000, 'a') + "\r\n\r\n"
            << false << QByteArray("431") << QByteArray("GET") << QByteArray() << QByteArray() << 0;
        // Leading line ends count toward the head bound. The expected status is 431 rather than
        // the 400 of the bare-LF row, so the size check comes first.
        QTest::newRow("blank lines past the head bound")
            << QByteArray(17000, '\n') << false << QByteArray("431") << QByteArray() << QByteArray()
            << QByteArray() << 0;
        // One byte over the 65536 body bound is refused with 413 once the head is read, before any
        // body arrives.
        QTest::newRow("Content-Length past the bound")
            << post + "Content-Length: 65537\r\n\r\n"
            << false << QByteArray("413") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        // Content-Length must be plain decimal digits: exponents, an empty value and a leading
        // sign are each refused with 400.
        QTest::newRow("Content-Length not a number")
            << post + "Content-Length: 1e3\r\n\r\n"
            << false << QByteArray("400") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        QTest::newRow("Content-Length empty")
            << post + "Content-Length:\r\n\r\n"
            << false << QByteArray("400") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        QTest::newRow("Content-Length signed")
            << post + "Content-Length: +1\r\n\r\nx" << false << QByteArray("400") << QByteArray("POST")
            << QByteArray("/s") << QByteArray() << 0;
        // A list of Content-Length values that disagree is refused, unlike the matching list
        // above.
        QTest::newRow("Content-Lengths differ")
            << post + "Content-Length: 1, 2\r\n\r\nxy" << false << QByteArray("400") << QByteArray("POST")
            << QByteArray("/s") << QByteArray() << 0;
        // A length too large for the reader's number type is a 400, not a 413.
        QTest::newRow("Content-Length overflows")
            << post + "Content-Length: 99999999999999999999\r\n\r\n"
            << false << QByteArray("400") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        // Sending both Content-Length and Transfer-Encoding is refused in either order, even when
        // the coding itself would be refused anyway.
        QTest::newRow("Content-Length with Transfer-Encoding")
            << post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
            << false << QByteArray("400") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        QTest::newRow("Transfer-Encoding with Content-Length")
            << post + "Content-Length: 3\r\nTransfer-Encoding: gzip\r\n\r\n"
            << false << QByteArray("400") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        // A Transfer-Encoding list that is anything but a single "chunked" gets 501. That includes
        // another coding before chunked, and chunked given twice.
        QTest::newRow("coding other than chunked")
            << post + "Transfer-Encoding: gzip\r\n\r\n"
            << false << QByteArray("501") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        QTest::newRow("a coding before chunked")
            << post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"
            << false << QByteArray("501") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        QTest::newRow("chunked twice")
            << post + "Transfer-Encoding: chunked, chunked\r\n\r\n"
            << false << QByteArray("501") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        QTest::newRow("chunk size not hex")
            << chunkedPost + "x1\r\n"
            << false << QByteArray("400") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        // A hex chunk size too large for 64 bits gets 413, the same as a size that merely exceeds
        // the body bound.
        QTest::newRow("chunk size past 64 bits")
            << chunkedPost + "fffffffffffffffffffff\r\n"
            << false << QByteArray("413") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        // 0x10001 is 65537, one past the body bound on its own.
        QTest::newRow("chunk size past the bound")
            << chunkedPost + "10001\r\n"
            << false << QByteArray("413") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        // 0x8000 + 0x8001 = 65537 is over the bound, so the first chunk stays in the body and the
        // second is refused as soon as its size line is read.
        QTest::newRow("chunks past the bound")
            << chunkedPost + "8000\r\n" + big.left(0x8000) + "\r\n8001\r\n"
            << false << QByteArray("413") << QByteArray("POST") << QByteArray("/s") << big.left(0x8000) << 0;
        // An over-long chunk size line (its extension here) is a 400, and like the request line it
        // is refused before its end is seen.
        QTest::newRow("chunk size line too long")
            << chunkedPost + "1;" + QByteArray(2000, 'e') + "\r\n"
            << false << QByteArray("400") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        QTest::newRow("chunk size line never ended")
            << chunkedPost + "1;" + QByteArray(2000, 'e') << false << QByteArray("400") << QByteArray("POST")
            << QByteArray("/s") << QByteArray() << 0;
        // A bare LF after the last chunk's size fails even though the earlier chunk was framed
        // correctly.
        QTest::newRow("chunk size line ended by a bare LF")
            << chunkedPost + "1\r\nc\r\n0\n\r\n"
            << false << QByteArray("400") << QByteArray("POST") << QByteArray("/s") << QByteArray("c") << 0;
        // The 2 bytes the size announced are kept; the third byte is where CRLF was required, so
        // the request fails.
        QTest::newRow("chunk without its line end")
            << chunkedPost + "2\r\nabc\r\n"
            << false << QByteArray("400") << QByteArray("POST") << QByteArray("/s") << QByteArray("ab") << 0;
        // Trailer lines have the same count bound as header lines.
        QTest::newRow("65 trailer lines")
            << chunkedPost + "0\r\n" + headerLines(65) + "\r\n"
            << false << QByteArray("431") << QByteArray("POST") << QByteArray("/s") << QByteArray() << 0;
        // Content-Length is not allowed among the trailers.
        QTest::newRow("Content-Length among the trailers")
            << chunkedPost + "1\r\nc\r\n0\r\nContent-Length: 9\r\n\r\n"
            << false << QByteArray("400") << QByteArray("POST") << QByteArray("/s") << QByteArray("c") << 0;
        // Trailers count against the head bound; 431 is expected whether or not the trailer
        // section ever ends.
        QTest::newRow("trailers past the head bound")
            << chunkedPost + "1\r\nc\r\n0\r\n" + trailers(3, 6000) + "\r\n"
            << false << QByteArray("431") << QByteArray("POST") << QByteArray("/s") << QByteArray("c") << 0;
        QTest::newRow("trailers past the head bound, never ended")
            << chunkedPost + "1\r\nc\r\n0\r\n" + trailers(3, 6000) << false << QByteArray("431")
            << QByteArray("POST") << QByteArray("/s") << QByteArray("c") << 0;
        // The malformed last-chunk line is reported as 400 before the oversized trailers after it
        // could produce 431.
        QTest::newRow("bad last chunk line, then trailers past the head bound")
            << chunkedPost + "1\r\nc\r\n0\r" + QByteArray(1, '\0') + "\r\n" + trailers(1, 9000) + "\r\n"
            << false << QByteArray("400") << QByteArray("POST") << QByteArray("/s") << QByteArray("c") << 0;
        // The trailers alone push past the head bound, even after thousands of one-byte chunks
        // whose framing is not counted.
        QTest::newRow("many chunks and trailers past the head bound")
            << chunkedPost + inChunks(QByteArray(3000, 'c'), 1) + "0\r\n" + trailers(60, 480) + "\r\n"
            << false << QByteArray("431") << QByteArray("POST") << QByteArray("/s") << QByteArray(3000, 'c')
            << 0;
    }

    // Runs each row both ways and holds the two outcomes to the same expectations.
    void parses()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, halfClosed);
        QFETCH(QByteArray, result);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(int, leftOver);
        const site::http::Limits limits;
        for (const auto& outcome :
             {parseWhole(bytes, halfClosed, limits), parseByteByByte(bytes, halfClosed, limits)}) {
            QCOMPARE(outcome.result, result);
            QCOMPARE(outcome.method, method);
            // The path is compared only for complete requests or when the row names one. A failed
            // row with an empty expected path leaves unchecked whatever path the reader has.
            if (result == "complete" || !path.isEmpty())
                QCOMPARE(outcome.path, path);
            QCOMPARE(outcome.body, body);
            QCOMPARE(outcome.leftOver, leftOver);
        }
    }

    // A Connection header outranks the version's default: HTTP/1.1 keeps the connection unless
    // "close" is sent, and HTTP/1.0 closes it unless "keep-alive" is sent.
    void keepAlive_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("keepAlive");
        QTest::newRow("HTTP/1.1") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << true;
        QTest::newRow("HTTP/1.1 close")
            << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nConnection: Close\r\n\r\n") << false;
        QTest::newRow("HTTP/1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << false;
        QTest::newRow("HTTP/1.0 keep-alive")
            << QByteArray("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << true;
        // "close" in any Connection header, even a later one among other options, ends keep-alive.
        QTest::newRow("close among options")
            << QByteArray(
                   "GET / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\nConnection: te, close\r\n\r\n")
            << false;
        // A chunked HTTP/1.0 request still completes, but it is not kept alive even when
        // keep-alive is asked for.
        QTest::newRow("HTTP/1.0 chunked, keep-alive asked")
            << QByteArray(
                   "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
            << false;
    }

    // Each head here is a full request, so one feed must complete it before keepAlive() is asked.
    void keepAlive()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, keepAlive);
        RequestReader reader;
        reader.feed({head.constData(), static_cast<std::size_t>(head.size())});
        QCOMPARE(reader.state(), RequestReader::State::Complete);
        QCOMPARE(reader.request().keepAlive(), keepAlive);
    }

    // "100 Continue" is wanted once the head is read, only for a body that fits.
    void continueWanted_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("wanted");
        QTest::newRow("body that fits")
            << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n")
            << true;
        // "100-continue" is matched without regard to case, and a chunked body counts as one that
        // fits.
        QTest::newRow("chunked")
            << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n")
            << true;
        QTest::newRow("no body") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n\r\n")
                                 << false;
        // HTTP/1.0 never wants the interim response, even with a body and the Expect header.
        QTest::newRow("HTTP/1.0")
            << QByteArray("POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n") << false;
        QTest::newRow("not asked") << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n")
                                   << false;
    }

    // continueSent() must clear the flag, so the interim response is sent at most once.
    void continueWanted()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, wanted);
        RequestReader reader;
        reader.feed({head.constData(), static_cast<std::size_t>(head.size())});
        QCOMPARE(reader.continueWanted(), wanted);
        reader.continueSent();
        QVERIFY(!reader.continueWanted());
    }

    // A reader made ready again reads the next request with nothing left of the last one.
    // Trailers are read and dropped: a Host among them never joins the head that was checked.
    void trailersNeverJoinTheHead()
    {
        RequestReader reader;
        const std::string bytes = "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  "1\r\nz\r\n0\r\nHost: evil\r\nX-After: 1\r\n\r\n";
        // feed() takes a std::string too and returns how many bytes it took; all of them are taken
        // here.
        QCOMPARE(reader.feed(bytes), bytes.size());
        QCOMPARE(reader.state(), RequestReader::State::Complete);
        QCOMPARE(reader.request().header("Host").value_or(""), std::string_view("x"));
        // The trailers' X-After must not show up as a request header, and the Host from the head
        // stays "x".
        QVERIFY(!reader.request().header("X-After"));
        QCOMPARE(reader.request().body, std::string("z"));
    }

    // After reset(), started() is false and only the second request's data remains.
    void resetsForTheNextRequest()
    {
        RequestReader reader;
        const std::string first = "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nX: 1\r\n\r\nhi";
        QCOMPARE(reader.feed(first), first.size());
        QCOMPARE(reader.state(), RequestReader::State::Complete);
        reader.reset();
        QVERIFY(!reader.started());
        const std::string second = "GET /b HTTP/1.1\r\nHost: x\r\n\r\n";
        QCOMPARE(reader.feed(second), second.size());
        QCOMPARE(reader.state(), RequestReader::State::Complete);
        QCOMPARE(reader.request().path, std::string("/b"));
        QVERIFY(reader.request().body.empty());
        // Only the second request's Host header is left; the first request's Content-Length and X
        // headers are gone.
        QCOMPARE(reader.request().headers.size(), std::size_t{1});
    }
};

// Runs the test slots without a GUI application. The .moc include below is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(RequestReaderTest)
#include "http_request_reader_test.moc"
