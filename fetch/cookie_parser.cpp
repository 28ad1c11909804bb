/*
 * Parses Set-Cookie and Set-Cookie2 header values into cookie offers and reads cookie dates. A
 * header is split into items at semicolons outside quotes; parseCookie takes the first item as
 * name=value and hands each other item to applyAttribute, where a later attribute overrides an
 * earlier one. Set-Cookie2 is first split at commas outside quotes, one cookie per part. Values
 * are trimmed of spaces and tabs and lose one pair of surrounding quotes.
 */
#include "fetch/cookie_parser.h"
#include "fetch/byte_views.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace fetch {
namespace {

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = viewMid(text, 1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

QByteArray unquoted(QByteArrayView text)
{
    // A lone quote, or a quote on one side only, is left in place.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = viewMid(text, 1, text.size() - 2);
    return text.toByteArray();
}

// Splits at `separator` outside double-quoted strings.
QList<QByteArrayView> splitOutsideQuotes(QByteArrayView text, char separator)
{
    QList<QByteArrayView> parts;
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == '\\' && quoted)
            ++i;
        else if (text[i] == separator && !quoted) {
            parts.append(viewMid(text, start, i - start));
            start = i + 1;
        }
    }
    // The text after the last separator is always kept: "a;" gives "a" and an empty part, and an
    // empty text gives one empty part.
    if (start <= text.size())
        parts.append(viewMid(text, start));
    return parts;
}

std::optional<qint64> parseSeconds(QByteArrayView text)
{
    text = trimmed(text);
    bool negative = false;
    if (!text.isEmpty() && text.front() == '-') {
        negative = true;
        text = viewMid(text, 1);
    }
    // More than 15 characters are not read: without a minus sign they give 999999999999999, with
    // one nothing. Up to 15 digits always fit in qint64.
    if (text.isEmpty() || text.size() > 15)
        return text.size() > 15 && !negative ? std::optional<qint64>(Q_INT64_C(999999999999999))
                                             : std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

QList<quint16> parsePortList(QByteArrayView text)
{
    QList<quint16> ports;
    // Entries that are not numbers from 1 to 65535 are skipped, so the list may end up empty.
    for (const auto& part : unquoted(text).split(',')) {
        bool ok = false;
        const auto port = part.trimmed().toUInt(&ok);
        if (ok && port > 0 && port <= 65535)
            ports.append(static_cast<quint16>(port));
    }
    return ports;
}

void applyAttribute(CookieOffer& cookie, QByteArrayView name, std::optional<QByteArrayView> value)
{
    const auto is = [&](const char* attribute) { return name.compare(attribute, Qt::CaseInsensitive) == 0; };
    const auto text = value ? unquoted(trimmed(*value)) : QByteArray();
    // Attribute names compare without case and unknown ones are ignored. An empty Domain is
    // ignored, an unparsable Max-Age or Expires clears an earlier value, and a Version that is not
    // a number reads as 0.
    if (is("domain") && value && !text.isEmpty())
        cookie.domain = text.toLower();
    else if (is("path") && value)
        cookie.path = text;
    else if (is("max-age") && value)
        cookie.maxAge = parseSeconds(text);
    else if (is("expires") && value)
        cookie.expires = parseCookieDate(text);
    else if (is("secure"))
        cookie.secure = true;
    else if (is("version") && value)
        cookie.version = text.toInt();
    else if (is("port")) {
        // Port without a value means the request's port; with one, the listed ports.
        cookie.ports = value ? CookieOffer::Ports::Listed : CookieOffer::Ports::RequestPort;
        if (value)
            cookie.portList = parsePortList(*value);
    }
}

std::optional<CookieOffer> parseCookie(QList<QByteArrayView> items)
{
    if (items.isEmpty())
        return std::nullopt;
    const auto first = trimmed(items.takeFirst());
    const auto equals = first.indexOf('=');
    // Rejects an item without '=' and one starting with it, that is, with an empty name.
    if (equals <= 0)
        return std::nullopt;
    CookieOffer cookie;
    cookie.name = trimmed(viewLeft(first, equals)).toByteArray();
    cookie.value = trimmed(viewMid(first, equals + 1)).toByteArray();
    // Names starting with '$' are refused; an empty value is kept.
    if (cookie.name.isEmpty() || cookie.name.startsWith('$'))
        return std::nullopt;
    for (const auto item : items) {
        const auto attribute = trimmed(item);
        const auto separator = attribute.indexOf('=');
        if (separator < 0)
            applyAttribute(cookie, attribute, std::nullopt);
        else
            applyAttribute(cookie, trimmed(viewLeft(attribute, separator)),
                           viewMid(attribute, separator + 1));
    }
    return cookie;
}

int monthOf(QByteArrayView word)
{
    static constexpr const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
    // Only the first three letters count, without case: "September" gives 9; anything else gives
    // 0.
    if (word.size() < 3)
        return 0;
    for (int month = 0; month < 12; ++month) {
        if (viewLeft(word, 3).compare(names[month], Qt::CaseInsensitive) == 0)
            return month + 1;
    }
    return 0;
}

bool allDigits(QByteArrayView word)
{
    if (word.isEmpty())
        return false;
    for (const char c : word) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

std::optional<CookieOffer> parseSetCookie(QByteArrayView header)
{
    return parseCookie(splitOutsideQuotes(header, ';'));
}

QList<CookieOffer> parseSetCookie2(QByteArrayView header)
{
    QList<CookieOffer> cookies;
    // A part that does not parse as a cookie is dropped; the rest keep their order.
    for (const auto part : splitOutsideQuotes(header, ',')) {
        if (auto cookie = parseCookie(splitOutsideQuotes(part, ';')))
            cookies.append(std::move(*cookie));
    }
    return cookies;
}

std::optional<qint64> parseCookieDate(QByteArrayView text)
{
    int day = 0;
    int month = 0;
    int year = -1;
    std::optional<QTime> time;
    qsizetype i = 0;
    // Words are split at spaces, tabs, commas and dashes. The first valid h:m:s word is the time,
    // the first number of one or two digits the day, the next number of up to four digits the
    // year, and the first word naming a month the month; other words are ignored.
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '-' || text[i] == '\t'))
            ++i;
        const auto start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != ',' && text[i] != '-' && text[i] != '\t')
            ++i;
        const auto word = viewMid(text, start, i - start);
        if (word.isEmpty())
            continue;
        if (!time && word.count(':') == 2) {
            const auto parts = word.toByteArray().split(':');
            if (allDigits(parts[0]) && allDigits(parts[1]) && allDigits(parts[2]) && parts[0].size() <= 2 &&
                parts[1].size() <= 2 && parts[2].size() <= 2)
                time = QTime(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());
        } else if (allDigits(word) && word.size() <= 2 && day == 0) {
            day = word.toInt();
        } else if (allDigits(word) && word.size() <= 4 && year < 0) {
            year = word.toInt();
        } else if (month == 0) {
            month = monthOf(word);
        }
    }
    // Example: "Sun, 06-Nov-94 08:49:37 GMT" gives day 6, month 11 and year 94, read as 1994;
    // years 0 to 69 become 2000 to 2069.
    if (year >= 0 && year < 70)
        year += 2000;
    else if (year >= 70 && year < 100)
        year += 1900;
    // Years before 1601, an invalid time such as 25:00:00 and a date such as 30 February give no
    // value.
    if (day == 0 || month == 0 || year < 1601 || !time || !time->isValid())
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    // The date and time are read as UTC.
    return QDateTime(date, *time, Qt::UTC).toSecsSinceEpoch();
}

} // namespace fetch
