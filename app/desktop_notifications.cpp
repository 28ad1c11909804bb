/*
 * Sends tray messages over D-Bus as Notify calls to the freedesktop notification service and
 * tracks the id the server gave the last one. show sends at once or, while a call is unanswered,
 * parks the message in waiting_, overwriting any older parked one; sent records the answer and
 * then sends what is parked. notificationClosed clears the id when the server reports our
 * notification gone, so the next message opens a fresh one.
 */
#include "app/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

#include <cstdio>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Names from the freedesktop icon naming rules, which every icon theme provides.
QString iconName(QSystemTrayIcon::MessageIcon icon)
{
    switch (icon) {
    case QSystemTrayIcon::Information:
        return QStringLiteral("dialog-information");
    case QSystemTrayIcon::Warning:
        return QStringLiteral("dialog-warning");
    case QSystemTrayIcon::Critical:
        return QStringLiteral("dialog-error");
    default:
        return {};
    }
}
} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
{
    // A notification that expired or that the user closed is not replaced: the next one is new.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(uint, uint)));
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::show(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                                std::chrono::milliseconds timeout)
{
    Message message{title, text, icon, timeout};
    if (awaitingId_) {
        waiting_ = std::move(message);
        return;
    }
    send(message);
}

void DesktopNotifications::send(const Message& message)
{
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    // The hint names the desktop entry set in main as the one the notification belongs to.
    if (const auto desktopFile = QGuiApplication::desktopFileName(); !desktopFile.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), desktopFile);
    // Notify's arguments in the specification's order: application name, id to replace (0 for a
    // new notification), icon name, summary, body, no actions, hints and the expiry in
    // milliseconds.
    call << QGuiApplication::applicationDisplayName() << shownId_ << iconName(message.icon) << message.title
         << message.text << QStringList() << hints << static_cast<int>(message.timeout.count());
    // Set before the call goes out, so any show from now until sent runs is parked instead of
    // being sent with a stale id.
    awaitingId_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DesktopNotifications::sent);
}

void DesktopNotifications::sent(QDBusPendingCallWatcher* call)
{
    call->deleteLater();
    awaitingId_ = false;
    const QDBusPendingReply<uint> reply = *call;
    if (reply.isError()) {
        // After a failure no id is known, so the next message asks for a new notification.
        shownId_ = 0;
        if (!failing_)
            std::fprintf(stderr, "kestrava: no desktop notification: %s\n",
                         qPrintable(reply.error().message()));
        failing_ = true;
    } else {
        shownId_ = reply.value();
        failing_ = false;
    }
    if (waiting_) {
        const auto next = std::move(*waiting_);
        waiting_.reset();
        send(next);
    }
}

void DesktopNotifications::notificationClosed(uint id, uint /*reason*/)
{
    if (id == shownId_)
        shownId_ = 0;
}
