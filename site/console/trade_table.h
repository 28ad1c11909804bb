#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace site::console {

// The captions of a trade's nine fields, as the client's history list shows them.
const QStringList& tradeCaptions();

// The rows of a history: one per record line, split at "|" and padded to the nine fields.
std::vector<QStringList> tradeRows(const QString& history);

// How a row is coloured, as in the client: buys red, sells blue.
enum class RowColour { Plain, Buy, Sell };
// A history row: "买入" as a whole field among the fields after the time, else "卖出".
RowColour tradeRowColour(const QStringList& fields);
// An alert message: "买入" anywhere in it, else "卖出".
RowColour alertColour(const QString& message);
// The class the console's style sheet colours a row by ("buy", "sell"), or an empty text.
const char* colourClass(RowColour colour);

// Sorts `rows` on `column`, stably. The quantities, prices and amounts compare as numbers, the
// other columns as text.
void sortTradeRows(std::vector<QStringList>& rows, int column, bool ascending);

// The rows as CSV for a spreadsheet: UTF-8 with a byte-order mark, the captions first, CRLF line
// ends, a field quoted when it holds a quote, comma or line break. A field that starts with "=",
// "+", "-" or "@" gets a leading "'", so that no spreadsheet takes it for a formula.
std::string tradeCsv(const std::vector<QStringList>& rows);

} // namespace site::console
