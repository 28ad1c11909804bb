#include "feed/service_worker.h"

namespace feed {

ServiceWorker::ServiceWorker(QObject& receiver)
    : receiver_(receiver)
{}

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
    // The previous run has posted its last step already; its thread is at its end.
    if (thread_.joinable())
        thread_.join();
    running_ = true;
    auto run = std::make_shared<Run>();
    run_ = run;
    thread_ = std::thread([this, run, call = std::move(call)] {
        Apply apply;
        try {
            apply = call(run->cancelled);
        } catch (...) {
            apply = nullptr; // every failure ends the run quietly
        }
        if (*run->cancelled)
            return;
        // The receiver outlives this thread (the destructor joins it), so posting to it is safe.
        // A cancelled run's step is dropped; after cancel() `this` may have started another run,
        // so the slot is emptied only for the run that is still the current one.
        QMetaObject::invokeMethod(
            &receiver_,
            [this, run, apply = std::move(apply)] {
                if (*run->cancelled)
                    return;
                try {
                    if (apply)
                        apply();
                } catch (...) {
                }
                if (run_ == run)
                    running_ = false;
            },
            Qt::QueuedConnection);
    });
    return true;
}

void ServiceWorker::cancel()
{
    if (run_)
        *run_->cancelled = true;
    run_.reset();
    running_ = false;
}

} // namespace feed
