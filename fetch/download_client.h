#pragma once

#include "fetch/cookie_jar.h"
#include "fetch/fetch_failure.h"
#include "fetch/http_reply_reader.h"
#include "fetch/reply_head.h"
#include "fetch/tcp_connection.h"
#include "fetch/text_decoder.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace fetch {

// How long a fetch may wait, and how much it may read.
struct FetchLimits {
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds readTimeout{10000}; // for each wait on the server
    std::chrono::milliseconds wholeFetch{30000};  // from the start of a fetch to its end
    ReplyLimits reply;
};

// The result of one fetch: the decoded text, or why it failed.
struct FetchResult {
    bool ok = false;
    QString text;     // with ok
    FetchError error; // without ok
};

// The client that reads the site's text files: one plain HTTP/1.1 GET per fetch over IPv4 TCP,
// the body of a successful reply turned into text by the client's decoder as it arrives. It keeps its
// connection from one fetch to the next while the server allows it, and its cookies for as long as it lives.
// Redirects are not followed. A fetch blocks the calling thread; use one client from one thread.
class DownloadClient final {
public:
    explicit DownloadClient(std::unique_ptr<TextDecoder> decoder, FetchLimits limits = {});
    ~DownloadClient();
    Q_DISABLE_COPY_MOVE(DownloadClient)

    // One GET of `url` ("http://host[:port]/path"). Succeeds with a 2xx reply that is neither a
    // redirect nor carries Location (a 201 may); fails on everything else.
    FetchResult fetchText(const QString& url);

    const CookieJar& cookieJar() const { return cookies_; }
    // True while a connection is kept open for the next fetch.
    bool hasOpenConnection() const { return connection_ != nullptr; }

private:
    QString fetchOrThrow(const QString& url);

    FetchLimits limits_;
    std::unique_ptr<TextDecoder> decoder_;
    std::unique_ptr<TcpConnection> connection_;
    CookieJar cookies_;
};

} // namespace fetch
