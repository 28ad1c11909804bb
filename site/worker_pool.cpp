/*
 * Runs posted tasks on a fixed set of threads that share one mutex-guarded queue; post wakes one
 * worker, and each worker takes tasks from the front.
 */
#include "site/worker_pool.h"

namespace site {

WorkerPool::WorkerPool(int threads)
{
    threads_.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    posted_.notify_all();
    // Clearing the jthreads joins them, and a worker leaves only once the queue is empty, so tasks
    // already posted still run.
    threads_.clear();
}

void WorkerPool::post(std::function<void()> task)
{
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    posted_.notify_one();
}

void WorkerPool::work()
{
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // The task runs outside the lock, so posting and other workers are not blocked while it
        // runs.
        task();
    }
}

} // namespace site
