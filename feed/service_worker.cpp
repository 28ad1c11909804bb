#include "feed/service_worker.h"

namespace feed {

ServiceWorker::ServiceWorker()
{
    // A connection made here, on the UI thread, carries every hand-over: the worker's thread only
    // emits, and nothing it allocates for the call is read on the UI thread.
    connect(this, &ServiceWorker::handedOver, this, &ServiceWorker::deliver, Qt::QueuedConnection);
}

ServiceWorker::~ServiceWorker()
{
    {
        std::lock_guard lock(mutex_);
        if (current_)
            *current_ = true;
        current_.reset();
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

bool ServiceWorker::running() const
{
    std::lock_guard lock(mutex_);
    return current_ != nullptr;
}

bool ServiceWorker::start(Call call)
{
    {
        std::lock_guard lock(mutex_);
        if (current_)
            return false;
        current_ = service::makeCancelFlag();
        // A run started before and cancelled since, which the thread has not taken yet, is replaced.
        next_ = std::move(call);
        nextRun_ = current_;
    }
    if (!thread_.joinable())
        thread_ = std::thread([this] { serve(); });
    else
        wake_.notify_one();
    return true;
}

void ServiceWorker::serve()
{
    for (;;) {
        Call call;
        CancelFlag run;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || next_ != nullptr; });
            if (stopping_)
                return;
            call = std::move(next_);
            next_ = nullptr;
            run = std::move(nextRun_);
        }
        Apply apply;
        try {
            apply = call(run);
        } catch (...) {
            apply = nullptr; // every failure ends the run quietly
        }
        call = nullptr; // what the call took along goes here, not with the next run
        finish(run, std::move(apply));
    }
}

void ServiceWorker::finish(const CancelFlag& run, Apply apply)
{
    {
        std::lock_guard lock(mutex_);
        // A cancelled run's slot has been emptied already, and another run may hold it by now.
        if (service::isCancelled(run) || run != current_)
            return;
        if (!apply) {
            current_.reset();
            return;
        }
        handover_ = {run, std::move(apply)};
    }
    // This object outlives the thread (the destructor joins it), and a queued call to it that has
    // not run when it goes away is dropped with it.
    Q_EMIT handedOver();
}

void ServiceWorker::deliver()
{
    Handover handover;
    {
        std::lock_guard lock(mutex_);
        handover = std::move(handover_);
        handover_ = {};
        // A cancelled run's result is dropped; after cancel() another run may have started, whose
        // slot this is not.
        if (!handover.run || service::isCancelled(handover.run) || handover.run != current_)
            return;
    }
    try {
        handover.apply();
    } catch (...) {
    }
    std::lock_guard lock(mutex_);
    if (current_ == handover.run)
        current_.reset();
}

void ServiceWorker::cancel()
{
    std::lock_guard lock(mutex_);
    if (current_)
        *current_ = true;
    current_.reset();
}

} // namespace feed
