#include "feed/service_worker.h"

namespace feed {

ServiceWorker::~ServiceWorker()
{
    cancel();
    if (thread_.joinable())
        thread_.join();
}

bool ServiceWorker::start(Call call)
{
    if (running_)
        return false;
    // The previous run has handed over its result already; its thread is at its end.
    if (thread_.joinable())
        thread_.join();
    running_ = true;
    current_ = service::makeCancelFlag();
    thread_ = std::thread([this, run = current_, call = std::move(call)] {
        Apply apply;
        try {
            apply = call(run);
        } catch (...) {
            apply = nullptr; // every failure ends the run quietly
        }
        if (service::isCancelled(run))
            return;
        {
            std::lock_guard lock(handoverMutex_);
            handover_ = {run, std::move(apply)};
        }
        // This object outlives the thread (the destructor joins it).
        QMetaObject::invokeMethod(this, &ServiceWorker::deliver, Qt::QueuedConnection);
    });
    return true;
}

void ServiceWorker::deliver()
{
    Handover handover;
    {
        std::lock_guard lock(handoverMutex_);
        handover = std::move(handover_);
        handover_ = {};
    }
    // A cancelled run's result is dropped; after cancel() another run may have started, whose
    // slot this is not.
    if (!handover.run || service::isCancelled(handover.run) || handover.run != current_)
        return;
    try {
        if (handover.apply)
            handover.apply();
    } catch (...) {
    }
    running_ = false;
    current_.reset();
}

void ServiceWorker::cancel()
{
    if (current_)
        *current_ = true;
    current_.reset();
    running_ = false;
}

} // namespace feed
