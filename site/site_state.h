#pragma once

#include "site/alert_board.h"
#include "site/attempt_limiter.h"
#include "site/known_addresses.h"
#include "site/login_guard.h"
#include "site/password_check_pool.h"
#include "site/site_clock.h"
#include "site/site_database.h"

#include <QString>

#include <cstddef>
#include <mutex>
#include <string_view>

namespace site {

// How many trading days of trades getmsg returns.
inline constexpr int kHistoryTradingDays = 30;

// How publishing checks passwords.
struct PasswordChecks {
    // Rounds of the check an unknown publisher name runs instead, so that it costs as much as a
    // known name with a wrong password: the rounds of the stored hashes.
    int unknownUserIterations = kDefaultPasswordIterations;
    // Checks that run at once, and checks that may wait for them; a publish beyond them is told
    // the site is busy. A publish from an address its user logged in from lately has one place
    // more. The server runs at least one worker thread more than all of them together, so that
    // polls always find one.
    int threads = 2;
    std::size_t queueLength = 1;
    // Failed publishes, counted per client address, per address and user name, and per user name
    // (see LoginGuard).
    AttemptLimits limits;
    // The successful logins that exempt an address from its user name's count.
    KnownAddressLimits knownAddresses;
};

// The outcome of a publishing attempt: the alert line on success, else why it was refused.
struct PublishOutcome {
    bool published = false;
    bool authenticated = false;
    bool busy = false; // refused because the password checks are all taken; the trader may retry
    QString alertLine;
    QString problem;
};

// Why `trade` cannot be stored, or an empty text when it can: every field present, at most 64
// characters, without "|" or control characters; the time "yyyy-MM-dd HH:mm:ss"; quantities whole
// numbers; price and amount decimal numbers.
QString tradeProblem(const TradeRecord& trade);

// The alert message a trade publishes: "买入 600000 示例股份 1000股 均价10.50".
QString alertMessage(const TradeRecord& trade);

// The site's live state: today's alerts in memory over the database, the trade history, and
// publishing. Alerts belong to the day they are published on (local time); when the day changes,
// the new day starts with no alerts and the clients' counts start again. Thread-safe.
class SiteState final {
public:
    SiteState(SiteDatabase& database, SiteClock clock, PasswordChecks checks = {});
    Q_DISABLE_COPY_MOVE(SiteState)

    // Today's alerts after the first `oldCount` (all of them for a count that does not fit today).
    AlertSlice alertsAfter(int oldCount);
    // The trades of the last 30 trading days as record lines joined by LF, oldest first.
    QString history();
    // Today's key, "yyyy-MM-dd".
    QString today() const;

    // Checks the publisher's password, then stores the trade and publishes its alert.
    // `clientAddress` is the client's own address, past any proxy. A login that LoginGuard holds
    // back is refused without a check, with the problem "too many failed attempts, try again in N s"
    // (N the seconds until its next attempt is due, rounded up). A login from an address the user
    // logged in from lately takes the password check's reserved place.
    PublishOutcome publish(const QString& user, const QString& password, const TradeRecord& trade,
                           std::string_view clientAddress);
    // Stores the trade and publishes its alert today for a publisher already trusted.
    PublishOutcome publishAs(const QString& publisher, const TradeRecord& trade);
    // Stores a past trade whose alert belongs to the day of the trade (seeding a history).
    void recordPastTrade(const QString& publisher, const TradeRecord& trade);

    SiteDatabase& database() { return database_; }
    // Publishes that may wait on password checks at once (running or queued, the reserved place
    // included); one more is told the site is busy. A server keeps more threads than this, so that
    // polls always find one free.
    int passwordCheckSlots() const { return checks_.capacity(); }

private:
    void ensureDay(const QString& day);

    SiteDatabase& database_;
    SiteClock clock_;
    PasswordHash unknownUser_; // what the password of an unknown name is checked against
    LoginGuard guard_;
    AlertBoard board_;
    std::mutex publishing_; // orders the change of day and every publication
    PasswordCheckPool checks_;
};

} // namespace site
