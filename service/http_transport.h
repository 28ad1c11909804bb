#pragma once

#include "service/cancel_flag.h"
#include "wire/url_split.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

namespace service {

// The libcurl handles a transport works with, shared by the two transports of one proxy
// (service/curl_session.h, which only the service's own sources include).
class CurlSession;

// The HTTP exchanges of a service call over libcurl, one transport per use: a proxy's transport
// posts its requests, a description's transport fetches the description.
//
// A POST adds exactly two header lines, `SOAPAction: "<action>"` and
// `Content-Type: text/xml; charset="utf-8"`; bodies over 32768 bytes are streamed in pieces of at
// most 32768 bytes. The POST connection stays open for the next POST of the same transport; every
// GET closes its connection, and every failure closes the connection. A reply status of 300 or
// more other than 500 fails with ServiceTransportError carrying the status; a POST reply typed
// exactly text/plain or text/html fails too. Connecting is bounded by 10 s, a whole exchange by
// 30 s and a reply body by 64 MiB. Setting the cancel flag ends a transfer within a few tens of
// milliseconds with ServiceAbort. Used by one thread at a time.
class HttpTransport final {
public:
    static constexpr const char* kAgent = "Kestrava SOAP 1.3";
    static constexpr qsizetype kLargestSingleSend = 32768;
    static constexpr qsizetype kLargestReply = 64 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(10);
    static constexpr std::chrono::milliseconds kExchangeTimeout = std::chrono::seconds(30);

    // The URLs a transport takes: http and https; user information before the host is dropped,
    // port 0 is passed on to libcurl, and the host is taken as written.
    static constexpr wire::UrlPolicy kUrlPolicy{
        .https = true,
        .userInfo = wire::UrlPolicy::UserInfo::Drop,
        .portZero = true,
        .host = wire::UrlPolicy::Host::AsWritten,
    };

    // The bounds of every exchange; the defaults are the client's, tests may tighten them.
    struct Limits {
        std::chrono::milliseconds connectTimeout = kConnectTimeout;
        std::chrono::milliseconds exchangeTimeout = kExchangeTimeout;
        qsizetype largestReply = kLargestReply;
    };

    // `session` may be shared with another transport used on the same thread (a proxy shares one
    // between its POSTs and its description's GETs); by default the transport has its own.
    // https peers are verified, certificate and host name, against the system's trust store and
    // `siteAuthority` (PEM text of the site's own certificate authority; none when empty). A peer
    // that fails verification fails the exchange with ServiceTransportError and libcurl's reason.
    explicit HttpTransport(CancelFlag cancel = {}, std::shared_ptr<CurlSession> session = {},
                           QByteArray siteAuthority = {});
    ~HttpTransport();
    Q_DISABLE_COPY_MOVE(HttpTransport)

    const Limits& limits() const { return limits_; }
    void setLimits(const Limits& limits) { limits_ = limits; }

    // The SOAPAction text sent with every POST.
    const QString& action() const { return action_; }
    void setAction(const QString& action) { action_ = action; }

    // Sets the POST endpoint. An empty endpoint fails with "Unable to retrieve the URL endpoint for
    // Service/Port ..." and a scheme other than http and https with "Invalid url ...".
    void prepare(const QString& endpoint, const QString& serviceName, const QString& portName,
                 const QString& descriptionLocation);

    // Posts `body` to the prepared endpoint and returns the whole reply body.
    QByteArray post(const QByteArray& body);

    // Fetches `url` with a GET and returns the whole reply body, whatever its content type.
    QByteArray get(const QString& url);

    // The boundary of the latest reply when it is multipart/related.
    const QString& replyBoundary() const { return replyBoundary_; }

    // How many separate sends (pieces) carried the latest POST body: 1 when sent whole.
    int lastBodyPieces() const { return bodyPieces_; }

private:
    enum class Method { Get, Post };

    // One transfer on the session's easy handle: its libcurl options, the callbacks, and what it
    // has received. Defined in http_transport.cpp, so that this header needs no libcurl.
    struct Exchange;

    void setUrl(const QString& url);
    QByteArray run(Method method, const QByteArray& body);
    void closeConnection();
    QString failureText(const QString& message) const;
    void readContentType();

    CancelFlag cancel_;
    Limits limits_;
    QString action_;
    QString url_;
    wire::SplitUrl parts_;
    std::shared_ptr<CurlSession> session_;
    QByteArray siteAuthority_;
    std::unique_ptr<Exchange> exchange_;
    int bodyPieces_ = 0;
    QString replyContentType_;
    QString replyBoundary_;
};

} // namespace service
