#pragma once

#include "site/attempt_limiter.h"
#include "site/known_addresses.h"
#include "site/shared_login_book.h"

#include <string>
#include <string_view>

namespace site {

// Which failed logins hold back a login of a user name from a client address.
//
// Failures are counted under three keys: the address, the (address, name) pair, and the name from
// every address. The pair always applies. From an address where the name logged in successfully
// within the last `KnownAddressLimits::remembered`, nothing else does: there the trader is never
// refused for what others did, from other addresses or under other names, however many
// addresses a guesser spreads over. From any other address the address key (guessing many names
// from one place) and the name key (guessing one name from many places) apply as well, so a
// guesser gains nothing by moving on to fresh addresses; the trader away from home shares the
// name's spacing with them until a first success there makes the address known. Thread-safe.
class LoginGuard final {
public:
    using Instant = AttemptLimiter::Instant;

    struct Admission {
        bool admitted = true;
        Instant next;              // the earliest instant the login may be tried; `now` if admitted
        bool knownAddress = false; // the name logged in successfully from the address lately
    };

    // With `shared`, the counts and the remembered logins are kept there instead of in memory, so
    // that instances sharing a database share them.
    LoginGuard(AttemptLimits limits, KnownAddressLimits known, SharedLoginBook* shared = nullptr);

    // Whether `user` may try a password from `address` at `now`.
    Admission admit(std::string_view user, std::string_view address, Instant now);
    // Counts a wrong password (or an unknown name) under every key of the login.
    void failed(std::string_view user, std::string_view address, Instant now);
    // Remembers the address for the name, and forgets the failures of the pair alone. The address
    // and the name keep theirs: a guesser elsewhere, or sharing the address, is not let off because
    // the trader logged in.
    void succeeded(std::string_view user, std::string_view address, Instant now);
    // Forgets what is old enough, in a shared book (the memory forgets by itself).
    void forgetOld(Instant now);

private:
    struct Keys {
        std::string address;
        std::string pair;
        std::string user;
    };
    static Keys keysOf(std::string_view user, std::string_view address);

    const AttemptLimits limits_;
    const KnownAddressLimits knownLimits_;
    SharedLoginBook* const shared_;
    AttemptLimiter attempts_;
    KnownAddresses known_;
};

} // namespace site
