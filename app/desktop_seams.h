#pragma once

#include <QDateTime>
#include <QSystemTrayIcon>
#include <functional>

namespace platform {
class AlertSound;
class MessageBoxes;
class UrlOpener;
} // namespace platform

// The desktop services the main window uses, replaced by recording fakes in tests.
struct DesktopSeams {
    platform::MessageBoxes& messageBoxes;
    platform::UrlOpener& urlOpener;
    platform::AlertSound& alertSound;
    // Whether a notification area is there to hold the tray icon.
    std::function<bool()> trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
    // The local date and time, as the alert balloon shows it.
    std::function<QDateTime()> clock = &QDateTime::currentDateTime;
};

// The periods of the two feed timers: the alert timer's first tick and its later ticks, and the
// connection monitor's ticks.
struct FeedTiming {
    int firstAlertTick = 1000;
    int alertPoll = 5000;
    int connectionProbe = 1000;
};
