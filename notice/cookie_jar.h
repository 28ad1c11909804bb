#pragma once

#include "notice/cookie_parser.h"
#include "notice/reply_head.h"
#include "notice/url_parts.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace notice {

// A cookie as the jar keeps it.
struct Cookie {
    QByteArray name;
    QByteArray value;
    QByteArray domain; // ".example.com" matches the domain and its subdomains; otherwise one host
    QByteArray path;
    std::optional<qint64> expiry; // seconds since the epoch; none for a cookie of this session
    bool secure = false;
    int version = 0;
    std::optional<QList<quint16>> ports; // version 1 cookies limited to these ports
};

// The cookies received so far, in memory only. Follows RFC 2109 and RFC 2965: a reply's cookie is
// refused when its Domain does not match the host it came from or its Path is not a prefix of the
// request path; a cookie replaces the one with the same name, domain and path; one that has
// already expired removes it.
class CookieJar final {
public:
    // Takes the cookies of one reply's headers, received for a request to `url` at `now` (seconds
    // since the epoch). A Set-Cookie cookie whose name also comes in Set-Cookie2 is dropped.
    void takeFrom(const ReplyHead& head, const UrlParts& url, qint64 now);

    // The Cookie header value for a request to `url`: "name=value" of every matching cookie with a
    // value, joined by "; ", longer paths first; empty when none applies. Drops expired cookies.
    QByteArray cookieHeaderFor(const UrlParts& url, qint64 now);

    const QList<Cookie>& cookies() const { return cookies_; }

private:
    void store(const CookieOffer& offer, const UrlParts& url, qint64 now);

    QList<Cookie> cookies_; // in the order first received
};

// True when `host` lies in the cookie domain `domain` (see Cookie::domain).
bool domainMatches(QByteArrayView host, QByteArrayView domain);

} // namespace notice
