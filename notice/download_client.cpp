#include "notice/download_client.h"

#include "notice/fetch_failure.h"
#include "notice/request_writer.h"

#include <QDateTime>

namespace notice {
namespace {

bool isRedirect(const ReplyHead& head)
{
    return (head.status >= 300 && head.status <= 399 && head.status != 304) ||
           (head.has("Location") && head.status != 201);
}

bool allowsKeepingConnection(const ReplyHead& head)
{
    for (const auto* name : {"Connection", "Proxy-Connection"}) {
        for (const auto& value : head.values(name)) {
            if (value.trimmed().compare("close", Qt::CaseInsensitive) == 0)
                return false;
        }
    }
    return true;
}

} // namespace

DownloadClient::DownloadClient(FetchLimits limits) : limits_(limits) {}

DownloadClient::~DownloadClient() = default;

FetchResult DownloadClient::fetchText(const QString& url)
{
    FetchResult result;
    try {
        result.text = fetchOrThrow(url);
        result.ok = true;
    } catch (const FetchFailure& failure) {
        const auto& error = failure.error();
        result.message = error.message;
        result.status = error.status;
        result.statusLine = error.statusLine;
        result.body = error.body;
    }
    return result;
}

QString DownloadClient::fetchOrThrow(const QString& url)
{
    if (!decoder_) {
        decoder_ = GbkDecoder::create();
        if (!decoder_)
            throw FetchFailure(QStringLiteral("no GBK converter on this system"));
    }
    QString why;
    const auto parts = splitHttpUrl(url, &why);
    if (!parts)
        throw FetchFailure(why);

    lastReply_ = {};
    const auto deadline = TcpConnection::Clock::now() + limits_.wholeFetch;
    if (connection_ && (connection_->host() != parts->host || connection_->port() != parts->port ||
                        connection_->unusable()))
        connection_.reset();
    if (!connection_)
        connection_ = TcpConnection::open(parts->host, parts->port, limits_.connectTimeout, deadline);

    Reply reply;
    bool keep = false;
    try {
        connection_->setExchangeBounds(limits_.readTimeout, deadline);
        const auto now = QDateTime::currentSecsSinceEpoch();
        connection_->sendAll(writeGetRequest(*parts, cookies_.cookieHeaderFor(*parts, now)));
        ReplyReader reader(*connection_, limits_.reply);
        reply = reader.read([&](const ReplyHead& head) {
            lastReply_ = head;
            cookies_.takeFrom(head, *parts, QDateTime::currentSecsSinceEpoch());
        });
        keep = !reader.peerClosed() && !reader.hasUnreadBytes() && allowsKeepingConnection(reply.head);
    } catch (const FetchFailure&) {
        connection_.reset(); // in an unknown state
        throw;
    }
    if (!keep)
        connection_.reset();

    const auto& head = reply.head;
    if (isRedirect(head) || head.status < 200 || head.status > 299) {
        FetchError error;
        error.message = isRedirect(head) ? QStringLiteral("redirect not followed: %1")
                                         : QStringLiteral("HTTP status: %1");
        error.message = error.message.arg(QString::fromLatin1(head.statusLine));
        error.status = head.status;
        error.statusLine = head.statusLine;
        error.body = reply.body;
        throw FetchFailure(std::move(error));
    }
    return decoder_->decode(reply.body);
}

} // namespace notice
