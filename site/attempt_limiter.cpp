/*
 * Counts failures per key and holds back keys that keep failing, all under one mutex. Each tracked
 * key has an Entry in a hash map and a node in one of two recency lists: unlocked_ while it still
 * has free failures, locked_ after that. The Entry's `age` iterator lets touch, failed and
 * succeeded move or drop the node in constant time. Callers pass every key of an attempt to admit
 * first, then to failed or succeeded once the outcome is known; admit changes nothing unless every
 * key may try.
 */
#include "site/attempt_limiter.h"

#include <QCryptographicHash>

#include <algorithm>

namespace site {

AttemptLimiter::AttemptLimiter(AttemptLimits limits)
    : limits_(limits)
{}

std::string AttemptLimiter::key(std::string_view kind, std::string_view text)
{
    // The result is the raw 32-byte digest, not hex. The newline keeps kind "ab" with text "c"
    // apart from kind "a" with text "bc".
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(kind.data(), static_cast<qsizetype>(kind.size())));
    hash.addData(QByteArrayView("\n", 1));
    hash.addData(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return hash.result().toStdString();
}

bool AttemptLimiter::mayTry(int failures, Instant lastAttempt, Instant now, const AttemptLimits& limits)
{
    // With freeFailures 5, failures 0 to 4 always pass, and spacing applies from the fifth failure
    // on.
    if (failures < limits.freeFailures)
        return true;
    const auto waited = now - lastAttempt;
    // A clock set back lets one attempt through rather than locking the key until it catches up.
    return waited < std::chrono::milliseconds::zero() || waited >= limits.spacing;
}

void AttemptLimiter::touch(Entry& entry, Instant now)
{
    entry.lastAttempt = now;
    Ages& ages = agesOf(entry);
    // splice moves the node to the back of its own list, marking it most recent; `entry.age` stays
    // valid because list nodes never move in memory.
    ages.splice(ages.end(), ages, entry.age);
}

AttemptLimiter::Admission AttemptLimiter::admit(const std::vector<std::string>& keys, Instant now)
{
    const std::lock_guard lock(mutex_);
    // `next` starts at `now` and only grows as locked keys are found.
    Admission admission{true, now};
    for (const std::string& key : keys) {
        const auto found = entries_.find(key);
        if (found != entries_.end() && !mayTry(found->second, now)) {
            admission.admitted = false;
            // With spacing 1 minute, a key last tried at 10:00:00 and asked at 10:00:20 puts
            // `next` at 10:01:00; with several locked keys, the latest such instant is kept.
            admission.next = std::max(admission.next, found->second.lastAttempt + limits_.spacing);
        }
    }
    // A refusal touches nothing, so waiting out the spacing is enough to get through.
    if (!admission)
        return admission;
    for (const std::string& key : keys) {
        if (const auto found = entries_.find(key); found != entries_.end())
            touch(found->second, now);
    }
    return admission;
}

void AttemptLimiter::forget(Ages& ages)
{
    // The front of a list is its least recently used key.
    entries_.erase(ages.front());
    ages.pop_front();
}

bool AttemptLimiter::makeRoom(Instant now)
{
    if (entries_.size() < limits_.trackedKeys)
        return true;
    // A quiet key is looked for in locked_ first, then in unlocked_; only the front of each is
    // checked, as it is the oldest.
    for (Ages* ages : {&locked_, &unlocked_}) {
        if (!ages->empty() && now - entries_.at(ages->front()).lastAttempt >= limits_.quiet) {
            forget(*ages);
            return true;
        }
    }
    // A recent unlocked key may be dropped, but a recent locked one is kept.
    if (unlocked_.empty())
        return false;
    forget(unlocked_);
    return true;
}

void AttemptLimiter::failed(const std::vector<std::string>& keys, Instant now)
{
    const std::lock_guard lock(mutex_);
    for (const std::string& key : keys) {
        auto found = entries_.find(key);
        if (found == entries_.end()) {
            if (!makeRoom(now))
                continue;
            // A new entry starts at 0 failures, so it joins unlocked_ unless freeFailures is 0; in
            // that case it starts in locked_ and the splice below is skipped.
            found = entries_.emplace(key, Entry{0, now, {}}).first;
            Ages& ages = agesOf(found->second);
            found->second.age = ages.insert(ages.end(), key);
        }
        Entry& entry = found->second;
        const bool wasLocked = locked(entry);
        ++entry.failures;
        // Only the failure that crosses freeFailures moves the node, from unlocked_ to the back of
        // locked_.
        if (!wasLocked && locked(entry))
            locked_.splice(locked_.end(), unlocked_, entry.age);
        touch(entry, now);
    }
}

void AttemptLimiter::succeeded(const std::vector<std::string>& keys)
{
    const std::lock_guard lock(mutex_);
    for (const std::string& key : keys) {
        if (const auto found = entries_.find(key); found != entries_.end()) {
            // The list node is erased first, while `found` still points at the entry that holds
            // its iterator.
            agesOf(found->second).erase(found->second.age);
            entries_.erase(found);
        }
    }
}

std::size_t AttemptLimiter::trackedKeys() const
{
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace site
