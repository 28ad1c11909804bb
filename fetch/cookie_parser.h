#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

namespace fetch {

// One cookie as a Set-Cookie or Set-Cookie2 header states it, before the jar applies defaults.
struct CookieOffer {
    enum class Ports { Any, RequestPort, Listed };

    QByteArray name;
    QByteArray value;                 // as sent, quotes included
    std::optional<QByteArray> domain; // the Domain attribute, unquoted
    std::optional<QByteArray> path;   // the Path attribute, unquoted
    std::optional<qint64> maxAge;     // seconds; Max-Age wins over Expires
    std::optional<qint64> expires;    // seconds since the epoch, from Expires
    bool secure = false;
    int version = 0;
    Ports ports = Ports::Any;
    QList<quint16> portList; // with Ports::Listed
};

// A Set-Cookie header value: one cookie, its attributes separated by ";". Nothing when the cookie
// has no name or a name starting with "$".
std::optional<CookieOffer> parseSetCookie(QByteArrayView header);

// A Set-Cookie2 header value: cookies separated by "," outside quoted strings. Cookies without a
// usable name are left out.
QList<CookieOffer> parseSetCookie2(QByteArrayView header);

// A date of an Expires attribute ("Wdy, DD-Mon-YYYY HH:MM:SS GMT" and the usual variants), as
// seconds since the epoch; nothing when it cannot be read.
std::optional<qint64> parseCookieDate(QByteArrayView text);

} // namespace fetch
