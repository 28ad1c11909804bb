/*
 * Keeps the cookies of replies and builds the Cookie header of requests. takeFrom parses one
 * reply's headers and passes each offer to store, which checks domain, path and port against the
 * request, derives the expiry, then replaces, removes or inserts by name, domain and path. Cookies
 * live in byAge_ under a growing age; index_ and domainAges_ map keys and domains to ages, and
 * insert and remove keep all three in step.
 */
#include "fetch/cookie_jar.h"

#include "fetch/byte_views.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace fetch {
namespace {

// An empty host also counts as an address here.
bool isIpAddress(QByteArrayView host)
{
    return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) ||
           host.contains(':');
}

// The default path of a cookie: the request path up to, not including, its last "/".
QByteArray defaultPath(const QByteArray& requestPath)
{
    // Example: "/a/b/c" gives "/a/b"; "/a" and a path without a slash give "/".
    const auto slash = requestPath.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : requestPath.left(slash);
}

// The name a domain's cookies are counted under: the domain without its leading dot.
QByteArray countedDomain(const QByteArray& domain) { return domain.startsWith('.') ? domain.mid(1) : domain; }

bool hasExpired(const Cookie& cookie, qint64 now) { return cookie.expiry && *cookie.expiry <= now; }

} // namespace

bool domainMatches(QByteArrayView host, QByteArrayView domain)
{
    if (!domain.startsWith('.'))
        return host == domain;
    if (host == viewMid(domain, 1))
        return true;
    // Example: for ".site.test", "site.test" and "a.site.test" match, "xsite.test" does not, and
    // an address never matches by suffix.
    return !isIpAddress(host) && host.endsWith(domain);
}

void CookieJar::takeFrom(const ReplyHead& head, const FetchTarget& url, qint64 now)
{
    QList<CookieOffer> second;
    QSet<QByteArray> secondNames;
    // Set-Cookie2 is read first so its names are known when Set-Cookie is filtered; its cookies
    // are stored last and so get the later ages.
    for (const auto& header : head.values("Set-Cookie2")) {
        for (auto& cookie : parseSetCookie2(header)) {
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

void CookieJar::store(const CookieOffer& offer, const FetchTarget& url, qint64 now)
{
    if (offer.name.size() + offer.value.size() > maxCookieBytes)
        return;

    Cookie cookie;
    cookie.name = offer.name;
    cookie.value = offer.value;
    cookie.secure = offer.secure;
    cookie.version = offer.version;

    if (offer.domain) {
        auto domain = *offer.domain;
        // Example: Domain "site.test" sent by host "a.site.test" becomes ".site.test"; a Domain
        // equal to the host stays a one-host domain.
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
        // An empty Path is a prefix of every request path and is kept as "/".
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
        // An empty list, or one without the request's port, refuses the cookie.
        if (!offer.portList.contains(url.port))
            return;
        cookie.ports = offer.portList;
        break;
    }

    // Max-Age wins over Expires; zero or a negative age sets an expiry already past, so the offer
    // removes its kept twin and is not stored.
    if (offer.maxAge)
        cookie.expiry = *offer.maxAge <= 0 ? now - 1 : now + *offer.maxAge;
    else if (offer.expires)
        cookie.expiry = *offer.expires;

    const bool expired = hasExpired(cookie, now);
    if (const auto kept = index_.constFind(Key{cookie.name, cookie.domain, cookie.path});
        kept != index_.cend()) {
        if (expired)
            remove(*kept);
        else
            byAge_.find(*kept)->second = std::move(cookie); // keeps its age and place
    } else if (!expired) {
        insert(std::move(cookie));
    }
}

void CookieJar::insert(Cookie cookie)
{
    // The domain bound is checked before the jar bound, so one new cookie may evict two old ones;
    // the oldest has the smallest age, first in each ordered container.
    const auto domain = countedDomain(cookie.domain);
    if (const auto ages = domainAges_.constFind(domain);
        ages != domainAges_.cend() && static_cast<qsizetype>(ages->size()) >= maxCookiesPerDomain)
        remove(*ages->begin());
    if (static_cast<qsizetype>(byAge_.size()) >= maxCookies)
        remove(byAge_.begin()->first);

    const auto age = nextAge_++;
    index_.insert(Key{cookie.name, cookie.domain, cookie.path}, age);
    domainAges_[domain].insert(age);
    // Ages only grow, so the new cookie always belongs at the end and the hint is exact.
    byAge_.emplace_hint(byAge_.end(), age, std::move(cookie));
}

// The age must be in the jar. A domain left with no cookies loses its entry in domainAges_.
void CookieJar::remove(Age age)
{
    const auto found = byAge_.find(age);
    const auto& cookie = found->second;
    index_.remove(Key{cookie.name, cookie.domain, cookie.path});
    const auto ages = domainAges_.find(countedDomain(cookie.domain));
    ages->erase(age);
    if (ages->empty())
        domainAges_.erase(ages);
    byAge_.erase(found);
}

QByteArray CookieJar::cookieHeaderFor(const FetchTarget& url, qint64 now)
{
    // Expired ages are gathered first because remove erases from byAge_, which this loop walks.
    std::vector<Age> expired;
    for (const auto& [age, cookie] : byAge_) {
        if (hasExpired(cookie, now))
            expired.push_back(age);
    }
    for (const auto age : expired)
        remove(age);

    const auto requestPath = url.path();
    QList<const Cookie*> matching;
    for (const auto& [age, cookie] : byAge_) {
        // Skips cookies with an empty value, marked secure, outside the host's domain, on another
        // path or on an unlisted port.
        if (cookie.value.isEmpty() || cookie.secure || !domainMatches(url.host, cookie.domain) ||
            !requestPath.startsWith(cookie.path) || (cookie.ports && !cookie.ports->contains(url.port)))
            continue;
        matching.append(&cookie);
    }
    // The stable sort keeps age order among paths of equal length.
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

QList<Cookie> CookieJar::cookies() const
{
    QList<Cookie> kept;
    kept.reserve(static_cast<qsizetype>(byAge_.size()));
    for (const auto& [age, cookie] : byAge_)
        kept.append(cookie);
    return kept;
}

} // namespace fetch
