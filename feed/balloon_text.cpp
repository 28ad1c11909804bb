/*
 * Builds the alert balloon text from the locale's short date, adds the long-format time unless it
 * is exactly midnight, then appends a fixed suffix.
 */
#include "feed/balloon_text.h"

namespace feed {

QString alertBalloonText(const QDateTime& now, const QLocale& locale)
{
    auto text = locale.toString(now.date(), QLocale::ShortFormat);
    const auto time = now.time();
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0)
        text += u' ' + locale.toString(time, QLocale::LongFormat);
    return text + QStringLiteral(":收到信息,请双击查看.");
}

} // namespace feed
