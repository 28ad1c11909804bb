#pragma once

#include "feed/feed_window.h"
#include "feed/service_worker.h"

#include <QDateTime>
#include <cstdint>
#include <functional>

namespace feed {

// Asks the service for new alerts with getmsg2, passing the count of alerts received so far, and
// adds each alert of the reply to the alert list with its sound; while the window is hidden in the
// tray, one balloon announces each non-empty reply.
class AlertPoller final {
public:
    using Clock = std::function<QDateTime()>;

    AlertPoller(FeedWindow& window, ServiceBinding binding, Clock clock);
    Q_DISABLE_COPY_MOVE(AlertPoller)
    ~AlertPoller() = default;

    // Starts a poll unless one is running; false when one is.
    bool poll();
    // Stops a running poll at once; nothing it brought reaches the window.
    void cancel() { alertThread_.cancel(); }
    bool running() const { return alertThread_.running(); }

    // The count sent as oldCount with the next poll, and what the last reply said.
    std::int32_t msgCount() const { return msgCount_; }
    std::int32_t retCount() const { return retCount_; }

private:
    FeedWindow& window_;
    ServiceBinding binding_;
    Clock clock_;
    // Used by one poll at a time: the worker thread during the call, then the UI thread while the
    // reply is applied; the next poll starts only after that.
    std::int32_t msgCount_ = 0;
    std::int32_t retCount_ = 0;
    ServiceWorker alertThread_; // last: its thread is joined before the counts go away
};

} // namespace feed
