#pragma once

#include "feed/feed_window.h"
#include "feed/service_worker.h"

namespace feed {

// Loads the trades of the last 30 trading days with getmsg into the history list on request.
class HistoryLoader final {
public:
    HistoryLoader(FeedWindow& window, ServiceBinding binding);
    Q_DISABLE_COPY_MOVE(HistoryLoader)
    ~HistoryLoader() = default;

    // Empties the list and starts a load, unless one is running (then nothing changes).
    bool reload();
    // Empties the list, also while a load runs; that load adds its rows to the emptied list.
    void clear() { window_.clearHistory(); }
    void cancel() { historyThread_.cancel(); }
    bool running() const { return historyThread_.running(); }

private:
    FeedWindow& window_;
    ServiceBinding binding_;
    ServiceWorker historyThread_;
};

} // namespace feed
