#pragma once

#include <QStringView>

// Text comparisons of the history list. Both compare UTF-16 code unit by code unit, with no
// locale; only the sign of the result matters.
namespace feed {

// The first differing code unit decides; a prefix is less than the longer text.
int ordinalCompare(QStringView a, QStringView b);

// As ordinalCompare, but 'a'..'z' (0x61-0x7A) count as 'A'..'Z'. Nothing else is folded.
int caselessCompare(QStringView a, QStringView b);

} // namespace feed
