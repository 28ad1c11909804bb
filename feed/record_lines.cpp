#include "feed/record_lines.h"

namespace feed {
namespace {

// The one scanner behind both splits: `isBreak` tells which code units end a line besides CR and
// LF; a CR (or a "|") is skipped, then one LF directly after it.
template <typename IsExtraBreak> QStringList split(QStringView text, IsExtraBreak isExtraBreak)
{
    QStringList parts;
    const auto isBreak = [&](QChar c) { return c == u'\r' || c == u'\n' || isExtraBreak(c); };
    qsizetype pos = 0;
    const auto size = text.size();
    while (pos < size) {
        const auto start = pos;
        while (pos < size && !isBreak(text[pos]))
            ++pos;
        parts.append(text.mid(start, pos - start).toString());
        if (pos < size && text[pos] != u'\n')
            ++pos; // CR, or a field separator
        if (pos < size && text[pos] == u'\n')
            ++pos;
    }
    return parts;
}

} // namespace

QStringList splitLines(QStringView text)
{
    return split(text, [](QChar) { return false; });
}

QStringList splitFields(QStringView line)
{
    return split(line, [](QChar c) { return c == u'|'; });
}

} // namespace feed
