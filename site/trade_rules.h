#pragma once

#include "site/storage.h"

#include <QString>

#include <vector>

namespace site {

// The longest text a trade's field may hold, in UTF-16 code units.
inline constexpr qsizetype kLongestTradeField = 64;

// What is wrong with one field of a trade.
enum class FieldFault {
    Empty,
    TooLong,
    ForbiddenCharacter, // "|" or a control character
    NotTime,            // not "yyyy-MM-dd HH:mm:ss"
    NotWholeNumber,
    NotDecimalNumber,
};

// A trade's fields by their place in a record line: 0 the time ... 8 the market.
enum TradeField : int { Time, Code, Name, Operation, Quantity, Held, Price, Amount, Market, kTradeFields };

struct TradeFault {
    int field;
    FieldFault fault;
};

// The field values of `trade` by TradeField.
std::vector<const QString*> tradeFields(const TradeRecord& trade);
std::vector<QString*> tradeFields(TradeRecord& trade);

// Every problem of `trade`, at most one per field, in field order: every field present, at most 64
// characters, without "|" or control characters; the time "yyyy-MM-dd HH:mm:ss"; quantities whole
// numbers; price and amount decimal numbers.
std::vector<TradeFault> tradeFaults(const TradeRecord& trade);

// Why `trade` cannot be stored, in the words of a publish's fault, or an empty text when it can.
QString tradeProblem(const TradeRecord& trade);

// The alert message a trade publishes: "买入 600000 示例股份 1000股 均价10.50".
QString alertMessage(const TradeRecord& trade);

} // namespace site
