#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace site {

// When a key with failed attempts gets another attempt.
struct AttemptLimits {
    int freeFailures = 5; // failures that are let through one after another
    std::chrono::milliseconds spacing{std::chrono::minutes(1)}; // after them, one attempt per spacing
    // Keys remembered at once; a key without an attempt for `quiet` is the first forgotten when a
    // new key needs room.
    std::size_t trackedKeys = 4096;
    std::chrono::milliseconds quiet{std::chrono::hours(1)};
};

// Spaces out the attempts of keys (client addresses, user names) that keep failing: after
// `freeFailures` failures a key is locked, and gets one attempt per `spacing` until its failures
// are forgotten. Keys are kept as SHA-256 digests, so each costs the same whatever its text.
//
// At most `trackedKeys` keys are remembered. A new key takes the place of a key quiet for `quiet`,
// else of the least recently used unlocked key. A locked key that is still tried is never dropped:
// otherwise a flood of failures under fresh keys would lift the lock on the key under attack. When
// every key is locked and recent, the new key is not tracked; an attempt under it is still held
// to its other keys. Thread-safe.
class AttemptLimiter final {
public:
    using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

    // Whether an attempt may run now, and when it may otherwise.
    struct Admission {
        bool admitted = true;
        Instant next; // the earliest instant an attempt under all the keys may run; `now` if admitted
        explicit operator bool() const { return admitted; }
    };

    explicit AttemptLimiter(AttemptLimits limits = {});

    // The key `text` stands for under `kind` ("address", "user", ...).
    static std::string key(std::string_view kind, std::string_view text);
    // Whether a key with `failures` and its last attempt at `lastAttempt` may try at `now`.
    static bool mayTry(int failures, Instant lastAttempt, Instant now, const AttemptLimits& limits);

    // Whether an attempt under every one of `keys` may run at `now`. When it may, `now` becomes the
    // last attempt of each key that is tracked; when it may not, nothing changes.
    Admission admit(const std::vector<std::string>& keys, Instant now);
    // Counts a failed attempt for each of `keys`.
    void failed(const std::vector<std::string>& keys, Instant now);
    // Forgets the failures of `keys`.
    void succeeded(const std::vector<std::string>& keys);

    std::size_t trackedKeys() const;

private:
    using Ages = std::list<std::string>; // keys, least recently used first

    struct Entry {
        int failures = 0;
        Instant lastAttempt;
        Ages::iterator age; // position in `unlocked_` or `locked_`
    };

    bool locked(const Entry& entry) const { return entry.failures >= limits_.freeFailures; }
    bool mayTry(const Entry& entry, Instant now) const
    {
        return mayTry(entry.failures, entry.lastAttempt, now, limits_);
    }
    Ages& agesOf(const Entry& entry) { return locked(entry) ? locked_ : unlocked_; }
    void touch(Entry& entry, Instant now);
    // Whether a new key may be added, after forgetting one to make room if needed.
    bool makeRoom(Instant now);
    void forget(Ages& ages);

    const AttemptLimits limits_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    Ages unlocked_; // keys with free failures left
    Ages locked_;   // keys that used their free failures
};

} // namespace site
