#pragma once

#include "site/password_hash.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace site {

class SharedLoginBook;

// One executed trade as the site keeps it: the nine fields of a history record line.
struct TradeRecord {
    QString time; // "yyyy-MM-dd HH:mm:ss"
    QString code;
    QString name;
    QString operation; // "买入", "卖出", ...
    QString quantity;
    QString held;
    QString price;
    QString amount;
    QString market;

    // The record line "time|code|...|market".
    QString recordLine() const;
};

// The storage cannot be reached now (a database server that is down or gone). The site answers
// with a fault and tries again on the next call; the operation changed nothing.
class StorageUnavailable final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a change notice says changed.
enum class StoredChange {
    Alerts = 1,
    Texts = 2,
    Everything = Alerts | Texts, // after a lost connection, and on the periodic check
};

// A console login as the storage keeps it: only the hash of its id.
struct ConsoleSession {
    QString publisher;
    QDateTime created;
    QDateTime lastSeen;
};

// Where the site keeps what it must not lose: publishers with their password hashes, the trades,
// the alerts of every day, the site's texts, the failed-login counts, and the console's sessions
// and one-time form tokens. Two back ends: a SQLite file for a site on one machine, and a
// PostgreSQL database that several instances of the site share.
//
// Every method may be called from any thread. Failures throw std::runtime_error;
// StorageUnavailable when the database cannot be reached at all.
class Storage {
public:
    virtual ~Storage() = default;

    // "SQLite database PATH" or "PostgreSQL database NAME on HOST", for messages.
    virtual QString description() const = 0;
    // Whether other instances of the site write to the same database, so that this one learns of
    // their alerts only through change notices and by reading them back.
    virtual bool shared() const = 0;

    // Adds the publisher, or gives an existing one a new password. Returns true when it was new.
    virtual bool savePublisher(const QString& name, const PasswordHash& password) = 0;
    virtual std::optional<PasswordHash> publisher(const QString& name) = 0;
    // Every publisher's name, in name order.
    virtual QStringList publisherNames() = 0;
    // Removes the publisher and ends their console sessions. Returns false when there was none.
    virtual bool removePublisher(const QString& name) = 0;

    // Whether a demo run made this database (its publisher's password is public), and marking it so.
    virtual bool isDemo() = 0;
    virtual void markDemo() = 0;

    // Stores a trade and the alert line it published as the next alert of `day`, in one
    // transaction, and returns the alert's number in its day (1 for the first). Numbers follow the
    // order in which the transactions commit, also across instances sharing the database.
    virtual int addTrade(const TradeRecord& trade, const QString& publisher, const QString& day,
                         const QString& alertLine) = 0;
    // The alert lines of `day` after its first `count`, in order.
    virtual QStringList alertsAfter(const QString& day, int count) = 0;
    // The record lines of the trades whose time is at or after `fromTime`, oldest first.
    virtual QStringList tradeLinesSince(const QString& fromTime) = 0;
    virtual qint64 tradeCount() = 0;
    virtual qint64 alertCount() = 0;
    // Every day that has alerts, with its alerts (for copying a site's database).
    virtual QStringList alertDays() = 0;
    // Every trade with its publisher, in the order they were stored.
    virtual void
    forEachTrade(const std::function<void(const TradeRecord&, const QString& publisher)>& visit) = 0;

    // The site's texts by name (the notice, the published version), as the operator wrote them.
    virtual std::optional<QString> text(const QString& name) = 0;
    virtual void setText(const QString& name, const QString& body) = 0;

    // The database's clock minus this machine's. Instances that share a database change day on its
    // clock, so that they all change at once.
    virtual std::chrono::milliseconds clockOffset() = 0;

    // Console sessions and one-time form tokens, each kept under the SHA-256 hash of its secret.
    virtual void saveSession(const QByteArray& idHash, const ConsoleSession& session) = 0;
    // The session, after updating its last use to `now`; nothing when there is none, or when it was
    // last used before `idleSince` or made before `madeSince` (then it is left as it was).
    virtual std::optional<ConsoleSession> touchSession(const QByteArray& idHash, const QDateTime& now,
                                                       const QDateTime& idleSince,
                                                       const QDateTime& madeSince) = 0;
    virtual void endSession(const QByteArray& idHash) = 0;
    // Ends every session of `publisher` but `keepHash` (empty: all of them).
    virtual void endSessionsOf(const QString& publisher, const QByteArray& keepHash) = 0;
    // Forgets sessions last used before `idleSince` or made before `madeSince`, and tokens made
    // before `madeSince`.
    virtual void forgetStaleConsoleState(const QDateTime& idleSince, const QDateTime& madeSince) = 0;
    virtual void addFormToken(const QByteArray& tokenHash, const QDateTime& created) = 0;
    // Uses the token up: true for the one call that finds it, false for every other, also when two
    // instances are asked at once.
    virtual bool useFormToken(const QByteArray& tokenHash) = 0;

    // The failed and successful logins kept in the database, when instances share it, so that N
    // instances do not give a guesser N times the tries; nothing when each site counts in memory.
    virtual SharedLoginBook* sharedLogins() { return nullptr; }

    // Calls `changed` from a thread of the storage whenever another instance may have changed what
    // this one holds in memory: on its change notices, after a lost connection is back, and now
    // and then in any case. A storage no other instance shares never calls it.
    virtual void watchChanges(std::function<void(StoredChange)> changed) { (void)changed; }
    // Stops calling the function given to watchChanges(); called before what it uses goes away.
    virtual void stopWatching() {}
};

// How a storage reports that it lost or regained its database: once per change, never per call.
using StorageHealthLog = std::function<void(const std::string& event)>;

} // namespace site
