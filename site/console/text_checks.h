#pragma once

#include <QString>

namespace site::console {

// The longest notice the console stores, in characters.
inline constexpr qsizetype kLongestNotice = 4000;

// Why the client could not show `notice` as the site's notice, or an empty text: empty, longer than
// kLongestNotice, or holding a character that GBK, the notice's encoding on the wire, cannot encode.
QString noticeProblem(const QString& notice);

// Why `version` cannot be the published client version, or an empty text: it must be a version
// number of at most 16 characters, digits in groups separated by single dots ("1.6").
QString versionProblem(const QString& version);

} // namespace site::console
