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
    std::size_t trackedKeys = 4096; // keys remembered; the least recently used is dropped
};

// Spaces out the attempts of keys (client addresses, user names) that keep failing: after
// `freeFailures` failures a key gets one attempt per `spacing`, until an attempt succeeds. Keys are
// kept as SHA-256 digests, so each costs the same whatever its text. Thread-safe.
class AttemptLimiter final {
public:
    using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

    explicit AttemptLimiter(AttemptLimits limits = {});

    // The key `text` stands for under `kind` ("address", "user", ...).
    static std::string key(std::string_view kind, std::string_view text);

    // Whether an attempt under every one of `keys` may run at `now`. When it may, `now` becomes the
    // last attempt of each key that is tracked.
    bool admit(const std::vector<std::string>& keys, Instant now);
    // Counts a failed attempt for each of `keys`.
    void failed(const std::vector<std::string>& keys, Instant now);
    // Forgets the failures of `keys`.
    void succeeded(const std::vector<std::string>& keys);

    std::size_t trackedKeys() const;

private:
    struct Entry {
        int failures = 0;
        Instant lastAttempt;
        std::list<std::string>::iterator age; // position in `byAge_`
    };

    bool mayTry(const Entry& entry, Instant now) const;
    void touch(Entry& entry);

    const AttemptLimits limits_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> byAge_; // least recently used first
};

} // namespace site
