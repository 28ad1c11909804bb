/*
 * Splits http and https URLs into the parts a request needs and joins them back. splitUrl reads
 * the scheme, cuts the authority at the first "/", "?" or "#", drops any credentials, then takes
 * an optional port off the end. A bracketed IPv6 host keeps its brackets, so toString can put the
 * host back unchanged.
 */
#include "service/url_parts.h"
#include "wire/ascii_case.h"

namespace service {

QString UrlParts::toString() const
{
    return (scheme == UrlScheme::Https ? QStringLiteral("https://") : QStringLiteral("http://")) + host +
           u':' + QString::number(port) + path;
}

std::optional<UrlParts> splitUrl(const QString& url)
{
    UrlParts parts;
    qsizetype at = 0;
    // left() returns the whole string when it is shorter than 7, so a short URL fails the
    // comparison without reading past its end.
    if (wire::equalsIgnoringAsciiCase(QStringView(url).left(7), u"http://")) {
        parts.scheme = UrlScheme::Http;
        parts.port = 80;
        at = 7;
    } else if (wire::equalsIgnoringAsciiCase(QStringView(url).left(8), u"https://")) {
        parts.scheme = UrlScheme::Https;
        parts.port = 443;
        at = 8;
    } else {
        return std::nullopt;
    }

    qsizetype end = at;
    while (end < url.size() && url.at(end) != u'/' && url.at(end) != u'?' && url.at(end) != u'#')
        ++end;
    QString authority = url.mid(at, end - at);
    parts.path = url.mid(end);
    // A path that is empty or starts with "?" or "#" gets a "/" in front: "?q=1" becomes "/?q=1".
    if (parts.path.isEmpty() || !parts.path.startsWith(u'/'))
        parts.path.prepend(u'/');

    // Credentials before "@" are not used by this client.
    if (const auto atSign = authority.lastIndexOf(u'@'); atSign >= 0)
        authority = authority.mid(atSign + 1);

    qsizetype portColon = -1;
    // "[::1]:8080" gives host "[::1]" and port 8080. Any character after "]" other than ":" is
    // refused.
    if (authority.startsWith(u'[')) {
        const auto close = authority.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        if (close + 1 < authority.size()) {
            if (authority.at(close + 1) != u':')
                return std::nullopt;
            portColon = close + 1;
        }
    } else {
        // Without brackets the last colon counts: "h:8080" gives port 8080.
        portColon = authority.lastIndexOf(u':');
    }
    if (portColon >= 0) {
        const auto portText = authority.mid(portColon + 1);
        authority.truncate(portColon);
        if (!portText.isEmpty()) {
            bool ok = false;
            const auto port = portText.toUInt(&ok);
            // The first-character test lets only a digit start the port text, so a sign in front
            // is refused even if toUInt would read it.
            if (!ok || port > 65535 || !portText.at(0).isDigit())
                return std::nullopt;
            parts.port = static_cast<std::uint16_t>(port);
        }
    }
    if (authority.isEmpty())
        return std::nullopt;
    parts.host = authority;
    return parts;
}

} // namespace service
