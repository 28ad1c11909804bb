#include "feed/row_colours.h"

#include <algorithm>

namespace feed {
namespace {
constexpr QStringView kBuy = u"买入";
constexpr QStringView kSell = u"卖出";

bool anySubItemEquals(const QStringList& fields, QStringView keyword)
{
    return fields.size() > 1 && std::any_of(fields.begin() + 1, fields.end(),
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
    if (fields.size() < 2)
        return RowColour::Normal;
    const auto& message = fields[1];
    if (message.contains(kBuy))
        return RowColour::Buy;
    if (message.contains(kSell))
        return RowColour::Sell;
    return RowColour::Normal;
}

} // namespace feed
