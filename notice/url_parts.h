#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

namespace notice {

// The parts of an http URL that a fetch needs.
struct UrlParts {
    QByteArray host;         // lower case, without brackets or port
    quint16 port = 80;       // 80 when the URL names none
    QByteArray pathAndQuery; // as written, "/" when empty; bytes that may not appear in a request
                             // line (controls, space, non-ASCII) are percent-encoded

    // The path without the query, for cookie paths.
    QByteArray path() const;
};

// Splits "http://host[:port][/path][?query][#fragment]". Returns nothing for any other scheme
// (https included), a missing or non-ASCII host, user information, or a port outside 1..65535;
// `why` then says which.
std::optional<UrlParts> splitHttpUrl(QStringView url, QString* why = nullptr);

} // namespace notice
