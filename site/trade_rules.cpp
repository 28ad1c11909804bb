/*
 * Checks a trade's fields, words the problem to report, and builds the record line and alert text
 * from the fields. tradeFaults walks the fields in the order tradeFields gives and assigns each at
 * most one fault. The presence, length and character rules come first, followed by a format check
 * for the time and number fields. tradeProblem then picks the single fault to describe.
 */
#include "site/trade_rules.h"

#include "wire/service_contract.h"

#include <QDateTime>
#include <QRegularExpression>

#include <array>

namespace site {
namespace {

// "|" separates the fields of a record line, so allowing it would shift the fields when a line is
// split; control characters below 0x20 and DEL are refused too.
bool hasForbiddenCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c == u'|' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

bool matches(const QString& text, const QRegularExpression& pattern)
{
    return pattern.match(text).hasMatch();
}

// The fault of a field that is present, short and clean, by what the field holds.
std::optional<FieldFault> formatFault(int field, const QString& value)
{
    // Up to 12 digits with no sign or point.
    static const QRegularExpression whole(QStringLiteral("^[0-9]{1,12}$"));
    // An optional minus, 1 to 15 whole digits, then optionally a point with 1 to 6 digits; "12.50"
    // passes, "12." and ".5" do not.
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]{1,15}(\\.[0-9]{1,6})?$"));
    switch (field) {
    case TradeField::Time: {
        const auto time = QDateTime::fromString(value, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The pattern yyyy-MM-dd HH:mm:ss is 19 characters, and the size test demands exactly that
        // on top of a valid parse.
        if (!time.isValid() || value.size() != 19)
            return FieldFault::NotTime;
        return std::nullopt;
    }
    case TradeField::Quantity:
    case TradeField::Held:
        return matches(value, whole) ? std::nullopt : std::optional(FieldFault::NotWholeNumber);
    case TradeField::Price:
    case TradeField::Amount:
        return matches(value, decimal) ? std::nullopt : std::optional(FieldFault::NotDecimalNumber);
    // The remaining fields have no format beyond the general rules.
    default:
        return std::nullopt;
    }
}

} // namespace

// Fields are joined in declaration order; the character rule keeps "|" out of them, so each line
// splits back into the same fields.
QString TradeRecord::recordLine() const
{
    return QStringList{time, code, name, operation, quantity, held, price, amount, market}.join(u'|');
}

// The order must match the field numbers formatFault switches on and the names array in
// tradeProblem.
std::vector<const QString*> tradeFields(const TradeRecord& trade)
{
    return {&trade.time, &trade.code,  &trade.name,   &trade.operation, &trade.quantity,
            &trade.held, &trade.price, &trade.amount, &trade.market};
}

std::vector<QString*> tradeFields(TradeRecord& trade)
{
    return {&trade.time, &trade.code,  &trade.name,   &trade.operation, &trade.quantity,
            &trade.held, &trade.price, &trade.amount, &trade.market};
}

std::vector<TradeFault> tradeFaults(const TradeRecord& trade)
{
    std::vector<TradeFault> faults;
    const auto fields = tradeFields(trade);
    for (int field = 0; field < kTradeFields; ++field) {
        const QString& value = *fields[static_cast<std::size_t>(field)];
        // The else-if chain gives each field at most its first fault.
        if (value.isEmpty())
            faults.push_back({field, FieldFault::Empty});
        else if (value.size() > kLongestTradeField)
            faults.push_back({field, FieldFault::TooLong});
        else if (hasForbiddenCharacter(value))
            faults.push_back({field, FieldFault::ForbiddenCharacter});
        else if (const auto fault = formatFault(field, value))
            faults.push_back({field, *fault});
    }
    return faults;
}

QString tradeProblem(const TradeRecord& trade)
{
    const auto faults = tradeFaults(trade);
    // The presence, length and character rules of every field come before the formats.
    const auto first = std::find_if(faults.begin(), faults.end(), [](const TradeFault& fault) {
        return fault.fault == FieldFault::Empty || fault.fault == FieldFault::TooLong ||
               fault.fault == FieldFault::ForbiddenCharacter;
    });
    static const std::array<const char*, kTradeFields> names{
        wire::part::kRiqi,   wire::part::kDaima,    wire::part::kMingcheng,
        wire::part::kCaozuo, wire::part::kShuliang, wire::part::kChigu,
        wire::part::kJunjia, wire::part::kMoney,    wire::part::kShichang};
    // With no general fault, the first format fault in field order is used; no faults at all give
    // an empty string.
    const TradeFault* fault = first != faults.end() ? &*first : faults.empty() ? nullptr : &faults.front();
    if (!fault)
        return {};
    const QString name = QString::fromLatin1(names[static_cast<std::size_t>(fault->field)]);
    switch (fault->fault) {
    case FieldFault::Empty:
        return name + QStringLiteral(" is empty");
    case FieldFault::TooLong:
        return name + QStringLiteral(" is too long");
    case FieldFault::ForbiddenCharacter:
        return name + QStringLiteral(" holds a separator or control character");
    case FieldFault::NotTime:
        return QStringLiteral("riqi is not a time yyyy-MM-dd HH:mm:ss");
    // Both fields sharing a rule are named, whichever of them failed.
    case FieldFault::NotWholeNumber:
        return QStringLiteral("shuliang and chigu must be whole numbers");
    case FieldFault::NotDecimalNumber:
        return QStringLiteral("junjia and money must be decimal numbers");
    }
    // Reached only for a fault value the switch does not list.
    return {};
}

QString alertMessage(const TradeRecord& trade)
{
    // Operation, code, name and quantity are joined by single spaces, followed by the fixed text
    // and the price.
    return trade.operation + u' ' + trade.code + u' ' + trade.name + u' ' + trade.quantity +
           QStringLiteral("股 均价") + trade.price;
}

} // namespace site
