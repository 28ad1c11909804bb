#pragma once

#include "service/cancel_flag.h"

#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace feed {

// Set by the owner to stop a worker at once: its transfer aborts and nothing it brought is applied.
using service::CancelFlag;

// The frame of the feed workers: each run makes one service call on the worker's own thread, has
// what the call brought applied on the thread this object lives on (the UI thread), and then
// empties the worker's slot. At most one run is under way; every failure is caught inside the run.
//
// The thread is started by the first run and serves every later run of this worker until the
// worker goes away, so a run costs no thread start. A run that brings nothing to apply empties the
// slot on the worker's thread and does not wake the UI thread at all.
class ServiceWorker final : public QObject {
    Q_OBJECT

public:
    // Applied on the UI thread with what the call brought.
    using Apply = std::function<void()>;
    // Runs on the worker thread. It works on copies it took along, never on state the UI thread
    // uses, and hands its results over in the step it returns; a throw skips the apply, and so does
    // an empty step (the run changes nothing on the UI thread).
    using Call = std::function<Apply(const CancelFlag& cancelled)>;

    ServiceWorker();
    // Stops the run under way, if any, and joins the thread: the run's transfer aborts at once.
    ~ServiceWorker() override;
    Q_DISABLE_COPY_MOVE(ServiceWorker)

    // The slot: true from start() until the run's apply step has been done (or the run failed, or
    // brought nothing to apply).
    bool running() const;

    // Starts a run unless one is under way; false when one is. A run cancelled a moment ago may
    // still be ending on the thread; the new run then starts as soon as it has.
    bool start(Call call);

    // Stops the run under way at once and empties the slot; nothing of that run is applied.
    void cancel();

Q_SIGNALS:
    // Emitted on the worker's thread when a run has handed a step over; queued to deliver().
    void handedOver();

private:
    // The thread's loop: waits for a run, makes its call, hands over what it brought.
    void serve();
    // On the thread, after a call: queues the apply step for the UI thread, or empties the slot
    // when there is nothing to apply; drops the outcome of a cancelled run.
    void finish(const CancelFlag& run, Apply apply);
    // Runs on the UI thread, queued there by the worker's thread: applies what the run handed over.
    void deliver();

    // What a finished run hands to the UI thread.
    struct Handover {
        CancelFlag run;
        Apply apply;
    };

    // Guards everything below but the thread itself, which only the UI thread touches. The run's
    // results reach the UI thread through it, however the notification travels.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    CancelFlag current_; // the slot: the cancel flag of the run under way, if any
    Call next_;          // the call of the run started last, until the thread takes it
    CancelFlag nextRun_; // its cancel flag
    Handover handover_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace feed
