#pragma once

#include <QStringList>

// Buy rows are painted red and sell rows blue, decided from a row's current texts each time it is
// painted. A row's fields are its caption followed by its sub-items.
namespace feed {

enum class RowColour { Normal, Buy, Sell };

// History rows: a sub-item (any field after the caption, shown or not) equal as a whole to
// "买入" is a buy, else one equal to "卖出" is a sell.
RowColour historyRowColour(const QStringList& fields);

// Alert rows: the message (the second field) containing "买入" anywhere is a buy, else one
// containing "卖出" is a sell. A row without a message keeps the normal colour.
RowColour alertRowColour(const QStringList& fields);

} // namespace feed
