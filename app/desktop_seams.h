#pragma once

#include "app/status_notifier_tray.h"

#include <QDateTime>
#include <QSystemTrayIcon>

#include <chrono>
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
    // Whether the tray icon is a StatusNotifierItem, whose host activates it with one click.
    std::function<bool()> statusNotifierTray = &trayIsStatusNotifierItem;
};

// The periods of the two feed timers: the alert timer's first tick and its later ticks, and the
// connection monitor's ticks.
struct FeedTiming {
    std::chrono::milliseconds firstAlertTick = std::chrono::seconds(1);
    std::chrono::milliseconds alertPoll = std::chrono::seconds(5);
    std::chrono::milliseconds connectionProbe = std::chrono::seconds(1);
};
