#pragma once

// Pieces of raw HTTP requests for the tests that send bytes as a client would.
#include <QByteArray>

namespace sitetest {

// `body` in chunks of `size` bytes each (the last one may be shorter), without the last chunk.
inline QByteArray inChunks(const QByteArray& body, qsizetype size)
{
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += size) {
        const QByteArray piece = body.mid(at, size);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return out;
}

// `count` trailer lines of `length` bytes each.
inline QByteArray trailers(int count, int length)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += "T-" + QByteArray::number(i) + ": " + QByteArray(length, 't') + "\r\n";
    return lines;
}

} // namespace sitetest
