#pragma once

#include <QDateTime>

#include <functional>

namespace site {

// The site's notion of "now", in local time. The running site reads the system clock; tests set
// their own to move across days.
using SiteClock = std::function<QDateTime()>;

inline SiteClock systemClock()
{
    return [] { return QDateTime::currentDateTime(); };
}

} // namespace site
