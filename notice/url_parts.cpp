/*
 * Splits an http URL into the host, the port and the request-line target that a fetch sends,
 * refusing other forms and, through refuse, recording why.
 */
#include "notice/url_parts.h"

namespace notice {
namespace {

// Stores the reason only when the caller asked for one and always yields the empty result, so each
// refusal is a single return.
std::optional<UrlParts> refuse(QString* why, const QString& reason)
{
    if (why)
        *why = reason;
    return std::nullopt;
}

// Printable ASCII except space; '%' counts as safe, so escapes already in the URL pass through
// unchanged.
bool isRequestLineSafe(unsigned char byte) { return byte > 0x20 && byte < 0x7F; }

// Each unsafe byte becomes three characters: a space, 0x20, gives "%20", and the UTF-8 bytes C3 A9
// of é give "%C3%A9".
QByteArray encodeForRequestLine(const QByteArray& utf8)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (isRequestLineSafe(byte)) {
            out.append(c);
        } else {
            out.append('%');
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 0x0F]);
        }
    }
    return out;
}

} // namespace

QByteArray UrlParts::path() const
{
    const auto query = pathAndQuery.indexOf('?');
    return query < 0 ? pathAndQuery : pathAndQuery.left(query);
}

std::optional<UrlParts> splitHttpUrl(QStringView url, QString* why)
{
    const auto schemeEnd = url.indexOf(u"://");
    if (schemeEnd < 0)
        return refuse(why, QStringLiteral("not an absolute URL"));
    if (url.left(schemeEnd).compare(u"http", Qt::CaseInsensitive) != 0)
        return refuse(why, QStringLiteral("unsupported scheme \"%1\"").arg(url.left(schemeEnd)));

    auto rest = url.mid(schemeEnd + 3);
    const auto fragment = rest.indexOf(u'#');
    if (fragment >= 0)
        rest = rest.left(fragment);
    qsizetype authorityEnd = rest.size();
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'/' || rest[i] == u'?') {
            authorityEnd = i;
            break;
        }
    }
    const auto authority = rest.left(authorityEnd);
    if (authority.contains(u'@'))
        return refuse(why, QStringLiteral("user information in URLs is not supported"));

    UrlParts parts;
    QStringView host = authority;
    QStringView port;
    if (authority.startsWith(u'[')) {
        const auto close = authority.indexOf(u']');
        if (close < 0)
            return refuse(why, QStringLiteral("unterminated IPv6 address"));
        host = authority.mid(1, close - 1);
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
    if (host.isEmpty())
        return refuse(why, QStringLiteral("missing host"));
    for (const QChar c : host) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || c == u'/' || c == u'\\')
            return refuse(why, QStringLiteral("invalid character in host"));
    }
    parts.host = host.toLatin1().toLower();
    if (!port.isEmpty()) {
        bool ok = false;
        const auto number = port.toUInt(&ok);
        // Requiring a digit first turns away a leading sign or blank; 0 and numbers above 65535
        // are refused as well.
        if (!ok || number == 0 || number > 65535 || !port.front().isDigit())
            return refuse(why, QStringLiteral("invalid port"));
        parts.port = static_cast<quint16>(number);
    }
    const auto pathAndQuery = rest.mid(authorityEnd);
    parts.pathAndQuery = encodeForRequestLine(pathAndQuery.toUtf8());
    if (parts.pathAndQuery.isEmpty() || parts.pathAndQuery.front() == '?')
        parts.pathAndQuery.prepend('/');
    return parts;
}

} // namespace notice
