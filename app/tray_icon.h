#pragma once

#include "app/balloon_tip.h"

#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class DesktopNotifications;
class QMenu;

// The client's icon in the notification area. Minimising hides the main window to the tray (no
// taskbar entry, only the icon); a double click on an XEmbed icon, the activation of a
// StatusNotifierItem (one click in its host), or "恢复显示", brings it back to the front. When no
// tray is there the icon is disabled and minimising only minimises; a tray that appears later
// brings the icon back.
class TrayIcon final : public QObject {
    Q_OBJECT

public:
    // How often a disabled icon looks for a tray that has appeared since.
    static constexpr std::chrono::milliseconds kTrayWatchInterval = std::chrono::seconds(2);

    // `trayAvailable` tells whether a tray is there to hold the icon; `statusNotifierItem` whether
    // the icon is a StatusNotifierItem, whose activation arrives as QSystemTrayIcon::Trigger.
    TrayIcon(QWidget& window, QMenu& menu, const QIcon& icon, std::function<bool()> trayAvailable,
             bool statusNotifierItem, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(TrayIcon)
    ~TrayIcon() override;

    // True once the icon sits in a tray.
    bool enabled() const { return enabled_; }
    // True from MinimizeApp to RestoreApp while the icon is enabled.
    bool hiddenInTray() const { return enabled_ && minimizedMark_ && !window_.isVisible(); }
    bool minimizedMark() const { return minimizedMark_; }

    void MinimizeApp();
    void RestoreApp();
    // Replaces any balloon shown for `timeout`; the title is cut to 63 and the text to 255 characters.
    void ShowBalloonHint(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                         std::chrono::milliseconds timeout);

    QSystemTrayIcon& icon() { return icon_; }

Q_SIGNALS:
    // Fired after the main window has been hidden to the tray.
    void OnMinimizeApp();
    // Fired for every balloon actually handed to the tray, with the cut texts (for tests and logs).
    void balloonShown(const QString& title, const QString& text);

private:
    void addIcon();

    QWidget& window_;
    QMenu& menu_;
    QSystemTrayIcon icon_;
    std::function<bool()> trayAvailable_;
    // A StatusNotifierItem host has a notification server beside it; an XEmbed tray shows no
    // messages of its own, and Qt would build a balloon window per message there.
    const bool statusNotifierItem_;
    BalloonTip balloon_;                                  // the balloon on an XEmbed tray
    std::unique_ptr<DesktopNotifications> notifications_; // on a StatusNotifierItem tray
    QTimer trayWatch_;
    bool enabled_ = false;
    bool minimizedMark_ = false;
    bool restoring_ = false;
    bool menuOpen_ = false;
};
