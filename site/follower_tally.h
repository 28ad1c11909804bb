#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace site {

// How many distinct client addresses polled lately. Each poll notes its address; the tally keeps
// one entry per address with its last poll, and forgets those older than the window. Past
// `capacity` addresses a new one is not noted until old ones are forgotten, so that a flood of
// addresses cannot grow it without bound. Thread-safe.
class FollowerTally final {
public:
    using Clock = std::chrono::steady_clock;

    explicit FollowerTally(std::chrono::seconds window = std::chrono::seconds(60),
                           std::size_t capacity = 100'000);

    void notePoll(std::string_view address, Clock::time_point when = Clock::now());
    // The addresses that polled within the window before `when`.
    std::size_t count(Clock::time_point when = Clock::now());

private:
    void forgetOld(Clock::time_point when);

    const std::chrono::seconds window_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::unordered_map<std::string, Clock::time_point> lastPoll_;
    Clock::time_point lastSweep_{};
};

} // namespace site
