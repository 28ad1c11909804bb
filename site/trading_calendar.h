#pragma once

#include <QDate>
#include <QString>

namespace site {

// Trading days are Monday to Friday; public holidays are not known to the site.
bool isTradingDay(QDate date);

// The first day of the window of the last `tradingDays` trading days that ends with `today`
// (today counts when it is a trading day).
QDate windowStart(QDate today, int tradingDays);

// The key under which a day's alerts are stored: "yyyy-MM-dd".
QString dayKey(QDate date);

} // namespace site
