/*
 * Picks a row's colour from its fields: history rows by a sub-item equal as a whole to a keyword,
 * alert rows by a keyword anywhere in the message. In both, the buy keyword is checked first and
 * wins.
 */
#include "feed/row_colours.h"

#include <algorithm>

namespace feed {
namespace {
constexpr QStringView kBuy = u"买入";
constexpr QStringView kSell = u"卖出";
// The field after the caption: the first sub-item, in alert rows the message.
constexpr qsizetype kFirstSubItem = 1;

// False for a row with only a caption; the caption itself is never compared.
bool anySubItemEquals(const QStringList& fields, QStringView keyword)
{
    return fields.size() > kFirstSubItem &&
           std::any_of(fields.begin() + kFirstSubItem, fields.end(),
                       [&](const QString& field) { return field == keyword; });
}
} // namespace

RowColour historyRowColour(const QStringList& fields)
{
    if (anySubItemEquals(fields, kBuy))
        return RowColour::Buy;
    if (anySubItemEquals(fields, kSell))
        return RowColour::Sell;
    return RowColour::Normal;
}

RowColour alertRowColour(const QStringList& fields)
{
    if (fields.size() <= kFirstSubItem)
        return RowColour::Normal;
    const auto& message = fields[kFirstSubItem];
    // Only the message is searched, as a substring, so a message holding both keywords is a buy.
    if (message.contains(kBuy))
        return RowColour::Buy;
    if (message.contains(kSell))
        return RowColour::Sell;
    return RowColour::Normal;
}

} // namespace feed
