#pragma once

#include "wire/url_split.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace fetch {

// Where one fetch goes, in the bytes the request line, the Host header and the cookie rules use.
struct FetchTarget {
    QByteArray host;         // lower case, without brackets or port
    quint16 port = 80;       // 80 when the URL names none
    QByteArray pathAndQuery; // as written, "/" when empty; bytes that may not appear in a request
                             // line (controls, space, non-ASCII) are percent-encoded

    // The path without the query, for cookie paths.
    QByteArray path() const;
};

// The URLs a fetch takes: "http://host[:port][/path][?query][#fragment]" with a host in printable
// ASCII; any other scheme (https included), user information and port 0 are refused.
inline constexpr wire::UrlPolicy kFetchUrlPolicy{
    .https = false,
    .userInfo = wire::UrlPolicy::UserInfo::Refuse,
    .portZero = false,
    .host = wire::UrlPolicy::Host::PrintableAscii,
};

// The target of `url` under kFetchUrlPolicy; nothing, with the reason in `why`, for a URL the
// policy refuses.
std::optional<FetchTarget> fetchTargetOf(QStringView url, QString* why = nullptr);

} // namespace fetch
