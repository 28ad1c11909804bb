/*
 * Fetches a URL's text over HTTP, decoding the body from GBK as it is read. fetchOrThrow reuses
 * the kept connection when host and port agree and it is still usable, then sends a GET carrying
 * the jar's cookies. It takes cookies from each head the reader reports. On success it reads the
 * body into the decoder, otherwise into a byte buffer. fetchText turns a thrown FetchFailure into
 * an unsuccessful result.
 */
#include "notice/download_client.h"

#include "notice/fetch_failure.h"
#include "notice/http_get_request.h"

#include <QDateTime>

namespace notice {
namespace {

bool isRedirect(const ReplyHead& head)
{
    // Any 3xx status except 304 is a redirect, and so is any reply with a Location header unless
    // its status is 201; a 200 with Location therefore does not succeed.
    return (head.status >= 300 && head.status <= 399 && head.status != 304) ||
           (head.has("Location") && head.status != 201);
}

bool succeeded(const ReplyHead& head)
{
    return !isRedirect(head) && head.status >= 200 && head.status <= 299;
}

// The Content-Length of a reply when it gives one within bounds, else 0.
qsizetype expectedBodySize(const ReplyHead& head, qsizetype largest)
{
    bool ok = false;
    const auto length = head.value("Content-Length").toLongLong(&ok);
    // The value only presizes the decoded text; a length that is unparsable, not positive, above
    // `largest` or sent with Transfer-Encoding gives 0, so the text grows as bytes arrive.
    return ok && length > 0 && length <= largest && !head.has("Transfer-Encoding") ? length : 0;
}

// Hands body bytes to the GBK decoder as they arrive.
class DecodingSink final : public BodySink {
public:
    explicit DecodingSink(GbkDecoder::Stream& stream)
        : stream_(stream)
    {}
    void append(QByteArrayView bytes) override { stream_.append(bytes); }

private:
    GbkDecoder::Stream& stream_;
};

bool allowsKeepingConnection(const ReplyHead& head)
{
    for (const auto* name : {"Connection", "Proxy-Connection"}) {
        for (const auto& value : head.values(name)) {
            // A "close" token in either header, in any case and with surrounding spaces, ends the
            // connection after this reply.
            if (value.trimmed().compare("close", Qt::CaseInsensitive) == 0)
                return false;
        }
    }
    return true;
}

} // namespace

DownloadClient::DownloadClient(FetchLimits limits)
    : limits_(limits)
{}

DownloadClient::~DownloadClient() = default;

FetchResult DownloadClient::fetchText(const QString& url)
{
    FetchResult result;
    try {
        result.text = fetchOrThrow(url);
        result.ok = true;
    } catch (const FetchFailure& failure) {
        result.error = failure.error();
    }
    return result;
}

QString DownloadClient::fetchOrThrow(const QString& url)
{
    // The GBK table is built once, at the first fetch, and kept for later ones.
    if (!decoder_) {
        decoder_ = GbkDecoder::create();
        if (!decoder_)
            throw FetchFailure(QStringLiteral("no GBK converter on this system"));
    }
    QString why;
    const auto parts = fetchTargetOf(url, &why);
    if (!parts)
        throw FetchFailure(why);

    // Cleared first so a failed fetch does not leave the previous reply's head.
    lastReply_ = {};
    // One deadline bounds both connecting and the whole exchange.
    const auto deadline = TcpConnection::Clock::now() + limits_.wholeFetch;
    if (connection_ &&
        (connection_->host() != parts->host || connection_->port() != parts->port || connection_->unusable()))
        connection_.reset();
    if (!connection_)
        connection_ = TcpConnection::open(parts->host, parts->port, limits_.connectTimeout, deadline);

    ReplyHead head;
    BodyBytes failedBody;
    std::optional<GbkDecoder::Stream> text;
    bool keep = false;
    try {
        connection_->setExchangeBounds(limits_.readTimeout, deadline);
        const auto now = QDateTime::currentSecsSinceEpoch();
        connection_->sendAll(writeGetRequest(*parts, cookies_.cookieHeaderFor(*parts, now)));
        ReplyReader reader(*connection_, limits_.reply);
        head = reader.readFinalHead([&](const ReplyHead& received) {
            lastReply_ = received;
            cookies_.takeFrom(received, *parts, QDateTime::currentSecsSinceEpoch());
        });
        if (succeeded(head)) {
            // Decoded as it arrives.
            text.emplace(*decoder_, expectedBodySize(head, limits_.reply.largestBody));
            DecodingSink sink(*text);
            reader.readBody(head, sink);
        } else {
            reader.readBody(head, failedBody);
        }
        // The connection is kept only when the reply ended exactly at its boundary, no extra bytes
        // are buffered, and neither header asked to close.
        keep = reader.atReplyBoundary() && !reader.hasUnreadBytes() && allowsKeepingConnection(head);
    } catch (const FetchFailure&) {
        connection_.reset(); // in an unknown state
        throw;
    }
    if (!keep)
        connection_.reset();

    // No text means the final reply was not a success; its status line and body go into the thrown
    // error.
    if (!text) {
        FetchError error;
        error.message = isRedirect(head) ? QStringLiteral("redirect not followed: %1")
                                         : QStringLiteral("HTTP status: %1");
        error.message = error.message.arg(QString::fromLatin1(head.statusLine));
        error.status = head.status;
        error.statusLine = head.statusLine;
        error.body = std::move(failedBody.bytes());
        throw FetchFailure(std::move(error));
    }
    return text->finish();
}

} // namespace notice
