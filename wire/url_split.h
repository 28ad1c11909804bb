#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace wire {

enum class UrlScheme { Http, Https };

// What a caller takes besides "http://host[:port][/path][?query][#fragment]". Every caller spells
// each choice out; there is no default.
struct UrlPolicy {
    enum class UserInfo {
        Refuse, // a URL with "user@" (or "user:password@") before the host is refused
        Drop,   // what comes before the last "@" of the authority is dropped without a word
    };
    enum class Host {
        AsWritten,      // any text that is not empty, an IPv6 literal with its brackets
        PrintableAscii, // printable ASCII but "/" and "\", not empty once IPv6 brackets are off
    };

    bool https;        // https too (default port 443), or http only
    UserInfo userInfo; // what user information before the host does
    bool portZero;     // whether port 0 may be written; 1 to 65535 always may
    Host host;         // which host names are taken
};

// A URL split into its parts without escaping or unescaping anything.
struct SplitUrl {
    UrlScheme scheme = UrlScheme::Http;
    QString host;            // as written; an IPv6 literal keeps its brackets
    std::uint16_t port = 80; // 80 for http and 443 for https when the URL names none
    QString target;          // the path and query as written, "/" put in front when not there
    QString fragment;        // from "#" on, as written; empty when the URL has none

    // The host without the brackets of an IPv6 literal.
    QString hostName() const;
    // The URL rebuilt from its parts, with the port always written.
    QString toString() const;
};

// Splits `url` under `policy`. The scheme is compared without regard to ASCII case; the port must
// be decimal digits. Returns nothing for a URL the policy refuses, with the reason in `why`.
std::optional<SplitUrl> splitUrl(QStringView url, const UrlPolicy& policy, QString* why = nullptr);

} // namespace wire
