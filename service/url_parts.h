#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace service {

enum class UrlScheme { Http, Https };

// A URL split into scheme, host, port and path, without escaping or unescaping anything.
struct UrlParts {
    UrlScheme scheme = UrlScheme::Http;
    QString host;            // as written; an IPv6 literal keeps its brackets
    std::uint16_t port = 80; // 80 for http and 443 for https when the URL names none
    QString path;            // the request target, "/" when the URL has none

    // The URL rebuilt from its parts, with the port always written.
    QString toString() const;
};

// Splits an http or https URL (scheme compared without regard to case). Returns nothing for any
// other scheme and for a URL without a host or with a port that is not a number up to 65535.
std::optional<UrlParts> splitUrl(const QString& url);

} // namespace service
