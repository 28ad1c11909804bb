/*
 * Turns a fetch URL into the host, port and request-line bytes that the request and cookie code
 * use.
 */
#include "fetch/fetch_target.h"

namespace fetch {
namespace {

bool isRequestLineSafe(unsigned char byte) { return byte > 0x20 && byte < 0x7F; }

// Each byte outside 0x21..0x7E becomes %XX in upper-case hex, so a space becomes %20 and UTF-8 C3
// A9 becomes %C3%A9; '%' is inside that range, so existing escapes pass unchanged.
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

QByteArray FetchTarget::path() const
{
    // Splits at the first '?': "/a?b?c" gives "/a".
    const auto query = pathAndQuery.indexOf('?');
    return query < 0 ? pathAndQuery : pathAndQuery.left(query);
}

std::optional<FetchTarget> fetchTargetOf(QStringView url, QString* why)
{
    const auto split = wire::splitUrl(url, kFetchUrlPolicy, why);
    if (!split)
        return std::nullopt;
    FetchTarget target;
    // Lower-cased, so the host check for connection reuse compares one case.
    target.host = split->hostName().toLatin1().toLower();
    target.port = split->port;
    target.pathAndQuery = encodeForRequestLine(split->target.toUtf8());
    return target;
}

} // namespace fetch
