/*
 * Keeps recent successful pairs in a hash map for lookup and a list ordered by success time for
 * eviction. Each map entry holds its list iterator, so one mutex guards both as they change
 * together.
 */
#include "site/known_addresses.h"

namespace site {

KnownAddresses::KnownAddresses(KnownAddressLimits limits)
    : limits_(limits)
{}

bool KnownAddresses::contains(const std::string& pair, Instant now)
{
    const std::lock_guard lock(mutex_);
    const auto found = pairs_.find(pair);
    if (found == pairs_.end())
        return false;
    // A success dated after `now` (a clock set back) still counts.
    if (now - found->second.at < limits_.remembered)
        return true;
    byAge_.erase(found->second.age);
    pairs_.erase(found);
    return false;
}

void KnownAddresses::remember(const std::string& pair, Instant now)
{
    // A limit of zero remembers nothing.
    if (limits_.pairs == 0)
        return;
    const std::lock_guard lock(mutex_);
    if (const auto found = pairs_.find(pair); found != pairs_.end()) {
        found->second.at = now;
        byAge_.splice(byAge_.end(), byAge_, found->second.age);
        return;
    }
    // At the limit the oldest success goes first: with pairs = 2, remembering A, B, then C forgets
    // A.
    if (pairs_.size() >= limits_.pairs) {
        pairs_.erase(byAge_.front());
        byAge_.pop_front();
    }
    byAge_.push_back(pair);
    pairs_.emplace(pair, Success{now, std::prev(byAge_.end())});
}

} // namespace site
