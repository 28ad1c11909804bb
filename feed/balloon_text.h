#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace feed {

// The text of the balloon that announces new alerts: the local date in the short format, then,
// unless the time is exactly midnight (milliseconds not counted), a blank and the time in the long
// format, then ":收到信息,请双击查看.".
QString alertBalloonText(const QDateTime& now, const QLocale& locale);

} // namespace feed
