/*
 * Decides the tray kind from the platform name alone, and under xcb by asking the session bus.
 */
#include "app/status_notifier_tray.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>

bool trayIsStatusNotifierItem()
{
    if (QGuiApplication::platformName() != u"xcb")
        return true;
    const auto bus = QDBusConnection::sessionBus();
    // A bus that is not connected, or has no interface, counts as XEmbed.
    return bus.isConnected() && bus.interface() != nullptr &&
           bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}
