#include "site/attempt_limiter.h"

#include <QCryptographicHash>

namespace site {

AttemptLimiter::AttemptLimiter(AttemptLimits limits)
    : limits_(limits)
{}

std::string AttemptLimiter::key(std::string_view kind, std::string_view text)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(kind.data(), static_cast<qsizetype>(kind.size())));
    hash.addData(QByteArrayView("\n", 1));
    hash.addData(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return hash.result().toStdString();
}

bool AttemptLimiter::mayTry(const Entry& entry, Instant now) const
{
    if (entry.failures < limits_.freeFailures)
        return true;
    const auto waited = now - entry.lastAttempt;
    // A clock set back lets one attempt through rather than locking the key until it catches up.
    return waited < std::chrono::milliseconds::zero() || waited >= limits_.spacing;
}

void AttemptLimiter::touch(Entry& entry) { byAge_.splice(byAge_.end(), byAge_, entry.age); }

bool AttemptLimiter::admit(const std::vector<std::string>& keys, Instant now)
{
    const std::lock_guard lock(mutex_);
    for (const std::string& key : keys) {
        const auto found = entries_.find(key);
        if (found != entries_.end() && !mayTry(found->second, now))
            return false;
    }
    for (const std::string& key : keys) {
        if (const auto found = entries_.find(key); found != entries_.end()) {
            found->second.lastAttempt = now;
            touch(found->second);
        }
    }
    return true;
}

void AttemptLimiter::failed(const std::vector<std::string>& keys, Instant now)
{
    const std::lock_guard lock(mutex_);
    for (const std::string& key : keys) {
        auto found = entries_.find(key);
        if (found == entries_.end()) {
            byAge_.push_back(key);
            found = entries_.emplace(key, Entry{0, now, std::prev(byAge_.end())}).first;
        }
        ++found->second.failures;
        found->second.lastAttempt = now;
        touch(found->second);
    }
    while (entries_.size() > limits_.trackedKeys) {
        entries_.erase(byAge_.front());
        byAge_.pop_front();
    }
}

void AttemptLimiter::succeeded(const std::vector<std::string>& keys)
{
    const std::lock_guard lock(mutex_);
    for (const std::string& key : keys) {
        if (const auto found = entries_.find(key); found != entries_.end()) {
            byAge_.erase(found->second.age);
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
