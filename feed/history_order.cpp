/*
 * Orders two history rows by the text in the sort column; a column index outside a row's fields
 * gives an empty view.
 */
#include "feed/history_order.h"

#include "feed/text_compare.h"

namespace feed {
namespace {
QStringView fieldOf(const QStringList& row, qint32 column)
{
    return column >= 0 && column < row.size() ? QStringView(row[column]) : QStringView();
}
} // namespace

int HistoryOrder::compare(const QStringList& a, const QStringList& b) const
{
    const auto k1 = fieldOf(a, ColumnToSort);
    const auto k2 = fieldOf(b, ColumnToSort);
    if (sortFlag == kDescending)
        return ColumnToSort == 0 ? ordinalCompare(k2, k1) : caselessCompare(k2, k1);
    return caselessCompare(k1, k2);
}

} // namespace feed
