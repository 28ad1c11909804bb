/*
 * Finds trading-day windows by walking back over weekdays, and formats days as storage keys.
 */
#include "site/trading_calendar.h"

namespace site {

bool isTradingDay(QDate date) { return date.dayOfWeek() <= 5; }

QDate windowStart(QDate today, int tradingDays)
{
    if (tradingDays < 1)
        return today;
    QDate day = today;
    int counted = 0;
    while (true) {
        // Example: a Monday with tradingDays 2 counts Monday, skips Sunday and Saturday, and
        // returns the Friday before.
        if (isTradingDay(day) && ++counted == tradingDays)
            return day;
        day = day.addDays(-1);
    }
}

QString dayKey(QDate date) { return date.toString(QStringLiteral("yyyy-MM-dd")); }

} // namespace site
