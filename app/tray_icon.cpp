#include "app/tray_icon.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QWidget>

#include <algorithm>

namespace {
constexpr int kTitleLimit = 63;
constexpr int kTextLimit = 255;
} // namespace

TrayIcon::TrayIcon(QWidget& window, QMenu& menu, const QIcon& icon, std::function<bool()> trayAvailable,
                   QObject* parent)
    : QObject(parent)
    , window_(window)
    , menu_(menu)
    , icon_(icon)
    , trayAvailable_(std::move(trayAvailable))
{
    icon_.setObjectName(QStringLiteral("TrayIcon1"));
    icon_.setToolTip(QStringLiteral("Kestrava"));
    icon_.setContextMenu(&menu_);
    connect(&menu_, &QMenu::aboutToShow, this, [this] { menuOpen_ = true; });
    connect(&menu_, &QMenu::aboutToHide, this, [this] { menuOpen_ = false; });
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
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
        if (!window_.isMinimized())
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
        window_.raise();
        window_.activateWindow();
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
    // A StatusNotifierItem tray shows messages as desktop notifications through Qt. On an XEmbed
    // tray the one balloon window of our own is refilled instead of Qt building one per message.
    if (embeddedInXEmbedTray())
        balloon_.showMessage(shownTitle, shownText, icon, timeout, icon_.geometry());
    else
        icon_.showMessage(shownTitle, shownText, icon, static_cast<int>(timeout.count()));
    Q_EMIT balloonShown(shownTitle, shownText);
}

bool TrayIcon::embeddedInXEmbedTray()
{
    // Qt embeds the icon into an XEmbed tray as a top-level window of its own class; on a
    // StatusNotifierItem tray no such window exists.
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* window) {
        return qstrcmp(window->metaObject()->className(), "QSystemTrayIconSys") == 0;
    });
}
