#pragma once

#include "feed/feed_window.h"
#include "feed/service_worker.h"

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <optional>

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
    // What a poll hands to the UI thread.
    struct Outcome {
        std::optional<QString> alerts; // the reply's alert lines; none when the call failed
        // What the reply carried, also when the call failed afterwards; else the count the poll
        // took along.
        std::int32_t retCount = 0;
    };

    // Runs on the worker thread; it sees only its arguments.
    static Outcome fetch(const ServiceBinding& binding, const CancelFlag& cancelled, std::int32_t oldCount,
                         std::int32_t retCount);
    // True when applying `outcome` to a poll that took `oldCount` and `retCount` along would change
    // nothing: no rows, no balloon, the same counts.
    static bool changesNothing(const Outcome& outcome, std::int32_t oldCount, std::int32_t retCount);
    // Runs on the UI thread with what fetch() brought.
    void apply(const Outcome& outcome);

    FeedWindow& window_;
    ServiceBinding binding_;
    Clock clock_;
    // Both are used on the UI thread only: a poll takes copies along and hands the new count back.
    std::int32_t msgCount_ = 0;
    std::int32_t retCount_ = 0;
    ServiceWorker alertThread_; // last: stopped and joined before what its apply step uses goes away
};

} // namespace feed
