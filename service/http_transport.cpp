/*
 * Runs one HTTP exchange at a time on a possibly shared libcurl session. run() checks for
 * cancellation, opens the handles and builds the POST headers, then the single Exchange resets and
 * configures the easy handle and drives it through the multi handle. The Exchange's callbacks
 * collect the body up to the limit, note the last status line, stream large bodies in pieces, add
 * the site's authority to the TLS store and stop on cancellation. run() then maps libcurl results,
 * statuses and unwanted content types onto ServiceAbort or ServiceTransportError, closing the
 * connection on every failure.
 */
#include "service/http_transport.h"

#include "service/curl_session.h"
#include "service/site_authority.h"
#include "soap/service_errors.h"
#include "wire/ascii_case.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace service {
namespace {

// How long curl_multi_poll may wait between checks of the cancel flag, which bounds how late a
// cancellation is noticed.
constexpr std::chrono::milliseconds kPollInterval{20};

// An empty action shows in failure texts as two quote characters, giving SOAPAction:""; any other
// action shows as stored.
QString quotedAction(const QString& action) { return action.isEmpty() ? QStringLiteral("\"\"") : action; }

// The action as the SOAPAction header carries it between its quotes: an action of exactly two
// quote characters means an empty one, and control characters (a description may smuggle in CR
// LF as character references) are left out so that the action cannot add header lines.
QString headerSafe(const QString& action)
{
    if (action == QStringLiteral("\"\""))
        return {};
    QString safe;
    safe.reserve(action.size());
    for (const QChar c : action) {
        // DEL is dropped along with the C0 controls; characters above it, non-ASCII included, are
        // kept and later sent as UTF-8.
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            safe.append(c);
    }
    return safe;
}

} // namespace

struct HttpTransport::Exchange final {
    explicit Exchange(HttpTransport& owner)
        : transport(owner)
    {}
    Q_DISABLE_COPY_MOVE(Exchange)

