#pragma once

#include "service/cancel_flag.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace feed {

// Set by the owner to stop a worker at once: its transfer aborts and nothing it brought is applied.
using service::CancelFlag;

// The frame of the feed workers: each run makes one service call on a thread of its own, has what
// the call brought applied on the receiver's (UI) thread, and then empties the worker's slot. At
// most one run of a worker is under way; every failure is caught inside the run.
class ServiceWorker final {
public:
    // Applied on the receiver's thread with what the call brought.
    using Apply = std::function<void()>;
    // Runs on the worker thread. Returns the step to apply, or throws; a throw skips the apply.
    using Call = std::function<Apply(const CancelFlag& cancelled)>;

    // `receiver` lives on the UI thread and outlives this worker.
    explicit ServiceWorker(QObject& receiver);
    ~ServiceWorker();
    Q_DISABLE_COPY_MOVE(ServiceWorker)

    // The slot: true from start() until the run's apply step has been done (or the run failed).
    bool running() const { return running_; }

    // Starts a run unless one is under way; false when one is.
    bool start(Call call);

    // Stops the run under way at once and empties the slot; nothing of that run is applied.
    void cancel();

private:
    struct Run {
        CancelFlag cancelled = std::make_shared<std::atomic<bool>>(false);
    };

    QObject& receiver_;
    std::shared_ptr<Run> run_;
    std::thread thread_;
    bool running_ = false;
};

} // namespace feed
