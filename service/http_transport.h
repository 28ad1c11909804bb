#pragma once

#include "service/cancel_flag.h"
#include "service/url_parts.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <memory>

namespace service {

struct CurlEasyDeleter final {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter final {
    void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
struct CurlListDeleter final {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// The libcurl handles one transport, or the two transports of one proxy, work with: a multi handle
// (which holds the open connection) and an easy handle, created when first needed.
class CurlSession final {
public:
    CurlSession() = default;
    Q_DISABLE_COPY_MOVE(CurlSession)

    // Creates the handles if needed; false when libcurl cannot.
    bool open();
    // Frees both handles, and with them any open connection.
    void close();
    CURLM* multi() const { return multi_.get(); }
    CURL* easy() const { return easy_.get(); }

private:
    std::unique_ptr<CURLM, CurlMultiDeleter> multi_;
    std::unique_ptr<CURL, CurlEasyDeleter> easy_;
};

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
    static constexpr long kConnectTimeoutMs = 10'000;
    static constexpr long kExchangeTimeoutMs = 30'000;

    // The bounds of every exchange; the defaults are the client's, tests may tighten them.
    struct Limits {
        long connectTimeoutMs = kConnectTimeoutMs;
        long exchangeTimeoutMs = kExchangeTimeoutMs;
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

    // Content-Type of the latest reply, and its boundary when it is multipart/related.
    const QString& replyContentType() const { return replyContentType_; }
    const QString& replyBoundary() const { return replyBoundary_; }

    // How many separate sends (pieces) carried the latest POST body: 1 when sent whole.
    int lastBodyPieces() const { return bodyPieces_; }

private:
    enum class Method { Get, Post };

    void setUrl(const QString& url);
    QByteArray run(Method method, const QByteArray& body);
    void configure(Method method, const QByteArray& body, curl_slist* headers);
    CURLcode perform();
    void closeConnection();
    QString failureText(const QString& message) const;
    void readContentType();

    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onReadBody(char* buffer, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static CURLcode onSslContext(CURL* easy, void* sslContext, void* self);

    CancelFlag cancel_;
    Limits limits_;
    QString action_;
    QString url_;
    UrlParts parts_;
    std::shared_ptr<CurlSession> session_;
    QByteArray siteAuthority_;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    QString authorityError_; // why the site's authority could not be trusted, for the failure text

    // State of the exchange in progress.
    QByteArray reply_;
    bool replyTooLarge_ = false;
    bool statusLineSeen_ = false;
    QString statusText_;
    const QByteArray* uploadBody_ = nullptr;
    qsizetype uploadOffset_ = 0;
    int bodyPieces_ = 0;
    QString replyContentType_;
    QString replyBoundary_;
};

} // namespace service
