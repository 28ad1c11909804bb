#include "site/login_guard.h"

namespace site {

LoginGuard::LoginGuard(AttemptLimits limits, KnownAddressLimits known)
    : attempts_(limits)
    , known_(known)
{}

LoginGuard::Keys LoginGuard::keysOf(std::string_view user, std::string_view address)
{
    // The address's length first, so that no other split of the same bytes makes the same pair.
    std::string pair = std::to_string(address.size());
    pair += ':';
    pair += address;
    pair += user;
    return {AttemptLimiter::key("address", address), AttemptLimiter::key("address+user", pair),
            AttemptLimiter::key("user", user)};
}

LoginGuard::Admission LoginGuard::admit(std::string_view user, std::string_view address, Instant now)
{
    const Keys keys = keysOf(user, address);
    const bool known = known_.contains(keys.pair, now);
    const auto admission = known ? attempts_.admit({keys.pair}, now)
                                 : attempts_.admit({keys.address, keys.pair, keys.user}, now);
    return {admission.admitted, admission.next, known};
}

void LoginGuard::failed(std::string_view user, std::string_view address, Instant now)
{
    Keys keys = keysOf(user, address);
    attempts_.failed({std::move(keys.address), std::move(keys.pair), std::move(keys.user)}, now);
}

void LoginGuard::succeeded(std::string_view user, std::string_view address, Instant now)
{
    Keys keys = keysOf(user, address);
    known_.remember(keys.pair, now);
    attempts_.succeeded({std::move(keys.pair)});
}

} // namespace site