    // Forgets what the previous exchange received.
    void clear();
    void configure(Method method, const QByteArray& body, curl_slist* headers);
    CURLcode perform();

    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onReadBody(char* buffer, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static CURLcode onSslContext(CURL* easy, void* sslContext, void* self);

    HttpTransport& transport;
    // libcurl writes its detailed reason here; configure() zeroes the first byte before each
    // transfer so a stale text is never reported.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QString authorityError; // why the site's authority could not be trusted, for the failure text
    QByteArray reply;
    bool replyTooLarge = false;
    bool statusLineSeen = false;
    QString statusText;
    // Points at the body given to run() only for the length of one transfer; run() resets it as
    // soon as perform() returns.
    const QByteArray* uploadBody = nullptr;
    qsizetype uploadOffset = 0;
};

// Without a given session the transport makes its own, so session_ is never null.
HttpTransport::HttpTransport(CancelFlag cancel, std::shared_ptr<CurlSession> session,
                             QByteArray siteAuthority)
    : cancel_(std::move(cancel))
    , session_(session ? std::move(session) : std::make_shared<CurlSession>())
    , siteAuthority_(std::move(siteAuthority))
    , exchange_(std::make_unique<Exchange>(*this))
{}

HttpTransport::~HttpTransport() = default;

void HttpTransport::prepare(const QString& endpoint, const QString& serviceName, const QString& portName,
                            const QString& descriptionLocation)
{
    if (endpoint.isEmpty())
        throw soap::ServiceTransportError(
            QStringLiteral("Unable to retrieve the URL endpoint for Service/Port '%1'/'%2' from WSDL '%3'")
                .arg(serviceName, portName, descriptionLocation));
    setUrl(endpoint);
}

void HttpTransport::setUrl(const QString& url)
{
    // The URL is validated before url_ and parts_ change, so a rejected URL leaves the previous
    // ones in place.
    const auto parts = wire::splitUrl(url, kUrlPolicy);
    if (!parts)
        throw soap::ServiceTransportError(
            QStringLiteral("Invalid url '%1' - only supports 'http' and 'https' schemes").arg(url));
    url_ = url;
    parts_ = *parts;
}

QByteArray HttpTransport::post(const QByteArray& body) { return run(Method::Post, body); }

QByteArray HttpTransport::get(const QString& url)
{
    setUrl(url);
    // The GET forbids reusing its connection, so libcurl closes it when the exchange ends; a
    // failure closes everything anyway.
    return run(Method::Get, {});
}

void HttpTransport::closeConnection() { session_->close(); }

QString HttpTransport::failureText(const QString& message) const
{
    QString text = message;
    // Trailing CR and LF are removed so the message stays on one line ahead of the URL and action.
    while (text.endsWith(u'\r') || text.endsWith(u'\n'))
        text.chop(1);
    return QStringLiteral("%1 - URL:%2 - SOAPAction:%3").arg(text, url_, quotedAction(action_));
}

void HttpTransport::Exchange::clear()
{
    reply.clear();
    authorityError.clear();
    replyTooLarge = false;
    statusLineSeen = false;
    statusText.clear();
    uploadBody = nullptr;
}

void HttpTransport::Exchange::configure(Method method, const QByteArray& body, curl_slist* headers)
{
    const Limits& limits = transport.limits_;
    CURL* easy = transport.session_->easy();
    // curl_easy_reset drops every option of the previous exchange, a previous GET's FORBID_REUSE
    // included, so each exchange sets all it needs again.
    curl_easy_reset(easy);
    errorBuffer[0] = 0;
    // The URL is rebuilt from the split parts, so dropped user information never reaches libcurl;
    // libcurl copies string options, so the local buffer suffices.
    const auto url = transport.parts_.toString().toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kAgent);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Only http and https are allowed, for the first request and for every redirect, with at most
    // 10 redirects.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A transfer that ends while its host name is still being resolved (cancelled, or at the
    // connect bound) leaves the resolver thread behind instead of waiting for it: a name server
    // that never answers would otherwise hold up the worker, and with it the window's closing.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.exchangeTimeout.count()));
    // libcurl refuses a reply whose announced length exceeds the limit; onBody enforces the same
    // limit on bodies that announce none.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.largestReply));
    // An https peer must show a certificate for the host name that an authority we trust signed:
    // one of the system's trust store, or the site's own.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!transport.siteAuthority_.isEmpty()) {
        // The callback adds the site's authority to the connection's certificate store, which
        // libcurl fills with the system's trust store too. No store is cached and shared between
        // transfers, so the addition stays with this connection.
        curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
        // If the TLS backend cannot take the context callback, setopt fails and the exchange is
        // refused instead of running without the site's authority.
        if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Exchange::onSslContext) != CURLE_OK)
            throw soap::ServiceTransportError(transport.failureText(
                QStringLiteral("This libcurl cannot trust the site's certificate authority")));
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);

    if (method == Method::Get) {
        // A GET runs on a connection of its own, closed when the exchange ends.
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        return;
    }
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // The header list is owned by run() and stays alive until perform() has returned.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Example: a 32768-byte body goes whole through POSTFIELDS as one piece; a 32769-byte body is
    // read through onReadBody in pieces of at most 32768 bytes, so at least two.
    if (body.size() <= kLargestSingleSend) {
        // POSTFIELDS does not copy the body, so the caller's body must stay valid until the
        // transfer ends.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.constData());
        transport.bodyPieces_ = 1;
    } else {
        uploadBody = &body;
        uploadOffset = 0;
        transport.bodyPieces_ = 0;
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Exchange::onReadBody);
        curl_easy_setopt(easy, CURLOPT_READDATA, this);
    }
}

