#include "app/tray_icon.h"

#include "app/desktop_notifications.h"
#include "app/window_front.h"

#include <QEvent>
#include <QMenu>
#include <QWidget>

namespace {
constexpr int kTitleLimit = 63;
constexpr int kTextLimit = 255;
} // namespace

TrayIcon::TrayIcon(QWidget& window, QMenu& menu, const QIcon& icon, std::function<bool()> trayAvailable,
                   bool statusNotifierItem, QObject* parent)
    : QObject(parent)
    , window_(window)
    , menu_(menu)
    , icon_(icon)
    , trayAvailable_(std::move(trayAvailable))
    , statusNotifierItem_(statusNotifierItem)
{
    if (statusNotifierItem)
        notifications_ = std::make_unique<DesktopNotifications>(QDBusConnection::sessionBus());
    icon_.setObjectName(QStringLiteral("TrayIcon1"));
    icon_.setToolTip(QStringLiteral("Kestrava"));
    icon_.setContextMenu(&menu_);
    // The menu-open flag keeps a restore away while Qt's own pop-up menu is up. A StatusNotifierItem
    // host shows the menu itself and may report it closed only after the click on "恢复显示" has
    // been handled, which the flag would then refuse.
    if (!statusNotifierItem) {
        connect(&menu_, &QMenu::aboutToShow, this, [this] { menuOpen_ = true; });
        connect(&menu_, &QMenu::aboutToHide, this, [this] { menuOpen_ = false; });
    }
    // An XEmbed icon reports a single click as Trigger too, which leaves the window alone there.
    const auto restoringReason = statusNotifierItem ? QSystemTrayIcon::Trigger : QSystemTrayIcon::DoubleClick;
    connect(&icon_, &QSystemTrayIcon::activated, this,
            [this, restoringReason](QSystemTrayIcon::ActivationReason reason) {
                if (reason == restoringReason)
                    RestoreApp();
            });
    trayWatch_.setInterval(kTrayWatchInterval);
    connect(&trayWatch_, &QTimer::timeout, this, &TrayIcon::addIcon);
    addIcon();
}

TrayIcon::~TrayIcon() { icon_.hide(); }

void TrayIcon::addIcon()
{
    enabled_ = trayAvailable_();
    if (enabled_) {
        trayWatch_.stop();
        icon_.show();
    } else {
        trayWatch_.start();
    }
}

void TrayIcon::MinimizeApp()
{
    if (!minimizedMark_) {
        minimizedMark_ = true;
        // A window about to be hidden is not minimised first: the window manager may carry the
        // minimise out after the window is shown again, and so undo a restore that follows soon.
        if (!window_.isMinimized() && !enabled_)
            window_.showMinimized();
    }
    if (enabled_)
        window_.hide();
    Q_EMIT OnMinimizeApp();
}

void TrayIcon::RestoreApp()
{
    if (menuOpen_ || restoring_)
        return;
    restoring_ = true;
    if (minimizedMark_) {
        minimizedMark_ = false;
        window_.showNormal();
    }
    if (enabled_) {
        window_.showNormal();
        bringWindowForward(window_);
    }
    restoring_ = false;
}

void TrayIcon::ShowBalloonHint(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                               std::chrono::milliseconds timeout)
{
    if (!enabled_)
        return;
    const auto shownTitle = title.left(kTitleLimit);
    const auto shownText = text.left(kTextLimit);
    // Each replaces the one shown: on a StatusNotifierItem tray a desktop notification replaced in
    // place (Qt would send each as a new one, and a server that stacks them would show both); on
    // an XEmbed tray the one balloon window of our own, refilled.
    if (statusNotifierItem_)
        notifications_->show(shownTitle, shownText, icon, timeout);
    else
        balloon_.showMessage(shownTitle, shownText, icon, timeout, icon_.geometry());
    Q_EMIT balloonShown(shownTitle, shownText);
}
