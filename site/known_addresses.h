#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace site {

// How long and how many successful logins are remembered.
struct KnownAddressLimits {
    std::chrono::milliseconds remembered{std::chrono::days(30)};
    std::size_t pairs = 1024; // the least recently successful is forgotten beyond these
};

// The (user name, client address) pairs that logged in successfully lately, each by a key the
// caller derives from the pair. Only a right password adds a pair, so a stranger cannot fill the
// memory; it is bounded all the same. Thread-safe.
class KnownAddresses final {
public:
    using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

    explicit KnownAddresses(KnownAddressLimits limits = {});

    // Whether `pair` logged in successfully within `remembered` before `now`. A pair whose success
    // is older is forgotten.
    bool contains(const std::string& pair, Instant now);
    // Records a successful login of `pair` at `now`.
    void remember(const std::string& pair, Instant now);

private:
    using Ages = std::list<std::string>; // pairs, least recently successful first

    struct Success {
        Instant at;
        Ages::iterator age;
    };

    const KnownAddressLimits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Success> pairs_;
    Ages byAge_;
};

} // namespace site
