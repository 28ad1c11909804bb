#pragma once

#include "site/storage.h"

#include <memory>
#include <mutex>

struct sqlite3;

namespace site {

struct SqliteDeleter final {
    void operator()(sqlite3* db) const noexcept;
};

// The number a demo run writes into the header of its database (SQLite's application_id, "KSDM").
// A live database keeps 0, as every database had before demo databases were marked.
inline constexpr qint32 kDemoApplicationId = 0x4b53444d;

// The version of the tables this build makes and reads (SQLite's user_version). 0 is the site's
// first layout, which had no texts and no console tables; it is upgraded in place when opened.
inline constexpr int kSqliteSchemaVersion = 1;

// The site's storage in one SQLite file, for a site on one machine. Created with its tables on
// first open. Calls are serialised.
class SqliteStorage final : public Storage {
public:
    // `path` ":memory:" (or empty) keeps the database in memory.
    explicit SqliteStorage(const QString& path);
    Q_DISABLE_COPY_MOVE(SqliteStorage)

    QString description() const override;
    bool shared() const override { return false; }

    bool savePublisher(const QString& name, const PasswordHash& password) override;
    std::optional<PasswordHash> publisher(const QString& name) override;
    QStringList publisherNames() override;
    bool removePublisher(const QString& name) override;

    bool isDemo() override;
    void markDemo() override;

    int addTrade(const TradeRecord& trade, const QString& publisher, const QString& day,
                 const QString& alertLine) override;
    QStringList alertsAfter(const QString& day, int count) override;
    QStringList tradeLinesSince(const QString& fromTime) override;
    qint64 tradeCount() override;
    qint64 alertCount() override;
    QStringList alertDays() override;
    void forEachTrade(const std::function<void(const TradeRecord&, const QString&)>& visit) override;

    std::optional<QString> text(const QString& name) override;
    void setText(const QString& name, const QString& body) override;
    std::chrono::milliseconds clockOffset() override { return std::chrono::milliseconds::zero(); }

    void saveSession(const QByteArray& idHash, const ConsoleSession& session) override;
    std::optional<ConsoleSession> touchSession(const QByteArray& idHash, const QDateTime& now,
                                               const QDateTime& idleSince,
                                               const QDateTime& madeSince) override;
    void endSession(const QByteArray& idHash) override;
    void endSessionsOf(const QString& publisher, const QByteArray& keepHash) override;
    void forgetStaleConsoleState(const QDateTime& idleSince, const QDateTime& madeSince) override;
    void addFormToken(const QByteArray& tokenHash, const QDateTime& created) override;
    bool useFormToken(const QByteArray& tokenHash) override;

    // The layout version of the open database.
    int schemaVersion();
    // Writes a consistent copy of the database to `target` with SQLite's online backup, while the
    // site goes on using it. `target` must not exist.
    void backUpTo(const QString& target);

private:
    void execute(const char* sql);
    void createOrUpgrade();
    // Runs `work` in a write transaction, committed when it returns, rolled back when it throws.
    void inTransaction(const std::function<void()>& work);
    qint64 count(const char* sql);

    QString path_;
    std::mutex mutex_;
    std::unique_ptr<sqlite3, SqliteDeleter> db_;
};

} // namespace site