QByteArray HttpTransport::run(Method method, const QByteArray& body)
{
    // Checked before any network work, so a cancelled worker never opens a connection.
    if (isCancelled(cancel_))
        throw soap::ServiceAbort();
    if (!session_->open()) {
        // Closing frees whichever handle was created, so the next run starts from scratch.
        closeConnection();
        throw soap::ServiceTransportError(failureText(QStringLiteral("Out of memory")));
    }

    std::unique_ptr<curl_slist, CurlListDeleter> headers;
    if (method == Method::Post) {
        const auto actionLine = (QStringLiteral("SOAPAction: \"") + headerSafe(action_) + u'"').toUtf8();
        curl_slist* list = curl_slist_append(nullptr, actionLine.constData());
        list = curl_slist_append(list, "Content-Type: text/xml; charset=\"utf-8\"");
        // libcurl would add these two on its own; this request carries neither.
        list = curl_slist_append(list, "Accept:");
        list = curl_slist_append(list, "Expect:");
        headers.reset(list);
    }

    Exchange& exchange = *exchange_;
    // Drops the previous reply, status and authority error so nothing of the last exchange carries
    // into this one.
    exchange.clear();
    exchange.configure(method, body, headers.get());

    const CURLcode result = exchange.perform();
    // The body belongs to run()'s caller, so the pointer must not outlive this call.
    exchange.uploadBody = nullptr;
    if (result != CURLE_OK) {
        // Every libcurl failure closes both handles, so a half-used connection is never reused by
        // the next POST.
        closeConnection();
        // A cancellation noticed after a failure of another kind still reports ServiceAbort.
        if (result == CURLE_ABORTED_BY_CALLBACK || isCancelled(cancel_))
            throw soap::ServiceAbort();
        // replyTooLarge covers bodies stopped by onBody, which libcurl reports as a write error;
        // FILESIZE_EXCEEDED covers replies refused by their announced length.
        if (exchange.replyTooLarge || result == CURLE_FILESIZE_EXCEEDED)
            throw soap::ServiceTransportError(
                failureText(QStringLiteral("The reply is larger than %1 bytes").arg(limits_.largestReply)));
        // Preference: the authority error from onSslContext, then libcurl's detailed buffer, then
        // its generic text for the code.
        QString message = exchange.authorityError;
        if (message.isEmpty())
            message = exchange.errorBuffer[0] != 0 ? QString::fromUtf8(exchange.errorBuffer)
                                                   : QString::fromUtf8(curl_easy_strerror(result));
        throw soap::ServiceTransportError(failureText(message));
    }

    long status = 0;
    curl_easy_getinfo(session_->easy(), CURLINFO_RESPONSE_CODE, &status);
    // Example: 404 fails with its reason phrase and status; 500 passes so its body can be decoded;
    // with no status line parsed the reply is let through.
    if (status >= 300 && status != 500 && exchange.statusLineSeen) {
        closeConnection();
        throw soap::ServiceTransportError(
            QStringLiteral("%1 (%2) - '%3'").arg(exchange.statusText).arg(status).arg(url_),
            static_cast<int>(status));
    }
    readContentType();
    // The whole Content-Type must match, so text/html; charset=utf-8 does not trigger this
    // failure.
    if (method == Method::Post && (wire::equalsIgnoringAsciiCase(replyContentType_, u"text/plain") ||
                                   wire::equalsIgnoringAsciiCase(replyContentType_, u"text/html"))) {
        closeConnection();
        throw soap::ServiceTransportError(
            QStringLiteral("Received content of invalid Content-Type setting: %1 - SOAP expects \"text/xml\"")
                .arg(replyContentType_));
    }
    // Moves the reply out and leaves the Exchange's buffer empty for the next run.
    return std::exchange(exchange.reply, QByteArray());
}

CURLcode HttpTransport::Exchange::perform()
{
    CURLM* multi = transport.session_->multi();
    CURL* easy = transport.session_->easy();
    // The easy handle joins the multi handle only for this transfer and is removed at the end,
    // keeping the pool's connection while freeing the handle.
    curl_multi_add_handle(multi, easy);
    int running = 1;
    CURLcode result = CURLE_OK;
    while (running > 0) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        // Checking completion before the cancel flag lets a transfer that just finished keep its
        // own result.
        if (running == 0)
            break;
        if (isCancelled(transport.cancel_)) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // The poll returns on socket activity or after 20 ms, so the cancel flag is checked at
        // least that often.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(kPollInterval.count()), nullptr);
    }
    // Only a finished transfer has a DONE message; the queue is drained fully so no message
    // remains for the next transfer.
    if (running == 0) {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                result = message->data.result;
        }
    }
    curl_multi_remove_handle(multi, easy);
    return result;
}

