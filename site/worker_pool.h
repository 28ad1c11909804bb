#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace site {

// A fixed number of threads that run posted tasks in order of arrival. The destructor runs the
// tasks already posted, then joins the threads. Thread-safe.
class WorkerPool final {
public:
    explicit WorkerPool(int threads);
    ~WorkerPool();
    Q_DISABLE_COPY_MOVE(WorkerPool)

    void post(std::function<void()> task);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable posted_; // a task was posted, or the pool stops
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::jthread> threads_; // last: started once the rest is ready, joined first
};

} // namespace site
