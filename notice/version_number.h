#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace wire {
struct SiteAddresses;
}

namespace notice {

// Reads a version number: optional blanks (U+0020 only), an optional sign, decimal digits with an
// optional "." and more digits (at least one digit or the "." must stand), an optional exponent
// (E or e, optional sign, digits), optional blanks, and nothing else: a tab or line break fails, as
// do an empty text and a value beyond the range of an 80-bit float. The separator is "." in every
// locale. The value is read at extended precision and then rounded to single precision, so texts
// that differ only beyond single precision give the same number.
std::optional<float> parseVersionNumber(QStringView text);

enum class VersionVerdict {
    Newer,     // the published number is strictly greater than the client's
    NotNewer,  // equal or smaller
    Unreadable // the published text is not a number
};

// Compares a published version text with the client's own number.
VersionVerdict judgePublishedVersion(QStringView publishedText, float currentVersion);

// The download link of a published version: the client archive path (wire/site_paths.h) with the
// text exactly as published, on the download host.
QString downloadLink(const wire::SiteAddresses& site, const QString& publishedText);

} // namespace notice
