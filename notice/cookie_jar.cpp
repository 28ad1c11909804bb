/*
 * Keeps the cookies of HTTP replies and builds the Cookie header for later requests. takeFrom
 * parses a reply's Set-Cookie and Set-Cookie2 headers and passes each offer to store. store checks
 * the offer's domain, path and ports against the request URL and fills in defaults. It then adds,
 * replaces or removes the kept cookie with the same name, domain and path. cookieHeaderFor first
 * drops expired cookies, then joins those that match the URL.
 */
#include "notice/cookie_jar.h"
#include "notice/byte_views.h"

#include <QSet>
#include <algorithm>

namespace notice {
namespace {

// Treats a host as an address when it has only digits and dots, or any colon; such a host never
// matches a dotted domain by suffix.
bool isIpAddress(QByteArrayView host)
{
    return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) ||
           host.contains(':');
}

// The default path of a cookie: the request path up to, not including, its last "/".
QByteArray defaultPath(const QByteArray& requestPath)
{
    // For "/a/b/c.txt" this gives "/a/b"; for "/x" (slash at 0) or a path with no slash it gives
    // "/".
    const auto slash = requestPath.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : requestPath.left(slash);
}

} // namespace

bool domainMatches(QByteArrayView host, QByteArrayView domain)
{
    if (!domain.startsWith('.'))
        return host == domain;
    if (host == viewMid(domain, 1))
        return true;
    return !isIpAddress(host) && host.endsWith(domain);
}

void CookieJar::takeFrom(const ReplyHead& head, const UrlParts& url, qint64 now)
{
    // Set-Cookie2 cookies are gathered first so their names are known before any Set-Cookie cookie
    // is stored; they are stored last, after the plain ones.
    QList<CookieOffer> second;
    QSet<QByteArray> secondNames;
    for (const auto& header : head.values("Set-Cookie2")) {
        for (auto& cookie : parseSetCookie2(header)) {
            // A Set-Cookie2 cookie counts as at least version 1.
            cookie.version = std::max(cookie.version, 1);
            secondNames.insert(cookie.name);
            second.append(std::move(cookie));
        }
    }
    for (const auto& header : head.values("Set-Cookie")) {
        if (const auto cookie = parseSetCookie(header); cookie && !secondNames.contains(cookie->name))
            store(*cookie, url, now);
    }
    for (const auto& cookie : second)
        store(cookie, url, now);
}

void CookieJar::store(const CookieOffer& offer, const UrlParts& url, qint64 now)
{
    Cookie cookie;
    cookie.name = offer.name;
    cookie.value = offer.value;
    cookie.secure = offer.secure;
    cookie.version = offer.version;

    if (offer.domain) {
        auto domain = *offer.domain;
        if (domain != url.host && !domain.startsWith('.'))
            domain.prepend('.');
        // A domain must contain an embedded dot, and the host must lie in it.
        if (domain.startsWith('.') && domain.indexOf('.', 1) < 0 && viewMid(domain, 1) != url.host)
            return;
        if (!domainMatches(url.host, domain))
            return;
        cookie.domain = domain;
    } else {
        cookie.domain = url.host;
    }

    const auto requestPath = url.path();
    if (offer.path) {
        if (!requestPath.startsWith(*offer.path))
            return;
        cookie.path = offer.path->isEmpty() ? QByteArray("/") : *offer.path;
    } else {
        cookie.path = defaultPath(requestPath);
    }

    switch (offer.ports) {
    case CookieOffer::Ports::Any:
        break;
    case CookieOffer::Ports::RequestPort:
        cookie.ports = QList<quint16>{url.port};
        break;
    case CookieOffer::Ports::Listed:
        if (!offer.portList.contains(url.port))
            return;
        cookie.ports = offer.portList;
        break;
    }

    // A Max-Age of 0 or less sets the expiry one second in the past, so below it removes any kept
    // cookie of the same name, domain and path and is not added itself.
    if (offer.maxAge)
        cookie.expiry = *offer.maxAge <= 0 ? now - 1 : now + *offer.maxAge;
    else if (offer.expires)
        cookie.expiry = *offer.expires;

    const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& kept) {
        return kept.name == cookie.name && kept.domain == cookie.domain && kept.path == cookie.path;
    });
    const bool expired = cookie.expiry && *cookie.expiry <= now;
    if (same != cookies_.end()) {
        if (expired)
            cookies_.erase(same);
        else
            *same = std::move(cookie);
    } else if (!expired) {
        cookies_.append(std::move(cookie));
    }
}

QByteArray CookieJar::cookieHeaderFor(const UrlParts& url, qint64 now)
{
    cookies_.removeIf([now](const Cookie& cookie) { return cookie.expiry && *cookie.expiry <= now; });
    const auto requestPath = url.path();
    QList<const Cookie*> matching;
    for (const auto& cookie : cookies_) {
        // Cookies without a value and secure cookies are skipped here.
        if (cookie.value.isEmpty() || cookie.secure || !domainMatches(url.host, cookie.domain) ||
            !requestPath.startsWith(cookie.path) || (cookie.ports && !cookie.ports->contains(url.port)))
            continue;
        matching.append(&cookie);
    }
    // The stable sort keeps cookies whose paths have equal length in the order they were first
    // received.
    std::stable_sort(matching.begin(), matching.end(),
                     [](const Cookie* a, const Cookie* b) { return a->path.size() > b->path.size(); });
    QByteArray header;
    for (const auto* cookie : matching) {
        if (!header.isEmpty())
            header += "; ";
        header += cookie->name + '=' + cookie->value;
    }
    return header;
}

} // namespace notice
