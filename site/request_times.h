#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace site {

// When each request in progress started, keyed by the address of its request object, which the
// HTTP layer keeps in place from reading the request to logging its answer. Thread-safe.
class RequestTimes final {
public:
    using Clock = std::chrono::steady_clock;

    void started(const void* request)
    {
        const std::lock_guard lock(mutex_);
        started_.insert_or_assign(request, Clock::now());
    }
    // How long ago `request` started, or nothing when its start was not seen; forgets it.
    std::optional<std::chrono::microseconds> finished(const void* request)
    {
        const std::lock_guard lock(mutex_);
        const auto found = started_.find(request);
        if (found == started_.end())
            return std::nullopt;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - found->second);
        started_.erase(found);
        return elapsed;
    }

private:
    std::mutex mutex_;
    // Request objects live on the serving threads' stacks, so their addresses recur and the map
    // stays as small as the number of threads.
    std::unordered_map<const void*, Clock::time_point> started_;
};

} // namespace site