void HttpTransport::readContentType()
{
    const char* contentType = nullptr;
    curl_easy_getinfo(session_->easy(), CURLINFO_CONTENT_TYPE, &contentType);
    replyContentType_ = contentType != nullptr ? QString::fromUtf8(contentType) : QString();
    replyBoundary_.clear();
    // Example: Multipart/Related; boundary="b1"; start="x" gives b1, taking the text nine
    // characters past boundary=, cutting at the next semicolon and removing the quotes.
    if (replyContentType_.toLower().startsWith(QStringLiteral("multipart/related"))) {
        const auto at = replyContentType_.indexOf(QStringLiteral("boundary="), 0, Qt::CaseInsensitive);
        if (at >= 0) {
            auto boundary = replyContentType_.mid(at + 9);
            const auto end = boundary.indexOf(u';');
            if (end >= 0)
                boundary.truncate(end);
            if (boundary.size() >= 2 && boundary.startsWith(u'"') && boundary.endsWith(u'"'))
                boundary = boundary.mid(1, boundary.size() - 2);
            replyBoundary_ = boundary;
        }
    }
}

size_t HttpTransport::Exchange::onBody(char* data, size_t size, size_t count, void* self)
{
    auto* exchange = static_cast<Exchange*>(self);
    const size_t bytes = size * count;
    // Subtracting from the limit avoids overflow. Example: limit 100, 90 stored, 20 offered gives
    // 20 > 10, so returning 0 makes libcurl end with a write error.
    if (static_cast<qsizetype>(bytes) > exchange->transport.limits_.largestReply - exchange->reply.size()) {
        exchange->replyTooLarge = true;
        return 0;
    }
    exchange->reply.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

size_t HttpTransport::Exchange::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto* exchange = static_cast<Exchange*>(self);
    const size_t bytes = size * count;
    // Each status line (also of an interim or redirect reply) starts a new header block; the
    // reason phrase of the last one describes the reply.
    if (bytes > 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        QByteArray line(data, static_cast<qsizetype>(bytes));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        // Example: HTTP/1.1 404 Not Found gives statusText Not Found; HTTP/1.1 200 has no second
        // space and leaves it empty.
        const auto firstSpace = line.indexOf(' ');
        const auto secondSpace = firstSpace >= 0 ? line.indexOf(' ', firstSpace + 1) : -1;
        exchange->statusLineSeen = firstSpace >= 0;
        exchange->statusText = secondSpace >= 0 ? QString::fromLatin1(line.mid(secondSpace + 1)) : QString();
    }
    // Every header byte is accepted, since returning less would abort the transfer.
    return bytes;
}

size_t HttpTransport::Exchange::onReadBody(char* buffer, size_t size, size_t count, void* self)
{
    auto* exchange = static_cast<Exchange*>(self);
    const QByteArray* body = exchange->uploadBody;
    // Returning 0 tells libcurl the body has ended.
    if (body == nullptr)
        return 0;
    const auto remaining = body->size() - exchange->uploadOffset;
    const auto piece =
        std::min<qsizetype>({remaining, kLargestSingleSend, static_cast<qsizetype>(size * count)});
    if (piece <= 0)
        return 0;
    std::memcpy(buffer, body->constData() + exchange->uploadOffset, static_cast<size_t>(piece));
    exchange->uploadOffset += piece;
    ++exchange->transport.bodyPieces_;
    return static_cast<size_t>(piece);
}

CURLcode HttpTransport::Exchange::onSslContext(CURL* /*easy*/, void* sslContext, void* self)
{
    auto* exchange = static_cast<Exchange*>(self);
    // A failure to add the authority aborts the handshake with a certificate-file error, and
    // authorityError supplies the reason shown to the caller.
    return trustSiteAuthority(sslContext, exchange->transport.siteAuthority_, &exchange->authorityError)
               ? CURLE_OK
               : CURLE_SSL_CACERT_BADFILE;
}

int HttpTransport::Exchange::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which run() maps to
    // ServiceAbort.
    return isCancelled(static_cast<Exchange*>(self)->transport.cancel_) ? 1 : 0;
}

} // namespace service
