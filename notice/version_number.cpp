/*
 * Turns a published version text into a float and compares it with the client's own number. The
 * text is checked character by character, rebuilt in C notation, read as a long double in the C
 * locale and rounded to single precision. downloadLink builds the archive address from the text as
 * published.
 */
#include "notice/version_number.h"

#include "wire/site_addresses.h"
#include "wire/site_paths.h"

#include <locale.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

namespace notice {
namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Lets unique_ptr release the locale made by newlocale.
struct LocaleFree {
    void operator()(locale_t locale) const { freelocale(locale); }
};

// Reads a number in the C locale's notation at extended precision; nothing when out of range.
std::optional<long double> toExtended(const std::string& number)
{
    // A private C numeric locale keeps "." as the separator whatever locale the process runs in,
    // without touching the global one.
    const std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFree> cLocale(
        newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr)));
    if (!cLocale)
        return std::nullopt;
    errno = 0;
    const long double value = strtold_l(number.c_str(), nullptr, cLocale.get());
    if (std::isinf(value) || std::isnan(value))
        return std::nullopt;
    return value;
}

// Rounds to single precision; beyond its range the result is an infinity, as the hardware gives.
float toSingle(long double value)
{
    const long double largest = std::numeric_limits<float>::max();
    if (std::fabs(value) <= largest)
        return static_cast<float>(value);
    // Converting a long double beyond float's range is undefined in C++, so the rounding is done
    // by hand. FLT_MAX is 2^128 − 2^104, and the halfway point to 2^128 is 2^128 − 2^103; at or
    // past that point, round-to-nearest-even gives infinity.
    const long double roundsToInfinity = std::ldexp(1.0L, 128) - std::ldexp(1.0L, 103);
    const float magnitude = std::fabs(value) >= roundsToInfinity ? std::numeric_limits<float>::infinity()
                                                                 : std::numeric_limits<float>::max();
    return value < 0 ? -magnitude : magnitude;
}

} // namespace

std::optional<float> parseVersionNumber(QStringView text)
{
    qsizetype i = 0;
    const auto n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    std::string number;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        number += static_cast<char>(text[i++].unicode());
    std::string digits;
    while (i < n && isDigit(text[i]))
        digits += static_cast<char>(text[i++].unicode());
    bool separator = false;
    std::string fraction;
    if (i < n && text[i] == u'.') {
        separator = true;
        ++i;
        while (i < n && isDigit(text[i]))
            fraction += static_cast<char>(text[i++].unicode());
    }
    // A lone "." passes this test and reads as 0.
    if (digits.empty() && fraction.empty() && !separator)
        return std::nullopt;
    std::string exponent;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            exponent += static_cast<char>(text[i++].unicode());
        const auto before = exponent.size();
        while (i < n && isDigit(text[i]))
            exponent += static_cast<char>(text[i++].unicode());
        if (exponent.size() == before)
            return std::nullopt;
    }
    while (i < n && text[i] == u' ')
        ++i;
    if (i != n)
        return std::nullopt;

    // The missing parts are filled with zeros, so the C reader always sees digits on both sides of
    // the point: ".5" becomes "0.5", "-3" becomes "-3.0" and "2.e1" becomes "2.0e1".
    number += digits.empty() ? std::string("0") : digits;
    number += '.';
    number += fraction.empty() ? std::string("0") : fraction;
    if (!exponent.empty())
        number += 'e' + exponent;
    const auto value = toExtended(number);
    if (!value)
        return std::nullopt;
    return toSingle(*value);
}

VersionVerdict judgePublishedVersion(QStringView publishedText, float currentVersion)
{
    const auto published = parseVersionNumber(publishedText);
    if (!published)
        return VersionVerdict::Unreadable;
    // The comparison is done in float, so "1.10" against a current number of 1.1f gives NotNewer;
    // an infinity produced by rounding counts as Newer.
    return *published > currentVersion ? VersionVerdict::Newer : VersionVerdict::NotNewer;
}

QString downloadLink(const wire::SiteAddresses& site, const QString& publishedText)
{
    // The text goes in verbatim, so "2.50" and "2.5", equal as numbers, give different links.
    return site.downloadUrl(QString::fromLatin1(wire::path::kClientArchivePrefix) + publishedText +
                            QString::fromLatin1(wire::path::kClientArchiveSuffix));
}

} // namespace notice
