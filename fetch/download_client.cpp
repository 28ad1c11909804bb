/*
 * Performs one blocking HTTP GET per call and returns the body as decoded text, or a FetchError on
 * failure. fetchOrThrow works in order: it turns the URL into a target, reuses or opens the
 * connection, sends the request with the jar's cookies, and reads the final head while the jar
 * takes cookies from every head. A successful body streams into the decoder; any other body is
 * collected as raw bytes for the error. The connection survives for the next call only when the
 * reply left the stream cleanly at a boundary and the server did not ask to close.
 */
#include "fetch/download_client.h"

#include "fetch/fetch_failure.h"
#include "fetch/http_get_request.h"

#include <QDateTime>

namespace fetch {
namespace {

bool isRedirect(const ReplyHead& head)
{
    // Any 3xx except 304 counts, and so does any reply carrying Location unless it is a 201; a 200
    // with Location is therefore a redirect.
    return (head.status >= 300 && head.status <= 399 && head.status != 304) ||
           (head.has("Location") && head.status != 201);
}

bool succeeded(const ReplyHead& head)
{
    // So a 204 succeeds, while a 200 with Location fails as a redirect.
    return !isRedirect(head) && head.status >= 200 && head.status <= 299;
}

// The Content-Length of a reply when it gives one within bounds, else 0.
qsizetype expectedBodySize(const ReplyHead& head, qsizetype largest)
{
    bool ok = false;
    // The result goes only to the decoder's start: a length with Transfer-Encoding present, an
    // unparsable one, or one above `largest` all give 0.
    const auto length = head.value("Content-Length").toLongLong(&ok);
    return ok && length > 0 && length <= largest && !head.has("Transfer-Encoding") ? length : 0;
}

// Hands body bytes to the client's decoder as they arrive.
class DecodingSink final : public BodySink {
public:
    explicit DecodingSink(TextDecoder& decoder)
        : decoder_(decoder)
    {}
    void append(QByteArrayView bytes) override { decoder_.append(bytes); }

private:
    TextDecoder& decoder_;
};

bool allowsKeepingConnection(const ReplyHead& head)
{
    // Each value is trimmed and compared whole, ignoring case, against "close" in either header.
    for (const auto* name : {"Connection", "Proxy-Connection"}) {
        for (const auto& value : head.values(name)) {
            if (value.trimmed().compare("close", Qt::CaseInsensitive) == 0)
                return false;
        }
    }
    return true;
}

} // namespace

DownloadClient::DownloadClient(std::unique_ptr<TextDecoder> decoder, FetchLimits limits)
    : limits_(limits)
    , decoder_(std::move(decoder))
{}

DownloadClient::~DownloadClient() = default;

// Only FetchFailure is caught; any other exception passes to the caller.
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
    QString why;
    const auto parts = fetchTargetOf(url, &why);
    if (!parts)
        throw FetchFailure(why);

    // Taken once, so connecting, sending and reading all share the one overall deadline.
    const auto deadline = TcpConnection::Clock::now() + limits_.wholeFetch;
    // A kept connection is dropped when it leads to another host or port or reports itself
    // unusable.
    if (connection_ &&
        (connection_->host() != parts->host || connection_->port() != parts->port || connection_->unusable()))
        connection_.reset();
    if (!connection_)
        connection_ = TcpConnection::open(parts->host, parts->port, limits_.connectTimeout, deadline);

    ReplyHead head;
    BodyBytes failedBody;
    bool decoded = false;
    bool keep = false;
    try {
        // Set on every fetch, so a reused connection gets this fetch's deadline.
        connection_->setExchangeBounds(limits_.readTimeout, deadline);
        const auto now = QDateTime::currentSecsSinceEpoch();
        connection_->sendAll(writeGetRequest(*parts, cookies_.cookieHeaderFor(*parts, now)));
        ReplyReader reader(*connection_, limits_.reply);
        // Runs for every head, 100 replies included, so cookies from interim replies are stored
        // too.
        head = reader.readFinalHead([&](const ReplyHead& received) {
            cookies_.takeFrom(received, *parts, QDateTime::currentSecsSinceEpoch());
        });
        if (succeeded(head)) {
            // Decoded as it arrives.
            decoder_->start(expectedBodySize(head, limits_.reply.largestBody));
            DecodingSink sink(*decoder_);
            reader.readBody(head, sink);
            decoded = true;
        } else {
            reader.readBody(head, failedBody);
        }
        // Leftover bytes or a lost boundary mean the next reply could not be framed, so the
        // connection is closed.
        keep = reader.atReplyBoundary() && !reader.hasUnreadBytes() && allowsKeepingConnection(head);
    } catch (const FetchFailure&) {
        // The exchange may have stopped partway, so the connection cannot be reused.
        connection_.reset(); // in an unknown state
        throw;
    }
    if (!keep)
        connection_.reset();

    if (!decoded) {
        FetchError error;
        // The raw status line goes into the message, and the status, status line and undecoded
        // body into the error.
        error.message = isRedirect(head) ? QStringLiteral("redirect not followed: %1")
                                         : QStringLiteral("HTTP status: %1");
        error.message = error.message.arg(QString::fromLatin1(head.statusLine));
        error.status = head.status;
        error.statusLine = head.statusLine;
        error.body = std::move(failedBody.bytes());
        throw FetchFailure(std::move(error));
    }
    return decoder_->finish();
}

} // namespace fetch
