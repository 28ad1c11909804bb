#pragma once

#include "feed/feed_window.h"
#include "feed/service_worker.h"

namespace feed {

// Probes the service with testLink on every tick until a probe succeeds, and shows the state in
// the status bar's connection panel. "已连接" is final for the run.
class ConnectionMonitor final {
public:
    static QString connectedText() { return QStringLiteral("已连接"); }
    static QString probingText() { return QStringLiteral("正在连接服务器......"); }
    static QString failedText() { return QStringLiteral("无法连接到服务器,请检查网络"); }

    ConnectionMonitor(FeedWindow& window, ServiceBinding binding);
    Q_DISABLE_COPY_MOVE(ConnectionMonitor)
    ~ConnectionMonitor() = default;

    // One tick: nothing once connected; otherwise the probing text, and a probe unless one runs.
    void tick();
    bool running() const { return linkThread_.running(); }

private:
    FeedWindow& window_;
    ServiceBinding binding_;
    ServiceWorker linkThread_;
};

} // namespace feed
