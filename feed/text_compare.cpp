/*
 * Both comparisons map each code unit and return the difference of the first differing mapped
 * pair, else the order of the lengths.
 */
#include "feed/text_compare.h"

#include <algorithm>

namespace feed {
namespace {

char16_t identity(char16_t c) { return c; }
char16_t foldAsciiLower(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - (u'a' - u'A')) : c; }

template <char16_t (*Map)(char16_t)> int compareBy(QStringView a, QStringView b)
{
    const auto common = std::min(a.size(), b.size());
    const auto* pa = a.utf16();
    const auto* pb = b.utf16();
    for (qsizetype i = 0; i < common; ++i) {
        const int ca = Map(pa[i]);
        const int cb = Map(pb[i]);
        if (ca != cb)
            return ca - cb;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace

int ordinalCompare(QStringView a, QStringView b) { return compareBy<identity>(a, b); }

// Example: "a" against "B" gives 0x41 - 0x42 = -1 here, but 0x61 - 0x42 > 0 in ordinalCompare.
int caselessCompare(QStringView a, QStringView b) { return compareBy<foldAsciiLower>(a, b); }

} // namespace feed
