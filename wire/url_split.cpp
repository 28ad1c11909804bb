/*
 * Splits an absolute http or https URL by plain text search and checks each part against the
 * caller's UrlPolicy. The parts are cut off in a fixed order (scheme, fragment, path and query,
 * user information, host, port), so a later delimiter cannot be taken for an earlier one.
 */
#include "wire/url_split.h"

#include "wire/ascii_case.h"

namespace wire {
namespace {

// Lets each refusal be one return statement; `why` may be null when the caller does not want the
// reason.
std::optional<SplitUrl> refuse(QString* why, const QString& reason)
{
    if (why)
        *why = reason;
    return std::nullopt;
}

bool isPrintableAsciiName(QStringView name)
{
    for (const QChar c : name) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || c == u'/' || c == u'\\')
            return false;
    }
    return true;
}

} // namespace

QString SplitUrl::hostName() const
{
    return host.startsWith(u'[') && host.endsWith(u']') ? host.mid(1, host.size() - 2) : host;
}

QString SplitUrl::toString() const
{
    return (scheme == UrlScheme::Https ? QStringLiteral("https://") : QStringLiteral("http://")) + host +
           u':' + QString::number(port) + target + fragment;
}

std::optional<SplitUrl> splitUrl(QStringView url, const UrlPolicy& policy, QString* why)
{
    const auto schemeEnd = url.indexOf(u"://");
    if (schemeEnd < 0)
        return refuse(why, QStringLiteral("not an absolute URL"));
    const auto scheme = url.left(schemeEnd);
    SplitUrl parts;
    if (equalsIgnoringAsciiCase(scheme, u"http")) {
        parts.scheme = UrlScheme::Http;
        parts.port = 80;
    } else if (policy.https && equalsIgnoringAsciiCase(scheme, u"https")) {
        parts.scheme = UrlScheme::Https;
        parts.port = 443;
    } else {
        return refuse(why, QStringLiteral("unsupported scheme \"%1\"").arg(scheme));
    }

    auto rest = url.mid(schemeEnd + 3);
    // The fragment is cut first, so a '/' or '@' inside it never reaches the authority or the
    // target.
    if (const auto hash = rest.indexOf(u'#'); hash >= 0) {
        parts.fragment = rest.mid(hash).toString();
        rest = rest.left(hash);
    }
    qsizetype authorityEnd = rest.size();
    // The authority ends at the first '/' or '?', so "a.org?x=1" gives the authority "a.org" and
    // the target "/?x=1".
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'/' || rest[i] == u'?') {
            authorityEnd = i;
            break;
        }
    }
    auto authority = rest.left(authorityEnd);
    parts.target = rest.mid(authorityEnd).toString();
    if (!parts.target.startsWith(u'/'))
        parts.target.prepend(u'/');

    // The last '@' is used, so for "u@x@h" the host is "h".
    if (const auto at = authority.lastIndexOf(u'@'); at >= 0) {
        if (policy.userInfo == UrlPolicy::UserInfo::Refuse)
            return refuse(why, QStringLiteral("user information in URLs is not supported"));
        authority = authority.mid(at + 1);
    }

    QStringView host = authority;
    QStringView port;
    // The colons of a bracketed IPv6 literal sit inside the brackets, so only a ':' right after
    // ']' starts a port.
    if (authority.startsWith(u'[')) {
        const auto close = authority.indexOf(u']');
        if (close < 0)
            return refuse(why, QStringLiteral("unterminated IPv6 address"));
        host = authority.left(close + 1);
        const auto after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                return refuse(why, QStringLiteral("malformed host"));
            port = after.mid(1);
        }
    } else if (const auto colon = authority.lastIndexOf(u':'); colon >= 0) {
        host = authority.left(colon);
        port = authority.mid(colon + 1);
    }
    parts.host = host.toString();
    if (policy.host == UrlPolicy::Host::PrintableAscii) {
        const QString name = parts.hostName();
        if (name.isEmpty())
            return refuse(why, QStringLiteral("missing host"));
        if (!isPrintableAsciiName(name))
            return refuse(why, QStringLiteral("invalid character in host"));
    } else if (parts.host.isEmpty()) {
        return refuse(why, QStringLiteral("missing host"));
    }

    if (!port.isEmpty()) {
        bool ok = false;
        const auto number = port.toUInt(&ok);
        // The first character must also be a digit, and "65536" fails the range test; 0 passes
        // only with policy.portZero.
        if (!ok || number > 65535 || !port.front().isDigit() || (number == 0 && !policy.portZero))
            return refuse(why, QStringLiteral("invalid port"));
        parts.port = static_cast<std::uint16_t>(number);
    }
    return parts;
}

} // namespace wire
