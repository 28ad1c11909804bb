/*
 * Sends each login event either to a shared book or to the in-memory limiter and known-address
 * memory, chosen once by whether a shared book was given. Each call derives the three keys from
 * the name and address. admit looks up the pair to decide which keys apply, failed counts all
 * three, and succeeded remembers the pair and clears only its count.
 */
#include "site/login_guard.h"

namespace site {

LoginGuard::LoginGuard(AttemptLimits limits, KnownAddressLimits known, SharedLoginBook* shared)
    : limits_(limits)
    , knownLimits_(known)
    , shared_(shared)
    , attempts_(limits)
    , known_(known)
{}

LoginGuard::Keys LoginGuard::keysOf(std::string_view user, std::string_view address)
{
    // The address's length first, so that no other split of the same bytes makes the same pair.
    std::string pair = std::to_string(address.size());
    // With address "1.2" and user "3x" the pair is "3:1.23x", while "1.23" with "x" gives
    // "4:1.23x".
    pair += ':';
    pair += address;
    pair += user;
    return {AttemptLimiter::key("address", address), AttemptLimiter::key("address+user", pair),
            AttemptLimiter::key("user", user)};
}

LoginGuard::Admission LoginGuard::admit(std::string_view user, std::string_view address, Instant now)
{
    const Keys keys = keysOf(user, address);
    // The known-address check comes first because it decides which keys the admission checks.
    const bool known =
        shared_ != nullptr ? shared_->known(keys.pair, now, knownLimits_) : known_.contains(keys.pair, now);
    std::vector<std::string> applying{keys.pair};
    // An unknown address is held back by all three keys, not the pair alone.
    if (!known)
        applying = {keys.address, keys.pair, keys.user};
    const auto admission =
        shared_ != nullptr ? shared_->admit(applying, now, limits_) : attempts_.admit(applying, now);
    return {admission.admitted, admission.next, known};
}

void LoginGuard::failed(std::string_view user, std::string_view address, Instant now)
{
    Keys keys = keysOf(user, address);
    std::vector<std::string> all{std::move(keys.address), std::move(keys.pair), std::move(keys.user)};
    if (shared_ != nullptr)
        shared_->failed(all, now);
    else
        attempts_.failed(all, now);
}

void LoginGuard::succeeded(std::string_view user, std::string_view address, Instant now)
{
    Keys keys = keysOf(user, address);
    if (shared_ != nullptr) {
        shared_->remember(keys.pair, now);
        shared_->succeeded({std::move(keys.pair)});
        return;
    }
    known_.remember(keys.pair, now);
    attempts_.succeeded({std::move(keys.pair)});
}

void LoginGuard::forgetOld(Instant now)
{
    if (shared_ != nullptr)
        shared_->forgetOld(now, limits_, knownLimits_);
}

} // namespace site
