#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// A reply text is made of record lines separated by CR LF, CR or LF; a record line is made of
// fields separated by "|". Nothing is quoted, escaped or trimmed.
namespace feed {

// Splits a text into lines. CR LF, CR and LF each end one line (LF CR ends two); a break at the
// very end starts no further line, and an empty text gives no lines.
QStringList splitLines(QStringView text);

// Splits a record line into fields: every "|" counts as a line break of the rule above, so a
// single trailing "|" adds no field and an empty line gives no fields.
QStringList splitFields(QStringView line);

} // namespace feed
