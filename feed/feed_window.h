#pragma once

#include <QByteArray>
#include <QString>

namespace feed {

// What the feed workers change in the main window. Every member is used on the UI thread only.
class FeedWindow {
public:
    FeedWindow() = default;
    virtual ~FeedWindow() = default;
    FeedWindow(const FeedWindow&) = delete;
    FeedWindow& operator=(const FeedWindow&) = delete;

    // One row and one alert sound per line of `reply`, then repaint and scroll to the last row.
    virtual void appendAlerts(const QString& reply) = 0;
    virtual void appendHistory(const QString& reply) = 0;
    virtual void clearHistory() = 0;
    // True while the main window is hidden in the tray.
    virtual bool hiddenInTray() const = 0;
    // An information balloon over the tray icon, shown for 10 seconds.
    virtual void showBalloon(const QString& title, const QString& text) = 0;
    // The status bar panel that shows the connection state.
    virtual QString connectionText() const = 0;
    virtual void setConnectionText(const QString& text) = 0;
};

// Where a worker's service proxy binds: the description location, the service and the port.
struct ServiceBinding {
    QString descriptionUrl;
    QString serviceName;
    QString portName;
    QByteArray siteAuthority; // PEM text of the site's own certificate authority, if it has one
};

} // namespace feed
