/*
 * Turns a history text into rows of trade fields, then colours, sorts and exports them. tradeRows
 * splits the history into rows padded to kTradeFields. sortTradeRows orders those rows in place by
 * one column. tradeCsv writes the captions and then each row, passing every field through
 * csvField. The colour functions find the buy and sell words and map them to style-sheet classes.
 */
#include "site/console/trade_table.h"

#include "site/trade_rules.h"

#include <algorithm>

namespace site::console {
namespace {

const QString kBuy = QStringLiteral("买入");
const QString kSell = QStringLiteral("卖出");

bool numericColumn(int column)
{
    return column == TradeField::Quantity || column == TradeField::Held || column == TradeField::Price ||
           column == TradeField::Amount;
}

std::string csvField(const QString& text)
{
    QString field = text;
    // The prefix comes before any quoting, so "-1.5" becomes '-1.5 and "=A1" becomes '=A1, and
    // quotes would wrap the prefixed text.
    if (!field.isEmpty() && QStringLiteral("=+-@").contains(field.front()))
        field.prepend(u'\'');
    if (field.contains(u'"') || field.contains(u',') || field.contains(u'\r') || field.contains(u'\n'))
        field = u'"' + field.replace(u'"', QStringLiteral("\"\"")) + u'"';
    return field.toStdString();
}

void appendCsvLine(std::string& out, const QStringList& fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        out += csvField(fields[i]);
    }
    out += "\r\n";
}

} // namespace

const QStringList& tradeCaptions()
{
    static const QStringList captions{
        QStringLiteral("成交时间"), QStringLiteral("证券代码"), QStringLiteral("证券名称"),
        QStringLiteral("操作"),     QStringLiteral("成交数量"), QStringLiteral("持股数量"),
        QStringLiteral("成交均价"), QStringLiteral("成交金额"), QStringLiteral("交易市场")};
    return captions;
}

std::vector<QStringList> tradeRows(const QString& history)
{
    std::vector<QStringList> rows;
    // An empty history gives no rows, where split would have given one row of empty fields.
    if (history.isEmpty())
        return rows;
    // A trailing "\n" still gives a last row, made of empty fields.
    for (const QString& line : history.split(u'\n')) {
        QStringList fields = line.split(u'|');
        // Lines with more than kTradeFields fields keep the extras, which tradeCsv cuts off with
        // mid.
        while (fields.size() < kTradeFields)
            fields.append(QString());
        rows.push_back(std::move(fields));
    }
    return rows;
}

RowColour tradeRowColour(const QStringList& fields)
{
    // The time is skipped, and "买入" must equal a whole field, because contains here searches a
    // list.
    const auto after = fields.mid(1);
    if (after.contains(kBuy))
        return RowColour::Buy;
    if (after.contains(kSell))
        return RowColour::Sell;
    return RowColour::Plain;
}

RowColour alertColour(const QString& message)
{
    if (message.contains(kBuy))
        return RowColour::Buy;
    if (message.contains(kSell))
        return RowColour::Sell;
    return RowColour::Plain;
}

const char* colourClass(RowColour colour)
{
    switch (colour) {
    case RowColour::Buy:
        return "buy";
    case RowColour::Sell:
        return "sell";
    case RowColour::Plain:
        break;
    }
    return "";
}

void sortTradeRows(std::vector<QStringList>& rows, int column, bool ascending)
{
    const auto key = [column](const QStringList& row) { return row.value(column); };
    const auto less = [&](const QStringList& a, const QStringList& b) {
        // Swapping the arguments for descending order keeps one comparator for both directions,
        // and stable_sort keeps ties in their original order either way.
        const QString left = key(ascending ? a : b);
        const QString right = key(ascending ? b : a);
        if (numericColumn(column)) {
            bool leftNumber = false, rightNumber = false;
            const double l = left.toDouble(&leftNumber), r = right.toDouble(&rightNumber);
            if (leftNumber && rightNumber)
                return l < r;
            // Ascending, "12" against "" returns true, so numbers come first. Descending, the swap
            // reverses this and puts non-numbers first.
            if (leftNumber != rightNumber)
                return leftNumber; // numbers before anything else
        }
        // QString's < compares UTF-16 code units rather than the locale's order. Fixed-width times
        // like "yyyy-MM-dd HH:mm:ss" therefore sort by date.
        return left < right;
    };
    std::stable_sort(rows.begin(), rows.end(), less);
}

std::string tradeCsv(const std::vector<QStringList>& rows)
{
    std::string out = "\xEF\xBB\xBF";
    appendCsvLine(out, tradeCaptions());
    for (const QStringList& row : rows)
        appendCsvLine(out, row.mid(0, kTradeFields));
    return out;
}

} // namespace site::console
