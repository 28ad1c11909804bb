#pragma once

#include "site/password_hash.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;

namespace site {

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

struct DatabaseDeleter final {
    void operator()(sqlite3* db) const noexcept;
};

// The site's SQLite database: publishers with their password hashes, the trades, and the alerts
// of every day. Created with its tables on first open. Every method may be called from any thread;
// calls are serialised. Failures throw std::runtime_error with SQLite's text.
class SiteDatabase final {
public:
    explicit SiteDatabase(const QString& path);
    Q_DISABLE_COPY_MOVE(SiteDatabase)

    // Adds the publisher, or gives an existing one a new password. Returns true when it was new.
    bool savePublisher(const QString& name, const PasswordHash& password);
    std::optional<PasswordHash> publisher(const QString& name);
    // Every publisher's name, in name order.
    QStringList publisherNames();

    // The number in the database header that tells which program's file this is (SQLite's
    // application_id; 0 in a database no program has marked).
    qint32 applicationId();
    void setApplicationId(qint32 id);

    // Stores a trade and the alert line it published, in one transaction.
    void addTrade(const TradeRecord& trade, const QString& publisher, const QString& alertDay,
                  const QString& alertLine);
    // The alert lines of `day`, in publishing order.
    QStringList alertLines(const QString& day);
    // The record lines of the trades whose time is at or after `fromTime`, oldest first.
    QStringList tradeLinesSince(const QString& fromTime);
    qint64 tradeCount();

private:
    void execute(const char* sql);

    std::mutex mutex_;
    std::unique_ptr<sqlite3, DatabaseDeleter> db_;
};

} // namespace site
