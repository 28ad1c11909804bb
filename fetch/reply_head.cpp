/*
 * Reads a parsed reply head. Header lookups scan the list in arrival order and compare names
 * ignoring ASCII case, so duplicates are kept and value() returns the first match. Two free
 * helpers parse a status line's code and split a header line into a name and a value.
 */
#include "fetch/reply_head.h"
#include "fetch/byte_views.h"

#include <optional>

namespace fetch {

QByteArray ReplyHead::value(QByteArrayView name) const
{
    for (const auto& [headerName, headerValue] : headers) {
        // A header that is present with a null value comes back as an empty, non-null array, so
        // has() stays true. Only a missing header yields the null default below.
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            return headerValue.isNull() ? QByteArray("") : headerValue;
    }
    return {};
}

QList<QByteArray> ReplyHead::values(QByteArrayView name) const
{
    QList<QByteArray> found;
    for (const auto& [headerName, headerValue] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            found.append(headerValue);
    }
    return found;
}

int statusCodeOf(QByteArrayView statusLine)
{
    const auto space = statusLine.indexOf(' ');
    if (space < 0)
        return -1;
    auto number = viewMid(statusLine, space + 1);
    if (const auto end = number.indexOf(' '); end >= 0)
        number = viewLeft(number, end);
    // Allowing at most nine digits keeps the result under 10^9, inside int. "HTTP/1.1 200 OK"
    // leaves the view "200" and gives 200; "HTTP/1.1 OK" gives -1.
    if (number.isEmpty() || number.size() > 9)
        return -1;
    int code = 0;
    for (const char c : number) {
        if (c < '0' || c > '9')
            return -1;
        code = code * 10 + (c - '0');
    }
    return code;
}

std::optional<std::pair<QByteArray, QByteArray>> splitHeaderLine(QByteArrayView line)
{
    const auto colon = line.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    auto value = viewMid(line, colon + 1);
    while (!value.isEmpty() && (value.front() == ' ' || value.front() == '\t'))
        value = viewMid(value, 1);
    while (!value.isEmpty() && (value.back() == ' ' || value.back() == '\t'))
        value.chop(1);
    return std::pair{viewLeft(line, colon).trimmed().toByteArray(), value.toByteArray()};
}

} // namespace fetch
