#pragma once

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
};
