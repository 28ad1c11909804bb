#pragma once

#include "service/cancel_flag.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace feed {

// Set by the owner to stop a worker at once: its transfer aborts and nothing it brought is applied.
using service::CancelFlag;

// The frame of the feed workers: each run makes one service call on a thread of its own, has what
// the call brought applied on the thread this object lives on (the UI thread), and then empties
// the worker's slot. At most one run is under way; every failure is caught inside the run.
class ServiceWorker final : public QObject {
    Q_OBJECT

public:
    // Applied on the UI thread with what the call brought.
    using Apply = std::function<void()>;
    // Runs on the worker thread. It works on copies it took along, never on state the UI thread
    // uses, and hands its results over in the step it returns; a throw skips the apply.
    using Call = std::function<Apply(const CancelFlag& cancelled)>;

    ServiceWorker() = default;
    ~ServiceWorker() override;
    Q_DISABLE_COPY_MOVE(ServiceWorker)

    // The slot: true from start() until the run's apply step has been done (or the run failed).
    bool running() const { return running_; }

    // Starts a run unless one is under way; false when one is.
    bool start(Call call);

    // Stops the run under way at once and empties the slot; nothing of that run is applied.
    void cancel();

private:
    // Runs on the UI thread, queued there by the run's thread: applies what the run handed over.
    void deliver();

    // What a finished run hands to the UI thread. The handover goes through this mutex, so the
    // run's results are visible to the UI thread however the notification travels.
    struct Handover {
        CancelFlag run;
        Apply apply;
    };

    std::mutex handoverMutex_;
    Handover handover_;
    CancelFlag current_; // the cancel flag of the run under way, if any
    std::thread thread_;
    bool running_ = false;
};

} // namespace feed
