#pragma once

#include "site/alert_board.h"
#include "site/attempt_limiter.h"
#include "site/follower_tally.h"
#include "site/known_addresses.h"
#include "site/login_guard.h"
#include "site/password_check_pool.h"
#include "site/site_clock.h"
#include "site/storage.h"
#include "site/trade_rules.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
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
    int number = 0; // the alert's number in its day, when published
};

// The outcome of a login's password check.
struct LoginCheck {
    enum Verdict {
        Accepted,
        Refused,  // unknown publisher or wrong password
        HeldBack, // too many failures lately: not checked; `wait` until the next try is due
        Busy,     // the password checks are all taken; the trader may retry
    };
    Verdict verdict = Refused;
    std::chrono::seconds wait{0};
};

// The site's live state: today's alerts and the site's texts in memory over the storage, the trade
// history, and publishing. Alerts belong to the day they are published on (local time, on the
// database's clock when instances share one); when the day changes, the new day starts with no
// alerts and the clients' counts start again.
//
// Polls are answered from memory. When other instances share the storage, their alerts arrive
// through its change notices, in the order of their numbers, never with a gap; a poll whose count
// is above what this instance holds reads the storage first, since the follower saw more on
// another instance. Thread-safe.
class SiteState final {
public:
    SiteState(Storage& storage, SiteClock clock, PasswordChecks checks = {});
    ~SiteState();
    Q_DISABLE_COPY_MOVE(SiteState)

    // Today's alerts after the first `oldCount` (all of them for a count above today's number,
    // from a client that counted on an earlier day). Throws StorageUnavailable when the count is
    // above what this instance holds and the storage cannot tell whether it is today's.
    AlertSlice alertsAfter(int oldCount);
    // The trades of the last 30 trading days as record lines joined by LF, oldest first.
    QString history();
    // Today's key, "yyyy-MM-dd".
    QString today() const;
    // The site's time now: on the database's clock when instances share one.
    QDateTime now() const;

    // Checks a publisher's password for `clientAddress`, the client's own address past any proxy:
    // through LoginGuard, which holds back a name or address after failures, and the bounded pool
    // of password checks. A login from an address the user logged in from lately takes the pool's
    // reserved place. Every login of the site, a publish's or the console's, comes through here.
    LoginCheck checkLogin(const QString& user, const QString& password, std::string_view clientAddress);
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

    // The text served at `name` (the notice, the version) in GBK, as the storage last had it.
    std::optional<QByteArray> servedText(const QString& name) const;
    // Reads the texts from the storage again.
    void loadTexts();
    // Stores a new text and serves it; every instance sharing the storage serves it within a second.
    void setText(const QString& name, const QString& body);

    // Notes a poll from `clientAddress`; followersPolling() counts the distinct addresses that
    // polled this instance in the last 60 s.
    void notePoll(std::string_view clientAddress) { followers_.notePoll(clientAddress); }
    std::size_t followersPolling() { return followers_.count(); }

    Storage& storage() { return storage_; }
    // Publishes that may wait on password checks at once (running or queued, the reserved place
    // included); one more is told the site is busy. A server keeps more threads than this, so that
    // polls always find one free.
    int passwordCheckSlots() const { return checks_.capacity(); }

private:
    // Makes the board hold `day`, read from the storage; a storage that cannot be reached starts
    // the day empty, to be caught up later.
    void ensureDay(const QString& day);
    // Appends what the storage has of `day` beyond what the board holds.
    void catchUp(const QString& day);
    // What the storage's change notices call.
    void refresh(StoredChange change);

    Storage& storage_;
    SiteClock clock_;
    PasswordHash unknownUser_; // what the password of an unknown name is checked against
    LoginGuard guard_;
    AlertBoard board_;
    std::mutex boardChanges_; // orders the change of day, catch-ups and appends
    PasswordCheckPool checks_;
    FollowerTally followers_;
    mutable std::shared_mutex textsMutex_;
    std::map<QString, QByteArray> texts_; // GBK, as served
};

} // namespace site
