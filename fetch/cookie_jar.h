#pragma once

#include "fetch/cookie_parser.h"
#include "fetch/fetch_target.h"
#include "fetch/reply_head.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <map>
#include <optional>
#include <set>

namespace fetch {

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

// Bounds of the jar against a server that floods it.
inline constexpr qsizetype maxCookiesPerDomain = 50;
inline constexpr qsizetype maxCookies = 300;
inline constexpr qsizetype maxCookieBytes = 4096; // name plus value

// The cookies received so far, in memory only. Follows RFC 2109 and RFC 2965: a reply's cookie is
// refused when its Domain does not match the host it came from or its Path is not a prefix of the
// request path; a cookie replaces the one with the same name, domain and path; one that has
// already expired removes it.
//
// Bounded: a cookie whose name and value together exceed maxCookieBytes is refused whole (it
// neither replaces nor removes a kept one). A new cookie that would put its domain past
// maxCookiesPerDomain first drops that domain's oldest cookie; one that would put the jar past
// maxCookies first drops the jar's oldest. Age is the time a cookie was first stored: a replaced
// cookie keeps its age and its place. A domain counts with and without its leading dot, so
// "site.test" and ".site.test" share one bound; subdomains count on their own.
//
// Storing costs O(log n) whatever the jar holds: cookies are indexed by name, domain and path,
// and kept in age order overall and per domain.
class CookieJar final {
public:
    // Takes the cookies of one reply's headers, received for a request to `url` at `now` (seconds
    // since the epoch). A Set-Cookie cookie whose name also comes in Set-Cookie2 is dropped.
    void takeFrom(const ReplyHead& head, const FetchTarget& url, qint64 now);

    // The Cookie header value for a request to `url`: "name=value" of every matching cookie with a
    // value, joined by "; ", longer paths first, then in the order first received; empty when none
    // applies. Drops expired cookies.
    QByteArray cookieHeaderFor(const FetchTarget& url, qint64 now);

    // The cookies kept, in the order first received.
    QList<Cookie> cookies() const;

private:
    // What makes a cookie the same one: a later cookie with the same key replaces it.
    struct Key {
        QByteArray name;
        QByteArray domain;
        QByteArray path;
        friend bool operator==(const Key&, const Key&) = default;
        friend size_t qHash(const Key& key, size_t seed)
        {
            return qHashMulti(seed, key.name, key.domain, key.path);
        }
    };
    using Age = quint64; // grows with each new cookie; never reused

    void store(const CookieOffer& offer, const FetchTarget& url, qint64 now);
    void insert(Cookie cookie);
    void remove(Age age);

    std::map<Age, Cookie> byAge_;                 // every cookie, oldest first
    QHash<Key, Age> index_;                       // the age of the cookie with a key
    QHash<QByteArray, std::set<Age>> domainAges_; // per domain without leading dot, oldest first
    Age nextAge_ = 0;
};

// True when `host` lies in the cookie domain `domain` (see Cookie::domain).
bool domainMatches(QByteArrayView host, QByteArrayView domain);

} // namespace fetch
