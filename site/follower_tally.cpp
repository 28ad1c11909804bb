#include "site/follower_tally.h"

namespace site {

FollowerTally::FollowerTally(std::chrono::seconds window, std::size_t capacity)
    : window_(window)
    , capacity_(capacity)
{}

void FollowerTally::notePoll(std::string_view address, Clock::time_point when)
{
    const std::lock_guard lock(mutex_);
    // A sweep costs a pass over every address: it runs once a window, and once a second at most
    // while the tally is full.
    const auto sinceSweep = when - lastSweep_;
    if (sinceSweep >= window_ || (lastPoll_.size() >= capacity_ && sinceSweep >= std::chrono::seconds(1)))
        forgetOld(when);
    if (const auto known = lastPoll_.find(std::string(address)); known != lastPoll_.end())
        known->second = when;
    else if (lastPoll_.size() < capacity_)
        lastPoll_.emplace(address, when);
}

std::size_t FollowerTally::count(Clock::time_point when)
{
    const std::lock_guard lock(mutex_);
    forgetOld(when);
    return lastPoll_.size();
}

void FollowerTally::forgetOld(Clock::time_point when)
{
    lastSweep_ = when;
    std::erase_if(lastPoll_, [&](const auto& entry) { return when - entry.second > window_; });
}

} // namespace site
