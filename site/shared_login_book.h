#pragma once

#include "site/attempt_limiter.h"
#include "site/known_addresses.h"

#include <string>
#include <vector>

namespace site {

// The failed-login counts and the remembered successful logins, kept where every instance of the
// site sees them (the shared database), with the rules of AttemptLimiter and KnownAddresses: N
// instances give a guesser no more tries than one. Each call is atomic across instances.
class SharedLoginBook {
public:
    using Instant = AttemptLimiter::Instant;

    virtual ~SharedLoginBook() = default;

    virtual AttemptLimiter::Admission admit(const std::vector<std::string>& keys, Instant now,
                                            const AttemptLimits& limits) = 0;
    virtual void failed(const std::vector<std::string>& keys, Instant now) = 0;
    virtual void succeeded(const std::vector<std::string>& keys) = 0;
    virtual bool known(const std::string& pair, Instant now, const KnownAddressLimits& limits) = 0;
    virtual void remember(const std::string& pair, Instant now) = 0;
    // Forgets counts quiet for `limits.quiet` and successes older than `known.remembered`.
    virtual void forgetOld(Instant now, const AttemptLimits& limits, const KnownAddressLimits& known) = 0;
};

} // namespace site
