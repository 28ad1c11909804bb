#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>
#include <utility>

namespace fetch {

// The status line and header lines of one reply, as read (ASCII, line ends removed).
struct ReplyHead {
    QByteArray statusLine;
    int status = -1; // the number after the first space of the status line; -1 when there is none
    QList<std::pair<QByteArray, QByteArray>> headers; // name and value, value trimmed

    // The first value of header `name` (compared ignoring ASCII case); null when absent.
    QByteArray value(QByteArrayView name) const;
    // Every value of header `name`, in the order received.
    QList<QByteArray> values(QByteArrayView name) const;
    bool has(QByteArrayView name) const { return !value(name).isNull(); }
};

// The status code of a status line: the decimal number after its first space, up to the next
// space; -1 when that is not a number.
int statusCodeOf(QByteArrayView statusLine);

// Splits a header line at its first colon, value trimmed of spaces and tabs; nothing when the line
// has no colon.
std::optional<std::pair<QByteArray, QByteArray>> splitHeaderLine(QByteArrayView line);

} // namespace fetch
