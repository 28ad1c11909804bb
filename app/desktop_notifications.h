#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <chrono>
#include <optional>

class QDBusPendingCallWatcher;

// Balloons as desktop notifications (org.freedesktop.Notifications), for a StatusNotifierItem tray.
// At most one of ours is on the screen: a new one is sent with the id of the one shown, so the
// notification server replaces it in place instead of stacking a second bubble. Sending never
// blocks: while the server has not yet said which id it gave the last one, only the newest message
// waits, and it goes out with that id once it is known.
class DesktopNotifications final : public QObject {
    Q_OBJECT

public:
    explicit DesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(DesktopNotifications)
    ~DesktopNotifications() override;

    void show(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
              std::chrono::milliseconds timeout);

private Q_SLOTS:
    void notificationClosed(uint id, uint reason);

private:
    struct Message {
        QString title;
        QString text;
        QSystemTrayIcon::MessageIcon icon;
        std::chrono::milliseconds timeout;
    };

    void send(const Message& message);
    void sent(QDBusPendingCallWatcher* call);

    QDBusConnection bus_;
    uint shownId_ = 0;        // the server's id of the notification shown; 0 when none is
    bool awaitingId_ = false; // a Notify call has not been answered yet
    std::optional<Message> waiting_;
    bool failing_ = false; // the last call failed; said once on standard error until one succeeds
};
